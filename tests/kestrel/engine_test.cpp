/*
 * Runs KestrelEngine end to end on synthetic signals and checks voice start timing, attack and mix
 * glides, channel modes, soft limiting, bad input, telemetry and decay. The fixture owns one
 * engine at FS, layers parameter lists onto it and feeds buffers through it in fixed-size blocks
 * with one or two channel spans, optionally inspecting the bank or detector after each block. Most
 * tests set parameters first and then call reset, so the mix starts at its target instead of
 * gliding toward it. The decay tests build their own engine at several rates and measure the ring
 * after the input stops, in dB.
 */
#include "kestrel/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "kestrel/params.h"

namespace {

using kestrel::Bank;
using kestrel::KestrelEngine;
using kestrel::ParamIndex;
using kestrel::VoiceStatus;

// Both the fixture engine and tones use this rate; the decay tests run at other rates and so
// generate their sine themselves.
constexpr float FS = 48000.0f;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

using Settings = std::initializer_list<std::pair<ParamIndex, float>>;

// One sine partial per (frequency, amplitude) pair, summed.
std::vector<float> tones(std::size_t n, std::initializer_list<std::pair<double, double>> partials) {
    // Each sample is summed in double and converted to float once, so the partials add without
    // float rounding; the peak can exceed 1 when the amplitudes sum above 1, as in the 40 plus 30
    // input of the output-bound test.
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0.0;
        // The phase is computed from the sample index each time rather than accumulated, so long
        // signals do not drift in phase.
        for (const auto& [f, a] : partials) v += a * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / FS);
        x[i] = static_cast<float>(v);
    }
    return x;
}

// `a` is taken by value, so the caller's vector is untouched and the result can be returned
// without another copy.
std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Group A alone at full amount with ratio 1, focus 100 %: the effect rings
// with the partials it hears.
const Settings FOLLOW = {{kestrel::A_AMOUNT, 100.0f},  {kestrel::B_AMOUNT, 0.0f}, {kestrel::A_MULTIPLIER, 0.0f},
                         {kestrel::A_DIVISOR, 0.0f}, {kestrel::FOCUS, 100.0f}};

class EngineTest : public ::testing::Test {
protected:
    KestrelEngine engine{FS};

    // Entries are applied in list order, so a later entry for the same index wins; set(FOLLOW)
    // followed by a second list overrides only the parameters named in that list.
    void set(Settings settings) {
        for (const auto& [index, value] : settings) engine.set_param(index, value);
    }

    // Processes the signals in place in blocks of `block` samples; `right`
    // may be null (one channel). `each` runs after every block.
    void process(std::vector<float>& left, std::vector<float>* right, std::size_t block = 32,
                 const std::function<void(std::size_t end)>& each = {}) {
        // The last call gets the remainder, for example 1280 samples in blocks of 7 give 182 full
        // calls and one call of 6.
        for (std::size_t at = 0; at < left.size(); at += block) {
            const std::size_t n = std::min(block, left.size() - at);
            // The second span stays empty unless `right` is given, and the span count passed is 1
            // in that case, so the engine sees only one channel.
            std::span<float> channels[2] = {{left.data() + at, n}, {}};
            if (right != nullptr) channels[1] = {right->data() + at, n};
            engine.process(std::span<const std::span<float>>(channels, right != nullptr ? 2 : 1));
            // `each` receives the running sample count at the end of the block, so `end` matches
            // what the engine has processed so far.
            if (each) each(at + n);
        }
    }

    // Returns the indices of the Sounding voices in ascending order, which lets tests compare
    // against ElementsAre directly.
    std::vector<std::size_t> sounding() const {
        std::vector<std::size_t> out;
        for (std::size_t v = 0; v < Bank::VOICES; ++v) {
            if (engine.bank().voice(v).status == VoiceStatus::Sounding) out.push_back(v);
        }
        return out;
    }
};

// ---- the effect ----------------------------------------------------------------

TEST_F(EngineTest, OneSteadySineStartsOneVoiceAtItsFrequencyAfterTheConfirmationFrames) {
    // Speed 100 % confirms a peak in its first frame, 80 % in its second, 0 %
    // in its fifth.
    for (const auto& [speed, confirmation] : {std::pair{100.0f, 1u}, std::pair{80.0f, 2u}, std::pair{0.0f, 5u}}) {
        SCOPED_TRACE(speed);
        // Reset comes before the parameters so each speed starts from an empty bank, which the
        // sample_count check confirms.
        engine.reset();
        set(FOLLOW);
        set({{kestrel::SPEED, speed}});
        ASSERT_EQ(engine.bank().sample_count(), 0u);
        auto x = tones(static_cast<std::size_t>(0.4 * FS), {{1000.0, 0.5}});
        std::size_t first_peak_frame = 0;
        process(x, nullptr, 32, [&](std::size_t end) {
            // With 32-sample blocks, `end` lands on every multiple of 512 exactly; the first such
            // point with detector peaks marks the end of the first frame that holds a peak.
            if (first_peak_frame == 0 && end % 512 == 0 && !engine.detector().peaks().empty()) first_peak_frame = end;
        });
        ASSERT_GT(first_peak_frame, 0u);
        const Bank& bank = engine.bank();
        ASSERT_THAT(sounding(), ::testing::ElementsAre(0u));
        // The bank takes each frame at the next control block, which starts
        // on the frame's last sample count.
        EXPECT_EQ(bank.voice(0).started_at, first_peak_frame + 512 * (confirmation - 1));
        EXPECT_NEAR(bank.voice(0).frequency.value, 1000.0, 0.5);
        EXPECT_TRUE(bank.voice(0).link.linked);
        EXPECT_NEAR(bank.voice(0).amplitude, 0.5, 0.01);
        EXPECT_GT(bank.voice(0).level, 0.9);
        // The gain target is expected to be four times the voice level, which the telemetry test
        // also uses when it reads back gain divided by four.
        EXPECT_NEAR(bank.gain_target(0), 4.0 * bank.voice(0).level, 1e-12);
    }
}

TEST_F(EngineTest, TheVoiceGainRisesWithTheAttackTime) {
    set(FOLLOW);
    set({{kestrel::SPEED, 100.0f}});  // attack 5 ms
    auto x = tones(static_cast<std::size_t>(0.2 * FS), {{1000.0, 0.5}});
    std::vector<std::pair<std::uint64_t, double>> gains;
    // Blocks of one sample record the gain at every sample count from the moment voice 0 is
    // Sounding.
    process(x, nullptr, 1, [&](std::size_t end) {
        if (engine.bank().voice(0).status == VoiceStatus::Sounding) gains.emplace_back(end, engine.bank().gain(0));
    });
    ASSERT_FALSE(gains.empty());
    const double c = engine.derived().attack_coefficient;
    // At 48 kHz a 5 ms attack is 240 samples, so c = 1 − exp(−1/240), about 0.00416.
    EXPECT_NEAR(c, 1.0 - std::exp(-1.0 / (0.005 * FS)), 1e-12);
    const std::uint64_t start = engine.bank().voice(0).started_at;
    const double target = engine.bank().gain_target(0);
    // One sample after the start, and after one and three time constants.
    for (const double tau : {0.0, 0.005, 0.015}) {
        // The sample offsets are 1, 241 and 721 after the start, and the gain is expected to
        // follow a one-pole rise from zero: target × (1 − (1 − c)^n).
        const auto n = static_cast<std::uint64_t>(tau * FS) + 1;
        const auto it = std::find_if(gains.begin(), gains.end(), [&](const auto& g) { return g.first == start + n; });
        ASSERT_NE(it, gains.end());
        EXPECT_NEAR(it->second, target * (1.0 - std::pow(1.0 - c, static_cast<double>(n))), 1e-6 * target) << tau;
    }
    // Index 240 of the recorded gains is about one time constant after the first recorded sample,
    // where the ratio should be 1 − 1/e, about 0.632.
    EXPECT_NEAR(gains[static_cast<std::size_t>(0.005 * FS)].second / target, 1.0 - std::exp(-1.0), 0.01);
}

TEST_F(EngineTest, GroupBAtThreeHalvesAddsAVoiceAFifthAbove) {
    set(FOLLOW);
    set({{kestrel::B_AMOUNT, 100.0f}, {kestrel::B_MULTIPLIER, 2.0f}, {kestrel::B_DIVISOR, 1.0f}});
    auto x = tones(static_cast<std::size_t>(0.3 * FS), {{600.0, 0.5}});
    process(x, nullptr);
    std::vector<double> frequencies;
    for (const std::size_t v : sounding()) frequencies.push_back(engine.bank().voice(v).frequency.value);
    std::sort(frequencies.begin(), frequencies.end());
    ASSERT_EQ(frequencies.size(), 2u);
    EXPECT_NEAR(frequencies[0], 600.0, 0.5);
    EXPECT_NEAR(frequencies[1], 900.0, 0.75);
}

TEST_F(EngineTest, AtFocusZeroNoTrackerEverStartsAndVoicesStayOnTheGrid) {
    for (const float grid : {0.0f, 1.0f, 2.0f}) {
        SCOPED_TRACE(grid);
        engine.reset();
        set(FOLLOW);
        set({{kestrel::FOCUS, 0.0f}, {kestrel::GRID, grid}});
        // Each grid value selects a point set, and every sounding frequency must equal one of its
        // points exactly.
        const auto points = engine.grids().get(kestrel::grid_choice(grid));
        auto x = tones(static_cast<std::size_t>(0.6 * FS), {{523.0, 0.3}, {1250.0, 0.3}, {3100.0, 0.2}});
        std::vector<double> first(Bank::VOICES, 0.0);
        int blocks_with_voices = 0;
        // A failed ASSERT here returns only from the lambda, so processing continues; the failure
        // is still recorded for the test.
        process(x, nullptr, 64, [&](std::size_t) {
            for (std::size_t t = 0; t < Bank::TRACKERS; ++t) ASSERT_FALSE(engine.bank().tracker(t).active());
            for (const std::size_t v : sounding()) {
                const double f = engine.bank().voice(v).frequency.value;
                ASSERT_NE(std::find(points.begin(), points.end(), f), points.end()) << f;
                // The first frequency seen on each voice index is stored, and later blocks must
                // report it unchanged, so no glide between grid points is allowed.
                if (first[v] == 0.0) first[v] = f;
                ASSERT_EQ(f, first[v]);  // no glide
            }
            // The boolean counts as 0 or 1; more than 100 blocks of 64 means voices sounded for
            // over 6400 of the 28800 samples.
            blocks_with_voices += !sounding().empty();
        });
        EXPECT_GT(blocks_with_voices, 100);
    }
}

TEST_F(EngineTest, FullResonanceKeepsALoudVoiceRingingAfterTheInputStops) {
    // A wide band (200 cents) rings down within a few milliseconds on its
    // own; held, it stays near a quarter of the input's amplitude for as
    // long as the voice keeps its candidate (the analysis window still
    // holds the sine for a frame or two).
    struct Tail {
        double rms = 0.0;
        bool held = false;
        double state = 0.0;  // the first resonator's output amplitude before the gain
    };
    // Runs 0.4 s of sine followed by 50 ms of silence, with Dry Cut on so the output is the wet
    // ring alone, and measures the window from 10 to 15 ms after the stop.
    const auto tail = [this](float resonance) {
        engine.reset();
        set(FOLLOW);
        set({{kestrel::RESONANCE, resonance}, {kestrel::DRY_CUT, 1.0f}, {kestrel::WIDTH, 200.0f}});
        const std::size_t stop = static_cast<std::size_t>(0.4 * FS);
        // At 48 kHz the window runs from sample 19680 to sample 19920; 19920 is a multiple of the
        // 16-sample block, so `end == to` is reached exactly.
        const std::size_t from = stop + static_cast<std::size_t>(0.010 * FS);
        const std::size_t to = stop + static_cast<std::size_t>(0.015 * FS);
        auto x = concat(tones(stop, {{1000.0, 0.5}}), std::vector<float>(static_cast<std::size_t>(0.05 * FS)));
        Tail t;
        process(x, nullptr, 16, [&](std::size_t end) {
            if (end == to) {
                t.held = engine.bank().voice(0).holding;
                // This is compared against a quarter of the 0.5 input amplitude, 0.125, when held,
                // and against a small bound when not held.
                t.state = engine.bank().filters().state_amplitude(0, 0) * engine.bank().damping();
            }
        });
        double sum = 0.0;
        for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
        t.rms = std::sqrt(sum / static_cast<double>(to - from));
        return t;
    };
    const Tail held = tail(100.0f);
    const Tail plain = tail(0.0f);
    EXPECT_TRUE(held.held);
    EXPECT_FALSE(plain.held);
    EXPECT_NEAR(held.state, 0.25 * 0.5, 0.01);
    EXPECT_LT(plain.state, 0.02);
    EXPECT_GT(held.rms, 10.0 * plain.rms);
}

// ---- mix, limit, channels ---------------------------------------------------------

TEST_F(EngineTest, MixZeroGivesTheDryInputBitForBit) {
    set(FOLLOW);
    set({{kestrel::MIX, 0.0f}, {kestrel::RESONANCE, 100.0f}, {kestrel::MODE, 1.0f}});
    engine.reset();  // the mix settles on its target at once
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    auto left = tones(static_cast<std::size_t>(0.5 * FS), {{440.0, 0.4}, {1310.0, 0.1}});
    auto right = tones(left.size(), {{660.0, 0.5}});
    for (float& s : left) s += noise(rng) * 0.1f;
    // A full-scale step pair is added on top of the noise so the dry path is also checked on an
    // abrupt transient.
    left[1000] = 1.0f;
    left[1001] = -1.0f;
    const auto in_left = left, in_right = right;
    // Blocks of 100 do not line up with 32-sample control blocks, so exact equality also covers
    // calls that split control blocks.
    process(left, &right, 100);
    EXPECT_EQ(left, in_left);
    EXPECT_EQ(right, in_right);
    EXPECT_FALSE(sounding().empty());  // the effect did run

    // Beyond ±1 the soft limit applies: 3 comes out as 1 + tanh 2.
    std::vector<float> loud{3.0f, -3.0f};
    process(loud, nullptr);
    // 1 + tanh 2 is about 1.964, so even the soft-limited output stays below 2, which the next
    // test relies on.
    EXPECT_FLOAT_EQ(loud[0], static_cast<float>(1.0 + std::tanh(2.0)));
    EXPECT_FLOAT_EQ(loud[1], -static_cast<float>(1.0 + std::tanh(2.0)));
}

TEST_F(EngineTest, TheOutputStaysBelowTwoWhateverComesIn) {
    set(FOLLOW);
    set({{kestrel::RESONANCE, 100.0f}, {kestrel::MODE, 1.0f}, {kestrel::WIDTH, 10.0f}});
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Partials of amplitude 40 and 30, plus noise of up to 20, keep the left input far above 1 for
    // most samples.
    auto left = tones(static_cast<std::size_t>(0.5 * FS), {{300.0, 40.0}, {2000.0, 30.0}});
    auto right = left;
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] += 20.0f * noise(rng);
        // 50-sample bursts of 1e6 every 5000 samples on the right channel check the limiter on
        // extreme but finite input.
        if (i % 5000 < 50) right[i] = 1e6f;
    }
    process(left, &right, 128);
    for (const auto* channel : {&left, &right}) {
        for (const float y : *channel) {
            ASSERT_TRUE(std::isfinite(y));
            ASSERT_LT(std::fabs(y), 2.0f);
        }
    }
}

TEST_F(EngineTest, MixGlidesWithATenMillisecondTimeConstantAndEqualPower) {
    set({{kestrel::DRY_CUT, 1.0f}});
    engine.reset();
    set({{kestrel::MIX, 0.0f}});
    // No voices yet and Dry Cut on: the output is the dry gain times the
    // input, so the mix value can be read back sample by sample.
    std::vector<float> x(32 * 40, 0.5f);
    // Calls of 7 samples do not align with the 32-sample control blocks, so the readback checks
    // that the glide does not depend on call size.
    process(x, nullptr, 7);
    std::vector<double> m(x.size());
    // With Dry Cut on and no voices, the output is 0.5 × cos(m·π/2), so acos of the ratio times
    // 2/π recovers the mix m; min guards against rounding just above 1.
    for (std::size_t i = 0; i < x.size(); ++i) m[i] = std::acos(std::min(1.0, x[i] / 0.5)) * 2.0 / std::numbers::pi;
    const double c = 1.0 - std::exp(-1.0 / 15.0);  // 15 control blocks in 10 ms
    for (std::size_t block = 0; block < 40; ++block) {
        // Reset settled the mix at its earlier target, 1 here, so after k control blocks it is (1
        // − c)^k; with c about 0.0645, the first block ends near 0.9355.
        const double start = std::pow(1.0 - c, static_cast<double>(block));
        const double end = std::pow(1.0 - c, static_cast<double>(block + 1));
        for (std::size_t i = 0; i < 32; ++i) {
            // Linear within the block, reaching the new value on its last sample.
            const double expected = start + (end - start) * static_cast<double>(i + 1) / 32.0;
            ASSERT_NEAR(m[block * 32 + i], expected, 2e-4) << block << " " << i;
        }
    }
}

TEST_F(EngineTest, AtMixZeroEveryModeGivesBothInputChannelsBackExactly) {
    for (const float mode : {0.0f, 1.0f}) {
        SCOPED_TRACE(mode);
        set(FOLLOW);
        set({{kestrel::MODE, mode}, {kestrel::MIX, 0.0f}});
        // Reset after setting Mix 0 makes the mix start at 0, so bitwise equality holds from the
        // first sample on.
        engine.reset();
        const auto left_in = tones(static_cast<std::size_t>(0.3 * FS), {{700.0, 0.5}});
        const auto right_in = tones(left_in.size(), {{1900.0, 0.4}});
        auto left = left_in, right = right_in;
        process(left, &right);
        EXPECT_EQ(left, left_in);
        EXPECT_EQ(right, right_in);
    }
}

TEST_F(EngineTest, InMonoBothChannelsKeepTheirDryAndShareTheWetOfTheirMid) {
    set(FOLLOW);
    set({{kestrel::MODE, 0.0f}});
    // Quiet enough that no output needs the soft limit.
    const auto left_in = tones(static_cast<std::size_t>(0.4 * FS), {{700.0, 0.3}});
    const auto right_in = tones(left_in.size(), {{1900.0, 0.2}});
    auto left = left_in, right = right_in;
    process(left, &right);
    ASSERT_FALSE(sounding().empty());

    // The same mid through one channel gives the wet signal alone, with
    // Dry Cut on; each output is that plus its own dry input.
    engine.reset();
    set({{kestrel::DRY_CUT, 1.0f}});
    std::vector<float> wet(left_in.size());
    // The mid signal is the average of the two inputs; run through one channel with Dry Cut on, it
    // gives the wet part that the stereo run should share.
    for (std::size_t i = 0; i < wet.size(); ++i) wet[i] = (left_in[i] + right_in[i]) * 0.5f;
    process(wet, nullptr);
    for (std::size_t i = 0; i < wet.size(); ++i) {
        // (Where the sum needs no soft limit.)
        if (std::fabs(wet[i]) + 0.3f > 1.0f) continue;
        ASSERT_NEAR(left[i], wet[i] + left_in[i], 1e-6) << i;
        ASSERT_NEAR(right[i], wet[i] + right_in[i], 1e-6) << i;
    }

    // With Dry Cut on, both outputs are that wet signal.
    engine.reset();
    left = left_in;
    right = right_in;
    process(left, &right);
    EXPECT_EQ(left, wet);
    EXPECT_EQ(right, wet);
}

TEST_F(EngineTest, InMonoIdenticalChannelsComeOutAsOneChannelWould) {
    // Two identical channels are one signal: both outputs are exactly what
    // that signal alone gives.
    set(FOLLOW);
    set({{kestrel::MODE, 0.0f}, {kestrel::RESONANCE, 60.0f}});
    const auto x = concat(tones(static_cast<std::size_t>(0.3 * FS), {{700.0, 0.5}, {1250.0, 0.3}}),
                          tones(static_cast<std::size_t>(0.3 * FS), {{523.0, 0.6}}));
    auto left = x, right = x, alone = x;
    process(left, &right, 100);
    engine.reset();
    process(alone, nullptr, 100);
    // The test requires both channels to match the one-channel run bit for bit, not just closely.
    EXPECT_EQ(left, alone);
    EXPECT_EQ(right, alone);
}

TEST_F(EngineTest, OneChannelRunsMonoEvenInStereoMode) {
    set(FOLLOW);
    set({{kestrel::MODE, 1.0f}});
    // Stereo mode with a single channel span must give exactly what mono mode gives.
    auto alone = tones(static_cast<std::size_t>(0.3 * FS), {{700.0, 0.5}});
    auto reference = alone;
    process(alone, nullptr);
    engine.reset();
    set({{kestrel::MODE, 0.0f}});
    process(reference, nullptr);
    EXPECT_EQ(alone, reference);
}

TEST_F(EngineTest, InStereoEachSideRingsWithItsOwnInput) {
    set(FOLLOW);
    set({{kestrel::MODE, 1.0f}, {kestrel::DRY_CUT, 1.0f}});
    auto left = tones(static_cast<std::size_t>(0.3 * FS), {{700.0, 0.5}});
    auto right = std::vector<float>(left.size());
    process(left, &right);
    const auto peak = [](const std::vector<float>& v) {
        float p = 0.0f;
        // The peak is taken over the second half only, after the left voice has had time to start.
        for (std::size_t i = v.size() / 2; i < v.size(); ++i) p = std::max(p, std::fabs(v[i]));
        return p;
    };
    EXPECT_GT(peak(left), 0.1f);
    // The silent right side must stay exactly zero, so nothing from the left channel leaks into
    // it.
    EXPECT_EQ(peak(right), 0.0f);
}

TEST_F(EngineTest, OnlyTheShortestBufferLengthIsProcessed) {
    set({{kestrel::DRY_CUT, 1.0f}});  // silence out, so processed samples show
    std::vector<float> left(100, 0.25f), right(64, 0.25f);
    std::span<float> channels[] = {left, right};
    engine.process(channels);
    // Only the shorter buffer's 64 samples count, and left samples past 64 keep their input value.
    EXPECT_EQ(engine.total_samples(), 64u);
    EXPECT_TRUE(std::all_of(left.begin(), left.begin() + 64, [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(left.begin() + 64, left.end(), [](float v) { return v == 0.25f; }));
    // Empty calls do nothing.
    engine.process({});
    std::span<float> none[] = {std::span<float>()};
    engine.process(none);
    EXPECT_EQ(engine.total_samples(), 64u);
}

TEST_F(EngineTest, TheFirstBlockAppliesTheControlsBeforeItsFirstSample) {
    set({{kestrel::DRY_CUT, 1.0f}});
    std::vector<float> x{0.5f};
    process(x, nullptr);
    // With Dry Cut on and no voices, the very first sample is already zero, so parameters take
    // effect before the first sample.
    EXPECT_EQ(x[0], 0.0f);
}

TEST_F(EngineTest, ResetReturnsToTheDrySignalUntilVoicesStartAgain) {
    set(FOLLOW);
    auto x = tones(static_cast<std::size_t>(0.3 * FS), {{800.0, 0.5}});
    process(x, nullptr);
    ASSERT_FALSE(sounding().empty());
    engine.reset();
    // Reset clears the sample count and all voices; parameters are kept, as the rerun with FOLLOW
    // relies on.
    EXPECT_EQ(engine.total_samples(), 0u);
    EXPECT_TRUE(sounding().empty());
    auto again = tones(static_cast<std::size_t>(0.3 * FS), {{800.0, 0.5}});
    const auto in = again;
    process(again, nullptr, 100);
    // Mix 100 %, Dry Cut off, no voice yet: the input itself.
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 1536, again.begin()));
    // And from then on exactly what a new engine makes of it.
    KestrelEngine fresh(FS);
    // A fresh engine given the same parameters and fed in 128-sample blocks must match bit for
    // bit, so reset leaves no state behind and the block size does not change the result.
    for (const auto& [index, value] : FOLLOW) fresh.set_param(index, value);
    auto expected = in;
    for (std::size_t at = 0; at < expected.size(); at += 128) {
        std::span<float> channel[] = {{expected.data() + at, std::min<std::size_t>(128, expected.size() - at)}};
        fresh.process(channel);
    }
    EXPECT_EQ(again, expected);
}

// ---- bad input ----------------------------------------------------------------------

TEST_F(EngineTest, NonFiniteAndHugeInputIsSilenceOrClampedAndNeverLingers) {
    struct Case {
        float bad;
        // NaN and both infinities are treated as silence; ±1e30 is treated as ±1e4.
        float seen_as;  // what the effect takes it for
    };
    for (const Case c : {Case{NaN, 0.0f}, Case{INF, 0.0f}, Case{-INF, 0.0f}, Case{1e30f, 1e4f}, Case{-1e30f, -1e4f}}) {
        SCOPED_TRACE(c.bad);
        // Each run resets the engine and rebuilds both channels, so the bad and reference runs
        // differ only at the injected samples: 300 samples on the left and single samples on each
        // side.
        const auto run = [&](float burst) {
            engine.reset();
            set(FOLLOW);
            set({{kestrel::MODE, 1.0f}, {kestrel::RESONANCE, 60.0f}});
            auto left = tones(static_cast<std::size_t>(0.6 * FS), {{440.0, 0.3}, {990.0, 0.2}});
            auto right = tones(left.size(), {{660.0, 0.3}});
            // A long burst on the left, single bad samples on both sides.
            for (std::size_t i = 12000; i < 12300; ++i) left[i] = burst;
            right[15001] = burst;
            left[20000] = burst;
            process(left, &right, 128);
            return std::make_pair(left, right);
        };
        const auto bad = run(c.bad);
        // These are read right after the bad run, before the reference run resets the engine.
        bool sounding_after = !sounding().empty();
        const bool mean_finite = std::isfinite(engine.detector().mean_power());
        const auto reference = run(c.seen_as);
        for (const auto* channel : {&bad.first, &bad.second}) {
            for (const float y : *channel) {
                ASSERT_TRUE(std::isfinite(y));
                ASSERT_LT(std::fabs(y), 2.0f);
            }
        }
        // Exactly what the effect does with silence (or the clamped value)
        // in those places: nothing was poisoned, everything recovered.
        EXPECT_EQ(bad.first, reference.first);
        EXPECT_EQ(bad.second, reference.second);
        EXPECT_TRUE(sounding_after);
        EXPECT_TRUE(mean_finite);
    }
}

TEST_F(EngineTest, NonFiniteParameterValuesAreIgnored) {
    const std::vector<float> before(engine.params().begin(), engine.params().end());
    engine.set_param(kestrel::WIDTH, NaN);
    engine.set_param(kestrel::MIX, INF);
    engine.set_param(kestrel::FOCUS, -INF);
    // An index equal to PARAM_COUNT is out of range and must be ignored like the non-finite
    // values.
    engine.set_param(kestrel::PARAM_COUNT, 5.0f);
    EXPECT_EQ(std::vector<float>(engine.params().begin(), engine.params().end()), before);
    // A finite value at a valid index is stored exactly as given.
    engine.set_param(kestrel::WIDTH, 100.0f);
    EXPECT_EQ(engine.params()[kestrel::WIDTH], 100.0f);
}

// ---- telemetry ----------------------------------------------------------------------------

class Capture final : public lithograph::FrameSink {
public:
    // Keeps a copy of the last frame so the test can decode it after frame() returns.
    void operator()(std::span<const float> values) override { frame.assign(values.begin(), values.end()); }
    std::vector<float> frame;
};

TEST_F(EngineTest, TheTelemetryFrameDescribesTheEngine) {
    set(FOLLOW);
    set({{kestrel::RESONANCE, 100.0f}});
    auto x = tones(static_cast<std::size_t>(0.3 * FS), {{1000.0, 0.5}});
    process(x, nullptr);
    Capture capture;
    engine.frame(capture);
    ASSERT_EQ(capture.frame.size(), kestrel::FRAME_SIZE);
    // from_frame returns an optional, so a frame of the right size can still fail to decode; the
    // test asserts that it decodes.
    const auto ob = kestrel::Observation::from_frame(capture.frame);
    ASSERT_TRUE(ob.has_value());
    EXPECT_EQ(ob->time, engine.total_samples());
    EXPECT_EQ(ob->sample_rate, FS);
    EXPECT_EQ(ob->dry_coefficient, 1.0f);  // Mix 100 %, dry through the wet path
    EXPECT_EQ(ob->wet_gain, 1.0f);
    EXPECT_FLOAT_EQ(ob->bank_damping, static_cast<float>(engine.derived().k));
    EXPECT_GE(ob->peak_count, 1u);
    // With Resonance 100 the single voice is expected in the holding state, and the next voice
    // idle.
    EXPECT_EQ(ob->voices[0].state, kestrel::VOICE_HOLDING);
    EXPECT_FLOAT_EQ(ob->voices[0].gain_quarter, static_cast<float>(engine.bank().gain(0) / 4.0));
    EXPECT_EQ(ob->voices[1].state, kestrel::VOICE_IDLE);
    // The loudest spectrum point sits at the sine.
    const auto loudest = std::max_element(ob->spectrum.begin(), ob->spectrum.end()) - ob->spectrum.begin();
    // The loudest spectrum point must map to within 40 Hz of the 1000 Hz input.
    EXPECT_NEAR(kestrel::SpectrumBands::point_frequency(static_cast<std::size_t>(loudest)), 1000.0, 40.0);
    EXPECT_GT(ob->response(1000.0), ob->response(3000.0));

    // The spectrum follows a reset.
    engine.reset();
    engine.frame(capture);
    const auto after = kestrel::Observation::from_frame(capture.frame);
    EXPECT_EQ(after->time, 0u);
    // After reset the spectrum reads −120 dB and no peaks are reported.
    EXPECT_EQ(after->spectrum[0], -120.0f);
    EXPECT_EQ(after->peak_count, 0u);
}

}  // namespace

// ---- Decay ----------------------------------------------------------------------------

namespace decay {

// A 440 Hz sine for a second, then silence, through A at 3/2 alone on the
// TET grid with Dry Cut on: the output is the ring of the voice a fifth up.
std::vector<float> ring_out(float fs, float decay, double silence_seconds) {
    // Each call builds its own engine at `fs`, applies the settings and resets, so the sine is
    // made here rather than with tones, which uses FS.
    KestrelEngine engine(fs);
    engine.set_param(kestrel::A_AMOUNT, 100.0f);
    engine.set_param(kestrel::B_AMOUNT, 0.0f);
    engine.set_param(kestrel::A_MULTIPLIER, 2.0f);
    engine.set_param(kestrel::A_DIVISOR, 1.0f);
    engine.set_param(kestrel::DRY_CUT, 1.0f);
    // Per the comment above, grid 2 is the TET grid.
    engine.set_param(kestrel::GRID, 2.0f);
    engine.set_param(kestrel::DECAY, decay);
    engine.reset();
    // One second of sine at the given rate, followed by `silence_seconds` of zeros.
    const auto n = static_cast<std::size_t>(fs);
    std::vector<float> x(n + static_cast<std::size_t>(silence_seconds * fs));
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * i / fs));
    for (std::size_t at = 0; at < x.size(); at += 256) {
        std::span<float> channel[] = {{x.data() + at, std::min<std::size_t>(256, x.size() - at)}};
        engine.process(channel);
    }
    return x;
}

// The level in dB of the 10 ms from sample `at`.
double level(const std::vector<float>& y, std::size_t at, float fs) {
    // The window is 10 ms at the given rate, 480 samples at 48 kHz; the tiny offset keeps log10
    // finite when the window is silent.
    const auto w = static_cast<std::size_t>(0.01 * fs);
    double sum = 0.0;
    for (std::size_t i = at; i < at + w; ++i) sum += static_cast<double>(y[i]) * y[i];
    return 10.0 * std::log10(sum / static_cast<double>(w) + 1e-300);
}

}  // namespace decay

TEST(Decay, TheRingFalls60DecibelsInTheDecayTime) {
    for (const float fs : {44100.0f, 48000.0f, 96000.0f}) {
        for (const float seconds : {0.5f, 2.0f, 8.0f}) {
            SCOPED_TRACE(std::to_string(fs) + " Hz, Decay " + std::to_string(seconds) + " s");
            // The silence lasts 1.3 times the decay so the 60 dB point falls inside the signal.
            const auto y = decay::ring_out(fs, seconds, seconds * 1.3);
            const auto stop = static_cast<std::size_t>(fs);
            const auto w = static_cast<std::size_t>(0.01 * fs);
            // The reference level is the last 10 ms of sine before the stop.
            const double before = decay::level(y, stop - w, fs);
            double t60 = -1.0;
            // The scan moves in steps of half a window, 5 ms; if the level never drops 60 dB, t60
            // stays −1 and the check fails.
            for (std::size_t at = stop; at + w <= y.size(); at += w / 2) {
                if (decay::level(y, at, fs) < before - 60.0) {
                    t60 = static_cast<double>(at - stop) / fs;
                    break;
                }
            }
            // For Decay 2 s at 48 kHz, the 60 dB point should fall about 96000 samples after the
            // stop, within 15 %.
            EXPECT_NEAR(t60, seconds, 0.15 * seconds);
        }
    }
}

TEST(Decay, FreezeHoldsTheRingsLevel) {
    const float fs = 48000.0f;
    const auto y = decay::ring_out(fs, kestrel::DECAY_MAX, 10.2);
    const auto stop = static_cast<std::size_t>(fs);
    // Levels over 100 ms, from 0.1 s to 10.1 s after the input stopped.
    const auto w = static_cast<std::size_t>(0.1 * fs);
    double lowest = 1e9, highest = -1e9;
    // The windows start at 0.1 s after the stop and run in 100 ms steps up to 10.1 s, 100 windows
    // in all; no offset is added here because the frozen ring is never silent.
    for (std::size_t at = stop + w; at + w <= stop + static_cast<std::size_t>(10.1 * fs); at += w) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + w; ++i) sum += static_cast<double>(y[i]) * y[i];
        const double db = 10.0 * std::log10(sum / static_cast<double>(w));
        lowest = std::min(lowest, db);
        highest = std::max(highest, db);
    }
    EXPECT_GT(lowest, -40.0) << "it rings";
    // All window levels must sit within 1 dB of each other, so the frozen ring neither decays nor
    // grows.
    EXPECT_LT(highest - lowest, 1.0);
}

TEST(Decay, TheTailCoversTheRingAndFreezeHasNoEnd) {
    KestrelEngine engine(48000.0f);
    const std::uint32_t shortest = engine.tail();
    engine.set_param(kestrel::DECAY, 2.0f);
    engine.reset();
    // After reset with Decay 2 s, the tail must cover at least 2 s, 96000 samples.
    EXPECT_GE(engine.tail(), 2.0 * 48000.0);
    EXPECT_GT(engine.tail(), shortest);
    // Even the shortest tail is at least 0.15 s plus ANALYSIS_SIZE, 7200 + ANALYSIS_SIZE samples
    // at 48 kHz.
    EXPECT_GE(shortest, static_cast<std::uint32_t>(0.15 * 48000.0 + KestrelEngine::ANALYSIS_SIZE));
    engine.set_param(kestrel::DECAY, kestrel::DECAY_MAX);
    engine.reset();
    // Freeze reports the largest 32-bit value as its tail.
    EXPECT_EQ(engine.tail(), std::numeric_limits<std::uint32_t>::max());
}
