#include "lithograph/core/geom.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lithograph {

namespace {

// `v` is already a whole number (or infinite, or NaN).
std::int32_t saturate_i32(float v) {
    using Limits = std::numeric_limits<std::int32_t>;
    if (std::isnan(v)) return 0;
    // 2^31 is exactly representable as a float; anything at or above it is
    // out of range, and -2^31 itself is the lowest integer.
    if (v >= 2147483648.0f) return Limits::max();
    if (v <= -2147483648.0f) return Limits::min();
    return static_cast<std::int32_t>(v);
}

// max(0, to - from) without the overflow that a 32-bit subtraction of two
// saturated edges would have (e.g. from = INT32_MIN, to = INT32_MAX).
std::uint32_t span_between(std::int32_t from, std::int32_t to) {
    const std::int64_t d = std::int64_t{to} - std::int64_t{from};
    return d > 0 ? static_cast<std::uint32_t>(d) : 0u;
}

}  // namespace

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    const std::int32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const std::int64_t x1 = std::min(std::int64_t{a.x} + a.w, std::int64_t{b.x} + b.w);
    const std::int64_t y1 = std::min(std::int64_t{a.y} + a.h, std::int64_t{b.y} + b.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
}

std::uint32_t pixel_extent(float v) {
    const double r = std::round(static_cast<double>(v));
    if (!(r >= 1.0)) return 1;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

PixelRect Rect::to_physical(float scale) const {
    const std::int32_t x0 = saturate_i32(std::floor(x * scale));
    const std::int32_t y0 = saturate_i32(std::floor(y * scale));
    const std::int32_t x1 = saturate_i32(std::ceil((x + w) * scale));
    const std::int32_t y1 = saturate_i32(std::ceil((y + h) * scale));
    return PixelRect{x0, y0, span_between(x0, x1), span_between(y0, y1)};
}

PixelRect Rect::to_physical_inside(float scale) const {
    const std::int32_t x0 = saturate_i32(std::ceil(x * scale));
    const std::int32_t y0 = saturate_i32(std::ceil(y * scale));
    const std::int32_t x1 = saturate_i32(std::floor((x + w) * scale));
    const std::int32_t y1 = saturate_i32(std::floor((y + h) * scale));
    return PixelRect{x0, y0, span_between(x0, x1), span_between(y0, y1)};
}

}  // namespace lithograph
