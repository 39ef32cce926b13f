// Graph drawing: its fast paths (whole runs of pixels blended four at a
// time, blocks of columns skipped or painted whole under a fill, rows wholly
// inside a line) must paint what the pixel-by-pixel paths paint, and a
// partly covered pixel is blended with rounding to nearest.
#include "lithograph/core/plot.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lithograph