/*
 * Checks the widgets' geometry and state-to-picture helpers by calling them as static functions on
 * hand-built WidgetState values, without drawing. It also checks which widget class widget_for
 * picks for each control kind and skin, and the Cairo path that rounded_rect leaves. The expected
 * numbers follow from a 270° knob sweep centred on 0°, arc segments about three device pixels
 * long, and selector marks spaced evenly along the thumb's travel.
 */
#include "lithograph/core/widget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <typeinfo>

#include "lithograph/core/telemetry.h"

namespace lithograph {
namespace {

// Sets only value, origin and steps; every other field keeps WidgetState's default.
WidgetState at(float value, float origin = 0.0f, std::uint16_t steps = 0) {
    WidgetState s;
    s.value = value;
    s.origin = origin;
    s.steps = steps;
    return s;
}

TEST(KnobArc, RunsClockwiseFromTheOriginAndVanishesAtIt) {
    using Arc = std::optional<std::pair<float, float>>;
    // Values 0 to 1 map linearly onto −135° to 135°, so 0.5 is 0°. When value and origin give the
    // same angle there is no arc, and the pair lists the lower angle first.
    EXPECT_EQ(Knob::value_arc(at(0.5f, 0.5f)), Arc());
    EXPECT_EQ(Knob::value_arc(at(1.0f, 0.5f)), Arc({0.0f, 135.0f}));
    EXPECT_EQ(Knob::value_arc(at(0.0f, 0.5f)), Arc({-135.0f, 0.0f}));
    EXPECT_EQ(Knob::value_arc(at(0.5f)), Arc({-135.0f, 0.0f}));
    EXPECT_EQ(Knob::value_arc(at(7.0f)), Arc({-135.0f, 135.0f})) << "values beyond 1 draw as 1";
}

TEST(KnobArc, HasSegmentsAboutThreeDevicePixelsLong) {
    // 270° at radius 35.2 is 165.9 units: 56 segments at scale 1, 111 at 2.
    EXPECT_EQ(Knob::arc_segments(35.2f, -135, 135, 1.0f), 56u);
    EXPECT_EQ(Knob::arc_segments(35.2f, -135, 135, 2.0f), 111u);
    // A tiny arc still gets two segments, and a huge one stops at 512.
    EXPECT_EQ(Knob::arc_segments(1.0f, 0, 1, 1.0f), 2u);
    EXPECT_EQ(Knob::arc_segments(1e6f, -135, 135, 4.0f), 512u);
    // Angle 0 points straight up from the centre and angles grow clockwise, since Cairo's y axis
    // points down; six segments give seven points.
    const auto points = Knob::arc(50, 50, 10, 0, 90, 1.0f);
    ASSERT_EQ(points.size(), 7u);  // 15.7 units: 6 segments
    EXPECT_NEAR(points.front().first, 50, 1e-4);
    EXPECT_NEAR(points.front().second, 40, 1e-4);  // twelve o'clock
    EXPECT_NEAR(points.back().first, 60, 1e-4);    // three o'clock
    EXPECT_NEAR(points.back().second, 50, 1e-4);
}

TEST(SelectorMarks, AreEvenlySpacedAlongTheTravel) {
    // 20 × 100: thumb 12 tall, travel 88, marks from y = 6 + 88 down to 6.
    const Rect r{0, 0, 20, 100};
    // Fewer than three steps still draw the two end marks.
    for (const std::uint16_t steps : {0, 1, 2}) EXPECT_THAT(Selector::mark_centres(r, steps), ::testing::ElementsAre(94, 6));
    // Five marks split the 88-unit travel into four gaps of 22.
    EXPECT_THAT(Selector::mark_centres(r, 5), ::testing::ElementsAre(94, 72, 50, 28, 6));
}

TEST(BatLever, ShowsTheMiddleOfAThreeWayToggle) {
    // With three steps, 0.5 sits in the middle and the lever reads up only from 0.75; with two
    // steps the same 0.5 already reads up.
    EXPECT_EQ(Bat::lever(at(0.5f, 0, 3)), Bat::Lever::Middle);
    EXPECT_EQ(Bat::lever(at(0.74f, 0, 3)), Bat::Lever::Middle);
    EXPECT_EQ(Bat::lever(at(0.75f, 0, 3)), Bat::Lever::Up);
    EXPECT_EQ(Bat::lever(at(0.2f, 0, 3)), Bat::Lever::Down);
    EXPECT_EQ(Bat::lever(at(0.5f, 0, 2)), Bat::Lever::Up);
}

TEST(SpriteKnobPose, TurnsTheRimWithoutTurningTheLight) {
    const struct {
        float value;
        std::size_t body;
        float degrees;
    } cases[] = {
        {0.5f, 1, 0.0f},
        {0.5f + 1.5f / 270.0f, 2, 1.5f},
        {0.5f + 3.0f / 270.0f, 3, 3.0f},
        {0.5f + 4.5f / 270.0f, 4, 4.5f},
        {0.5f + 6.0f / 270.0f, 1, 6.0f},  // a whole period on: the first body again
        {0.0f, 3, -135.0f},               // −135 mod 6 is 3
        {1.0f, 3, 135.0f},
        {-2.0f, 3, -135.0f},              // clamped
    };
    for (const auto& c : cases) {
        // Five layers and a 6° period: layer 0 turns by (value − 0.5) × 270°, while the still body
        // cycles through layers 1 to 4, one layer per 1.5°, a quarter of the period.
        const auto p = SpriteKnob::pose(5, 270, 6, c.value);
        EXPECT_EQ(p.still, c.body) << c.value;
        EXPECT_EQ(p.turned, 0u) << c.value;
        EXPECT_NEAR(p.degrees, c.degrees, 1e-3) << c.value;
    }
    // Without a period: a body and a turned pointer, or a film strip.
    const auto two = SpriteKnob::pose(2, 300, 0, 1.0f);
    // Two layers and a 300° sweep: value 1 turns layer 1 by (1 − 0.5) × 300 = 150° over still
    // layer 0.
    EXPECT_EQ(two.still, 0u);
    EXPECT_EQ(two.turned, 1u);
    EXPECT_FLOAT_EQ(two.degrees, 150.0f);
    // Eleven frames: 0.34 of the ten steps between them is 3.4, which picks frame 3, and no layer
    // turns.
    const auto strip = SpriteKnob::pose(11, 270, 0, 0.34f);
    EXPECT_EQ(strip.still, 3u);
    EXPECT_EQ(strip.turned, std::nullopt);
}

TEST(SpriteSwitchAndTab, PickTheirLayers) {
    // A two-layer switch changes layer at 0.5; with five layers, 0.5 lands on layer 2 of 0 to 4.
    EXPECT_EQ(SpriteSwitch::layer(2, 0.49f), 0u);
    EXPECT_EQ(SpriteSwitch::layer(2, 0.5f), 1u);
    EXPECT_EQ(SpriteSwitch::layer(5, 0.5f), 2u);
    WidgetState s = at(1.0f);
    // With four layers, selection picks the upper pair (2 and 3) and the value picks within it;
    // with two layers, selection alone decides.
    EXPECT_EQ(SpriteTab::layer(2, s), 0u);
    s.selected = true;
    EXPECT_EQ(SpriteTab::layer(2, s), 1u);
    EXPECT_EQ(SpriteTab::layer(4, s), 3u);
    s.value = 0.0f;
    EXPECT_EQ(SpriteTab::layer(4, s), 2u);
}

TEST(WidgetSelection, FollowsTheKindAndTheSkin) {
    namespace ck = control_kind;
    static constexpr std::array<RasterSpec, 2> TWO{};
    static constexpr Skin SKIN{.name = "s", .layers = TWO, .size = {10, 10}, .sweep = 270, .period = 0};
    // Every call shares this cache, so the four skinned widgets should load SKIN's raster only
    // once.
    SkinCache skins;
    // Compares dynamic type names through typeid on the dereferenced widget, against throwaway
    // instances built with null or zero arguments only for their type.
    auto kind_of = [&](ControlKind k, const Skin* skin) {
        const Control c{0, "c", k, {0, 0, 10, 10}, skin, std::nullopt};
        const auto w = widget_for(c, skins);
        const Widget& made = *w;
        return std::string(typeid(made).name());
    };
    auto name = [](const auto& w) { return std::string(typeid(w).name()); };
    EXPECT_EQ(kind_of(ck::Knob{}, &SKIN), name(SpriteKnob(nullptr, 0, 0)));
    EXPECT_EQ(kind_of(ck::Button{}, &SKIN), name(SpriteSwitch(nullptr)));
    EXPECT_EQ(kind_of(ck::Tab{0, "g"}, &SKIN), name(SpriteTab(nullptr)));
    EXPECT_EQ(kind_of(ck::Selector{}, &SKIN), name(SpriteFader(nullptr, true)));
    EXPECT_EQ(kind_of(ck::Action{}, &SKIN), name(Push())) << "an action ignores its skin";
    EXPECT_EQ(kind_of(ck::Knob{}, nullptr), name(Knob()));
    EXPECT_EQ(kind_of(ck::Toggle{}, nullptr), name(Bat()));
    EXPECT_EQ(kind_of(ck::Radio{1, "r"}, nullptr), name(Lamp()));
    EXPECT_EQ(kind_of(ck::Dropdown{}, nullptr), name(Field()));
    EXPECT_EQ(kind_of(ck::Meter{}, nullptr), name(Meter()));
    EXPECT_EQ(kind_of(ck::Scope{}, nullptr), name(Scope()));
    EXPECT_EQ(kind_of(ck::Canvas{}, nullptr), name(Blank()));
    EXPECT_EQ(skins.size(), 1u) << "one shared raster for the one skin";
}

TEST(RoundedRect, CornersAreQuadraticCurvesWithinHalfTheSides) {
    Pixmap p(20, 20);
    Canvas canvas(p.view());
    cairo_t* cr = canvas.cairo();
    rounded_rect(cr, {0, 0, 10, 4}, 5.0f);  // the radius is held to 2
    double x = 0, y = 0;
    cairo_get_current_point(cr, &x, &y);
    EXPECT_DOUBLE_EQ(x, 2.0);  // closed back at (x + r, y)
    EXPECT_DOUBLE_EQ(y, 0.0);
    double x0, y0, x1, y1;
    // The extents reach exactly the far corner, so the quadratic corners stay inside the
    // rectangle.
    cairo_path_extents(cr, &x0, &y0, &x1, &y1);
    EXPECT_DOUBLE_EQ(x1, 10.0);
    EXPECT_DOUBLE_EQ(y1, 4.0);
    cairo_new_path(cr);
}

}  // namespace
}  // namespace lithograph
