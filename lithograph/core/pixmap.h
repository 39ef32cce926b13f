#pragma once
// Pixels as the editor keeps them: 32-bit premultiplied ARGB words in native
// byte order (0xAARRGGBB, so bytes B, G, R, A in memory), the 2D
// rasteriser's own format, from the skin renditions through the composition
// to the presenter. Also the colours and the affine transform every drawing
// takes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lithograph {

// A colour with 8-bit channels, not premultiplied.
struct Rgba8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    friend constexpr bool operator==(const Rgba8&, const Rgba8&) = default;
};

// A colour with channels from 0 to 1, not premultiplied.
struct Rgbaf {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;

    static constexpr Rgbaf from(Rgba8 c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }
    friend constexpr bool operator==(const Rgbaf&, const Rgbaf&) = default;
};

// The bytes of one pixel by channel, whatever the word's byte order.
namespace channel {
inline constexpr int B = 0;
inline constexpr int G = 1;
inline constexpr int R = 2;
inline constexpr int A = 3;
}  // namespace channel

// A view of someone else's pixels: `height` rows of `width` pixels, rows
// `stride` bytes apart.
struct PixelView {
    std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;

    std::uint8_t* row(std::uint32_t y) const { return data + y * stride; }
    std::uint32_t* pixels(std::uint32_t y) const { return reinterpret_cast<std::uint32_t*>(row(y)); }
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels(y)[x]; }
};

// An owned picture in the pixel format above, rows packed (stride = 4 ×
// width). Resizing reuses the storage when it is large enough.
class Pixmap {
public:
    Pixmap() = default;
    Pixmap(std::uint32_t width, std::uint32_t height) { resize(width, height); }

    // New pixels are transparent; kept ones are not preserved in place.
    void resize(std::uint32_t width, std::uint32_t height) {
        width_ = width;
        height_ = height;
        words_.assign(static_cast<std::size_t>(width) * height, 0u);
    }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    PixelView view() {
        return {reinterpret_cast<std::uint8_t*>(words_.data()), width_, height_, std::size_t{width_} * 4};
    }
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return words_[std::size_t{y} * width_ + x]; }
    std::uint32_t* data() { return words_.data(); }
    const std::uint32_t* data() const { return words_.data(); }
    std::size_t size() const { return words_.size(); }

    friend bool operator==(const Pixmap&, const Pixmap&) = default;

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<std::uint32_t> words_;
};

// Premultiplied channels of a pixel word.
constexpr std::uint8_t alpha_of(std::uint32_t p) { return static_cast<std::uint8_t>(p >> 24); }
constexpr std::uint8_t red_of(std::uint32_t p) { return static_cast<std::uint8_t>(p >> 16); }
constexpr std::uint8_t green_of(std::uint32_t p) { return static_cast<std::uint8_t>(p >> 8); }
constexpr std::uint8_t blue_of(std::uint32_t p) { return static_cast<std::uint8_t>(p); }
constexpr std::uint32_t pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return std::uint32_t{a} << 24 | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
}

// An affine map from faceplate units to pixels, in the rasteriser's order:
// x' = sx·x + kx·y + tx, y' = ky·x + sy·y + ty.
struct Transform {
    float sx = 1.0f;
    float ky = 0.0f;
    float kx = 0.0f;
    float sy = 1.0f;
    float tx = 0.0f;
    float ty = 0.0f;

    static constexpr Transform scale_translate(float scale, float tx, float ty) {
        return {scale, 0.0f, 0.0f, scale, tx, ty};
    }
    // Device pixels per faceplate unit: the length of the first column.
    float device_scale() const { return std::sqrt(sx * sx + ky * ky); }

    friend constexpr bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace lithograph
