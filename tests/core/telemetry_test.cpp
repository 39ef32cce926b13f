#include "lithograph/core/telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "bridge/support.h"

namespace lithograph {
namespace {

float db(float linear) { return 20.0f * std::log10(linear); }

TEST(Ballistics, RisesAtOnceFallsAt24DbPerSecondAndHoldsPeaks) {
    const MeterStyle style;
    Ballistics b;
    const float quiet = std::pow(10.0f, -60.0f / 20), loud = std::pow(10.0f, -10.0f / 20);
    EXPECT_TRUE(b.update(1, {quiet, 0}, style, 0.0));
    EXPECT_TRUE(b.update(1, {loud, 0}, style, 100.0));
    EXPECT_NEAR(b.levels[0], -10.0f, 1e-4);
    EXPECT_NEAR(b.peaks[0], -10.0f, 1e-4);
    // One second after the drop the level is 24 dB down; the peak holds.
    for (double t = 200; t <= 1100; t += 100) b.update(1, {quiet, 0}, style, t);
    EXPECT_NEAR(b.levels[0], -34.0f, 1e-3);
    EXPECT_NEAR(b.peaks[0], -10.0f, 1e-4);
    // The hold ends 1.5 s after the peak; then the peak falls too, never
    // below the level.
    b.update(1, {quiet, 0}, style, 1600.0);
    EXPECT_NEAR(b.peaks[0], -10.0f, 1e-4);
    b.update(1, {quiet, 0}, style, 1700.0);
    EXPECT_NEAR(b.peaks[0], -10.0f - 2.4f, 1e-3);
    // Far below the range, both go dark.
    for (double t = 1800; t <= 5000; t += 100) b.update(1, {0, 0}, style, t);
    EXPECT_EQ(b.levels[0], NO_LEVEL);
    EXPECT_EQ(b.peaks[0], NO_LEVEL);
}

TEST(Ballistics, ReportsOnlyVisibleChanges) {
    const MeterStyle style;
    Ballistics b;
    EXPECT_FALSE(b.update(0, {1, 1}, style, 0.0)) << "no channel, nothing to show";
    EXPECT_TRUE(b.update(1, {0.5f, 0}, style, 10.0)) << "a first channel";
    EXPECT_FALSE(b.update(1, {0.5f, 0}, style, 10.0));
    EXPECT_FALSE(b.update(1, {0.5f * std::pow(10.0f, 0.04f / 20), 0}, style, 10.0)) << "0.04 dB";
    EXPECT_TRUE(b.update(2, {0.5f, 0.5f}, style, 10.0)) << "a second channel";
    EXPECT_EQ(b.channels, 2u);
    EXPECT_FALSE(b.update(1, {0.5f, 0}, style, 10.0)) << "channels never drop";
}

TEST(Trigger, FindsTheLastRisingCrossingAfterADip) {
    std::vector<float> sine(4096);
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = 0.5f * std::sin(2 * std::numbers::pi_v<float> * i / 100.0f + 0.3f);
    const std::size_t s = trigger(sine, 1024, 0.01f);
    EXPECT_LE(s, 3072u);
    EXPECT_GT(s, 3072u - 100);
    EXPECT_LT(sine[s - 1], 0.0f);
    EXPECT_GE(sine[s], 0.0f);
    std::vector<float> never_low(4096, 0.2f);
    never_low[10] = -0.005f;
    EXPECT_EQ(trigger(never_low, 1024, 0.01f), 3072u);
    EXPECT_EQ(trigger(std::vector<float>(100, 0.0f), 1024, 0.01f), 0u);
}

TEST(MeterSegments, LightByLevelAndPeakInTheirZoneColour) {
    const MeterStyle style;
    // Each of the 27 segments spans 2 dB from −48 dB; −20 dB lights 14.
    MeterValues v{1, {-20.0f, NO_LEVEL}, {-20.0f, NO_LEVEL}};
    auto lit = [&](std::size_t column, std::size_t i) {
        const Rgbaf c = Meter::segment_color(style, v, column, i);
        return c == style.zone1 || c.r > 0.5f;  // a lit segment has its full zone colour
    };
    for (std::size_t i = 0; i < 27; ++i) {
        EXPECT_EQ(lit(0, i), i < 14) << i;
        EXPECT_EQ(lit(1, i), i < 14) << "one channel lights both columns, segment " << i;
    }
    // Unlit: the off colour 18 % of the way to the zone colour. Segment 20
    // is centred on −7 dB, 11/12 of the way from zone 1's top to zone 2's.
    const Rgbaf dark = Meter::segment_color(style, v, 0, 20);
    const float zone_g = style.zone1.g + (style.zone2.g - style.zone1.g) * 11.0f / 12.0f;
    EXPECT_NEAR(dark.g, style.off.g + (zone_g - style.off.g) * 0.18f, 1e-5f);
    // A held peak lights its own segment only.
    v = {2, {NO_LEVEL, NO_LEVEL}, {-3.0f, NO_LEVEL}};
    EXPECT_TRUE(Meter::segment_color(style, v, 0, 22) == style.zone2 || Meter::segment_color(style, v, 0, 22).r > 0.9f);
    EXPECT_FALSE(lit(1, 22));
}

TEST(ScopeTrace, StaysInsideItsRectangle) {
    const ScopeStyle style;
    const Rect r{0, 0, 100, 50};
    EXPECT_FLOAT_EQ(Scope::sample_y(r, style, 0.0f), 25.0f);
    EXPECT_FLOAT_EQ(Scope::sample_y(r, style, 2.0f), 1.0f) << "clamped to the range, a trace width from the edge";
    EXPECT_FLOAT_EQ(Scope::sample_y(r, style, -1.0f), 49.0f);
}

// The live state reads what the audio thread's tap publishes.
TEST(Live, TakesFramesScopeWindowsAndMeters) {
    static constexpr std::array<Control, 2> CONTROLS = {
        {{0, "out", control_kind::Meter{}, {0, 0, 10, 40}, nullptr, std::nullopt},
         {1, "trace", control_kind::Scope{}, {20, 0, 60, 40}, nullptr, std::nullopt}}};
    static constexpr Layout LAYOUT{CONTROLS, {}, {100, 100}};
    auto [tap, reader] = telemetry_with_frame(4);
    Live live(LAYOUT);
    ASSERT_EQ(live.readings.size(), 1u);
    EXPECT_EQ(live.capture.size(), 4096u);

    live.refresh(0.0, reader);
    EXPECT_EQ(live.frame_sequence, 0u);
    EXPECT_EQ(live.scope_sequence, 0u);

    bridge_test::FakeEngine engine;
    engine.frame_values = {1, 2, 3, 4};
    std::vector<float> left(4096), right(4096);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = right[i] = 0.5f * std::sin(i / 10.0f);
    std::vector<std::span<float>> channels{left, right};
    tap.write_block(engine, channels);
    live.refresh(16.0, reader);
    EXPECT_EQ(live.frame_sequence, 1u);
    EXPECT_THAT(live.latest_frame, ::testing::ElementsAre(1, 2, 3, 4));
    EXPECT_EQ(live.scope_sequence, 1u);
    EXPECT_EQ(live.scope_window.size(), 1024u);
    EXPECT_EQ(live.readings[0].sequence, 1u);
    EXPECT_NEAR(live.readings[0].shown.levels[0], db(0.5f), 0.01f);
    // Nothing new: nothing changes.
    live.refresh(32.0, reader);
    EXPECT_EQ(live.frame_sequence, 1u);
    EXPECT_EQ(live.scope_sequence, 1u);
}

// A faceplate with no scope to show takes no scope windows, while its
// frames and meters go on as before.
TEST(Live, WithoutAScopeTakesNoScopeWindows) {
    static constexpr std::array<Control, 1> METER = {
        {{0, "out", control_kind::Meter{}, {0, 0, 10, 40}, nullptr, std::nullopt}}};
    static constexpr Layout LAYOUT{METER, {}, {100, 100}};
    auto [tap, reader] = telemetry_with_frame(4);
    Live live(LAYOUT);
    bridge_test::FakeEngine engine;
    engine.frame_values = {1, 2, 3, 4};
    std::vector<float> left(4096, 0.5f), right(4096, 0.5f);
    std::vector<std::span<float>> channels{left, right};
    tap.write_block(engine, channels);
    live.refresh(16.0, reader);
    EXPECT_EQ(live.frame_sequence, 1u);
    EXPECT_EQ(live.readings[0].sequence, 1u);
    EXPECT_EQ(live.scope_sequence, 0u);
    EXPECT_TRUE(live.scope_window.empty());
}

}  // namespace
}  // namespace lithograph
