// Graph drawing: its fast paths (whole runs of pixels blended four at a
// time, blocks of columns skipped or painted whole under a fill, rows wholly
// inside a line) must paint what the pixel-by-pixel paths paint, and a
// partly covered pixel is blended with rounding to nearest.
#include "lithograph/core/plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lithograph/core/canvas.h"

namespace lithograph {
namespace {

// Premultiplied pixels of every kind: opaque, translucent, transparent.
Pixmap noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    Pixmap p(w, h);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto a = static_cast<std::uint8_t>(i % 5 == 0 ? 0 : i % 5 == 1 ? 255 : rng() % 256);
        auto ch = [&] { return static_cast<std::uint8_t>(a == 0 ? 0 : rng() % (a + 1u)); };
        p.data()[i] = pixel(ch(), ch(), ch(), a);
    }
    return p;
}

constexpr Rgba8 COLOR{210, 58, 44, 255};
const Transform ONE = Transform::scale_translate(1.0f, 0.0f, 0.0f);

// A bar more than four pixels wide is blended a run at a time, four pixels
// per step and the rest one by one; narrower ones pixel by pixel. Painted
// as one wide bar or as bars one pixel wide, every width and start gives the
// same pixels, at every opacity (opaque included).
TEST(PlotBar, WideRunsPaintWhatSinglePixelsPaint) {
    for (const float opacity : {0.0f, 0.07f, 0.5f, 0.93f, 1.0f}) {
        for (int start = 0; start < 4; ++start) {
            for (int width = 1; width <= 23; ++width) {
                SCOPED_TRACE(testing::Message() << "opacity " << opacity << " start " << start << " width " << width);
                Pixmap wide = noise(32, 3, 7), narrow = wide;
                {
                    Canvas c(wide.view());
                    plot_bar(c, ONE, static_cast<float>(start), static_cast<float>(start + width), 0.0f, 3.0f, COLOR,
                             opacity, opacity);
                }
                {
                    Canvas c(narrow.view());
                    for (int x = start; x < start + width; ++x)
                        plot_bar(c, ONE, static_cast<float>(x), static_cast<float>(x + 1), 0.0f, 3.0f, COLOR, opacity,
                                 opacity);
                }
                ASSERT_TRUE(wide == narrow);
            }
        }
    }
}

// The fill below a jagged curve, drawn across 150 columns at once (whole
// blocks of 32 above or below the curve, and blocks it crosses), paints what
// it paints one column at a time under a clip.
TEST(PlotFill, BlocksOfColumnsPaintWhatColumnsPaintOneByOne) {
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        const Transform t = Transform::scale_translate(scale, 0.0f, 0.0f);
        std::vector<PlotPoint> curve;
        std::mt19937 rng(3);
        for (int i = 0; i <= 75; ++i) {
            // Flat stretches high and low, and spikes.
            const float y = i < 20 ? 10.0f : i < 40 ? 70.0f : static_cast<float>(rng() % 700) / 10.0f;
            curve.push_back({static_cast<float>(i) + 0.3f, y});
        }
        const auto w = static_cast<std::uint32_t>(std::ceil(80 * scale)),
                   h = static_cast<std::uint32_t>(std::ceil(90 * scale));
        Pixmap whole = noise(w, h, 11), columns = whole;
        {
            Canvas c(whole.view());
            plot_fill_below(c, t, curve, 80.0f, COLOR, 0.3f);
        }
        {
            Canvas c(columns.view());
            for (std::uint32_t x = 0; x < w; ++x) {
                c.clip_to({static_cast<std::int32_t>(x), 0, 1, h});
                plot_fill_below(c, t, curve, 80.0f, COLOR, 0.3f);
            }
        }
        EXPECT_TRUE(whole == columns);
    }
}

// A line's rows wholly inside it are painted at the line's full opacity, its
// edge rows at their share: an opaque line 3 units thick at y = 10.25
// (8.75 to 11.75) over nothing leaves 0.25, 1, 1 and 0.75 of full alpha down
// every column.
TEST(PlotLine, CoversItsRowsByTheirShareOfItsThickness) {
    Pixmap p(12, 20);
    Canvas c(p.view());
    const std::vector<PlotPoint> level = {{1.0f, 10.25f}, {11.0f, 10.25f}};
    plot_line(c, ONE, level, 3.0f, COLOR, 1.0f);
    for (std::uint32_t x = 1; x < 11; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(alpha_of(p.at(x, 7)), 0);
        EXPECT_EQ(alpha_of(p.at(x, 8)), 64);
        EXPECT_EQ(alpha_of(p.at(x, 9)), 255);
        EXPECT_EQ(alpha_of(p.at(x, 10)), 255);
        EXPECT_EQ(alpha_of(p.at(x, 11)), 191);
        EXPECT_EQ(alpha_of(p.at(x, 12)), 0);
    }
}

// A partly covered pixel takes src·A + dst·(255 − A) over 255 in every
// channel, rounded to nearest; the cases sit where a cheaper division by 255
// rounds the other way.
TEST(PlotBlend, RoundsEachChannelToNearest) {
    struct Case {
        std::uint8_t src, dst;
        float alpha;  // the colour's opacity at the pixel
    };
    const Case cases[] = {{3, 130, 1.0f / 255.0f}, {255, 130, 1.0f / 255.0f}, {0, 255, 0.5f},
                          {200, 17, 0.25f},        {129, 128, 0.75f},          {255, 0, 0.998f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << int{k.src} << " over " << int{k.dst} << " at " << k.alpha);
        Pixmap p(2, 1);
        p.data()[0] = pixel(k.dst, k.dst, k.dst, 255);
        Canvas c(p.view());
        // Half of the first column, at twice the opacity.
        plot_bar(c, ONE, 0.5f, 1.0f, 0.0f, 1.0f, Rgba8{k.src, k.src, k.src, 255}, 2.0f * k.alpha, 2.0f * k.alpha);
        const auto A = static_cast<std::uint32_t>(std::min(1.0f, k.alpha) * 255.0f + 0.5f);
        const auto expected =
            static_cast<int>(std::lround((k.src * A + k.dst * (255.0 - A)) / 255.0));
        EXPECT_EQ(red_of(p.at(0, 0)), expected);
        EXPECT_EQ(alpha_of(p.at(0, 0)), 255);
    }
}

// Drawn once as a whole, and once a pixel at a time, each pixel under a
// clip of its own (every other call then lies wholly outside the clip):
// the pixels must be the same.
template <class Draw>
void expect_same_as_pixel_by_pixel(std::uint32_t w, std::uint32_t h, unsigned seed, Draw&& draw) {
    Pixmap whole = noise(w, h, seed), pixels = whole;
    {
        Canvas c(whole.view());
        draw(c);
    }
    {
        Canvas c(pixels.view());
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                c.clip_to({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 1, 1});
                draw(c);
            }
        }
    }
    EXPECT_TRUE(whole == pixels);
}

// A graph's bands drawn in one call paint what they paint one call each, in
// order: shaded and even, narrow and wide, overlapping, and partly or
// wholly outside the clip.
TEST(PlotBars, PaintWhatBarsPaintOneByOne) {
    const PlotBar bars[] = {
        {1.0f, 2.0f, 3.5f, 17.25f, COLOR, 1.0f, 0.2f},
        {2.0f, 3.0f, 0.0f, 9.0f, COLOR, 0.4f, 0.05f},
        {2.5f, 3.5f, 4.0f, 4.6f, Rgba8{242, 163, 58, 255}, 0.9f, 0.1f},
        {0.3f, 11.7f, 6.2f, 8.9f, Rgba8{138, 36, 28, 255}, 0.3f, 0.3f},
        {9.0f, 10.0f, -3.0f, 30.0f, COLOR, 0.6f, 0.0f},
        {14.0f, 15.0f, 2.0f, 5.0f, COLOR, 1.0f, 1.0f},
    };
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        for (const PixelRect clip : {PixelRect{}, PixelRect{3, 5, 9, 7}}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " clip " << clip.w);
            const Transform t = Transform::scale_translate(scale, 0.0f, 0.0f);
            Pixmap together = noise(26, 40, 3), apart = together;
            {
                Canvas c(together.view());
                c.clip_to(clip);
                plot_bars(c, t, bars);
            }
            {
                Canvas c(apart.view());
                c.clip_to(clip);
                for (const PlotBar& b : bars)
                    plot_bar(c, t, b.x0, b.x1, b.top, b.bottom, b.color, b.top_opacity, b.bottom_opacity);
            }
            EXPECT_TRUE(together == apart);
        }
    }
}

// Lines of one opacity a few pixels wide (a scope's grid and peak lines)
// paint their rows wholly inside the bar with one paint, the edge rows and
// partly covered end columns each at their share.
TEST(PlotBar, NarrowLinesPaintWhatTheyPaintPixelByPixel) {
    struct Case {
        float scale, x, width, top, bottom, opacity;
    };
    const Case cases[] = {
        {1.0f, 3.5f, 1.0f, 1.25f, 9.75f, 0.4f},  // two half columns
        {1.0f, 3.0f, 1.0f, 1.0f, 10.0f, 0.6f},   // one whole column, whole rows
        {1.5f, 2.3f, 1.0f, 0.6f, 7.1f, 0.15f},   // a whole column and two parts
        {2.0f, 1.75f, 1.0f, 0.25f, 5.5f, 1.0f},  // opaque inside
        {1.0f, 2.2f, 3.7f, 2.5f, 3.25f, 0.5f},   // shorter than a row
        {2.0f, 0.4f, 2.2f, -1.0f, 20.0f, 0.3f},  // past the pixmap's top and bottom
        {1.0f, 12.6f, 1.0f, 2.0f, 12.5f, 0.5f},  // at the pixmap's right edge
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << k.scale << " at " << k.x << " width " << k.width << " from "
                                        << k.top << " to " << k.bottom);
        const Transform t = Transform::scale_translate(k.scale, 0.0f, 0.0f);
        expect_same_as_pixel_by_pixel(14, 16, 5, [&](Canvas& c) {
            plot_bar(c, t, k.x, k.x + k.width, k.top, k.bottom, COLOR, k.opacity, k.opacity);
        });
        // Over nothing, every pixel takes the bar's opacity times the share
        // of the pixel it covers (to within the rounding of 255ths).
        Pixmap p(14, 16);
        Canvas c(p.view());
        plot_bar(c, t, k.x, k.x + k.width, k.top, k.bottom, COLOR, k.opacity, k.opacity);
        const float x0 = k.x * k.scale, x1 = (k.x + k.width) * k.scale, y0 = k.top * k.scale, y1 = k.bottom * k.scale;
        for (std::uint32_t y = 0; y < 16; ++y) {
            for (std::uint32_t x = 0; x < 14; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                const float share = std::max(0.0f, std::min(fx + 1.0f, x1) - std::max(fx, x0)) *
                                    std::max(0.0f, std::min(fy + 1.0f, y1) - std::max(fy, y0));
                EXPECT_NEAR(alpha_of(p.at(x, y)), 255.0f * k.opacity * share, 1.0f) << "at " << x << ", " << y;
            }
        }
    }
}

// A line's columns paint their rows wholly inside it with one opacity and
// the rows at its edges at their share, at every thickness and zoom.
TEST(PlotLine, PaintsWhatItPaintsPixelByPixel) {
    std::vector<PlotPoint> curve;
    std::mt19937 rng(9);
    for (int i = 0; i <= 12; ++i)
        curve.push_back({static_cast<float>(i) + 0.3f, static_cast<float>(rng() % 100) / 10.0f});
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        for (const float width : {1.0f, 1.5f, 3.0f}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " width " << width);
            const Transform t = Transform::scale_translate(scale, 0.0f, 0.0f);
            const auto w = static_cast<std::uint32_t>(14 * scale), h = static_cast<std::uint32_t>(13 * scale);
            expect_same_as_pixel_by_pixel(w, h, 13, [&](Canvas& c) { plot_line(c, t, curve, width, COLOR, 0.8f); });
        }
    }
}

}  // namespace
}  // namespace lithograph