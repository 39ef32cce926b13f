#include "lithograph/core/raster.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "lithograph/core/assets.h"
#include "support/png_bytes.h"

namespace lithograph {
namespace {

using test_support::png_bytes;

TEST(ChooseScale, TakesTheSmallestAtOrAboveElseTheLargestBelow) {
    const std::vector<RasterScale> scales = {RasterScale::named(1.0f, "a"), RasterScale::named(1.5f, "b"),
                                             RasterScale::named(2.0f, "c"), RasterScale::named(1.5f, "b again")};
    const struct {
        float asked;
        std::size_t chosen;
    } cases[] = {{0.5f, 0}, {1.0f, 0}, {1.01f, 1}, {1.25f, 1}, {1.5f, 1}, {1.75f, 2}, {2.0f, 2}, {3.0f, 2}};
    for (const auto& c : cases) EXPECT_EQ(choose_scale(scales, c.asked), c.chosen) << c.asked;
    // Only available entries take part.
    EXPECT_EQ(choose_scale(scales, 1.25f, {true, false, true, true}), 3u);
    EXPECT_EQ(choose_scale(scales, 1.25f, {true, false, false, false}), 0u);
    EXPECT_EQ(choose_scale(scales, 1.25f, {false, false, false, false}), std::nullopt);
    EXPECT_EQ(choose_scale({}, 1.0f), std::nullopt);
}

// A 100 × 40 picture stored at 1.0, 1.5 and 2.0, each in its own colour so
// that a test can tell which one a rendition came from.
struct ThreeScales {
    std::vector<std::uint8_t> one = png_bytes(100, 40, 1, 0, 0);
    std::vector<std::uint8_t> one_half = png_bytes(150, 60, 0, 1, 0);
    std::vector<std::uint8_t> two = png_bytes(200, 80, 0, 0, 1);
    std::vector<RasterScale> scales = {RasterScale::embedded(1.0f, one), RasterScale::embedded(1.5f, one_half),
                                       RasterScale::embedded(2.0f, two)};
    RasterSpec spec{RasterForm::Embedded, scales, {100, 40}};
};

TEST(EmbeddedRaster, MakesExactlyTheScaledSizeFromTheBestPicture) {
    ThreeScales t;
    EmbeddedRaster r(t.spec, Rgbaf{0, 0, 0, 1});
    const struct {
        float scale;
        std::uint32_t w, h;
        std::uint32_t colour;  // the source picture's colour
    } cases[] = {
        {1.0f, 100, 40, 0xFFFF0000u},  {1.5f, 150, 60, 0xFF00FF00u}, {2.0f, 200, 80, 0xFF0000FFu},
        {1.25f, 125, 50, 0xFF00FF00u}, {2.5f, 250, 100, 0xFF0000FFu}, {0.5f, 50, 20, 0xFFFF0000u},
    };
    for (const auto& c : cases) {
        const Rendition& made = r.faceplate(c.scale);
        EXPECT_EQ(made.width(), c.w) << c.scale;
        EXPECT_EQ(made.height(), c.h) << c.scale;
        // A resized picture of one colour stays that colour, edges included.
        EXPECT_EQ(made.pixels.at(0, 0), c.colour) << c.scale;
        EXPECT_EQ(made.pixels.at(c.w / 2, c.h / 2), c.colour) << c.scale;
        EXPECT_EQ(made.pixels.at(c.w - 1, c.h - 1), c.colour) << c.scale;
    }
    // Never smaller than a pixel.
    EXPECT_EQ(r.faceplate(0.001f).width(), 1u);
    EXPECT_EQ(r.faceplate(0.001f).height(), 1u);
}

TEST(EmbeddedRaster, HalvesRoundAwayFromZero) {
    // The faceplate at 1.25: 1250 × 412.5, which becomes 413.
    static const std::vector<std::uint8_t> png = png_bytes(10, 33, 1, 1, 1);
    static const std::vector<RasterScale> one = {RasterScale::embedded(1.0f, png)};
    const RasterSpec spec{RasterForm::Embedded, one, {1000, 330}};
    EmbeddedRaster r(spec, Rgbaf{});
    EXPECT_EQ(r.faceplate(1.25f).height(), 413u);
    EXPECT_EQ(r.faceplate(1.25f).width(), 1250u);
}

TEST(EmbeddedRaster, KeepsTheTwoMostRecentlyUsedScales) {
    ThreeScales t;
    EmbeddedRaster r(t.spec, Rgbaf{});
    r.faceplate(1.0f);
    r.faceplate(1.5f);
    r.faceplate(1.0f);  // served from the cache
    EXPECT_EQ(r.decodes(), 2u);
    r.faceplate(2.0f);  // evicts 1.5, the least recently used
    EXPECT_EQ(r.decodes(), 3u);
    ASSERT_EQ(r.renditions().size(), 2u);
    EXPECT_EQ(r.renditions()[0]->scale, 1.0f);
    EXPECT_EQ(r.renditions()[1]->scale, 2.0f);
    r.faceplate(1.0f);
    EXPECT_EQ(r.decodes(), 3u);
    r.faceplate(1.5f);
    EXPECT_EQ(r.decodes(), 4u);
    // Scales that differ in the last bit are different renditions.
    r.faceplate(std::nextafter(1.5f, 2.0f));
    EXPECT_EQ(r.decodes(), 5u);
}

TEST(EmbeddedRaster, WithoutAnySourceShowsItsBackground) {
    static const std::vector<RasterScale> missing = {RasterScale::named(1.0f, "not-in-store.png")};
    const RasterSpec spec{RasterForm::Asset, missing, {4, 3}};
    EmbeddedRaster r(spec, Rgbaf{1.0f, 0.5f, 0.0f, 1.0f});
    const Rendition& made = r.faceplate(2.0f);
    EXPECT_TRUE(made.provisional);
    EXPECT_EQ(made.width(), 8u);
    EXPECT_EQ(made.pixels.at(3, 3), pixel(255, 128, 0, 255));
    const auto& wanted = Store::current().wanted_names();
    EXPECT_NE(std::find(wanted.begin(), wanted.end(), "not-in-store.png"), wanted.end());
}

TEST(EmbeddedRaster, ACorruptPictureIsNamedAsAFaultOfTheProgramsData) {
    static const std::vector<std::uint8_t> junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
    static const std::vector<RasterScale> one = {RasterScale::embedded(1.5f, junk)};
    const RasterSpec spec{RasterForm::Embedded, one, {10, 10}};
    EmbeddedRaster r(spec, Rgbaf{});
    try {
        r.faceplate(1.0f);
        FAIL() << "decoded junk";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "faceplate PNG for scale 1.5 (embedded) is corrupt: error while reading from input stream");
    }
}

TEST(SkinCache, MakesOneSharedRasterPerSkin) {
    ThreeScales t;
    const std::vector<RasterSpec> layers = {t.spec, t.spec};
    const Skin a{.name = "a", .layers = layers, .size = {100, 40}, .sweep = 270, .period = 0};
    const Skin b{.name = "a", .layers = layers, .size = {100, 40}, .sweep = 270, .period = 0};  // same name
    SkinCache cache;
    const auto first = cache.get(a);
    EXPECT_EQ(cache.get(a), first);
    EXPECT_NE(cache.get(b), first) << "skins are told apart by identity, not name";
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(first->layers.size(), 2u);
}

}  // namespace
}  // namespace lithograph
