/*
 * Drives the compositor with stub widgets, a one-colour faceplate and counting overlays, and
 * checks which pixel rectangles it marks as damaged, what it repaints and which rectangles render
 * returns. Fixture builds a compositor over three knobs with a 100 by 50 target and one
 * WidgetState per control, and render requires exactly that target size and state count. Damage
 * added between renders shows in damage_list; prepare merges it, and the next render repaints it
 * and clears the list. Painter fills its control's rectangle and counts draws, Plain serves a
 * faceplate sized to the scale, and Box counts draws and may declare an opaque area.
 */
#include "lithograph/core/compositor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "lithograph/core/plot.h"
#include "lithograph/core/text.h"
#include "support/png_bytes.h"

namespace lithograph {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace ck = control_kind;

// Paints its whole rectangle in one colour (whole pixels) and counts paints.
class Painter final : public Widget {
public:
    // own_dim is what draws_dimmed reports. When it is true, the compositor leaves a dimmed
    // control's pixels as the widget painted them instead of fading them.
    Painter(Rgba8 c, bool own_dim = false) : color_(c), own_dim_(own_dim) {}
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState&) override {
        ++draws;
        // Maps the layout rectangle through the transform's scale and offset, then converts to
        // whole pixels at scale 1, because the transform has already applied the scale.
        const PixelRect p = Rect{rect.x * t.sx + t.tx, rect.y * t.sy + t.ty, rect.w * t.sx, rect.h * t.sy}.to_physical(1.0f);
        fill_pixels(canvas, p, color_, 1.0f);
    }
    bool draws_dimmed() const override { return own_dim_; }
    // Public so tests can count repaints per control.
    int draws = 0;

private:
    Rgba8 color_;
    bool own_dim_;
};

// A faceplate of one colour at every scale.
class Plain final : public RasterSource {
public:
    explicit Plain(std::uint32_t word) : word_(word) {}
    Size size() const override { return {100, 50}; }
    // Resizes and refills the same member rendition on every call and returns a reference to it,
    // so the pixels are replaced on the next call. At scale 2 it is 200 by 100.
    Rendition& faceplate(float scale) override {
        const auto w = static_cast<std::uint32_t>(std::lround(100 * scale));
        const auto h = static_cast<std::uint32_t>(std::lround(50 * scale));
        r_.pixels.resize(w, h);
        std::fill_n(r_.pixels.data(), r_.pixels.size(), word_);
        return r_;
    }

private:
    std::uint32_t word_;
    Rendition r_;
};

// An overlay with a fixed rectangle and an optional opaque area. draw only counts and paints
// nothing.
class Box final : public Overlay {
public:
    Box(Rect r, std::optional<Rect> opaque = std::nullopt) : r_(r), opaque_(opaque) {}
    Rect rect() const override { return r_; }
    void draw(Canvas&, const Transform&) override { ++draws; }
    std::optional<Rect> opaque() const override { return opaque_; }
    int draws = 0;

private:
    Rect r_;
    std::optional<Rect> opaque_;
};

constexpr std::uint32_t FACE = pixel(20, 30, 40, 255);
// Knob a at (10,10), b at (60,10) and c at (30,30), each 10 by 10 layout units. At scale 1 these
// are also their pixel rectangles.
constexpr std::array<Control, 3> CONTROLS = {{
    {0, "a", ck::Knob{}, {10, 10, 10, 10}, nullptr, std::nullopt},
    {1, "b", ck::Knob{}, {60, 10, 10, 10}, nullptr, std::nullopt},
    {2, "c", ck::Knob{}, {30, 30, 10, 10}, nullptr, std::nullopt},
}};
// No page groups, and a 100 by 50 layout that matches the target.
constexpr Layout LAYOUT{CONTROLS, {}, {100, 50}};

struct Fixture {
    Painter* painters[3];
    Compositor c;
    Plain face{FACE};
    Pixmap target{100, 50};
    std::array<WidgetState, 3> states{};

    // The green byte is 0, 50 and 100, so each control paints a different colour. The tests read
    // draws through the raw pointers in out after the unique_ptrs have been handed to the
    // compositor.
    static std::vector<std::unique_ptr<Widget>> widgets(Painter** out, bool own_dim = false) {
        std::vector<std::unique_ptr<Widget>> w;
        for (int i = 0; i < 3; ++i) {
            auto p = std::make_unique<Painter>(Rgba8{200, static_cast<std::uint8_t>(50 * i), 100, 255}, own_dim);
            out[i] = p.get();
            w.push_back(std::move(p));
        }
        return w;
    }
    // painters is declared before c, so the array is already there when widgets fills it during
    // c's construction.
    explicit Fixture(bool own_dim = false) : c(LAYOUT, widgets(painters, own_dim)) {}
    const std::vector<PixelRect>& render() { return c.render(target.view(), face, states); }
};

TEST(CompositorDamage, KeepsNoRectangleInsideAnother) {
    Fixture f;
    // The first render repaints the whole frame and clears its damage, so each step starts from an
    // empty list.
    f.render();
    struct Step {
        PixelRect add;
        std::vector<PixelRect> after;
    };
    // A rectangle inside a listed one is dropped, one that contains listed ones replaces them, and
    // overlapping ones are both kept. Each is clipped to the 100 by 50 frame, so (90,40,30,30)
    // becomes (90,40,10,10).
    const Step steps[] = {
        {{10, 10, 10, 10}, {{10, 10, 10, 10}}},
        {{12, 12, 2, 2}, {{10, 10, 10, 10}}},                         // inside: ignored
        {{30, 10, 10, 10}, {{10, 10, 10, 10}, {30, 10, 10, 10}}},     // apart: both
        {{15, 15, 20, 10}, {{10, 10, 10, 10}, {30, 10, 10, 10}, {15, 15, 20, 10}}},  // overlaps: kept
        {{0, 0, 50, 30}, {{0, 0, 50, 30}}},                           // contains them all
        {{90, 40, 30, 30}, {{0, 0, 50, 30}, {90, 40, 10, 10}}},       // clipped to the frame
        {{-20, 0, 10, 10}, {{0, 0, 50, 30}, {90, 40, 10, 10}}},       // outside: ignored
        {{60, 0, 0, 10}, {{0, 0, 50, 30}, {90, 40, 10, 10}}},         // empty: ignored
    };
    for (const Step& s : steps) {
        f.c.damage(s.add);
        EXPECT_EQ(f.c.damage_list(), s.after) << s.add.x << "," << s.add.y;
    }
}

// prepare merges damage only where an overlay covers it. Under the box (5,5,40,40), the rectangles
// (10,10,5,5) and (30,30,5,5) become their bounding box (10,10,25,25), while (80,5,5,5) stays
// apart. A second prepare changes nothing.
TEST(CompositorDamage, MergesOnlyUnderOverlays) {
    Fixture f;
    f.render();
    f.c.damage({10, 10, 5, 5});
    f.c.damage({30, 30, 5, 5});
    f.c.prepare();
    EXPECT_EQ(f.c.damage_list().size(), 2u) << "without overlays nothing merges";
    f.c.set_top(std::make_unique<Box>(Rect{5, 5, 40, 40}));  // damages its own rectangle too
    // This render consumes the damage set_top added for the box, so only the three rectangles
    // below are listed.
    f.c.render(f.target.view(), f.face, f.states);
    f.c.damage({10, 10, 5, 5});
    f.c.damage({30, 30, 5, 5});
    f.c.damage({80, 5, 5, 5});  // not under the overlay
    f.c.prepare();
    EXPECT_THAT(f.c.damage_list(), UnorderedElementsAre(PixelRect{80, 5, 5, 5}, PixelRect{10, 10, 25, 25}));
    const auto once = f.c.damage_list();
    f.c.prepare();
    EXPECT_EQ(f.c.damage_list(), once);
}

// Adding, popping or replacing overlays damages each affected overlay's rectangle. Popping an
// empty stack or clearing an absent top adds nothing.
TEST(CompositorDamage, OverlayChangesDamageTheirAreas) {
    Fixture f;
    f.render();
    f.c.pop_overlay();
    f.c.set_top(nullptr);
    EXPECT_THAT(f.c.damage_list(), IsEmpty()) << "nothing to pop, no top to remove";
    f.c.push_overlay(std::make_unique<Box>(Rect{10, 10, 20, 10}));
    EXPECT_THAT(f.c.damage_list(), ElementsAre(PixelRect{10, 10, 20, 10}));
    f.render();
    f.c.pop_overlay();
    EXPECT_THAT(f.c.damage_list(), ElementsAre(PixelRect{10, 10, 20, 10}));
    f.render();
    std::vector<std::unique_ptr<Overlay>> two;
    two.push_back(std::make_unique<Box>(Rect{0, 0, 5, 5}));
    two.push_back(std::make_unique<Box>(Rect{50, 0, 5, 5}));
    f.c.set_overlays(std::move(two));
    EXPECT_THAT(f.c.damage_list(), ElementsAre(PixelRect{0, 0, 5, 5}, PixelRect{50, 0, 5, 5}));
    EXPECT_EQ(f.c.overlay_count(), 2u);
}

TEST(CompositorDamage, ControlsHiddenByAnOpaqueOverlayAreNotRepainted) {
    Fixture f;
    f.render();
    // Opaque over (5, 5, 30, 30): shrunk by a pixel it still holds "a".
    f.c.push_overlay(std::make_unique<Box>(Rect{60, 40, 1, 1}, Rect{5, 5, 30, 30}));
    // Rendering clears the damage of the overlay's own 1 by 1 rectangle, leaving only the
    // controls' damage to check.
    f.render();
    f.c.damage_control(0);
    f.c.damage_control(1);
    // Damage for a, at (10,10,10,10), lies wholly inside the shrunk opaque area and is dropped.
    // Only b's rectangle remains.
    EXPECT_THAT(f.c.damage_list(), ElementsAre(PixelRect{60, 10, 10, 10}));
    f.render();
    // An opaque area of 2 pixels or less is not shrunk, and hides nothing
    // larger than itself.
    f.c.set_top(std::make_unique<Box>(Rect{90, 45, 1, 1}, Rect{10, 10, 2, 2}));
    f.render();
    f.c.damage_control(2);
    // The 2 by 2 opaque area cannot cover c's 10 by 10 rectangle, so c is damaged in full.
    EXPECT_THAT(f.c.damage_list(), ElementsAre(PixelRect{30, 30, 10, 10}));
}

TEST(CompositorBadge, SitsInTheLowerLeftCorner) {
    // The width is 6 plus 1.5 per font pixel, and 20 characters advancing 4 font pixels each, less
    // the final gap, make 79. The height is 13.5, and the top sits 4 + 13.5 above the bottom: 330
    // − 17.5 = 312.5.
    EXPECT_EQ(Compositor::badge_rect(0, 330), (Rect{4, 312.5f, 6, 13.5f}));
    EXPECT_EQ(Compositor::badge_rect(20, 330), (Rect{4, 312.5f, 6 + 79 * 1.5f, 13.5f}));
    Fixture f;
    f.c.set_scale(1.5f);
    // x from floor(4 × 1.5) to ceil((4 + 16.5) × 1.5), y from floor(32.5 × 1.5)
    // to ceil(46 × 1.5).
    EXPECT_EQ(f.c.badge_pixels(2), (PixelRect{6, 48, 25, 21}));
}

// set_badge damages the badge's pixels only when the text changes, including when it appears or
// disappears. Repeating the same text or nullopt adds nothing.
TEST(CompositorBadge, DamagesOnlyWhenItChanges) {
    Fixture f;
    f.render();
    f.c.set_badge("v1");
    const PixelRect r = f.c.badge_pixels(2);
    EXPECT_THAT(f.c.damage_list(), ElementsAre(r));
    f.render();
    f.c.set_badge("v1");
    EXPECT_THAT(f.c.damage_list(), IsEmpty());
    f.c.set_badge(std::nullopt);
    EXPECT_THAT(f.c.damage_list(), ElementsAre(r));
    f.render();
    f.c.set_badge(std::nullopt);
    EXPECT_THAT(f.c.damage_list(), IsEmpty());
}

// The fill is black at alpha 200, which leaves 55 of 255 parts of the faceplate: red 20 becomes
// about 4.3. EXPECT_NEAR allows rounding by one.
TEST(CompositorBadge, IsBlackAt200OverTheFaceplateWithLightText) {
    Fixture f;
    f.c.set_badge("1");
    f.render();
    // Over the badge's fill, away from the glyph: 20 × 55 / 255 and so on.
    const std::uint32_t fill = f.target.at(5, 35);
    EXPECT_EQ(alpha_of(fill), 255);
    EXPECT_NEAR(red_of(fill), 20 * 55 / 255.0, 1.0);
    EXPECT_NEAR(blue_of(fill), 40 * 55 / 255.0, 1.0);
    // "1": its bottom row is 7 (all three columns) at y = 35.5 + 4 × 1.5.
    EXPECT_EQ(f.target.at(8, 42), pixel(230, 230, 230, 255));
    EXPECT_EQ(f.target.at(10, 42), pixel(230, 230, 230, 255));
}

TEST(CompositorRender, RepaintsOnlyTheDamageAndCopiesOnlyIt) {
    Fixture f;
    // Nothing has been drawn yet, so the first render repaints the whole frame and calls each
    // painter once. A second render with no damage returns nothing.
    EXPECT_THAT(f.render(), ElementsAre(PixelRect{0, 0, 100, 50}));
    EXPECT_EQ(f.target.at(0, 0), FACE);
    EXPECT_EQ(f.target.at(15, 15), pixel(200, 0, 100, 255));
    for (Painter* p : f.painters) EXPECT_EQ(p->draws, 1);
    EXPECT_THAT(f.render(), IsEmpty());

    // Zeroing the target makes every pixel the next render does not copy stay zero, so the copy
    // can be measured.
    std::fill_n(f.target.data(), f.target.size(), 0u);
    f.c.damage_control(1);
    // will_draw reports whether a control's widget will be painted in the next render: only b lies
    // under the pending damage.
    EXPECT_TRUE(f.c.will_draw(1));
    EXPECT_FALSE(f.c.will_draw(0));
    EXPECT_THAT(f.render(), ElementsAre(PixelRect{60, 10, 10, 10}));
    EXPECT_EQ(f.painters[0]->draws, 1);
    EXPECT_EQ(f.painters[1]->draws, 2);
    // The margin around the damage was composed but not copied.
    EXPECT_EQ(f.target.at(59, 10), 0u);
    EXPECT_EQ(f.target.at(60, 10), pixel(200, 50, 100, 255));
}

// The picture is composed in the target itself: every pixel outside the
// damage keeps whatever the target held there, margins and neighbouring
// rectangles included, and the damage ends as a full repaint paints it.
TEST(CompositorRender, LeavesEveryPixelOutsideTheDamageAsItWas) {
    // A full render of an untouched fixture, used as the reference picture.
    Fixture whole;
    whole.render();
    const std::vector<std::vector<PixelRect>> cases = {
        {{60, 10, 10, 10}},
        {{0, 0, 7, 50}, {8, 0, 5, 5}},          // at the frame's edge, margins overlapping
        {{20, 20, 30, 3}, {20, 24, 30, 3}},     // one row apart
        {{95, 45, 5, 5}, {9, 9, 12, 12}, {40, 0, 1, 1}},
    };
    for (const auto& damage : cases) {
        Fixture f;
        f.render();
        // A target whose every pixel differs from its neighbours.
        for (std::size_t i = 0; i < f.target.size(); ++i) f.target.data()[i] = static_cast<std::uint32_t>(i * 2654435761u);
        const Pixmap held = f.target;
        for (const PixelRect& d : damage) f.c.damage(d);
        f.render();
        for (std::uint32_t y = 0; y < 50; ++y) {
            for (std::uint32_t x = 0; x < 100; ++x) {
                // x and y are widened to signed 64 bits so the comparison with the signed position
                // d.x is not done in unsigned arithmetic.
                const bool damaged = std::any_of(damage.begin(), damage.end(), [&](const PixelRect& d) {
                    return std::int64_t{x} >= d.x && x < d.x + d.w && std::int64_t{y} >= d.y && y < d.y + d.h;
                });
                // ASSERT stops at the first wrong pixel so a failing case does not report
                // thousands of them.
                ASSERT_EQ(f.target.at(x, y), damaged ? whole.target.at(x, y) : held.at(x, y))
                    << x << "," << y << " of " << damage.size() << " rectangles";
            }
        }
    }
}

// A caller may render into another buffer of the frame's size (a window
// that swapped its frame): the picture is the same.
TEST(CompositorRender, RendersTheSamePictureIntoANewTarget) {
    Fixture f;
    f.render();
    Pixmap other(100, 50);
    // damage_all followed by a render into a fresh buffer reproduces the whole picture. The later
    // partial render into the first target keeps the two buffers equal.
    f.c.damage_all();
    f.c.render(other.view(), f.face, f.states);
    EXPECT_TRUE(other == f.target);
    f.c.damage_control(1);
    f.c.render(f.target.view(), f.face, f.states);
    EXPECT_TRUE(other == f.target);
}

TEST(CompositorRender, FadesADimmedControlUnlessItDrawsItsOwnLook) {
    // Runs once with the compositor fading the dimmed control and once with the widget drawing its
    // own dimmed look.
    for (const bool own : {false, true}) {
        Fixture f(own);
        f.states[0].dimmed = true;
        f.render();
        const std::uint32_t p = f.target.at(15, 15);
        if (own) {
            EXPECT_EQ(p, pixel(200, 0, 100, 255));
        } else {
            // (a·102 + b·154 + 128) / 256 per byte: a the widget's, b the art's.
            EXPECT_EQ(red_of(p), (200 * 102 + 20 * 154 + 128) / 256);
            EXPECT_EQ(green_of(p), (0 * 102 + 30 * 154 + 128) / 256);
            EXPECT_EQ(blue_of(p), (100 * 102 + 40 * 154 + 128) / 256);
            EXPECT_EQ(alpha_of(p), 255);
        }
        // Dimming changes only the composed pixels; the widget is still drawn once either way.
        EXPECT_EQ(f.painters[0]->draws, 1);
    }
}

TEST(CompositorRender, ANewScaleRepaintsTheWholeNewFrame) {
    Fixture f;
    f.render();
    // The new scale doubles the frame to 200 by 100 and damages all of it, so the target must be
    // resized before rendering.
    f.c.set_scale(2.0f);
    EXPECT_EQ(f.c.frame_size(), (std::pair<std::uint32_t, std::uint32_t>{200, 100}));
    f.target.resize(200, 100);
    EXPECT_THAT(f.render(), ElementsAre(PixelRect{0, 0, 200, 100}));
    EXPECT_EQ(f.target.at(39, 39), pixel(200, 0, 100, 255));  // "a" at 20..39
    EXPECT_EQ(f.target.at(40, 40), FACE);
    // A scale of 0.001 gives 0.1 by 0.05 pixels, and the frame is kept at least 1 by 1.
    f.c.set_scale(0.001f);
    EXPECT_EQ(f.c.frame_size(), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
}

// Each broken precondition throws logic_error with its own message: a target not of frame_size(),
// fewer states than controls, and an empty widget list for three controls.
TEST(CompositorRender, NamesBrokenPreconditions) {
    Fixture f;
    Pixmap wrong(10, 10);
    try {
        f.c.render(wrong.view(), f.face, f.states);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "render target must match Compositor::frame_size()");
    }
    try {
        f.c.render(f.target.view(), f.face, std::span(f.states).first(2));
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "one state per control");
    }
    try {
        Compositor c(LAYOUT, {});
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "one widget per control is required");
    }
}

// Page groups: the shown page's art is cut out of its picture once per scale
// and laid over the faceplate.
TEST(CompositorPages, ShowsTheArtOfTheShownPage) {
    static const std::vector<std::uint8_t> red = test_support::png_bytes(100, 50, 1, 0, 0);
    static const std::vector<std::uint8_t> green = test_support::png_bytes(100, 50, 0, 1, 0);
    static const std::array<RasterScale, 1> RED = {RasterScale::embedded(1.0f, red)};
    static const std::array<RasterScale, 1> GREEN = {RasterScale::embedded(1.0f, green)};
    static const std::array<RasterSpec, 2> PAGES = {{{RasterForm::Embedded, RED, {100, 50}},
                                                      {RasterForm::Embedded, GREEN, {100, 50}}}};
    static const std::array<PageGroup, 1> GROUPS = {{{"g", PAGES, {50, 0, 50, 50}}}};
    static const Layout PAGED{{}, GROUPS, {100, 50}};
    // A layout with no controls takes an empty widget list and renders with no states.
    Compositor c(PAGED, {});
    Plain face(FACE);
    Pixmap target(100, 50);
    // Page 0 is shown first, so its red art fills the group rectangle from x = 50, and the
    // faceplate shows left of it.
    c.render(target.view(), face, {});
    EXPECT_EQ(target.at(49, 25), FACE);
    EXPECT_EQ(target.at(75, 25), pixel(255, 0, 0, 255));
    c.show_page(0, 0);
    EXPECT_THAT(c.damage_list(), IsEmpty()) << "already shown";
    // Switching pages damages exactly the group's rectangle (50,0,50,50).
    c.show_page(0, 1);
    EXPECT_THAT(c.damage_list(), ElementsAre(PixelRect{50, 0, 50, 50}));
    c.render(target.view(), face, {});
    EXPECT_EQ(target.at(75, 25), pixel(0, 255, 0, 255));
    EXPECT_EQ(target.at(49, 25), FACE);
    try {
        // An out-of-range page throws, and the message names the group and the page.
        c.show_page(0, 2);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "page group g has no page 2");
    }
}

TEST(PixelFont, DrawsThreeByFiveSquaresPerCharacter) {
    Pixmap p(40, 10);
    Canvas canvas(p.view());
    // Draws at position (0,0) with a font pixel of one target pixel, so each glyph is 3 pixels
    // wide.
    text::draw(canvas, "1 a", Rgba8{255, 255, 255, 255}, Transform{}, 0, 0, 1);
    auto row = [&](std::uint32_t y, std::uint32_t x0) {
        std::string s;
        for (std::uint32_t x = x0; x < x0 + 3; ++x) s += p.at(x, y) ? '#' : '.';
        return s;
    };
    // "1" is 2 6 2 2 7.
    EXPECT_EQ(row(0, 0), ".#.");
    EXPECT_EQ(row(1, 0), "##.");
    EXPECT_EQ(row(4, 0), "###");
    // The blank is a gap of four font pixels; "a" (2 5 7 5 5) starts at 8.
    for (std::uint32_t y = 0; y < 5; ++y) EXPECT_EQ(row(y, 4), "...");
    EXPECT_EQ(row(0, 8), ".#.");
    EXPECT_EQ(row(2, 8), "###");
    // Capitals draw as small letters; unlisted characters as blanks.
    EXPECT_EQ(text::pixel_glyph(U'A'), text::pixel_glyph(U'a'));
    EXPECT_EQ(text::pixel_glyph(U'~'), nullptr);
    EXPECT_EQ(text::pixel_glyph(U' '), nullptr);
}

}  // namespace
}  // namespace lithograph
