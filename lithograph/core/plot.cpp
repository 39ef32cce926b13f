#include "lithograph/core/plot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace lithograph {

namespace {

// The drawable area in device pixels: the canvas's clip, within its pixels.
struct Area {
    PixelView px;
    int x0, y0, x1, y1;

    static Area of(Canvas& canvas) {
        const PixelView px = canvas.pixels();
        Area a{px, 0, 0, static_cast<int>(px.width), static_cast<int>(px.height)};
        const PixelRect& c = canvas.clip();
        if (!c.empty()) {
            a.x0 = std::max(a.x0, c.x);
            a.y0 = std::max(a.y0, c.y);
            a.x1 = std::min<long long>(a.x1, static_cast<long long>(c.x) + c.w);
            a.y1 = std::min<long long>(a.y1, static_cast<long long>(c.y) + c.h);
        }
        return a;
    }
};

// `color`'s opacity at `alpha` (0..1), quantised to 255ths; 0 paints nothing.
inline std::uint32_t quantised(Rgba8 color, float alpha) {
    alpha *= color.a / 255.0f;
    if (!(alpha > 0.0f)) return 0u;
    return alpha >= 1.0f ? 255u : static_cast<std::uint32_t>(alpha * 255.0f + 0.5f);
}

// Source-over of `color` at opacity A (in 255ths) onto one premultiplied
// pixel, in integer arithmetic, each channel src·A + dst·(255 − A) divided
// by 255 rounded to nearest. Two channels share a word (red and blue, alpha
// and green): each 16-bit lane stays below 2^16 through the division, so
// they never carry into each other.
inline void blend_quantised(std::uint32_t& p, Rgba8 color, std::uint32_t A) {
    if (A == 0) return;
    const std::uint32_t keep = 255u - A;
    const std::uint32_t rb = (std::uint32_t{color.r} * A) << 16 | (std::uint32_t{color.b} * A);
    const std::uint32_t ag = (255u * A) << 16 | (std::uint32_t{color.g} * A);
    std::uint32_t x = (p & 0x00FF00FFu) * keep + rb + 0x00800080u;
    std::uint32_t y = ((p >> 8) & 0x00FF00FFu) * keep + ag + 0x00800080u;
    x = ((x + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    y = ((y + ((y >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    p = x | y << 8;
}

// Source-over of `color` at `alpha` (0..1, quantised to 255ths).
inline void blend(std::uint32_t& p, Rgba8 color, float alpha) { blend_quantised(p, color, quantised(color, alpha)); }

// Pixel `p` under a premultiplied colour given as its channel pairs (red and
// blue, alpha and green) and what is kept of the pixel beneath. Each 16-bit
// lane holds src·A + dst·(255 − A) ≤ 255², then divides by 255 with rounding.
inline std::uint32_t blend_word(std::uint32_t p, std::uint32_t rb, std::uint32_t ag, std::uint32_t keep) {
    std::uint32_t x = (p & 0x00FF00FFu) * keep + rb;
    std::uint32_t y = ((p >> 8) & 0x00FF00FFu) * keep + ag;
    x = ((x + 0x00800080u + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    y = ((y + 0x00800080u + ((y >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    return x | y << 8;
}

// One colour at one alpha, over many pixels: the premultiplied source's
// channel pairs (red and blue, alpha and green) are blended two at a time.
struct Solid {
    std::uint32_t rb, ag, keep;
    bool opaque;
    std::uint32_t word;
    Solid(Rgba8 c, float alpha) {
        alpha *= c.a / 255.0f;
        const std::uint32_t A =
            alpha >= 1.0f ? 255u : alpha > 0.0f ? static_cast<std::uint32_t>(alpha * 255.0f + 0.5f) : 0u;
        rb = (std::uint32_t{c.r} * A) << 16 | (std::uint32_t{c.b} * A);
        ag = (255u * A) << 16 | (std::uint32_t{c.g} * A);
        keep = 255u - A;
        opaque = A == 255u;
        word = pixel(c.r, c.g, c.b, 255);
    }
    std::uint32_t blended(std::uint32_t p) const { return blend_word(p, rb, ag, keep); }
    void over(std::uint32_t& p) const { p = opaque ? word : blended(p); }
};

// Eight pixels at a time: the same arithmetic as blend_word, on sixteen
// 16-bit lanes (each pixel's blue and red, or green and alpha). Every lane's
// sum stays below 2^16, so the lanes never carry into each other, and the
// multiplications are 16-bit ones, which every x86-64 processor does several
// pixels at a time (a 32-bit multiplication per word is much slower there).
// The runs below are built twice, for AVX2 (eight pixels per instruction)
// and for any x86-64 (four), and the loader picks one for the processor.
// (The vectors stay inside these functions: passed by value, they would
// differ in calling convention between the two builds.)
using Lanes = std::uint16_t __attribute__((vector_size(32)));
using Words = std::uint32_t __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(32)));
constexpr std::size_t STEP = sizeof(Words) / sizeof(std::uint32_t);

struct SolidLanes {
    Lanes rb, ag, keep;
    explicit SolidLanes(const Solid& s) {
        Words rb_words, ag_words;
        for (std::size_t i = 0; i < STEP; ++i) {
            rb_words[i] = s.rb;
            ag_words[i] = s.ag;
        }
        rb = reinterpret_cast<Lanes>(rb_words);
        ag = reinterpret_cast<Lanes>(ag_words);
        keep = Lanes{} + static_cast<std::uint16_t>(s.keep);
    }
    // The STEP pixels at `p`, blended; with `from`, only those whose
    // `from` is at most `r`.
    [[gnu::always_inline]] void over(std::uint32_t* p, const int* from = nullptr, int r = 0) const {
        Words w;
        std::memcpy(&w, p, sizeof w);
        const auto q = reinterpret_cast<Lanes>(w);
        Lanes x = (q & 0xFF) * keep + rb;
        Lanes y = (q >> 8) * keep + ag;
        x = (x + 0x80 + (x >> 8)) >> 8;
        y = (y + 0x80 + (y >> 8)) >> 8;
        Words out = reinterpret_cast<Words>(x | y << 8);
        if (from) {
            Ints starts;
            std::memcpy(&starts, from, sizeof starts);
            const auto below = reinterpret_cast<Words>((Ints{} + r) >= starts);
            out = (out & below) | (w & ~below);
        }
        std::memcpy(p, &out, sizeof out);
    }
};

// Built twice where the compiler makes a loader-chosen pair reliably (GCC);
// other builds (the sanitizer ones, with clang) take the one for any x86-64.
// The painters below are built twice as well: their many roundings to whole
// pixels (floor and ceil) are an instruction each on AVX2 processors and a
// dozen without. (Neither build fuses a multiply-add, so both round alike.)
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KESTREL_PIXEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KESTREL_PIXEL_CLONES
#endif

// A run of pixels under one solid colour.
KESTREL_PIXEL_CLONES void over_span(std::uint32_t* row, std::size_t n,
                                                                   const Solid& solid) {
    if (solid.opaque) {
        std::fill(row, row + n, solid.word);
        return;
    }
    const SolidLanes lanes(solid);
    std::size_t i = 0;
    for (; i + STEP <= n; i += STEP) lanes.over(row + i);
    for (; i < n; ++i) row[i] = solid.blended(row[i]);
}

// The same, only where `from[i]` is at most `r` (the rows below a curve).
KESTREL_PIXEL_CLONES void over_span_from(std::uint32_t* row, const int* from,
                                                                        std::size_t n, int r, const Solid& solid) {
    const SolidLanes lanes(solid);
    std::size_t i = 0;
    for (; i + STEP <= n; i += STEP) lanes.over(row + i, from + i, r);
    for (; i < n; ++i)
        if (r >= from[i]) row[i] = solid.blended(row[i]);
}

inline float overlap(float a0, float a1, float b0, float b1) { return std::max(0.0f, std::min(a1, b1) - std::max(a0, b0)); }

// Device coordinates of the points, and the curve's y at any x between the
// first and last.
struct Curve {
    std::span<const PlotPoint> p;
    const Transform& t;
    float X(std::size_t i) const { return p[i].x * t.sx + t.tx; }
    float Y(std::size_t i) const { return p[i].y * t.sy + t.ty; }
};

// Walks the device columns under the curve, giving each column its covered
// width and the curve's y at the column's two ends and its extremes.
// (Inlined, with the callers' column painters, so that each build of a
// painter works it all out with that build's instructions.)
template <class F>
[[gnu::always_inline]] inline void for_columns(const Curve& c, const Area& area, F&& column) {
    const std::size_t n = c.p.size();
    if (n < 2) return;
    const float xs = c.X(0), xe = c.X(n - 1);
    if (!(xe > xs)) return;
    std::size_t seg = 0;  // the segment holding the column's left end
    auto y_at = [&](std::size_t s, float x) {
        const float x0 = c.X(s), x1 = c.X(s + 1);
        if (!(x1 > x0)) return c.Y(s + 1);
        return c.Y(s) + (c.Y(s + 1) - c.Y(s)) * (x - x0) / (x1 - x0);
    };
    const int first = std::max(area.x0, static_cast<int>(std::floor(xs)));
    const int last = std::min(area.x1, static_cast<int>(std::ceil(xe)));
    for (int col = first; col < last; ++col) {
        const float left = std::max(static_cast<float>(col), xs), right = std::min(static_cast<float>(col + 1), xe);
        if (!(right > left)) continue;
        while (seg + 2 < n && c.X(seg + 1) <= left) ++seg;
        const float ya = y_at(seg, left);
        float lo = ya, hi = ya;
        std::size_t s = seg;
        while (s + 2 < n && c.X(s + 1) < right) {
            const float yv = c.Y(s + 1);
            lo = std::min(lo, yv);
            hi = std::max(hi, yv);
            ++s;
        }
        const float yb = y_at(s, right);
        lo = std::min(lo, yb);
        hi = std::max(hi, yb);
        column(col, right - left, ya, yb, lo, hi);
    }
}

}  // namespace

KESTREL_PIXEL_CLONES void plot_line(Canvas& canvas, const Transform& t, std::span<const PlotPoint> points, float width,
                                    Rgba8 color, float opacity) {
    const Area area = Area::of(canvas);
    const float half = width * t.sy / 2.0f;
    auto column = [&](int col, float cover, float, float, float lo, float hi) __attribute__((always_inline)) {
        const float y0 = lo - half, y1 = hi + half;
        const int r0 = std::max(area.y0, static_cast<int>(std::floor(y0)));
        const int r1 = std::min(area.y1, static_cast<int>(std::ceil(y1)));
        if (r1 <= r0) return;
        const float along = opacity * cover;
        auto edge = [&](int r) {
            const auto rf = static_cast<float>(r);
            blend(area.px.pixels(static_cast<std::uint32_t>(r))[col], color, along * overlap(rf, rf + 1.0f, y0, y1));
        };
        // Rows wholly inside the line overlap it by exactly 1: one paint for
        // all of them, between an edge row or so at either end.
        const int in0 = std::max(r0, static_cast<int>(std::ceil(y0)));
        const int in1 = std::max(in0, std::min(r1, static_cast<int>(std::floor(y1))));
        for (int r = r0; r < std::min(in0, r1); ++r) edge(r);
        const std::uint32_t inside = quantised(color, along * 1.0f);
        for (int r = in0; r < in1; ++r)
            blend_quantised(area.px.pixels(static_cast<std::uint32_t>(r))[col], color, inside);
        for (int r = in1; r < r1; ++r) edge(r);
    };
    for_columns(Curve{points, t}, area, column);
    canvas.touched();
}

KESTREL_PIXEL_CLONES void plot_fill_below(Canvas& canvas, const Transform& t, std::span<const PlotPoint> points,
                                          float base, Rgba8 color, float opacity) {
    const Area area = Area::of(canvas);
    const float bottom = base * t.sy + t.ty;
    // The curve's height over each column first, then the area row by row,
    // so that the pixels are visited in memory order.
    thread_local std::vector<float> tops, covers;
    tops.assign(static_cast<std::size_t>(std::max(0, area.x1 - area.x0)), bottom);
    covers.assign(tops.size(), 0.0f);
    float highest = bottom;
    auto column = [&](int col, float cover, float ya, float yb, float, float) __attribute__((always_inline)) {
        // The mean height of a straight piece over the column is exact for
        // the area it covers.
        const float top = (ya + yb) / 2.0f;
        tops[static_cast<std::size_t>(col - area.x0)] = top;
        covers[static_cast<std::size_t>(col - area.x0)] = cover;
        highest = std::min(highest, top);
    };
    for_columns(Curve{points, t}, area, column);
    const int r0 = std::max(area.y0, static_cast<int>(std::floor(highest)));
    const int r1 = std::min(area.y1, static_cast<int>(std::ceil(bottom)));
    // Rows at and below a column's first whole row are fully covered there.
    thread_local std::vector<int> whole;
    whole.resize(tops.size());
    for (std::size_t i = 0; i < tops.size(); ++i)
        whole[i] = covers[i] >= 1.0f ? static_cast<int>(std::ceil(tops[i])) : std::numeric_limits<int>::max();
    // Rows from `bottom_row` on reach below the base: partly covered.
    int bottom_row = std::clamp(static_cast<int>(std::floor(bottom)), r0, std::max(r0, r1));
    while (bottom_row < r1 && static_cast<float>(bottom_row) + 1.0f <= bottom) ++bottom_row;
    while (bottom_row > r0 && static_cast<float>(bottom_row - 1) + 1.0f > bottom) --bottom_row;
    const int n = static_cast<int>(tops.size());
    // The partly covered pixels, column by column: the rows from the one the
    // curve's top is in down to the column's first whole row, and the rows
    // below the base. A column the curve covers only in part is partly
    // covered all the way down.
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (!(covers[k] > 0.0f)) continue;
        const float top = tops[k];
        const int start = std::max(r0, static_cast<int>(std::floor(top)));
        auto partial = [&](int r) {
            const float rf = static_cast<float>(r);
            if (rf + 1.0f > top)
                blend(area.px.pixels(static_cast<std::uint32_t>(r))[area.x0 + i], color,
                      opacity * covers[k] * overlap(rf, rf + 1.0f, top, bottom));
        };
        for (int r = start, end = std::min(whole[k], bottom_row); r < end; ++r) partial(r);
        for (int r = std::max(start, bottom_row); r < r1; ++r) partial(r);
    }
    // The rest, whole rows, in blocks of columns: a block wholly above the
    // curve at a row is skipped, one wholly below it is painted without a
    // test per pixel, and only the blocks the curve crosses test each
    // column.
    const Solid full(color, opacity);
    constexpr int BLOCK = 32;
    const int blocks = (n + BLOCK - 1) / BLOCK;
    thread_local std::vector<int> block_top, block_bottom;
    block_top.assign(static_cast<std::size_t>(blocks), std::numeric_limits<int>::max());
    block_bottom.assign(static_cast<std::size_t>(blocks), std::numeric_limits<int>::min());
    for (int i = 0; i < n; ++i) {
        const auto b = static_cast<std::size_t>(i / BLOCK);
        block_top[b] = std::min(block_top[b], whole[static_cast<std::size_t>(i)]);
        block_bottom[b] = std::max(block_bottom[b], whole[static_cast<std::size_t>(i)]);
    }
    for (int r = r0; r < bottom_row; ++r) {
        std::uint32_t* row = area.px.pixels(static_cast<std::uint32_t>(r)) + area.x0;
        for (int b = 0; b < blocks; ++b) {
            const auto k = static_cast<std::size_t>(b);
            if (r < block_top[k]) continue;
            const int from = b * BLOCK;
            const auto count = static_cast<std::size_t>(std::min(BLOCK, n - from));
            if (r >= block_bottom[k])
                over_span(row + from, count, full);
            else
                over_span_from(row + from, whole.data() + from, count, r, full);
        }
    }
    canvas.touched();
}

namespace {

// One bar, as plot_bar paints it, within `area`.
KESTREL_PIXEL_CLONES void paint_bar(const Area& area, const Transform& t, float x0, float x1, float top, float bottom,
                                    Rgba8 color, float top_opacity, float bottom_opacity) {
    const float X0 = x0 * t.sx + t.tx, X1 = x1 * t.sx + t.tx;
    const float Y0 = top * t.sy + t.ty, Y1 = bottom * t.sy + t.ty;
    if (!(X1 > X0) || !(Y1 > Y0)) return;
    const bool flat = Y1 - Y0 < 1.0f;
    const float mean = (top_opacity + bottom_opacity) / 2.0f;
    const int c0 = std::max(area.x0, static_cast<int>(std::floor(X0)));
    const int c1 = std::min(area.x1, static_cast<int>(std::ceil(X1)));
    const int r0 = std::max(area.y0, static_cast<int>(std::floor(Y0)));
    const int r1 = std::min(area.y1, static_cast<int>(std::ceil(Y1)));
    // Nothing within the clip (a scope's line beside the strip of edge
    // pixels it redraws, say): no row needs walking.
    if (c1 <= c0 || r1 <= r0) return;
    // Columns wholly inside the bar, and the partly covered ones at its
    // two ends.
    const int w0 = std::clamp(static_cast<int>(std::ceil(X0)), c0, c1);
    const int w1 = std::clamp(static_cast<int>(std::floor(X1)), w0, c1);
    // One row's paint at opacity `a`: the partly covered end columns' own
    // opacities and the span between them.
    struct RowPaint {
        std::uint32_t left = 0, right = 0;
        Solid span;
    };
    auto paint_for = [&](float a) {
        RowPaint p{0, 0, Solid(color, a)};
        // At most one partly covered column at either end.
        if (c0 < w0) p.left = quantised(color, a * overlap(static_cast<float>(c0), static_cast<float>(c0) + 1.0f, X0, X1));
        const int last = std::max(w1, w0);
        if (last < c1) p.right = quantised(color, a * overlap(static_cast<float>(last), static_cast<float>(last) + 1.0f, X0, X1));
        return p;
    };
    auto paint = [&](std::uint32_t* row, const RowPaint& p) {
        if (c0 < w0) blend_quantised(row[c0], color, p.left);
        // Narrow bars (lines, a curve's columns) are painted in place: a
        // call per row would cost more than their few pixels.
        if (w1 - w0 > 4)
            over_span(row + w0, static_cast<std::size_t>(w1 - w0), p.span);
        else
            for (int col = w0; col < w1; ++col) p.span.over(row[col]);
        const int last = std::max(w1, w0);
        if (last < c1) blend_quantised(row[last], color, p.right);
    };
    // Rows wholly inside a bar of one opacity all take the same paint.
    const bool even = top_opacity == bottom_opacity;
    // A narrow shaded bar on whole columns (a band under a curve, one
    // column wide): each row's opacity blended straight into its few
    // pixels, as the general path below does it through a RowPaint.
    if (!even && c0 == w0 && w1 == c1 && w1 - w0 <= 4) {
        const float alpha_scale = color.a / 255.0f;
        const std::uint32_t word = pixel(color.r, color.g, color.b, 255);
        // The rows' opacities a batch at a time, in a loop without branches
        // that the compiler can run several rows at once, then the pixels.
        constexpr int BATCH = 64;
        std::uint32_t opacities[BATCH];
        for (int from = r0; from < r1; from += BATCH) {
            const int count = std::min(BATCH, r1 - from);
            for (int i = 0; i < count; ++i) {
                const auto rf = static_cast<float>(from + i);
                const float vy = std::max(0.0f, std::min(rf + 1.0f, Y1) - std::max(rf, Y0));
                const float centre = std::min(std::max(rf + 0.5f, Y0), Y1);
                const float o = flat ? mean : top_opacity + (bottom_opacity - top_opacity) * (centre - Y0) / (Y1 - Y0);
                const float alpha = o * vy * alpha_scale;
                // (Converted from 0..1 only, so that nothing out of range is
                // ever converted.)
                const float bounded = alpha > 0.0f ? std::min(alpha, 1.0f) : 0.0f;
                const auto rounded = static_cast<std::uint32_t>(static_cast<std::int32_t>(bounded * 255.0f + 0.5f));
                opacities[i] = alpha >= 1.0f ? 255u : alpha > 0.0f ? rounded : 0u;
            }
            for (int i = 0; i < count; ++i) {
                std::uint32_t* row = area.px.pixels(static_cast<std::uint32_t>(from + i));
                const std::uint32_t A = opacities[i];
                if (A == 255u) {
                    for (int col = w0; col < w1; ++col) row[col] = word;
                    continue;
                }
                const std::uint32_t rb = (std::uint32_t{color.r} * A) << 16 | (std::uint32_t{color.b} * A);
                const std::uint32_t ag = (255u * A) << 16 | (std::uint32_t{color.g} * A);
                for (int col = w0; col < w1; ++col) row[col] = blend_word(row[col], rb, ag, 255u - A);
            }
        }
        return;
    }
    const int in0 = std::max(r0, static_cast<int>(std::ceil(Y0)));
    const int in1 = std::max(in0, std::min(r1, static_cast<int>(std::floor(Y1))));
    auto edge_row = [&](int r) {
        const float rf = static_cast<float>(r);
        const float vy = overlap(rf, rf + 1.0f, Y0, Y1);
        const float centre = std::clamp(rf + 0.5f, Y0, Y1);
        const float o = flat ? mean : top_opacity + (bottom_opacity - top_opacity) * (centre - Y0) / (Y1 - Y0);
        paint(area.px.pixels(static_cast<std::uint32_t>(r)), paint_for(o * vy));
    };
    if (!even) {
        for (int r = r0; r < r1; ++r) edge_row(r);
        return;
    }
    for (int r = r0; r < std::min(in0, r1); ++r) edge_row(r);
    const RowPaint inner = paint_for(top_opacity);
    if (c1 - c0 <= 4 && c0 + 4 <= static_cast<int>(area.px.width)) {
        // A line up to four pixels wide (a scope's grid or peak line): the
        // same few pixels of every row, blended four at a time. Each lane
        // does what its pixel's own blend does: the partly covered end
        // columns round as blend_quantised, the whole ones as Solid, and a
        // lane past the line (within the row, but perhaps outside the clip)
        // blends nothing: A = 0 writes back every channel as it was.
        using Lanes8 = std::uint16_t __attribute__((vector_size(16)));
        using Words4 = std::uint32_t __attribute__((vector_size(16)));
        Words4 rb{}, ag{}, keep{}, before{}, after{};
        const int last = std::max(w1, w0);
        for (int i = 0; i < 4; ++i) {
            const int col = c0 + i;
            std::uint32_t A = 0;
            bool end = true;
            if (col < w0 && col == c0) {
                A = inner.left;
            } else if (col >= w0 && col < w1) {
                A = 255u - inner.span.keep;
                end = false;
            } else if (col == last && last < c1) {
                A = inner.right;
            }
            rb[i] = (std::uint32_t{color.r} * A) << 16 | (std::uint32_t{color.b} * A);
            ag[i] = (255u * A) << 16 | (std::uint32_t{color.g} * A);
            keep[i] = (255u - A) * 0x00010001u;
            before[i] = end ? 0x00800080u : 0u;
            after[i] = end ? 0u : 0x00800080u;
        }
        const auto rb8 = reinterpret_cast<Lanes8>(rb), ag8 = reinterpret_cast<Lanes8>(ag);
        const auto keep8 = reinterpret_cast<Lanes8>(keep), before8 = reinterpret_cast<Lanes8>(before),
                   after8 = reinterpret_cast<Lanes8>(after);
        for (int r = in0; r < in1; ++r) {
            std::uint32_t* at = area.px.pixels(static_cast<std::uint32_t>(r)) + c0;
            Words4 w;
            std::memcpy(&w, at, sizeof w);
            const auto q = reinterpret_cast<Lanes8>(w);
            Lanes8 x = (q & 0xFF) * keep8 + rb8 + before8;
            Lanes8 y = (q >> 8) * keep8 + ag8 + before8;
            x = (x + after8 + (x >> 8)) >> 8;
            y = (y + after8 + (y >> 8)) >> 8;
            const Words4 out = reinterpret_cast<Words4>(x | y << 8);
            std::memcpy(at, &out, sizeof out);
        }
    } else if (w1 - w0 <= 4) {
        // A line (a scope's grid or peak line): the same few pixels of
        // every row, the columns' opacities fixed.
        const bool left = c0 < w0, right = std::max(w1, w0) < c1;
        const int last = std::max(w1, w0);
        for (int r = in0; r < in1; ++r) {
            std::uint32_t* row = area.px.pixels(static_cast<std::uint32_t>(r));
            if (left) blend_quantised(row[c0], color, inner.left);
            for (int col = w0; col < w1; ++col) inner.span.over(row[col]);
            if (right) blend_quantised(row[last], color, inner.right);
        }
    } else {
        for (int r = in0; r < in1; ++r) paint(area.px.pixels(static_cast<std::uint32_t>(r)), inner);
    }
    for (int r = in1; r < r1; ++r) edge_row(r);
}

}  // namespace

void plot_bar(Canvas& canvas, const Transform& t, float x0, float x1, float top, float bottom, Rgba8 color,
              float top_opacity, float bottom_opacity) {
    paint_bar(Area::of(canvas), t, x0, x1, top, bottom, color, top_opacity, bottom_opacity);
    canvas.touched();
}

void plot_bars(Canvas& canvas, const Transform& t, std::span<const PlotBar> bars) {
    const Area area = Area::of(canvas);
    for (const PlotBar& b : bars)
        paint_bar(area, t, b.x0, b.x1, b.top, b.bottom, b.color, b.top_opacity, b.bottom_opacity);
    canvas.touched();
}

KESTREL_PIXEL_CLONES void plot_disc(Canvas& canvas, const Transform& t, float cx, float cy, float radius, Rgba8 color,
                                    float opacity) {
    const Area area = Area::of(canvas);
    const float X = cx * t.sx + t.tx, Y = cy * t.sy + t.ty, R = radius * t.sx;
    if (!(R > 0.0f)) return;
    const int c0 = std::max(area.x0, static_cast<int>(std::floor(X - R - 1))), c1 = std::min(area.x1, static_cast<int>(std::ceil(X + R + 1)));
    const int r0 = std::max(area.y0, static_cast<int>(std::floor(Y - R - 1))), r1 = std::min(area.y1, static_cast<int>(std::ceil(Y + R + 1)));
    for (int r = r0; r < r1; ++r) {
        std::uint32_t* row = area.px.pixels(static_cast<std::uint32_t>(r));
        const float dy = static_cast<float>(r) + 0.5f - Y;
        for (int col = c0; col < c1; ++col) {
            const float dx = static_cast<float>(col) + 0.5f - X;
            const float cover = std::clamp(R - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
            if (cover > 0.0f) blend(row[col], color, opacity * cover);
        }
    }
    canvas.touched();
}

void fill_pixels(Canvas& canvas, const PixelRect& r, Rgba8 color, float opacity) {
    const Area area = Area::of(canvas);
    const long long x0 = std::max<long long>(area.x0, r.x), x1 = std::min<long long>(area.x1, static_cast<long long>(r.x) + r.w);
    const long long y0 = std::max<long long>(area.y0, r.y), y1 = std::min<long long>(area.y1, static_cast<long long>(r.y) + r.h);
    const Solid solid(color, opacity);
    for (long long y = y0; y < y1; ++y) {
        std::uint32_t* row = area.px.pixels(static_cast<std::uint32_t>(y));
        for (long long x = x0; x < x1; ++x) solid.over(row[x]);
    }
    canvas.touched();
}

}  // namespace lithograph
