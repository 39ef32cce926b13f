#pragma once
// The badge's tiny pixel font (3 × 5 squares per character), and the
// character walk that every text drawing shares.
#include <array>
#include <cstdint>
#include <string_view>

#include "lithograph/core/canvas.h"
#include "lithograph/core/pixmap.h"

namespace lithograph {

// Decodes one Unicode scalar value from the front of `s`, which must not be
// empty, and moves past it. A malformed sequence gives U+FFFD and moves past
// its longest valid-looking prefix (at least one byte).
char32_t next_scalar(std::string_view& s);

// The number of Unicode scalar values in `s`, counted as next_scalar walks.
std::size_t count_scalars(std::string_view s);

namespace text {

// Five rows, top to bottom; in each, 4 is the left column, 2 the middle and
// 1 the right. None for a character the font does not draw (blank space).
// Upper-case letters draw as their lower-case forms.
const std::array<std::uint8_t, 5>* pixel_glyph(char32_t c);

// Draws `text` with its first character's top-left corner at (x, y), one
// font pixel being `pixel` faceplate units: every set bit fills a square,
// without anti-aliasing, source-over, in `color`. Characters advance by 4
// font pixels (3 wide and 1 of space).
void draw(Canvas& canvas, std::string_view text, Rgba8 color, const Transform& t, float x, float y, float pixel);

}  // namespace text
}  // namespace lithograph
