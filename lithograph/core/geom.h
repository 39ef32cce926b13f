#pragma once
// Rectangles of the editor: in faceplate units (what layouts are written in)
// and in device pixels (what the compositor repaints and presents).
#include <cstdint>

namespace lithograph {

// A width and a height in faceplate units.
struct Size {
    float w = 0.0f;
    float h = 0.0f;

    friend constexpr bool operator==(const Size&, const Size&) = default;
};

// A rectangle in device pixels. The size is unsigned: a pixel rectangle is
// never negative, at worst empty.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    constexpr bool empty() const { return w == 0 || h == 0; }

    friend constexpr bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The pixels both rectangles cover; an empty rectangle ({}) when they share
// none. Edges are summed in 64 bits, so no rectangle makes it wrap. Every
// clip of one pixel rectangle to another goes through here.
PixelRect intersect(const PixelRect& a, const PixelRect& b);

// The whole number of pixels a length of `v` pixels takes: rounded half away
// from zero, at least 1, and at most the largest 32-bit count (NaN gives 1).
std::uint32_t pixel_extent(float v);

// A rectangle in faceplate units: origin at the faceplate's top-left corner,
// x to the right, y downwards.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    // Half-open on both axes: the left and top edges are inside, the right and
    // bottom edges are not, so two rectangles that share an edge never both
    // claim a point on it. A NaN anywhere makes every comparison fail, so such
    // a rectangle contains nothing and a NaN point is in no rectangle.
    constexpr bool contains(float px, float py) const {
        return x <= px && px < x + w && y <= py && py < y + h;
    }

    // The smallest whole-pixel rectangle covering this one drawn at `scale`
    // device pixels per unit: left and top edges round down, right and bottom
    // edges round up. Each edge converts to a 32-bit integer with saturation
    // (beyond the range gives the nearest limit, NaN gives 0), and a rectangle
    // whose far edge ends up before its near edge gets a size of 0. Every
    // conversion of a faceplate rectangle to pixels goes through here so that
    // damage and drawing agree to the pixel.
    PixelRect to_physical(float scale) const;
    // The largest whole-pixel rectangle inside this one drawn at `scale`: left
    // and top edges round up, right and bottom edges round down, with the
    // same saturation as to_physical (and a size of 0 when no whole pixel
    // fits).
    PixelRect to_physical_inside(float scale) const;

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace lithograph
