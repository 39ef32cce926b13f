/*
 * Checks the text layer against the embedded interface font: a Face's metrics, glyph lookup,
 * kerning and its refusal of unparsable bytes; Text's measuring, its glyph cache, and its drawing
 * and clipping into a Pixmap through a Canvas; and the per-thread shared Lettering. Each test
 * builds its own Fonts, so every glyph cache starts empty. Drawing is checked byte for byte
 * against the premultiplied blend that Blend writes out in integers.
 */
#include "lithograph/text/text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace lithograph {
namespace {

// The face is built over the embedded font with id 0, and `text` holds the glyph cache the tests
// count.
struct Fonts {
    Face face{JOST_MEDIUM.bytes(), 0};
    Text text;
};

TEST(Face, TheInterfaceFontHasItsLineMetrics) {
    Fonts f;
    EXPECT_EQ(f.face.units_per_em(), 1000);
    const auto [ascent, descent] = f.face.line_metrics(10.0f);
    EXPECT_FLOAT_EQ(ascent, 10.7f);
    EXPECT_FLOAT_EQ(descent, -3.75f);
    EXPECT_NE(f.face.glyph_index(U'K'), 0u);
    EXPECT_EQ(f.face.glyph_index(U'\U0001F600'), 0u) << "no emoji: the missing glyph";
    EXPECT_LT(f.face.kerning(U'A', U'V'), 0.0f) << "Jost kerns AV (from its GPOS table)";
    // A pair without a kerning entry gives zero, not an error.
    EXPECT_EQ(f.face.kerning(U'l', U'l'), 0.0f);
}

// Both 64 bytes of 7 and an empty buffer must throw logic_error, and the message must carry the
// font id passed in (3 here).
TEST(Face, AFontThatDoesNotParseIsAFaultOfTheProgramsData) {
    const std::vector<std::uint8_t> junk(64, 7);
    for (const auto& bytes : {junk, std::vector<std::uint8_t>{}}) {
        try {
            Face face(bytes, 3);
            FAIL() << "parsed junk";
        } catch (const std::logic_error& e) {
            // rfind with position 0 only matches at the start, so this is a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind("embedded font 3 won't parse: ", 0), 0u) << e.what();
        }
    }
}

// The fourth argument is the device scale: glyphs are laid out at size × scale and the width is
// divided back, so "K" at 11 with scale 2 is the 22-pixel advance over 2.
TEST(TextWidth, SumsAdvancesAndKerningAtTheDeviceSize) {
    Fonts f;
    EXPECT_EQ(f.text.width(f.face, "", 11, 1), 0.0f);
    const float k = f.text.glyph(f.face, U'K', 11.0f).advance;
    EXPECT_FLOAT_EQ(f.text.width(f.face, "K", 11, 1), k);
    EXPECT_FLOAT_EQ(f.text.width(f.face, "K", 11, 2), f.text.glyph(f.face, U'K', 22.0f).advance / 2);
    const float av = f.text.width(f.face, "AV", 11, 1);
    const float apart = f.text.glyph(f.face, U'A', 11).advance + f.text.glyph(f.face, U'V', 11).advance;
    // Kerning comes in font units, scaled by size over units per em: 11 / 1000 here.
    EXPECT_FLOAT_EQ(av, apart + f.face.kerning(U'A', U'V') * 11 / 1000);
}

// Glyphs are keyed by size rounded to the nearest quarter pixel: 11.0 and 11.1 give 44 and 44.4,
// both 44; 11.2 gives 44.8, which rounds to 45.
TEST(TextGlyphs, AreSharedPerQuarterPixel) {
    Fonts f;
    const Glyph* a = &f.text.glyph(f.face, U'e', 11.0f);
    EXPECT_EQ(&f.text.glyph(f.face, U'e', 11.1f), a) << "both are 44 quarter pixels";
    EXPECT_NE(&f.text.glyph(f.face, U'e', 11.2f), a) << "45 quarter pixels";
    // Two distinct keys, so exactly two cached glyphs.
    EXPECT_EQ(f.text.cached(), 2u);
}

// The blend of one coverage byte N with colour byte C over destination D,
// alpha A, as premultiplied bytes.
struct Blend {
    // Source alpha is colour alpha scaled by coverage, rounded; the result is source plus
    // destination × (1 − source), capped at 255. For n 255, a 128, d 200: sa is 128, and 128 + 100
    // gives 228.
    static std::uint8_t alpha(unsigned n, unsigned a, unsigned d) {
        const unsigned sa = (n * a + 127) / 255;
        return static_cast<std::uint8_t>(std::min(255u, sa + (d * (255 - sa) + 127) / 255));
    }
    // The colour byte is already premultiplied, so only coverage scales it; the sum is capped at
    // the new alpha so that no channel exceeds alpha.
    static std::uint8_t colour(unsigned n, unsigned a, unsigned c, unsigned d, unsigned new_alpha) {
        const unsigned sa = (n * a + 127) / 255;
        return static_cast<std::uint8_t>(std::min(new_alpha, std::min(255u, (n * c + 127) / 255 + (d * (255 - sa) + 127) / 255)));
    }
};

TEST(TextDraw, BlendsCoverageIntoThePixelsByteForByte) {
    Fonts f;
    const std::uint32_t ground = pixel(10, 60, 110, 200);
    Pixmap p(40, 30);
    std::fill_n(p.data(), p.size(), ground);
    const TextStyle style{&f.face, Rgbaf{1.0f, 0.5f, 0.25f, 0.5f}, 20.0f};
    Canvas canvas(p.view());
    f.text.draw(canvas, "o", style, Transform{}, 5.0f, 22.0f);
    // The colour bytes, premultiplied by 0.5: trunc(c × 255 + 0.5).
    const unsigned A = 128, R = 128, G = 64, B = 32;
    const Glyph& g = f.text.glyph(f.face, U'o', 20.0f);
    // The glyph box sits at pen x plus xmin; ymin is measured upward from the baseline, so its top
    // row is baseline − ymin − height.
    const int left = 5 + g.xmin, top = 22 - g.ymin - static_cast<int>(g.height);
    std::size_t checked = 0;
    for (std::uint32_t y = 0; y < g.height; ++y) {
        for (std::uint32_t x = 0; x < g.width; ++x) {
            // Coverage is stored row by row, `width` bytes per row.
            const unsigned n = g.coverage[y * g.width + x];
            const std::uint32_t got = p.at(static_cast<std::uint32_t>(left) + x, static_cast<std::uint32_t>(top) + y);
            // Uncovered pixels must keep the ground exactly.
            if (n == 0) {
                ASSERT_EQ(got, ground);
                continue;
            }
            const std::uint8_t a = Blend::alpha(n, A, 200);
            ASSERT_EQ(alpha_of(got), a);
            ASSERT_EQ(red_of(got), Blend::colour(n, A, R, 10, a));
            ASSERT_EQ(green_of(got), Blend::colour(n, A, G, 60, a));
            ASSERT_EQ(blue_of(got), Blend::colour(n, A, B, 110, a));
            ++checked;
        }
    }
    // Guards against a glyph so small that the byte checks prove little.
    EXPECT_GT(checked, 20u);
}

TEST(TextDraw, AClippedLineIsOnlyMeasured) {
    Fonts f;
    Pixmap p(200, 40);
    Canvas canvas(p.view());
    const TextStyle style{&f.face, Rgbaf{1, 1, 1, 1}, 12.0f};
    const float end = f.text.draw(canvas, "Kestrel", style, Transform{}, 3.0f, 20.0f);
    // draw returns the pen's end, which is the start plus the measured width.
    EXPECT_FLOAT_EQ(end, 3.0f + f.text.width(f.face, "Kestrel", 12, 1));
    Pixmap q(200, 40);
    Canvas other(q.view());
    // A clip far above the baseline band: nothing painted, the same end.
    const float clipped = f.text.draw_clipped(other, "Kestrel", style, Transform{}, 3.0f, 20.0f, ClipCorners{0, 0, 200, 2});
    EXPECT_FLOAT_EQ(clipped, end);
    // The clipped draw painted nothing into the fresh pixmap.
    EXPECT_TRUE(std::all_of(q.data(), q.data() + q.size(), [](std::uint32_t w) { return w == 0; }));
    // A clip on the left half keeps the right half clean.
    f.text.draw_clipped(other, "Kestrel", style, Transform{}, 3.0f, 20.0f, ClipCorners{0, 0, 20, 40});
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 20; x < 200; ++x) ASSERT_EQ(q.at(x, y), 0u);
    // Transparent text changes nothing.
    f.text.draw(other, "Kestrel", TextStyle{&f.face, Rgbaf{1, 1, 1, 0}, 12.0f}, Transform{}, 3.0f, 20.0f);
    // Only row 15, inside the text band, is checked for this draw.
    for (std::uint32_t x = 20; x < 200; ++x) ASSERT_EQ(q.at(x, 15), 0u);
}

// Two calls on one thread hand back the same face and text pointers.
TEST(Lettering, IsOnePairPerThread) {
    const Lettering a = Lettering::shared(), b = Lettering::shared();
    EXPECT_EQ(a.face, b.face);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.face->id(), 0u);
}

}  // namespace
}  // namespace lithograph
