/*
 * Tests three pieces. Resonator is the tuned two-state band-pass that a tracker filters through.
 * cubic_root places a crossing between the middle two of four samples. PartialTracker ticks its
 * Resonator, counts crossings and keeps estimates, amplitude and jitter. Input comes from the sine
 * helper at 48 kHz. The tracker tests check which frequencies a tracker moves onto, and how snap
 * and start reset it. They also check when a fading tracker stops counting.
 */
#include "zel-free-dsp/tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "zel-free-dsp/resonator.h"

namespace {

using zel::cubic_root;
using zel::PartialTracker;
using zel::Resonator;

constexpr double FS = 48000.0;
// Stands for an unset frequency or limit in the holding_damping calls.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

double sine(double frequency, std::uint64_t t, double amplitude = 1.0) {
    // Phase is computed from t directly, so long runs gather no rounding drift; every sine starts
    // at zero.
    return amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(t) / FS);
}

TEST(Resonator, FrequencyIsKeptWithinOneHertzAndPoint45Fs) {
    struct Case {
        double asked, tuned;
    };
    // 0.45 × 48000 = 21600 Hz is the ceiling and 1 Hz the floor; negative and NaN requests land on
    // the floor.
    for (const Case c : {Case{0.5, 1.0}, Case{30000.0, 21600.0}, Case{1000.0, 1000.0}, Case{-20.0, 1.0},
                         Case{NaN, 1.0}}) {
        Resonator r(FS, 440.0);
        r.set_frequency(c.asked);
        EXPECT_EQ(r.frequency(), c.tuned) << c.asked;
        // g follows the clamped frequency: at 1000 Hz, tan(π × 1000 / 48000) ≈ 0.0655.
        EXPECT_DOUBLE_EQ(r.g(), std::tan(std::numbers::pi * c.tuned / FS));
    }
    EXPECT_EQ(Resonator(FS, 1e6).frequency(), 21600.0);
    // A sample rate of 2 is rejected at construction.
    EXPECT_THROW(Resonator(2.0, 1.0), std::invalid_argument);
}

// At its centre the band-pass output carries the input times 1 / k, and
// the state amplitude reads that same amplitude.
TEST(Resonator, CentreGainIsOneOverDamping) {
    // Expected peaks are 1, 10 and 0.5.
    for (double k : {1.0, 0.1, 2.0}) {
        SCOPED_TRACE("k = " + std::to_string(k));
        Resonator r(FS, 1000.0);
        r.set_damping(k);
        double peak = 0.0;
        for (std::uint64_t t = 0; t < 24000; ++t) {
            const double y = r.tick(sine(1000.0, t));
            // At 48 kHz one 1 kHz period is 48 samples; the peak is taken only at the end of half
            // a second of input.
            if (t >= 24000 - 96) peak = std::max(peak, std::fabs(y));  // two periods, settled
        }
        EXPECT_NEAR(peak, 1.0 / k, 1e-3 / k);
        EXPECT_NEAR(r.state_amplitude(), 1.0 / k, 1e-3 / k);
    }
}

TEST(Resonator, RetuningKeepsTheStates) {
    Resonator r(FS, 1000.0);
    for (std::uint64_t t = 0; t < 500; ++t) r.tick(sine(1000.0, t));
    const double s1 = r.state1(), s2 = r.state2();
    // Damping and frequency changes touch only coefficients, so the states carry over unchanged.
    r.set_damping(0.3);
    r.set_frequency(2000.0);
    EXPECT_EQ(r.state1(), s1);
    EXPECT_EQ(r.state2(), s2);
    EXPECT_EQ(r.damping(), 0.3);
}

class HoldingDamping : public ::testing::Test {
protected:
    // A 1 kHz resonator carrying amplitude 1.
    HoldingDamping() : r_(FS, 1000.0) {
        // Half a second of a unit 1 kHz sine brings the state amplitude to about 1, which the
        // holding_damping expectations assume.
        for (std::uint64_t t = 0; t < 24000; ++t) r_.tick(sine(1000.0, t));
    }
    Resonator r_;
};

TEST_F(HoldingDamping, SignFollowsTheAmplitudeAgainstTheTarget) {
    // h = min(0.5 / (32 w), 0.05) = 0.05 at 1 kHz.
    EXPECT_NEAR(r_.holding_damping(32, 1.0, 0.05, NaN, 1.0), 0.0, 1e-4) << "at the target";
    // The arguments are 32, a target amplitude, a limit on h, a frequency (NaN: the resonator's
    // own) and a maximum. The expectations follow h × (amplitude² / target² − 1). At 1 kHz, w ≈
    // 0.1309 and 0.5 / (32 w) ≈ 0.119, so the 0.05 limit binds.
    EXPECT_NEAR(r_.holding_damping(32, 2.0, 0.05, NaN, 1.0), -0.0375, 1e-5) << "below: h (1/4 - 1)";
    EXPECT_NEAR(r_.holding_damping(32, 0.8, 0.05, NaN, 1.0), 0.028125, 1e-4) << "above: h (1/0.64 - 1)";
    // Target 0.01 would give 0.05 × 9999 ≈ 500, so the result is capped at the last argument.
    EXPECT_EQ(r_.holding_damping(32, 0.01, 0.05, NaN, 0.7), 0.7) << "far above: the maximum";
}

TEST_F(HoldingDamping, SilentStateGivesMinusH) {
    // With zero state amplitude the ratio term vanishes and only −h is left.
    r_.clear_state();
    struct Case {
        const char* name;
        double frequency, limit, h;
    };
    const double h10k = 0.5 / (32.0 * 2.0 * std::numbers::pi * 10000.0 / FS);  // 0.01194
    // The own 1 kHz gives 0.5 / (32 × 0.1309) ≈ 0.119; a given frequency is used only when it is
    // higher than the own.
    const Case cases[] = {
        {"limit binds", NaN, 0.05, 0.05},
        {"no limit", NaN, NaN, 0.5 / (32.0 * 2.0 * std::numbers::pi * 1000.0 / FS)},
        {"higher frequency given", 10000.0, 0.05, h10k},
        {"lower frequency given: own is used", 10.0, NaN, 0.5 / (32.0 * 2.0 * std::numbers::pi * 1000.0 / FS)},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(r_.holding_damping(32, 0.5, c.limit, c.frequency, 1.0), -c.h, 1e-12) << c.name;
    }
    // A zero target returns the maximum rather than −h.
    EXPECT_EQ(r_.holding_damping(32, 0.0, 0.05, NaN, 0.9), 0.9) << "zero target, nothing to hold";
}

TEST(CubicRoot, StraightLinesAndExactZeros) {
    // The samples lie on a line that crosses zero half-way between the middle two.
    EXPECT_DOUBLE_EQ(cubic_root(-3, -1, 1, 3), 0.5);
    // A middle sample that is exactly zero puts the crossing on it: y2 = 0 gives 1.
    EXPECT_DOUBLE_EQ(cubic_root(1, -1, 0, 1), 1.0);
    // y1 = 0 gives 0.
    EXPECT_DOUBLE_EQ(cubic_root(-2, 0, 2, 4), 0.0);
}

TEST(CubicRoot, FindsTheCrossingOfASampledSine) {
    // Samples of sin(w (t - t0)) at t = -1, 0, 1, 2: the crossing is at t0.
    for (double t0 : {0.05, 0.3, 0.5, 0.77, 0.95}) {
        for (double w : {0.05, 0.3, 1.0}) {
            auto y = [&](double t) { return std::sin(w * (t - t0)); };
            // A cubic through four samples misses a sine by about w^4.
            EXPECT_NEAR(cubic_root(y(-1), y(0), y(1), y(2)), t0, std::pow(w, 4) / 50.0) << t0 << " " << w;
        }
    }
}

TEST(CubicRoot, AlwaysWithinZeroToOne) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 20000; ++i) {
        double y[4];
        // Integer division maps exponents −30..30 to powers −10..10, so magnitudes span twenty
        // decades.
        for (double& v : y) v = dist(rng) * std::pow(10.0, exponent(rng) / 3);
        if (i % 7 == 0) y[2] = y[1];  // no slope between the middle samples
        const double t = cubic_root(y[0], y[1], y[2], y[3]);
        // Holds even when the middle pair does not change sign.
        ASSERT_TRUE(t >= 0.0 && t <= 1.0) << y[0] << " " << y[1] << " " << y[2] << " " << y[3] << " -> " << t;
    }
}

TEST(PartialTracker, NewTrackerIsInactiveAtAThousandHertz) {
    PartialTracker tracker(FS);
    EXPECT_FALSE(tracker.active());
    EXPECT_EQ(tracker.frequency(), 1000.0);
    EXPECT_EQ(tracker.reference_frequency(), 1000.0);
    EXPECT_EQ(tracker.filter().frequency(), 1000.0);
    EXPECT_EQ(tracker.filter().damping(), 1.0);
    // Ticking before start changes nothing.
    for (std::uint64_t t = 0; t < 1000; ++t) tracker.tick(sine(1000.0, t), t);
    EXPECT_EQ(tracker.crossing_count(), 0u) << "an inactive tracker is not ticked";
    EXPECT_EQ(tracker.smoothed_amplitude(), 0.0);

    // At a 1 kHz sample rate the ceiling is 450 Hz, below the default 1000.
    EXPECT_EQ(PartialTracker(1000.0).filter().frequency(), 450.0);
}

// A steady 440 Hz sine. Started 5 Hz off with k = 0.05 the estimates fall
// inside the acceptance band (k f / 2 = 11 Hz) and the tracker moves onto the
// sine; started 60 Hz off every estimate falls outside (12.5 Hz) and it stays.
TEST(PartialTracker, MovesOntoANearbyPartialButNotAFarOne) {
    struct Case {
        double start, settles_at, tolerance;
    };
    // 445 lies inside k f / 2 and settles on 440 within 1e-3; 500 must not move at all.
    for (const Case c : {Case{445.0, 440.0, 1e-3}, Case{500.0, 500.0, 0.0}}) {
        SCOPED_TRACE("started at " + std::to_string(c.start));
        PartialTracker tracker(FS);
        tracker.start(c.start, 0.05);
        for (std::uint64_t t = 0; t < 48000; ++t) tracker.tick(sine(440.0, t), t);
        EXPECT_NEAR(tracker.frequency(), c.settles_at, c.tolerance);
        // Estimates read 440 in both cases, whether or not they were accepted.
        EXPECT_NEAR(tracker.last_estimate(), 440.0, 1e-3);
        EXPECT_NEAR(tracker.filter().frequency(), c.settles_at, c.tolerance) << "retuned every 32 samples";
        // The frequency given to start is kept as the reference while the tracker moves.
        EXPECT_EQ(tracker.reference_frequency(), c.start);
        EXPECT_TRUE(tracker.strong());
    }
}

TEST(PartialTracker, SnapWaitsForFiveNewCrossings) {
    PartialTracker tracker(FS);
    tracker.start(440.0, 0.05);
    std::uint64_t t = 0;
    for (; t < 24000; ++t) tracker.tick(sine(440.0, t), t);
    const double amplitude = tracker.smoothed_amplitude();

    // snap retunes and clears the crossing count but keeps damping and smoothed amplitude.
    tracker.snap(441.0);
    EXPECT_EQ(tracker.crossing_count(), 0u);
    EXPECT_EQ(tracker.frequency(), 441.0);
    EXPECT_EQ(tracker.filter().frequency(), 441.0);
    EXPECT_EQ(tracker.filter().damping(), 0.05);
    EXPECT_EQ(tracker.smoothed_amplitude(), amplitude);

    const double before = tracker.last_estimate();
    // The first four crossings after snap leave the estimate as it was; the fifth replaces it.
    while (tracker.crossing_count() < 4) {
        tracker.tick(sine(440.0, t), t);
        ++t;
        ASSERT_EQ(tracker.last_estimate(), before);
    }
    while (tracker.crossing_count() < 5) {
        tracker.tick(sine(440.0, t), t);
        ++t;
    }
    EXPECT_NE(tracker.last_estimate(), before);
    EXPECT_NEAR(tracker.last_estimate(), 440.0, 1.0) << "the filter is still settling at 441";
}

TEST(PartialTracker, StrongWhileSoundingWeakWhenItFades) {
    PartialTracker tracker(FS);
    tracker.start(440.0, 0.05);
    std::uint64_t t = 0;
    for (; t < 24000; ++t) tracker.tick(sine(440.0, t), t);
    EXPECT_TRUE(tracker.strong());
    // 4800 samples, 0.1 s, of silence.
    for (; t < 24000 + 4800; ++t) tracker.tick(0.0, t);
    EXPECT_FALSE(tracker.strong());
    // Still ringing audibly, but fading: its crossings are no longer counted.
    EXPECT_GT(tracker.filter().state_amplitude(), 1e-3);
    const auto crossings = tracker.crossing_count();
    // Another 0.1 s of silence adds no crossings.
    for (; t < 24000 + 9600; ++t) tracker.tick(0.0, t);
    EXPECT_EQ(tracker.crossing_count(), crossings);
}

TEST(PartialTracker, JitterGrowsWithVibratoAndStartForgetsIt) {
    auto run = [](PartialTracker& tracker, double depth) {
        double phase = 0.0;
        for (std::uint64_t t = 0; t < 48000; ++t) {
            // A vibrato at a 5 Hz rate, with depth 0 for steady and ±5 Hz for wobbly; phase is
            // accumulated so the frequency bends smoothly.
            const double f = 440.0 + depth * std::sin(2.0 * std::numbers::pi * 5.0 * static_cast<double>(t) / FS);
            phase += 2.0 * std::numbers::pi * f / FS;
            tracker.tick(std::sin(phase), t);
        }
    };
    PartialTracker steady(FS), wobbly(FS);
    steady.start(440.0, 0.05);
    wobbly.start(440.0, 0.05);
    run(steady, 0.0);
    run(wobbly, 5.0);
    EXPECT_LT(steady.jitter(), 1.0);
    EXPECT_GT(wobbly.jitter(), 1000.0);

    // start clears estimates, jitter, counts and filter state, and takes the new frequency and
    // damping.
    wobbly.start(300.0, 0.1);
    EXPECT_EQ(wobbly.jitter(), 0.0);
    EXPECT_EQ(wobbly.crossing_count(), 0u);
    EXPECT_EQ(wobbly.last_estimate(), 0.0);
    EXPECT_EQ(wobbly.earlier_estimate(), 0.0);
    EXPECT_EQ(wobbly.smoothed_amplitude(), 0.0);
    EXPECT_EQ(wobbly.filter().state_amplitude(), 0.0);
    EXPECT_EQ(wobbly.filter().damping(), 0.1);
    EXPECT_EQ(wobbly.filter().frequency(), 300.0);
}

}  // namespace
