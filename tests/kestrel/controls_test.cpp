/*
 * Tests that Controls turns a full array of parameter slots into the derived values the engine
 * reads: gains, ratios, band-pass damping, switches and the times set by Speed. Each test starts
 * from the parameter table's defaults and overrides a few slots by index. It then constructs
 * Controls at a sample rate, calls update with the slots and a rate, and checks the derived
 * fields. Construction alone must give the same values as updating with the defaults. Update
 * recomputes the Speed-derived fields only when the clamped Speed changes, which
 * speed_recomputations exposes, and non-finite or out-of-range inputs must clamp, round or
 * saturate rather than spread.
 */
#include "kestrel/controls.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kestrel/params.h"

namespace {

using kestrel::Controls;
using kestrel::GridKind;

// Default sample rate for derived() and for turning coefficients back into milliseconds.
constexpr float FS = 48000.0f;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

using Slots = std::array<float, kestrel::PARAM_COUNT>;

// Fills every slot from PARAMS[i].default_value in index order, so PARAMS must have at least
// PARAM_COUNT entries.
Slots defaults() {
    Slots s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = kestrel::PARAMS[i].default_value;
    return s;
}

// Changes are applied in order, so a later pair for the same index overwrites an earlier one.
Slots with(std::initializer_list<std::pair<kestrel::ParamIndex, float>> changes) {
    Slots s = defaults();
    for (const auto& [index, value] : changes) s[index] = value;
    return s;
}

// Passes the same rate to the constructor and to update, so results reflect update's computation
// at that rate.
Controls derived(const Slots& slots, float fs = FS) {
    Controls c(fs);
    c.update(slots, fs);
    return c;
}

// The time constant, in milliseconds, of a one-pole smoothing coefficient:
// c = 1 − exp(−1 / (τ fs)) inverted.
double time_constant_ms(double coefficient, double fs) {
    // From 1 − c = exp(−1 / (τ fs)), log(1 − c) = −1 / (τ fs), so τ = −1 / (fs log(1 − c))
    // seconds. For example, τ = 5 ms at 48 kHz gives τ fs = 240, log(1 − c) = −1/240, and −1000 /
    // (48000 × −1/240) = 5.
    return -1000.0 / (fs * std::log(1.0 - coefficient));
}

// Every derived value except the recomputation counter.
void expect_same_controls(const Controls& a, const Controls& b) {
    // Exact equality: a recomputation must reproduce the same bits, not merely close values.
    EXPECT_EQ(a.gain_a, b.gain_a);
    EXPECT_EQ(a.gain_b, b.gain_b);
    EXPECT_EQ(a.ratio_a, b.ratio_a);
    EXPECT_EQ(a.ratio_b, b.ratio_b);
    EXPECT_EQ(a.k, b.k);
    EXPECT_EQ(a.k_floor, b.k_floor);
    EXPECT_EQ(a.resonance_factor, b.resonance_factor);
    EXPECT_EQ(a.focus, b.focus);
    EXPECT_EQ(a.mix_target, b.mix_target);
    EXPECT_EQ(a.threshold, b.threshold);
    EXPECT_EQ(a.tilt, b.tilt);
    EXPECT_EQ(a.dry_cut, b.dry_cut);
    EXPECT_EQ(a.stereo, b.stereo);
    EXPECT_EQ(a.attack_coefficient, b.attack_coefficient);
    EXPECT_EQ(a.release_coefficient, b.release_coefficient);
    EXPECT_EQ(a.hold, b.hold);
    EXPECT_EQ(a.confirmation_frames, b.confirmation_frames);
    EXPECT_EQ(a.speed, b.speed);
}

TEST(Controls, FreshControlsHoldTheDefaults) {
    const Controls c(FS);
    EXPECT_DOUBLE_EQ(c.gain_a, 0.25);
    EXPECT_DOUBLE_EQ(c.gain_b, 0.25);
    EXPECT_DOUBLE_EQ(c.ratio_a, 2.0);
    EXPECT_DOUBLE_EQ(c.ratio_b, 1.5);
    // The damping for the default Width of 50 cents, matching that case in
    // WidthGivesTheBandPassDamping.
    EXPECT_NEAR(c.k, 0.0288821, 1e-7);
    EXPECT_DOUBLE_EQ(c.k_floor, c.k / 4.0);
    EXPECT_EQ(c.resonance_factor, 0.0);
    EXPECT_EQ(c.focus, 0.0);
    EXPECT_EQ(c.mix_target, 1.0f);
    EXPECT_EQ(c.threshold, 6.0f);
    EXPECT_EQ(c.tilt, 0.0f);
    EXPECT_FALSE(c.dry_cut);
    EXPECT_FALSE(c.stereo);
    EXPECT_EQ(c.speed, 0.8);
    EXPECT_NEAR(time_constant_ms(c.attack_coefficient, FS), 9.87, 0.01);
    EXPECT_NEAR(time_constant_ms(c.release_coefficient, FS), 121.26, 0.01);
    // 63.3957 ms × 48 samples per ms = 3042.99, cut to 3042.
    EXPECT_EQ(c.hold, 3042u);  // 63.3957 ms truncated to whole samples
    // 4 × (1 − 0.8) + 1 = 1.8, which rounds to 2.
    EXPECT_EQ(c.confirmation_frames, 2u);
}

// The cases show ratio = (round(multiplier) + 1) / (round(divisor) + 1), with each rounded choice
// raised to at least 0. For example, 2.49 and 0.5 round to 2 and 1, giving 3 / 2.
TEST(Controls, RatiosRoundTheirChoicesAndStayFinite) {
    struct Case {
        float multiplier, divisor;
        double ratio;
    };
    // An infinite choice saturates to this count, so INF over 0 gives big + 1, and INF over INF
    // gives (big + 1) / (big + 1) = 1.
    const std::uint32_t big = std::numeric_limits<std::uint32_t>::max();
    const std::vector<Case> cases = {
        {7, 0, 8.0},       // 8 / 1
        {0, 7, 0.125},     // 1 / 8
        {1, 0, 2.0},       // A's default
        {2, 1, 1.5},       // B's default
        {3, 3, 1.0},
        {1.5f, 0, 3.0},    // halves round away from zero
        {2.49f, 0.5f, 1.5},
        {-0.5f, 0, 1.0},   // rounds to -1, raised to 0
        {-3, -7, 1.0},
        {9, 0, 10.0},      // beyond the table's range: not capped
        {NaN, 1, 0.5},     // NaN counts as 0
        {INF, 0, double(big) + 1.0},  // saturates instead of becoming inf
        {INF, INF, 1.0},              // never inf / inf
    };
    // Each case is applied to A's pair and then to B's pair, to show that each ratio reads only
    // its own slots.
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.multiplier << " / " << tc.divisor);
        const Controls a = derived(with({{kestrel::A_MULTIPLIER, tc.multiplier},
                                         {kestrel::A_DIVISOR, tc.divisor}}));
        EXPECT_DOUBLE_EQ(a.ratio_a, tc.ratio);
        EXPECT_DOUBLE_EQ(a.ratio_b, 1.5);  // B untouched
        const Controls b = derived(with({{kestrel::B_MULTIPLIER, tc.multiplier},
                                         {kestrel::B_DIVISOR, tc.divisor}}));
        EXPECT_DOUBLE_EQ(b.ratio_b, tc.ratio);
        EXPECT_DOUBLE_EQ(b.ratio_a, 2.0);  // A untouched
    }
}

TEST(Controls, WidthGivesTheBandPassDamping) {
    struct Case {
        float cents;
        double k;
    };
    // For 10 cents, octaves = 1/120, and 2^(1/240) − 2^(−1/240) ≈ 2 ln 2 / 240 ≈ 0.0057762.
    // Damping grows almost linearly with width.
    const std::vector<Case> cases = {{10, 0.0057762}, {50, 0.0288821}, {200, 0.1155888}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.cents);
        const Controls c = derived(with({{kestrel::WIDTH, tc.cents}}));
        EXPECT_NEAR(c.k, tc.k, 1e-7);
        // 1 / Q of a band w / 1200 octaves wide, from the band edges:
        // 2^(N/2) − 2^(−N/2).
        const double octaves = tc.cents / 1200.0;
        // The tolerance is near double precision, so k must come from this edge formula rather
        // than an approximation.
        EXPECT_NEAR(c.k, std::exp2(octaves / 2) - std::exp2(-octaves / 2), 1e-15);
        EXPECT_DOUBLE_EQ(c.k_floor, c.k / 4.0);
    }
}

// The cases show amounts divided by 100 and resonance by 50. Focus and mix are clamped to [0, 1],
// with NaN taken as 0, and threshold and tone pass through unchanged.
TEST(Controls, PercentagesBecomeFactors) {
    using Get = std::function<double(const Controls&)>;
    const Get gain_a = [](const Controls& c) { return c.gain_a; };
    const Get gain_b = [](const Controls& c) { return c.gain_b; };
    const Get resonance = [](const Controls& c) { return c.resonance_factor; };
    const Get focus = [](const Controls& c) { return c.focus; };
    // mix_target is a float, so the 30 % case expects the single-precision product 30 × 0.01,
    // which is farther from 0.3 than the 1e-12 tolerance allows.
    const Get mix = [](const Controls& c) { return double(c.mix_target); };
    const Get threshold = [](const Controls& c) { return double(c.threshold); };
    const Get tilt = [](const Controls& c) { return double(c.tilt); };
    struct Case {
        std::string what;
        kestrel::ParamIndex index;
        float value;
        Get get;
        double expected;
    };
    const std::vector<Case> cases = {
        {"gain a", kestrel::A_AMOUNT, 100, gain_a, 1.0},
        {"gain a", kestrel::A_AMOUNT, 37, gain_a, 0.37},
        {"gain b", kestrel::B_AMOUNT, 0, gain_b, 0.0},
        {"gain b", kestrel::B_AMOUNT, 64, gain_b, 0.64},
        {"resonance", kestrel::RESONANCE, 50, resonance, 1.0},
        {"resonance", kestrel::RESONANCE, 100, resonance, 2.0},
        {"focus", kestrel::FOCUS, 50, focus, 0.5},
        {"focus", kestrel::FOCUS, 100, focus, 1.0},
        {"focus", kestrel::FOCUS, 140, focus, 1.0},
        {"focus", kestrel::FOCUS, -20, focus, 0.0},
        {"focus", kestrel::FOCUS, NaN, focus, 0.0},
        {"mix", kestrel::MIX, 0, mix, 0.0},
        {"mix", kestrel::MIX, 30, mix, double(30.0f * 0.01f)},
        {"mix", kestrel::MIX, 120, mix, 1.0},
        {"mix", kestrel::MIX, -5, mix, 0.0},
        {"mix", kestrel::MIX, NaN, mix, 0.0},
        {"threshold", kestrel::THRESHOLD, 12.5f, threshold, 12.5},
        {"threshold", kestrel::THRESHOLD, 0, threshold, 0.0},
        {"tilt", kestrel::TONE, -3.5f, tilt, -3.5},
        {"tilt", kestrel::TONE, 6, tilt, 6.0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what + " at " + std::to_string(tc.value));
        // Only the named slot differs from the defaults in each case.
        EXPECT_NEAR(tc.get(derived(with({{tc.index, tc.value}}))), tc.expected, 1e-12);
    }
    // Resonance 50 % must reach exactly 1: the bank's hold test is r >= 1.
    EXPECT_GE(derived(with({{kestrel::RESONANCE, 50}})).resonance_factor, 1.0);
}

// Dry cut turns on at 0.5 and above; NaN and negatives leave it off.
TEST(Controls, SwitchesFollowTheirThresholds) {
    struct Case {
        float value;
        bool on;
    };
    const std::vector<Case> dry_cut = {
        {0, false}, {0.4999f, false}, {0.5f, true}, {1, true}, {-1, false}, {NaN, false}};
    for (const auto& tc : dry_cut) {
        SCOPED_TRACE(testing::Message() << "dry cut " << tc.value);
        EXPECT_EQ(derived(with({{kestrel::DRY_CUT, tc.value}})).dry_cut, tc.on);
    }
    // Stereo only when the value rounds to exactly 1.
    const std::vector<Case> mode = {{0, false},     {1, true},     {0.5f, true},
                                    {0.49f, false}, {1.49f, true}, {1.5f, false},
                                    {2, false},     {-0.7f, false}, {NaN, false},
                                    {INF, false}};
    for (const auto& tc : mode) {
        SCOPED_TRACE(testing::Message() << "mode " << tc.value);
        EXPECT_EQ(derived(with({{kestrel::MODE, tc.value}})).stereo, tc.on);
    }
}

// The cases show rounding to the nearest integer with halves away from zero. Then 0 selects Lin, 1
// Irr and 2 Tet; anything rounding above 2, INF included, gives Irr, and anything below 0, NaN
// included, gives Lin.
TEST(GridChoice, RoundsToTheNearestGrid) {
    struct Case {
        float value;
        GridKind grid;
    };
    const std::vector<Case> cases = {
        {0, GridKind::Lin},    {0.49f, GridKind::Lin}, {0.5f, GridKind::Irr},
        {1, GridKind::Irr},    {1.49f, GridKind::Irr}, {1.5f, GridKind::Tet},
        {2, GridKind::Tet},    {2.49f, GridKind::Tet}, {2.5f, GridKind::Irr},
        {7, GridKind::Irr},    {-0.5f, GridKind::Lin}, {-3, GridKind::Lin},
        {NaN, GridKind::Lin},  {INF, GridKind::Irr},   {-INF, GridKind::Lin},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.value);
        EXPECT_EQ(kestrel::grid_choice(tc.value), tc.grid);
    }
}

// The cases show each time interpolated geometrically between its 100 % and 0 % lengths. Attack at
// 80 % is 5 ms × 30^0.2 ≈ 9.87, and at 50 % the geometric mean √(5 × 150) ≈ 27.39.
TEST(Controls, SpeedSetsTheTimesOfTheVoices) {
    struct Case {
        float speed;
        double attack_ms, release_ms, hold_ms;
        std::uint32_t frames;
    };
    const std::vector<Case> cases = {
        {100, 5.0, 80.0, 40.0, 1},
        {0, 150.0, 640.0, 400.0, 5},
        {80, 9.8717, 121.257, 63.3957, 2},
        {50, 27.386, 226.27, 126.49, 3},  // 5 ms × √30, 80 ms × √8, 40 ms × √10
        {150, 5.0, 80.0, 40.0, 1},        // limited to 100 %
        {-20, 150.0, 640.0, 400.0, 5},    // raised to 0 %
        {NaN, 150.0, 640.0, 400.0, 5},    // NaN counts as 0 %
    };
    // The same millisecond times are expected at every rate, so the coefficients and hold must
    // scale with fs.
    for (const float fs : {44100.0f, 48000.0f, 96000.0f}) {
        for (const auto& tc : cases) {
            SCOPED_TRACE(testing::Message() << "speed " << tc.speed << " at " << fs);
            const Controls c = derived(with({{kestrel::SPEED, tc.speed}}), fs);
            EXPECT_NEAR(time_constant_ms(c.attack_coefficient, fs), tc.attack_ms,
                        tc.attack_ms * 1e-4);
            EXPECT_NEAR(time_constant_ms(c.release_coefficient, fs), tc.release_ms,
                        tc.release_ms * 1e-4);
            // Whole samples, truncated: never above the exact length, less
            // than one sample below it.
            const double exact = tc.hold_ms * fs / 1000.0;
            // The relative slack covers float rounding of fs × ms / 1000 at 96 kHz.
            EXPECT_LE(c.hold, exact + exact * 1e-5);
            EXPECT_GT(c.hold, exact - 1.0 - exact * 1e-5);
            EXPECT_EQ(c.confirmation_frames, tc.frames);
        }
    }
}

// For example, 87.5 % gives 4 × 0.125 + 1 = 1.5, which rounds up to 2, while 88 % gives 1.48,
// which rounds down to 1.
TEST(Controls, ConfirmationFramesRoundHalvesUp) {
    struct Case {
        float speed;
        std::uint32_t frames;
    };
    // 4 × (1 − s) + 1 with halves rounded away from zero.
    const std::vector<Case> cases = {{88, 1}, {87.5f, 2}, {63, 2}, {62.5f, 3},
                                     {37.5f, 4}, {12.5f, 5}, {13, 4}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.speed);
        EXPECT_EQ(derived(with({{kestrel::SPEED, tc.speed}})).confirmation_frames, tc.frames);
    }
}

// Hold is the hold length in ms × fs / 1000, cut to whole samples. For example, 100 % at 48 kHz is
// 40 × 48 = 1920; a result too large for uint32 saturates, and a negative or NaN result gives 0.
TEST(Controls, HoldTruncatesAndSaturates) {
    struct Case {
        float fs;
        float speed;
        std::uint32_t hold;
    };
    const std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    const std::vector<Case> cases = {
        {48000, 80, 3042},        // 3042.99 samples, truncated
        {48000, 100, 1920},
        {44100, 0, 17640},
        {1e12f, 0, most},         // beyond the range: the largest count
        {INF, 100, most},
        {-48000, 100, 0},         // negative lengths give 0
        {NaN, 100, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << "fs " << tc.fs << " speed " << tc.speed);
        EXPECT_EQ(derived(with({{kestrel::SPEED, tc.speed}}), tc.fs).hold, tc.hold);
    }
}

TEST(Controls, SpeedValuesAreRecomputedOnlyWhenSpeedMoves) {
    Controls c(FS);
    const Controls fresh = c;

    // The default Speed matches what construction computed: nothing to do,
    // even though 80 × 0.01 is not exactly 0.8 in single precision.
    c.update(defaults(), FS);
    // The counter stays at 0 because the constructor already derived the values for the default
    // Speed.
    EXPECT_EQ(c.speed_recomputations, 0u);
    expect_same_controls(c, fresh);

    // Other parameters moving leave the speed values alone.
    c.update(with({{kestrel::WIDTH, 200}, {kestrel::MIX, 10}}), FS);
    EXPECT_EQ(c.speed_recomputations, 0u);

    // An unchanged Speed keeps values computed at the old sample rate.
    c.update(defaults(), 2 * FS);
    // A new rate alone does not trigger recomputation; only a change of clamped Speed does.
    EXPECT_EQ(c.speed_recomputations, 0u);
    EXPECT_EQ(c.attack_coefficient, fresh.attack_coefficient);
    EXPECT_EQ(c.hold, fresh.hold);

    // Moving Speed recomputes at the next update, at the rate given then.
    c.update(with({{kestrel::SPEED, 100}}), 2 * FS);
    EXPECT_EQ(c.speed_recomputations, 1u);
    EXPECT_EQ(c.speed, 1.0);
    EXPECT_NEAR(time_constant_ms(c.attack_coefficient, 2 * FS), 5.0, 1e-6);
    // 40 ms at 96 kHz is 40 × 96 = 3840 samples.
    EXPECT_EQ(c.hold, 3840u);
    EXPECT_EQ(c.confirmation_frames, 1u);

    c.update(with({{kestrel::SPEED, 100}}), 2 * FS);
    // The same Speed again leaves the counter at 1.
    EXPECT_EQ(c.speed_recomputations, 1u);

    // Values clamped to the same speed are the same speed.
    c.update(with({{kestrel::SPEED, 130}}), 2 * FS);
    // 130 % clamps to 1.0, equal to the stored speed, so nothing is recomputed.
    EXPECT_EQ(c.speed_recomputations, 1u);

    // Back to the default: everything matches fresh controls again.
    c.update(defaults(), FS);
    // A second recomputation, now at FS, must reproduce the constructor's values bit for bit.
    EXPECT_EQ(c.speed_recomputations, 2u);
    expect_same_controls(c, fresh);
}

TEST(Controls, NonFiniteSpeedSettles) {
    // A NaN Speed is a fixed value (0 %), not one that differs from itself on
    // every block.
    Controls c(FS);
    c.update(with({{kestrel::SPEED, NaN}}), FS);
    c.update(with({{kestrel::SPEED, NaN}}), FS);
    c.update(with({{kestrel::SPEED, 0}}), FS);
    // Only the first NaN update recomputes (0.8 to 0). The second NaN and the explicit 0 both
    // compare equal to the stored 0.
    EXPECT_EQ(c.speed_recomputations, 1u);
    EXPECT_EQ(c.speed, 0.0);
}

}  // namespace
