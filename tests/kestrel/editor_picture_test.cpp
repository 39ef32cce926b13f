// Kestrel's editor picture: built as its window builds it and rendered
// without a window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "../realtime/audio_thread_trap.h"
#include "kestrel/art.h"
#include "kestrel/display.h"
#include "kestrel/layout.h"
#include "lithograph/clap/plugin.h"
#include "lithograph/core/text.h"
#include "support/effect_editor.h"

namespace kestrel {
namespace {

using lithograph::PixelRect;
using lithograph::Pixmap;
using test_support::EffectEditor;

constexpr lithograph::ControlId MIX_KNOB = 0;
constexpr lithograph::ControlId DISPLAY = 10;

TEST(EditorPicture, FirstRenderRepaintsTheWholeFrame) {
    for (const float scale : {0.75f, 1.0f, 1.25f, 2.0f}) {
        EffectEditor e(scale);
        const auto [w, h] = e.view->frame_size();
        EXPECT_EQ(w, static_cast<std::uint32_t>(std::lround(1000 * scale))) << scale;
        EXPECT_EQ(h, static_cast<std::uint32_t>(std::lround(330 * scale))) << scale;
        EXPECT_THAT(e.render(), ::testing::ElementsAre(PixelRect{0, 0, w, h})) << scale;
        EXPECT_TRUE(e.render().empty()) << "nothing changed, nothing repainted";
    }
}

TEST(EditorPicture, AValueChangeRepaintsOnlyItsKnob) {
    EffectEditor e(2.0f);
    e.render();
    e.set(MIX, 40.0f);
    // The knob at (72, 80, 80, 80) covers pixels 144 to 303 across and 160
    // to 319 down at scale 2.
    EXPECT_THAT(e.render(), ::testing::ElementsAre(PixelRect{144, 160, 160, 160}));
}

// Rendering a knob paints nothing outside its own pixels, whatever its value.
TEST(EditorPicture, AKnobPaintsOnlyInsideItsPixels) {
    EffectEditor e(2.0f);
    e.render();
    const Pixmap before = e.picture;
    for (const float v : {0.0f, 13.0f, 100.0f, 87.5f, 50.0f}) {
        e.set(MIX, v);
        e.render();
        for (std::uint32_t y = 0; y < e.picture.height(); ++y) {
            for (std::uint32_t x = 0; x < e.picture.width(); ++x) {
                const bool inside = x >= 144 && x <= 303 && y >= 160 && y <= 319;
                if (!inside) {
                    ASSERT_EQ(e.picture.at(x, y), before.at(x, y)) << "pixel " << x << "," << y << " at " << v;
                }
            }
        }
    }
    EXPECT_NE(e.picture, before) << "the knob turned";
}

// A picture built up by partial repaints equals one painted whole: the
// margin each damaged area is composed with keeps anti-aliased edges exact.
TEST(EditorPicture, PartialRepaintsAddUpToAFullRepaint) {
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        EffectEditor e(scale);
        e.render();
        e.publish();
        e.set(MIX, 30.0f);
        e.set(RESONANCE, 70.0f);
        e.set(GRID, 2.0f);
        e.set(DRY_CUT, 1.0f);
        e.render();
        e.publish(6.0f);
        e.set(WIDTH, 120.0f);
        e.set(DECAY, 30.0f);
        e.render();
        const Pixmap partial = e.picture;
        e.view->compositor().damage_all();
        e.render();
        EXPECT_TRUE(e.picture == partial) << "at scale " << scale;
    }
}

// Every knob where it is drawn: resting the pointer on it shows its
// parameter's name and value, and a double click on it sets the parameter
// back to its default.
TEST(EditorPicture, EveryKnobShowsItsValueOnHoverAndResetsOnADoubleClick) {
    struct Row {
        std::string_view control;
        std::uint32_t param;
        float value;      // away from the default
        std::string tip;  // the tooltip at that value
    };
    const Row rows[] = {
        {"mix", MIX, 40.0f, "Mix  40 %"},
        {"a_amount", A_AMOUNT, 60.0f, "A Amount  60 %"},
        {"a_mult", A_MULTIPLIER, 3.0f, "A Multiplier  4"},
        {"a_div", A_DIVISOR, 7.0f, "A Divisor  8"},
        {"b_amount", B_AMOUNT, 0.0f, "B Amount  0 %"},
        {"b_mult", B_MULTIPLIER, 0.0f, "B Multiplier  1"},
        {"b_div", B_DIVISOR, 4.0f, "B Divisor  5"},
        {"resonance", RESONANCE, 70.0f, "Resonance  70 %"},
        {"focus", FOCUS, 35.0f, "Focus  35 %"},
        {"width", WIDTH, 120.0f, "Width  120 cents"},
        {"speed", SPEED, 10.0f, "Speed  10 %"},
        {"tone", TONE, -3.0f, "Tone  -3.0 dB/oct"},
        {"threshold", THRESHOLD, 30.0f, "Threshold  30.0 dB"},
        {"decay", DECAY, 2.5f, "Decay  2.5 s"},
        {"decay", DECAY, 30.0f, "Decay  Freeze"},
    };
    // No knob of the faceplate is left out.
    for (const lithograph::Control& c : CONTROLS) {
        if (!std::holds_alternative<lithograph::control_kind::Knob>(c.kind)) continue;
        EXPECT_TRUE(std::any_of(std::begin(rows), std::end(rows), [&](const Row& r) { return r.control == c.name; }))
            << c.name;
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tip);
        const auto* c = std::find_if(CONTROLS.begin(), CONTROLS.end(),
                                     [&](const lithograph::Control& k) { return k.name == row.control; });
        ASSERT_NE(c, CONTROLS.end());
        const float x = c->rect.x + c->rect.w / 2, y = c->rect.y + c->rect.h / 2;
        EffectEditor e(1.0f);
        auto input = [&](lithograph::RawKind kind) {
            e.now += 30.0;
            e.view->handle(*e.state, lithograph::RawInput{std::move(kind), e.now});
        };
        e.set(row.param, row.value);
        input(lithograph::raw_kind::Move{{}, x, y});
        e.tick(600.0);
        EXPECT_EQ(e.view->tooltip(), row.tip);
        for (int click = 0; click < 2; ++click) {
            input(lithograph::raw_kind::Down{{}, x, y});
            input(lithograph::raw_kind::Up{{}, x, y});
        }
        EXPECT_EQ(e.state->value(row.param), PARAMS[row.param].default_value);
    }
}

TEST(EditorPicture, KeysLightForTheirChoice) {
    EffectEditor e(1.0f);
    e.render();
    // The grid key's lamp at its centre, unlit then lit.
    auto lamp = [&](lithograph::ControlId id) {
        const auto& r = LAYOUT.control(id).rect;
        return e.picture.at(static_cast<std::uint32_t>(r.x + r.w / 2), static_cast<std::uint32_t>(r.y + r.h / 2));
    };
    const std::uint32_t unlit = lamp(13), lit = lamp(12);  // Grid starts at IRR
    EXPECT_NE(unlit, lit);
    e.set(GRID, 2.0f);
    e.render();
    EXPECT_EQ(lamp(13), lit);
    EXPECT_EQ(lamp(12), unlit);
}

TEST(EditorPicture, ANewTelemetryFrameRepaintsTheScopeAlone) {
    EffectEditor e(2.0f);
    e.render();
    e.publish();
    // The display at (434, 30, 312, 198).
    EXPECT_THAT(e.render(), ::testing::ElementsAre(PixelRect{868, 60, 624, 396}));
    e.tick();
    EXPECT_TRUE(e.render().empty()) << "no new frame, no repaint";
    // 250 ms without frames: the scope dims once.
    e.tick(300);
    EXPECT_THAT(e.render(), ::testing::ElementsAre(PixelRect{868, 60, 624, 396}));
}

// Once every cache is warm, rendering allocates nothing: the composition
// buffer, the glyphs, the skin renditions and the scope's points are kept.
TEST(EditorPicture, ASteadyRenderAllocatesNothing) {
    if (!realtime_trap::armed()) GTEST_SKIP() << "the allocation trap is off in sanitizer builds";
    EffectEditor e(2.0f);
    e.view->set_badge("v0.3.0 1234567 12:00");
    // A first pass turns the knob through every position the measured pass
    // uses, so each body picture has been decoded once.
    std::size_t seen = 0;
    for (const bool measured : {false, true}) {
        for (int round = 0; round < 6; ++round) {
            e.set(MIX, 20.0f + 0.4f * round);  // the edit itself is made outside the watch
            e.engine->tap().write_frame(test_support::observation_frame(e.time += 8192, static_cast<float>(round)));
            e.tick();
            realtime_trap::take_violations();
            {
                std::optional<realtime_trap::AudioThread> watch;  // counts this thread's allocations
                if (measured) watch.emplace();
                e.render();
                e.view->compositor().damage_all();
                e.render();
            }
            seen += measured ? realtime_trap::take_violations() : 0;
        }
    }
    EXPECT_EQ(seen, 0u);
}

TEST(EditorPicture, EveryPictureIsAnRgbaPngOfItsListedSize) {
    // The sizes as the tables describe them, each checked against its PNG.
    std::vector<std::pair<const lithograph::RasterSpec*, std::string>> specs = {{&FACEPLATE, "faceplate"}};
    for (const lithograph::Skin* skin : {&KNOB, &KNOB_MEDIUM, &KNOB_SMALL, &KEY, &LIGHT})
        for (const auto& layer : skin->layers) specs.emplace_back(&layer, std::string(skin->name));
    for (const auto& [spec, name] : specs) {
        ASSERT_EQ(spec->scales.size(), 3u) << name;
        const float expected[] = {1.0f, 1.5f, 2.0f};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& s = spec->scales[i];
            EXPECT_EQ(s.scale, expected[i]) << name;
            const auto png = s.png();
            ASSERT_GE(png.size(), 33u) << name;
            // Signature, then IHDR: width, height, bit depth 8, colour type 6.
            EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0) << name;
            auto be32 = [&](std::size_t at) {
                return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
                       png[at + 3];
            };
            EXPECT_EQ(be32(16), static_cast<std::uint32_t>(std::lround(spec->size.w * s.scale))) << name << " " << s.scale;
            EXPECT_EQ(be32(20), static_cast<std::uint32_t>(std::lround(spec->size.h * s.scale))) << name << " " << s.scale;
            EXPECT_EQ(png[24], 8) << name;
            EXPECT_EQ(png[25], 6) << name << " is not RGBA";
        }
    }
}

TEST(EditorPicture, TheBadgeNamesTheVersionAndTheBuild) {
    const std::string badge = lithograph::badge_text(KESTREL.info());
    EXPECT_THAT(badge, ::testing::MatchesRegex("v0\\.3\\.0 [0-9a-f]{7} [0-2][0-9]:[0-5][0-9]"));
    // Every character is one the pixel font draws, or a blank.
    for (const char c : badge) EXPECT_TRUE(c == ' ' || lithograph::text::pixel_glyph(static_cast<char32_t>(c))) << c;
}

TEST(EditorPicture, TheDisplayIsTheEffectsScope) {
    EffectEditor e(1.0f);
    auto* drawn = dynamic_cast<lithograph::widget::Drawn*>(&e.view->compositor().widget(DISPLAY));
    ASSERT_NE(drawn, nullptr);
    EXPECT_NE(dynamic_cast<ScopeDisplay*>(drawn->inner().get()), nullptr);
    // Without its factory the canvas has nothing to paint it: a fault of the
    // product's tables, named.
    e.state->remove_widget(DISPLAY);
    try {
        lithograph::EditorView view(*e.state, KESTREL.raster());
        FAIL() << "built a view with an unpainted canvas";
    } catch (const std::logic_error& err) {
        EXPECT_STREQ(err.what(),
                     "control \"canvas.display\" has nothing to paint it: give it a widget with EditorState::set_widget");
    }
}

}  // namespace
}  // namespace kestrel
