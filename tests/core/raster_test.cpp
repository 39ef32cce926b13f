#include "lithograph/core/raster.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lithograph/core/assets.h"
#include "support/png_bytes.h"

namespace lithograph {
namespace {

using test_support::png_bytes;

// The resize as pixman itself makes it: its separable cubic convolution
// through a scale transform, the edge padded, composited as a copy.
Pixmap pixman_resize(const Pixmap& src, std::uint32_t w, std::uint32_t h) {
    Pixmap out(w, h);
    pixman_image_t* from =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(src.width()), static_cast<int>(src.height()),
                                 const_cast<std::uint32_t*>(src.data()), static_cast<int>(src.width() * 4));
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(w), static_cast<int>(h),
                                                  out.data(), static_cast<int>(w * 4));
    pixman_transform_t m;
    pixman_transform_init_scale(&m, pixman_double_to_fixed(static_cast<double>(src.width()) / w),
                                pixman_double_to_fixed(static_cast<double>(src.height()) / h));
    pixman_image_set_transform(from, &m);
    int n = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_fixed_1, pixman_fixed_1, PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_IMPULSE, 4, 4);
    pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    free(params);
    pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, static_cast<int>(w),
                             static_cast<int>(h));
    pixman_image_unref(from);
    pixman_image_unref(to);
    return out;
}

// Premultiplied noise with hard edges in it, so that the cubic's overshoot
// reaches past 0 and 255 and the clamping shows.
Pixmap noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Pixmap p(w, h);
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto a = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng() % 3 == 0 ? 255 : rng() % 256);
        auto c = [&] { return static_cast<std::uint8_t>(a == 0 ? 0 : rng() % (a + 1u)); };
        p.data()[i] = pixel(c(), c(), c(), a);
    }
    return p;
}

// The pixels of a rendition or a shared picture, to compare.
template <class P>
std::vector<std::uint32_t> words(const P& p) {
    return {p.data(), p.data() + std::size_t{p.width()} * p.height()};
}

// The PNG of a picture (its pixels premultiplied, as the decoder returns them).
std::vector<std::uint8_t> png_of(const Pixmap& p) {
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(p.data())), CAIRO_FORMAT_ARGB32,
        static_cast<int>(p.width()), static_cast<int>(p.height()), static_cast<int>(p.width() * 4));
    std::vector<std::uint8_t> out;
    cairo_surface_write_to_png_stream(s, test_support::append_bytes, &out);
    cairo_surface_destroy(s);
    return out;
}

TEST(ResizeBicubic, MakesPixmansPixelsToTheBit) {
    const struct {
        std::uint32_t sw, sh, w, h;
    } cases[] = {
        {150, 60, 125, 50},  // the faceplate's 1.5 to 1.25
        {120, 120, 100, 100}, {96, 96, 80, 80}, {45, 45, 38, 38},  // skins
        {40, 30, 97, 71},    // up
        {64, 64, 5, 5},      // far down: the taps stay four wide
        {7, 5, 7, 5},        // the same size still filters
        {3, 2, 1, 1}, {1, 1, 5, 3}, {2, 9, 6, 2},  // fewer pixels than taps
        {1000, 3, 333, 7},
    };
    for (const auto& c : cases) {
        const Pixmap src = noise(c.sw, c.sh, c.sw * 131 + c.h);
        const Pixmap made = resize_bicubic(src, c.w, c.h);
        ASSERT_EQ(made.width(), c.w);
        ASSERT_EQ(made.height(), c.h);
        const Pixmap expected = pixman_resize(src, c.w, c.h);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < made.size(); ++i) differ += made.data()[i] != expected.data()[i];
        EXPECT_EQ(differ, 0u) << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h;
    }
}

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
        EXPECT_EQ(made.at(0, 0), c.colour) << c.scale;
        EXPECT_EQ(made.at(c.w / 2, c.h / 2), c.colour) << c.scale;
        EXPECT_EQ(made.at(c.w - 1, c.h - 1), c.colour) << c.scale;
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
    EXPECT_EQ(r.misses(), 2u);
    r.faceplate(2.0f);  // evicts 1.5, the least recently used
    EXPECT_EQ(r.misses(), 3u);
    ASSERT_EQ(r.renditions().size(), 2u);
    EXPECT_EQ(r.renditions()[0]->scale, 1.0f);
    EXPECT_EQ(r.renditions()[1]->scale, 2.0f);
    r.faceplate(1.0f);
    EXPECT_EQ(r.misses(), 3u);
    r.faceplate(1.5f);
    EXPECT_EQ(r.misses(), 4u);
    // Scales that differ in the last bit are different renditions.
    r.faceplate(std::nextafter(1.5f, 2.0f));
    EXPECT_EQ(r.misses(), 5u);
}

TEST(EmbeddedRaster, WithoutAnySourceShowsItsBackground) {
    static const std::vector<RasterScale> missing = {RasterScale::named(1.0f, "not-in-store.png")};
    const RasterSpec spec{RasterForm::Asset, missing, {4, 3}};
    EmbeddedRaster r(spec, Rgbaf{1.0f, 0.5f, 0.0f, 1.0f});
    const Rendition& made = r.faceplate(2.0f);
    EXPECT_TRUE(made.provisional);
    EXPECT_EQ(made.width(), 8u);
    EXPECT_EQ(made.at(3, 3), pixel(255, 128, 0, 255));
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

// Two editors' sources of one picture at one scale share its pixels, made
// once; either may go first.
TEST(ArtCache, TwoSourcesOfOnePictureShareItsPixels) {
    ArtCache art(ArtCache::PROCESS_BUDGET);
    ThreeScales t;
    auto first = std::make_unique<EmbeddedRaster>(t.spec, Rgbaf{}, art);
    EmbeddedRaster second(t.spec, Rgbaf{}, art);
    const Rendition& a = first->faceplate(1.25f);
    const Rendition& b = second.faceplate(1.25f);
    ASSERT_TRUE(a.shared);
    EXPECT_EQ(a.shared, b.shared);
    EXPECT_EQ(art.decodes(), 1u);
    EXPECT_EQ(art.resizes(), 1u);
    const std::vector<std::uint32_t> copy = words(b);
    first.reset();
    EXPECT_EQ(words(second.faceplate(1.25f)), copy);
    // The source that serves 1.25 served 1.5 as well: no second decode.
    EXPECT_EQ(second.faceplate(1.5f).at(0, 0), 0xFF00FF00u);
    EXPECT_EQ(art.decodes(), 1u);
}

// The cache knows a picture by its bytes: other bytes at the same address
// are another picture, the same bytes elsewhere the same one.
TEST(ArtCache, KnowsAPictureByItsBytesNotWhereTheyLie) {
    ArtCache art(ArtCache::PROCESS_BUDGET);
    // Two pictures whose PNGs are as long as each other, so that only
    // their bytes tell them apart.
    std::vector<std::vector<std::uint8_t>> pngs;
    for (const double level : {1.0, 0.8, 0.6, 0.4, 0.2}) pngs.push_back(png_bytes(20, 10, level, 0, 0));
    const auto pair = std::adjacent_find(pngs.begin(), pngs.end(), [](const auto& a, const auto& b) {
        return a.size() == b.size() && a != b;
    });
    ASSERT_NE(pair, pngs.end());
    const std::vector<std::uint8_t>& one = *pair;
    const std::vector<std::uint8_t>& other = *(pair + 1);
    std::vector<std::uint8_t> bytes = one;
    const std::uint8_t* at = bytes.data();
    const auto first = art.picture(bytes, 20, 10);
    bytes.assign(other.begin(), other.end());
    ASSERT_EQ(bytes.data(), at);
    const auto now = art.picture(bytes, 20, 10);
    EXPECT_NE(now->at(5, 5), first->at(5, 5));
    EXPECT_EQ(now->at(5, 5), decode_png(other)->at(5, 5));
    const std::vector<std::uint8_t> elsewhere = other;
    EXPECT_EQ(art.picture(elsewhere, 20, 10), now);
    EXPECT_EQ(art.decodes(), 2u);
}

// Kept pictures never pass the budget however many sizes are asked for,
// and none outlives the cache's letting go of it unless someone holds it;
// a picture in use is still shared, kept or not, and goes with its last
// holder.
TEST(ArtCache, KeepsNoMoreThanItsBudget) {
    const std::vector<std::uint8_t> png = png_bytes(100, 40, 0, 1, 0);
    const std::size_t budget = 100 * 40 * 4 * 3;
    ArtCache art(budget);
    for (int round = 0; round < 3; ++round) {
        for (std::uint32_t w = 50; w <= 250; w += 10) {
            ASSERT_TRUE(art.picture(png, w, w / 2));
            EXPECT_LE(art.kept_bytes(), budget) << w;
        }
    }
    art.trim();
    EXPECT_EQ(art.kept_bytes(), 0u);
    EXPECT_EQ(art.alive(), 0u);

    ArtCache none(0);
    std::shared_ptr<const Picture> held = none.picture(png, 120, 48);
    none.picture(png, 60, 24);
    none.trim();
    const std::weak_ptr<const Picture> watch = held;
    EXPECT_EQ(none.picture(png, 120, 48), held) << "found while in use";
    const std::uint64_t resizes = none.resizes();
    held.reset();
    EXPECT_TRUE(watch.expired());
    none.picture(png, 120, 48);
    EXPECT_EQ(none.resizes(), resizes + 1) << "made again once no one held it";
}

// Editors made on several threads at once all get the same pixels, and the
// cache ends with one picture.
TEST(ArtCache, ThreadsAskingAtOnceShareOnePicture) {
    ArtCache art(ArtCache::PROCESS_BUDGET);
    const Pixmap src = noise(300, 120, 7);
    const std::vector<std::uint8_t> png = png_of(src);
    std::vector<std::shared_ptr<const Picture>> got(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = art.picture(png, 250, 100); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) {
        ASSERT_TRUE(g);
        EXPECT_EQ(g, got[0]);
    }
    EXPECT_EQ(words(*got[0]), words(resize_bicubic(*decode_png(png), 250, 100)));
}

// A PNG without alpha decodes to another format of the decoder's, drawn
// over into the cache's own pixels: opaque, in its colours.
TEST(ArtCache, DecodesAnOpaquePngToOpaquePixels) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 30, 20);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0.5, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 0);
    cairo_rectangle(cr, 0, 0, 10, 20);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::vector<std::uint8_t> png;
    cairo_surface_write_to_png_stream(s, test_support::append_bytes, &png);
    cairo_surface_destroy(s);
    ASSERT_EQ(png[25], 2) << "an RGB PNG, without alpha";
    ArtCache art(ArtCache::PROCESS_BUDGET);
    const auto p = art.picture(png, 30, 20);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->at(5, 10), pixel(255, 255, 0, 255));
    EXPECT_EQ(p->at(25, 10), pixel(0, 128, 255, 255));
    const auto half = art.picture(png, 15, 10);
    EXPECT_EQ(alpha_of(half->at(12, 5)), 255);
}

TEST(ArtCache, BytesThatDoNotDecodeGiveNothingAndSaySo) {
    ArtCache art(ArtCache::PROCESS_BUDGET);
    static const std::vector<std::uint8_t> junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
    std::string error;
    EXPECT_EQ(art.picture(junk, 10, 10, &error), nullptr);
    EXPECT_EQ(error, "error while reading from input stream");
    EXPECT_EQ(art.alive(), 0u);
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
