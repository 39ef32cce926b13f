/*
 * Text caches rendered glyphs keyed by character, face id and size in quarter pixels, with
 * FreeType rendering each one on first use. width and draw_pixels walk the text one scalar at a
 * time with the same pen arithmetic: the pair's kerning scaled from font units to pixels, then the
 * glyph's advance. draw_pixels narrows a device-pixel rectangle from the target, the optional clip
 * and the limit, then blends each glyph's coverage source-over in premultiplied bytes.
 * draw_clipped wraps it for a canvas. Lettering::shared hands out one face and cache per thread.
 */
#include "lithograph/text/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lithograph {

namespace {

// Example: 11.3 becomes 45. Zero, negative or NaN sizes give 0, which glyph turns into an empty
// glyph. The cap is the largest float below 2^32, so the cast cannot overflow.
std::uint32_t quarters(float size) {
    const float q = std::round(size * 4.0f);
    if (!(q > 0.0f)) return 0;
    return q >= 4294967040.0f ? 4294967040u : static_cast<std::uint32_t>(q);
}

std::uint8_t to_byte(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    // Adding 0.5 and truncating rounds half up: 0.5 gives 128.
    return static_cast<std::uint8_t>(std::trunc(c * 255.0f + 0.5f));
}

std::int32_t round_i32(double v) {
    // NaN becomes 0, and values at or beyond either end saturate to that end.
    if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(std::lround(v));
}

}  // namespace

const Glyph& Text::glyph(const Face& face, char32_t c, float size) {
    const std::uint32_t q = quarters(size);
    const Key key{c, face.id(), q};
    // Cached references stay valid across later inserts, because unordered_map never moves its
    // elements when it rehashes.
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
    Glyph g;
    auto ft = static_cast<FT_Face>(face.freetype());
    // 26.6 fixed point: a quarter pixel is 16.
    if (q > 0 && FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(q) * 16, 72, 72) == 0 &&
        FT_Load_Glyph(ft, face.glyph_index(c), FT_LOAD_TARGET_LIGHT) == 0 &&
        FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_LIGHT) == 0) {
        const FT_GlyphSlot slot = ft->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        // The unhinted advance, so that widths scale evenly with the size.
        g.advance = static_cast<float>(slot->linearHoriAdvance) / 65536.0f;
        // Only 8-bit grey bitmaps are copied. A blank glyph such as a space keeps its advance with
        // no coverage.
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.width > 0 && bm.rows > 0) {
            g.xmin = slot->bitmap_left;
            g.ymin = slot->bitmap_top - static_cast<std::int32_t>(bm.rows);
            g.width = bm.width;
            g.height = bm.rows;
            g.coverage.resize(std::size_t{bm.width} * bm.rows);
            // Rows are copied one at a time because the bitmap's pitch can be wider than its
            // width.
            for (unsigned y = 0; y < bm.rows; ++y)
                std::copy_n(bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch, bm.width,
                            g.coverage.begin() + static_cast<std::ptrdiff_t>(y) * bm.width);
        }
    }
    // A failed load or render is cached as an empty, zero-advance glyph, so it is not retried.
    return glyphs_.emplace(key, std::move(g)).first->second;
}

float Text::width(const Face& face, std::string_view text, float size, float scale) {
    if (text.empty()) return 0.0f;
    // Glyphs are measured at the device size. Example: size 11 at scale 2 gives p 22, and a
    // 100-pixel pen returns 50 faceplate units.
    const float p = size * scale;
    float pen = 0.0f;
    char32_t prev = 0;
    bool first = true;
    while (!text.empty()) {
        const char32_t c = next_scalar(text);
        // Example: kerning −60 at p 22 with 1000 units per em moves the pen −1.32 pixels.
        if (!first) pen += face.kerning(prev, c) * p / face.units_per_em();
        pen += glyph(face, c, p).advance;
        prev = c;
        first = false;
    }
    return pen / scale;
}

float Text::draw_clipped(Canvas& canvas, std::string_view text, const TextStyle& style, const Transform& t, float x,
                         float y, std::optional<ClipCorners> clip) {
    const float end = draw_pixels(canvas.pixels(), text, style, t, x, y, clip, canvas.bounds());
    canvas.touched();
    return end;
}

float Text::draw_pixels(PixelView target, std::string_view text, const TextStyle& style, const Transform& t, float x,
                        float y, std::optional<ClipCorners> clip, PixelRect limit) {
    const Face& face = *style.face;
    // Colour bytes, premultiplied.
    Rgbaf c = style.color;
    if (c.a != 1.0f) {
        c.r *= c.a;
        c.g *= c.a;
        c.b *= c.a;
    }
    const std::uint8_t cr = to_byte(c.r), cg = to_byte(c.g), cb = to_byte(c.b), ca = to_byte(c.a);

    const float sx = t.sx, sy = t.sy;
    const float p = style.size * sx;
    // band, one pixel size rounded up, is taken as how far the line may reach above or below the
    // baseline for the visibility test.
    const double band = std::ceil(p);
    const std::int32_t yb = round_i32(std::round(y * sx + t.ty));
    float pen = x * sx + t.tx;

    // The rectangle starts as the whole target and is narrowed by the rounded clip corners, then
    // by limit. 64-bit math keeps limit.x + limit.w from overflowing.
    std::int64_t cx0 = 0, cx1 = target.width, cy0 = 0, cy1 = target.height;
    if (clip) {
        cx0 = std::max<std::int64_t>(0, round_i32(std::round(clip->x0 * sx + t.tx)));
        cx1 = std::min<std::int64_t>(target.width, round_i32(std::round(clip->x1 * sx + t.tx)));
        cy0 = std::max<std::int64_t>(0, round_i32(std::round(clip->y0 * sy + t.ty)));
        cy1 = std::min<std::int64_t>(target.height, round_i32(std::round(clip->y1 * sy + t.ty)));
    }
    if (!limit.empty()) {
        cx0 = std::max<std::int64_t>(cx0, limit.x);
        cy0 = std::max<std::int64_t>(cy0, limit.y);
        cx1 = std::min<std::int64_t>(cx1, std::int64_t{limit.x} + limit.w);
        cy1 = std::min<std::int64_t>(cy1, std::int64_t{limit.y} + limit.h);
    }
    // When this is false the loop still runs every glyph, so the returned pen position is right.
    const bool visible = yb - band < cy1 && yb + band >= cy0 && cx0 < cx1 && cy0 < cy1;

    char32_t prev = 0;
    bool first = true;
    while (!text.empty()) {
        const char32_t ch = next_scalar(text);
        if (!first) pen += face.kerning(prev, ch) * p / face.units_per_em();
        prev = ch;
        first = false;
        const Glyph& g = glyph(face, ch, p);
        if (visible && ca > 0 && g.width > 0) {
            // Example: baseline yb 100, ymin −3, height 12 gives top 91, so the glyph covers rows
            // 91 to 102.
            const std::int64_t left = std::int64_t{round_i32(std::round(pen))} + g.xmin;
            const std::int64_t top = std::int64_t{yb} - g.ymin - g.height;
            const std::int64_t y0 = std::max<std::int64_t>(top, cy0), y1 = std::min<std::int64_t>(top + g.height, cy1);
            const std::int64_t x0 = std::max<std::int64_t>(left, cx0), x1 = std::min<std::int64_t>(left + g.width, cx1);
            for (std::int64_t py = y0; py < y1; ++py) {
                const std::uint8_t* cov = g.coverage.data() + (py - top) * g.width;
                std::uint8_t* row = target.row(static_cast<std::uint32_t>(py));
                for (std::int64_t px = x0; px < x1; ++px) {
                    const unsigned n = cov[px - left];
                    if (n == 0) continue;
                    std::uint8_t* d = row + px * 4;
                    // Example: full coverage 255 with ca 128 gives sa 128 and keep 127.
                    const unsigned sa = (n * ca + 127) / 255;
                    const unsigned keep = 255 - sa;
                    const unsigned na = std::min(255u, sa + (d[channel::A] * keep + 127) / 255);
                    auto mix = [&](unsigned col, unsigned dst) {
                        // The colour bytes are already premultiplied, so coverage times colour is
                        // the source's share. Capping at na keeps each colour byte no higher than
                        // the new alpha.
                        return std::min(na, std::min(255u, (n * col + 127) / 255 + (dst * keep + 127) / 255));
                    };
                    d[channel::R] = static_cast<std::uint8_t>(mix(cr, d[channel::R]));
                    d[channel::G] = static_cast<std::uint8_t>(mix(cg, d[channel::G]));
                    d[channel::B] = static_cast<std::uint8_t>(mix(cb, d[channel::B]));
                    d[channel::A] = static_cast<std::uint8_t>(na);
                }
            }
        }
        // The advance is added even when nothing was drawn, so the pen matches width.
        pen += g.advance;
    }
    // This undoes the x transform to give the pen in faceplate units.
    return (pen - t.tx) / sx;
}

Lettering Lettering::shared() {
    // The pair is built on the first call in each thread. Callers receive copies of the shared
    // pointers, so they share one face (id 0) and one glyph cache.
    thread_local Lettering pair{std::make_shared<Face>(JOST_MEDIUM.bytes(), 0), std::make_shared<Text>()};
    return pair;
}

}  // namespace lithograph
