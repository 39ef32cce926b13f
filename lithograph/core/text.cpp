/*
 * Decodes UTF-8 one scalar value at a time and draws strings in a 3 × 5 pixel font by filling
 * device-pixel rectangles for each set bit. next_scalar is the shared walk: count_scalars counts
 * with it, and text::draw steps one character cell per scalar, including those without a glyph, so
 * a string's drawn width follows its count. pixel_glyph searches a fixed table after folding ASCII
 * capitals to lower case.
 */
#include "lithograph/core/text.h"

#include <cmath>

#include "lithograph/core/plot.h"

namespace lithograph {

char32_t next_scalar(std::string_view& s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c0 = b(0);
    std::size_t n = 1;
    char32_t c = 0xFFFD;
    if (c0 < 0x80) {
        c = c0;
    } else if (c0 >= 0xC2 && c0 <= 0xF4) {
        // Lead bytes 0xC2–0xDF start two bytes, 0xE0–0xEF three, 0xF0–0xF4 four; 0x80–0xC1 and
        // 0xF5 and up take the else path and give U+FFFD for one byte, which also rules out
        // two-byte overlongs.
        const std::size_t len = c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
        // 0x7F >> len keeps the lead byte's payload bits, e.g. len 3 masks with 0x0F.
        char32_t v = c0 & (0x7F >> len);
        std::size_t i = 1;
        // Stops at the first non-continuation byte or the end of `s`, so a truncated "\xE2\x82"
        // ends with i = 2 and gives U+FFFD.
        for (; i < len && i < s.size() && (b(i) & 0xC0) == 0x80; ++i) v = v << 6 | (b(i) & 0x3F);
        if (i == len) {
            // E0 80 80 decodes to 0, below 0x800, so it is overlong.
            const bool overlong = (len == 3 && v < 0x800) || (len == 4 && v < 0x10000);
            const bool bad = overlong || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF);
            if (!bad) c = v;
        }
        // Consumes the bytes read whether or not they decoded, so the walk always advances.
        n = i;
    }
    s.remove_prefix(n);
    return c;
}

std::size_t count_scalars(std::string_view s) {
    std::size_t n = 0;
    while (!s.empty()) {
        next_scalar(s);
        ++n;
    }
    return n;
}

namespace text {
namespace {

using Rows = std::array<std::uint8_t, 5>;

struct Entry {
    char32_t c;
    Rows rows;
};

// clang-format off
constexpr Entry PIXEL_FONT[] = {
    {U'+', {0, 2, 7, 2, 0}}, {U'-', {0, 0, 7, 0, 0}}, {U'.', {0, 0, 0, 0, 2}}, {U'/', {1, 1, 2, 4, 4}},
    {U'0', {7, 5, 5, 5, 7}}, {U'1', {2, 6, 2, 2, 7}}, {U'2', {7, 1, 7, 4, 7}}, {U'3', {7, 1, 3, 1, 7}},
    {U'4', {5, 5, 7, 1, 1}}, {U'5', {7, 4, 7, 1, 7}}, {U'6', {7, 4, 7, 5, 7}}, {U'7', {7, 1, 2, 2, 2}},
    {U'8', {7, 5, 7, 5, 7}}, {U'9', {7, 5, 7, 1, 7}}, {U':', {0, 2, 0, 2, 0}},
    {U'a', {2, 5, 7, 5, 5}}, {U'b', {6, 5, 6, 5, 6}}, {U'c', {3, 4, 4, 4, 3}}, {U'd', {6, 5, 5, 5, 6}},
    {U'e', {7, 4, 6, 4, 7}}, {U'f', {7, 4, 6, 4, 4}}, {U'g', {3, 4, 5, 5, 3}}, {U'h', {5, 5, 7, 5, 5}},
    {U'i', {7, 2, 2, 2, 7}}, {U'j', {1, 1, 1, 5, 2}}, {U'k', {5, 5, 6, 5, 5}}, {U'l', {4, 4, 4, 4, 7}},
    {U'm', {5, 7, 7, 5, 5}}, {U'n', {6, 5, 5, 5, 5}}, {U'o', {2, 5, 5, 5, 2}}, {U'p', {6, 5, 6, 4, 4}},
    {U'q', {2, 5, 5, 6, 3}}, {U'r', {6, 5, 6, 5, 5}}, {U's', {3, 4, 2, 1, 6}}, {U't', {7, 2, 2, 2, 2}},
    {U'u', {5, 5, 5, 5, 7}}, {U'v', {5, 5, 5, 5, 2}}, {U'w', {5, 5, 7, 7, 5}}, {U'x', {5, 5, 2, 5, 5}},
    {U'y', {5, 5, 2, 2, 2}}, {U'z', {7, 1, 2, 4, 7}},
};
// clang-format on

}  // namespace

const Rows* pixel_glyph(char32_t c) {
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    for (const Entry& e : PIXEL_FONT)
        if (e.c == c) return &e.rows;
    return nullptr;
}

void draw(Canvas& canvas, std::string_view s, Rgba8 color, const Transform& t, float x, float y, float pixel) {
    // Each square covers the device pixels whose centres lie inside it.
    auto first = [](double edge) { return static_cast<std::int32_t>(std::ceil(edge - 0.5)); };
    std::size_t k = 0;
    while (!s.empty()) {
        const char32_t c = next_scalar(s);
        if (const Rows* rows = pixel_glyph(c)) {
            for (int i = 0; i < 5; ++i) {
                for (int col = 0; col < 3; ++col) {
                    // Bit 2 − col, so column 0 reads the 4 bit.
                    if (((*rows)[i] >> (2 - col) & 1) == 0) continue;
                    const double sx0 = x + static_cast<double>(k) * 4 * pixel + col * pixel, sy0 = y + i * pixel;
                    // Only the scale and offset terms are applied, so skew in `t` is ignored.
                    const std::int32_t px0 = first(sx0 * t.sx + t.tx), px1 = first((sx0 + pixel) * t.sx + t.tx);
                    const std::int32_t py0 = first(sy0 * t.sy + t.ty), py1 = first((sy0 + pixel) * t.sy + t.ty);
                    // A square that covers no pixel centre comes out empty and is skipped.
                    if (px1 > px0 && py1 > py0)
                        fill_pixels(canvas, {px0, py0, static_cast<std::uint32_t>(px1 - px0), static_cast<std::uint32_t>(py1 - py0)},
                                    color, 1.0f);
                }
            }
        }
        // Advances for every scalar, so characters without a glyph still take a cell.
        ++k;
    }
}

}  // namespace text
}  // namespace lithograph
