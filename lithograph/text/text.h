#pragma once
// Proportional text in the interface font: a glyph cache of coverage bitmaps
// per character and quarter-pixel size, and text blended straight into a
// canvas's pixels.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lithograph/core/canvas.h"
#include "lithograph/core/pixmap.h"
#include "lithograph/core/text.h"
#include "lithograph/text/face.h"

namespace lithograph {

struct Glyph {
    // The bitmap's offset from the pen (xmin) and from the baseline (ymin,
    // counting upwards, so the bottom row sits ymin above the baseline).
    std::int32_t xmin = 0;
    std::int32_t ymin = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Pixels.
    float advance = 0.0f;
    // width × height coverage bytes, rows top to bottom.
    std::vector<std::uint8_t> coverage;
};

struct TextStyle {
    const Face* face = nullptr;
    // Not premultiplied.
    Rgbaf color;
    // Faceplate units.
    float size = 11.0f;
};

// A clip rectangle by its corners, in faceplate units.
struct ClipCorners {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
};

class Text {
public:
    // The glyph of `c` at `size` pixels, quantised to quarter pixels.
    const Glyph& glyph(const Face& face, char32_t c, float size);
    // The advance width of `text` at `size` faceplate units drawn at `scale`
    // device pixels per unit, in faceplate units.
    float width(const Face& face, std::string_view text, float size, float scale);
    // Blends `text` into the canvas with its baseline starting at (x, y)
    // (faceplate units, through the scale-and-offset transform `t`), only
    // inside `clip` when given. Returns where the pen ends, in faceplate
    // units; a line outside the clip is only measured.
    float draw_clipped(Canvas& canvas, std::string_view text, const TextStyle& style, const Transform& t, float x,
                       float y, std::optional<ClipCorners> clip);
    float draw(Canvas& canvas, std::string_view text, const TextStyle& style, const Transform& t, float x, float y) {
        return draw_clipped(canvas, text, style, t, x, y, std::nullopt);
    }
    // Blends into bare pixels, never outside `limit` (device pixels; empty
    // for the whole target); the canvas forms above wrap this with the
    // canvas's clip.
    float draw_pixels(PixelView target, std::string_view text, const TextStyle& style, const Transform& t, float x,
                      float y, std::optional<ClipCorners> clip, PixelRect limit = {});

    std::size_t cached() const { return glyphs_.size(); }

private:
    struct Key {
        char32_t c;
        std::uint32_t face;
        std::uint32_t quarters;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::uint64_t>()((std::uint64_t{k.c} << 32) ^ (std::uint64_t{k.face} << 20) ^ k.quarters);
        }
    };
    std::unordered_map<Key, Glyph, KeyHash> glyphs_;
};

// The interface font and its glyph cache, one pair per thread, shared by
// every part of the editor that draws text.
struct Lettering {
    std::shared_ptr<Face> face;
    std::shared_ptr<Text> text;

    static Lettering shared();
};

}  // namespace lithograph
