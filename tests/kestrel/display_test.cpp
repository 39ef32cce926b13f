// The effect's scope display: its axes, its peak hold, its fading, its look.
#include "kestrel/display.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "support/effect_editor.h"

namespace kestrel {
namespace {

using lithograph::Rect;
using test_support::EffectEditor;

constexpr lithograph::ControlId DISPLAY = 10;

ScopeDisplay& display_of(EffectEditor& e) {
    auto& drawn = dynamic_cast<lithograph::widget::Drawn&>(e.view->compositor().widget(DISPLAY));
    return dynamic_cast<ScopeDisplay&>(*drawn.inner());
}

// A frame at engine time `time` whose spectrum is `level` dB everywhere.
std::vector<float> flat_frame(std::uint64_t time, float level, bool voices = false) {
    Observation ob;
    ob.time = time;
    ob.sample_rate = 48000;
    ob.dry_coefficient = 1.0f;
    ob.wet_gain = 1.0f;
    ob.bank_damping = 0.01f;
    ob.spectrum.fill(level);
    if (voices) ob.voices[0] = {1000.0f, 1.0f, 0.01f, VOICE_SOUNDING};
    std::vector<float> frame(Observation::FRAME_SIZE);
    ob.to_frame(std::span<float, Observation::FRAME_SIZE>(frame.data(), frame.size()));
    return frame;
}

TEST(ScopeAxes, MapFrequencyLogarithmicallyAndLevelLinearly) {
    const auto p = ScopeDisplay::Plot::of(Rect{434, 30, 312, 198});
    EXPECT_FLOAT_EQ(p.px, 438);
    EXPECT_FLOAT_EQ(p.pw, 304);
    EXPECT_FLOAT_EQ(p.bottom(), 224);
    EXPECT_FLOAT_EQ(p.x_of(40), 438);
    EXPECT_NEAR(p.x_of(16000), 742, 1e-3);
    EXPECT_NEAR(p.x_of(400), 438 + 304 * std::log(10.0) / std::log(400.0), 1e-3);
    EXPECT_FLOAT_EQ(p.x_of(20), 438) << "below the axis: at its start";
    EXPECT_NEAR(p.x_of(20000), 742, 1e-3);
    EXPECT_FLOAT_EQ(p.y_of(6), 34);
    EXPECT_FLOAT_EQ(p.y_of(-78), 224);
    EXPECT_FLOAT_EQ(p.y_of(-36), 129);
    EXPECT_FLOAT_EQ(p.y_of(-200), 224);
}

TEST(ScopeHold, FallsSixtyDecibelsPerSecondOfEngineTime) {
    EffectEditor e;
    ScopeDisplay& d = display_of(e);
    EXPECT_FALSE(d.update(*e.state)) << "no frame yet";
    auto send = [&](std::uint64_t time, float level) {
        e.engine->tap().write_frame(flat_frame(time, level));
        e.tick();
    };
    send(1000, -20.0f);
    EXPECT_THAT(d.held(), ::testing::Each(-20.0f));
    send(1000 + 4800, -90.0f);  // a tenth of a second on: 6 dB lower
    EXPECT_THAT(d.held(), ::testing::Each(::testing::FloatNear(-26.0f, 1e-3f)));
    send(1000 + 9600, -10.0f);  // louder comes through at once
    EXPECT_THAT(d.held(), ::testing::Each(-10.0f));
    // The 24-bit count wraps: still 0.1 s later.
    send(16777216 - 2400, -10.0f);
    send(2400, -90.0f);
    EXPECT_THAT(d.held(), ::testing::Each(::testing::FloatNear(-16.0f, 1e-3f)));
    // The engine started again (time back near 0): the hold restarts.
    send(100, -90.0f);
    EXPECT_THAT(d.held(), ::testing::Each(-90.0f));
}

TEST(ScopeFade, DimsOnceWhenFramesStopAndSkipsBadFrames) {
    EffectEditor e;
    ScopeDisplay& d = display_of(e);
    e.engine->tap().write_frame(flat_frame(10, -30.0f));
    e.tick();  // the view's own update already took the frame
    EXPECT_TRUE(d.live());
    EXPECT_FALSE(d.update(*e.state));
    e.state->now_ms += 300;
    EXPECT_TRUE(d.update(*e.state)) << "live turned off";
    EXPECT_FALSE(d.live());
    EXPECT_FALSE(d.update(*e.state));
    // A frame of the wrong length: recorded, never parsed.
    e.state->live().latest_frame.assign(12, 0.0f);
    ++e.state->live().frame_sequence;
    EXPECT_FALSE(d.update(*e.state));
    EXPECT_FLOAT_EQ(d.held().front(), -30.0f);
}

// Counts the display's pixels that pass a test of their colour.
template <class F>
std::size_t pixels_where(const lithograph::Pixmap& p, F&& test) {
    std::size_t n = 0;
    for (std::uint32_t y = 30; y < 228; ++y)
        for (std::uint32_t x = 434; x < 746; ++x) {
            const std::uint32_t w = p.at(x, y);
            n += test(lithograph::red_of(w), lithograph::green_of(w), lithograph::blue_of(w));
        }
    return n;
}

bool panel(int r, int g, int b) { return r == 11 && g == 13 && b == 16; }
bool major_line(int r, int g, int b) { return r == 42 && g == 47 && b == 55; }
// The panel, its lines and their anti-aliased edges: dark blue-greys.
bool grid_grey(int r, int g, int b) { return r >= 11 && r <= 42 && g >= 13 && g <= 47 && b >= 16 && b <= 55; }
bool red(int r, int g, int) { return r > 120 && g < 90; }
bool orange(int r, int g, int b) { return r > 150 && g > 100 && b < 120; }

TEST(ScopeLook, ShowsOnlyItsPanelAndGridBeforeTheFirstFrame) {
    EffectEditor e;
    e.render();
    EXPECT_GT(pixels_where(e.picture, panel), 40000u);
    EXPECT_GT(pixels_where(e.picture, major_line), 100u) << "100 Hz, 1 kHz, 10 kHz and 0 dB";
    EXPECT_EQ(pixels_where(e.picture, grid_grey), 312u * 198u) << "nothing but the panel and its lines";
}

TEST(ScopeLook, DrawsNoOutputLineOrBandsWhereTheEffectChangesNothing) {
    EffectEditor e;
    e.engine->tap().write_frame(flat_frame(10, -30.0f));
    e.tick();
    e.render();
    EXPECT_EQ(pixels_where(e.picture, orange), 0u) << "no output line or boost band";
    EXPECT_GT(pixels_where(e.picture, red), 250u) << "the input line";
    // A sounding voice changes the response: the output line and a dot.
    e.engine->tap().write_frame(flat_frame(20, -30.0f, true));
    e.tick();
    e.render();
    EXPECT_GT(pixels_where(e.picture, orange), 20u);
}

}  // namespace
}  // namespace kestrel
