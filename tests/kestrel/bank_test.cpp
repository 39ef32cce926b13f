#include "kestrel/bank.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/params.h"
#include "zel-free-dsp/resonator.h"

namespace {

using kestrel::Bank;
using kestrel::Candidate;
using kestrel::Controls;
using kestrel::GridKind;
using kestrel::Grids;
using kestrel::ParamIndex;
using kestrel::VoiceStatus;
using zel::Peak;

constexpr double FS = 48000.0;

// A bank driven with hand-made peak lists. By default group A alone at
// 100 %, both ratios 1 and focus 100 % (candidates are merged, not snapped).
class BankTest : public ::testing::Test {
protected:
    Grids grids{FS};
    Bank bank{512, grids.longest(), FS};
    std::array<float, kestrel::PARAM_COUNT> slots{};
    Controls controls{static_cast<float>(FS)};
    GridKind grid = GridKind::Tet;

    BankTest() {
        for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = kestrel::PARAMS[i].default_value;
        set({{kestrel::A_AMOUNT, 100.0f},
             {kestrel::B_AMOUNT, 0.0f},
             {kestrel::A_MULTIPLIER, 0.0f},
             {kestrel::B_MULTIPLIER, 0.0f},
             {kestrel::B_DIVISOR, 0.0f},
             {kestrel::FOCUS, 100.0f}});
    }

    void set(std::initializer_list<std::pair<ParamIndex, float>> changes) {
        for (const auto& [index, value] : changes) slots[index] = value;
        controls.update(slots, static_cast<float>(FS));
        bank.set_controls(controls);
    }

    void frame(const std::vector<Peak>& peaks) { bank.frame(peaks, grids.get(grid)); }

    // Runs n samples of a mono input through the bank; returns the wet output.
    std::vector<double> run(std::size_t n, double frequency = 0.0, double amplitude = 0.0) {
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(phase_++) / FS));
        }
        std::vector<double> wet(n), unused(n);
        bank.run(x.data(), x.data(), nullptr, n, wet.data(), unused.data());
        return wet;
    }

    std::vector<std::size_t> voices_with(VoiceStatus status) const {
        std::vector<std::size_t> out;
        for (std::size_t v = 0; v < Bank::VOICES; ++v) {
            if (bank.voice(v).status == status) out.push_back(v);
        }
        return out;
    }

    int active_trackers() const {
        int n = 0;
        for (std::size_t t = 0; t < Bank::TRACKERS; ++t) n += bank.tracker(t).active();
        return n;
    }

    std::vector<double> candidate_frequencies() const {
        std::vector<double> out;
        for (const Candidate& c : bank.candidates()) out.push_back(c.frequency);
        return out;
    }

    std::size_t phase_ = 0;
};

Peak peak(double f, float strength = 1.0f, float amplitude = 0.5f) {
    return Peak{static_cast<float>(f), amplitude, strength};
}

// ---- candidates ------------------------------------------------------------

TEST_F(BankTest, CandidateLevelsFollowGainStrengthTaperAndTilt) {
    struct Case {
        double frequency;
        float strength;
        float tone;
        double level;  // 0: no candidate
    };
    const double tilt_per_octave = std::pow(10.0, 6.0 / 20.0);  // +6 dB: about 2
    const Case cases[] = {
        {1000.0, 0.5f, 0.0f, 0.5},
        {0.25 * FS, 1.0f, 0.0f, 1.0},
        // At 0.3 fs the cosine taper gives about 0.80.
        {0.3 * FS, 1.0f, 0.0f, 0.5 + 0.5 * std::cos(std::numbers::pi * 0.05 / 0.17)},
        {0.42 * FS, 1.0f, 0.0f, 0.0},
        {0.45 * FS, 1.0f, 0.0f, 0.0},
        {1000.0, 0.0009f, 0.0f, 0.0},
        {2000.0, 0.25f, 6.0f, 0.25 * tilt_per_octave},
        {500.0, 0.5f, 6.0f, 0.5 / tilt_per_octave},
        {4000.0, 0.5f, 6.0f, 1.0},  // the tilt is capped at a level of 1
        {4000.0, 0.5f, -6.0f, 0.5 / (tilt_per_octave * tilt_per_octave)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        set({{kestrel::TONE, c.tone}});
        frame({peak(c.frequency, c.strength)});
        if (c.level == 0.0) {
            EXPECT_TRUE(bank.candidates().empty());
        } else {
            ASSERT_EQ(bank.candidates().size(), 1u);
            EXPECT_NEAR(bank.candidates()[0].level, c.level, 1e-6);
            EXPECT_NEAR(bank.candidates()[0].frequency, c.frequency, 1e-3);
        }
    }
    EXPECT_NEAR(0.5 + 0.5 * std::cos(std::numbers::pi * 0.05 / 0.17), 0.80, 0.01);
}

TEST_F(BankTest, BothGroupsComeOutInIncreasingFrequency) {
    set({{kestrel::B_AMOUNT, 100.0f}, {kestrel::B_MULTIPLIER, 2.0f}, {kestrel::B_DIVISOR, 1.0f}});  // B: 3/2
    frame({peak(1000.0), peak(1400.0)});
    EXPECT_THAT(candidate_frequencies(), ::testing::ElementsAre(1000.0, 1400.0, 1500.0, 2100.0));
    EXPECT_THAT(std::vector<double>({bank.candidates()[0].ratio, bank.candidates()[2].ratio}),
                ::testing::ElementsAre(1.0, 1.5));

    // A group at 0 % contributes nothing.
    set({{kestrel::A_AMOUNT, 0.0f}});
    frame({peak(1000.0), peak(1400.0)});
    EXPECT_THAT(candidate_frequencies(), ::testing::ElementsAre(1500.0, 2100.0));
}

TEST_F(BankTest, EqualRatiosFoldEachPeaksTwoCandidatesIntoOne) {
    set({{kestrel::B_AMOUNT, 100.0f}});
    frame({peak(1000.0, 0.6f), peak(3000.0, 0.9f)});
    EXPECT_THAT(candidate_frequencies(), ::testing::ElementsAre(1000.0, 3000.0));
}

TEST_F(BankTest, NeighboursCloserThanAQuarterToneMergeAtTheirWeightedMean) {
    const double f1 = 5000.0, f2 = 5000.0 * std::pow(2.0, 20.0 / 1200.0);
    frame({peak(f1, 0.4f, 0.3f), peak(f2, 0.8f, 0.2f)});
    ASSERT_EQ(bank.candidates().size(), 1u);
    const Candidate& c = bank.candidates()[0];
    EXPECT_NEAR(c.frequency, (f1 * 0.4 + f2 * 0.8) / 1.2, 1e-3);
    EXPECT_EQ(c.detected_frequency, c.frequency);
    EXPECT_NEAR(c.level, 0.8, 1e-6);
    EXPECT_NEAR(c.amplitude, 0.3, 1e-6);  // the larger of the two
    EXPECT_EQ(c.peak_index, 1u);           // the stronger peak's

    // Below focus 100 % the candidates are snapped to the grid instead.
    set({{kestrel::FOCUS, 0.0f}});
    frame({peak(f1, 0.4f), peak(f2, 0.8f)});
    for (const Candidate& c2 : bank.candidates()) {
        EXPECT_NE(std::find(grids.tet.begin(), grids.tet.end(), c2.frequency), grids.tet.end());
    }
}

// ---- selection and persistence -----------------------------------------------

TEST_F(BankTest, SelectionKeepsTheTwelveBestFirstOnTies) {
    std::vector<Peak> peaks;
    const float strengths[] = {0.3f, 0.9f, 0.5f, 0.5f, 0.8f, 0.2f, 0.7f, 0.6f, 0.4f, 0.95f, 0.35f, 0.45f, 0.55f, 0.25f};
    for (std::size_t i = 0; i < std::size(strengths); ++i) peaks.push_back(peak(1000.0 + 200.0 * i, strengths[i]));
    frame(peaks);
    // Candidate i is peak i. Ties go to the earlier position in the order
    // as the selection has rearranged it: choosing 4 third swapped it with
    // 2, which put 3 ahead of 2.
    EXPECT_THAT(std::vector<std::uint32_t>(bank.selection().begin(), bank.selection().end()),
                ::testing::ElementsAre(9u, 1u, 4u, 6u, 7u, 12u, 3u, 2u, 11u, 8u, 10u, 0u));
}

TEST_F(BankTest, ASoundingVoiceKeepsItsCandidateAgainstASlightlyStrongerOne) {
    set({{kestrel::SPEED, 100.0f}});  // one confirmation frame
    std::vector<Peak> peaks;
    for (int i = 0; i < 12; ++i) peaks.push_back(peak(1000.0 + 200.0 * i, 0.5f));
    frame(peaks);
    ASSERT_EQ(voices_with(VoiceStatus::Sounding).size(), 12u);
    // A 13th, a little stronger than the rest: the sounding voices' bonus
    // keeps all twelve selected.
    peaks.push_back(peak(5000.0, 0.6f));
    frame(peaks);
    const auto selection = bank.selection();
    EXPECT_EQ(std::find(selection.begin(), selection.end(), 12u), selection.end());
    EXPECT_EQ(voices_with(VoiceStatus::Sounding).size(), 12u);
}

TEST_F(BankTest, AVoiceStartsOnlyAfterTheConfirmationFrames) {
    struct Case {
        float speed;
        int frames;
    };
    for (const Case c : {Case{100.0f, 1}, Case{80.0f, 2}, Case{0.0f, 5}}) {
        SCOPED_TRACE(c.speed);
        bank.reset();
        set({{kestrel::SPEED, c.speed}});
        for (int f = 1; f < c.frames; ++f) {
            frame({peak(1000.0)});
            EXPECT_TRUE(voices_with(VoiceStatus::Sounding).empty()) << "frame " << f;
        }
        frame({peak(1000.0, 1.0f, 0.25f)});
        ASSERT_THAT(voices_with(VoiceStatus::Sounding), ::testing::ElementsAre(0u));
        const kestrel::Voice& v = bank.voice(0);
        EXPECT_EQ(v.frequency.value, 1000.0);
        EXPECT_EQ(v.level, 1.0);
        EXPECT_FLOAT_EQ(v.amplitude, 0.25);
        EXPECT_EQ(bank.gain(0), 0.0);
        EXPECT_EQ(bank.gain_target(0), 4.0);
        EXPECT_EQ(v.hold_until, bank.sample_count() + controls.hold);
    }
}

TEST_F(BankTest, AWeakPeakNeverStartsAVoice) {
    for (int f = 0; f < 5; ++f) frame({peak(1000.0, 0.24f)});
    EXPECT_TRUE(voices_with(VoiceStatus::Sounding).empty());
}

// ---- misses, release, steals ----------------------------------------------------

TEST_F(BankTest, AVanishedPartialSoundsOneMoreFrameThenDecaysSixtyDecibelsIn150Ms) {
    frame({peak(1000.0)});
    frame({peak(1000.0)});
    run(4800);  // 100 ms of attack
    const double g0 = bank.gain(0);
    ASSERT_GT(g0, 3.0);

    frame({});
    EXPECT_EQ(bank.voice(0).status, VoiceStatus::Sounding);
    EXPECT_EQ(bank.voice(0).misses, 1u);
    EXPECT_EQ(bank.gain_target(0), 0.0);
    EXPECT_EQ(bank.voice(0).level, 0.0);

    // Back in time: matched again, the miss is forgiven.
    frame({peak(1000.0)});
    EXPECT_EQ(bank.voice(0).misses, 0u);
    EXPECT_EQ(bank.gain_target(0), 4.0);

    frame({});
    frame({});
    ASSERT_EQ(bank.voice(0).status, VoiceStatus::Releasing);
    // −60 dB in 150 ms is −40 dB in 100 ms.
    const double g1 = bank.gain(0);
    run(static_cast<std::size_t>(0.1 * FS));
    EXPECT_NEAR(bank.gain(0) / g1, 1e-2, 1e-8);
    run(static_cast<std::size_t>(0.3 * FS));
    EXPECT_EQ(bank.voice(0).status, VoiceStatus::Idle);
    EXPECT_EQ(bank.gain(0), 0.0);
    EXPECT_EQ(bank.filters().state1(0, 0), 0.0);
    EXPECT_EQ(bank.filters().state2(0, 0), 0.0);
}

class Stealing : public BankTest {
protected:
    // Twelve voices on twelve peaks of strengths 0.50 .. 0.61; one
    // confirmation frame. Voices start in selection order, strongest first,
    // so the weakest partial's voice is the twelfth.
    std::vector<Peak> twelve;
    static constexpr std::size_t W = 11;

    Stealing() {
        set({{kestrel::SPEED, 100.0f}});
        for (int i = 0; i < 12; ++i) twelve.push_back(peak(1000.0 + 200.0 * i, 0.5f + 0.01f * static_cast<float>(i)));
        frame(twelve);
    }
};

TEST_F(Stealing, AMuchStrongerPartialReplacesTheWeakestVoiceAfterItsHold) {
    ASSERT_EQ(voices_with(VoiceStatus::Sounding).size(), 12u);
    run(controls.hold + 1);

    std::vector<Peak> thirteen = twelve;
    thirteen.push_back(peak(4000.0, 1.0f));
    frame(thirteen);
    // The weakest partial (1 kHz, voice 11: voices start strongest first)
    // fell out of the selection, so its voice has missed (level 0), is the
    // weakest, and is the one stolen.
    ASSERT_EQ(bank.voice(W).frequency.value, 1000.0);
    ASSERT_THAT(voices_with(VoiceStatus::Stealing), ::testing::ElementsAre(W));
    EXPECT_EQ(bank.voice(W).pending.frequency, 4000.0);
    const std::uint64_t stolen_at = bank.voice(W).stolen_at;
    EXPECT_EQ(stolen_at, bank.sample_count());
    EXPECT_NEAR(bank.voice(W).fade_step, bank.gain(W) / (0.01 * FS), 1e-12);

    // A linear fade over 10 ms, then the new voice starts from silence.
    run(240);
    EXPECT_NEAR(bank.gain(W), bank.voice(W).fade_step * 240.0, 1e-9);
    run(260);
    ASSERT_EQ(bank.voice(W).status, VoiceStatus::Sounding);
    EXPECT_EQ(bank.voice(W).frequency.value, 4000.0);
    EXPECT_EQ(bank.voice(W).target_frequency.value, 4000.0);
    EXPECT_EQ(bank.gain_target(W), 4.0);
    EXPECT_NEAR(static_cast<double>(bank.voice(W).started_at - stolen_at), 0.01 * FS, 1.0);
    EXPECT_EQ(bank.voice(W).hold_until, bank.voice(W).started_at + controls.hold);
    EXPECT_EQ(voices_with(VoiceStatus::Sounding).size(), 12u);
}

TEST_F(Stealing, AVoiceYoungerThanItsHoldIsNeverStolen) {
    std::vector<Peak> thirteen = twelve;
    thirteen.push_back(peak(4000.0, 1.0f));
    frame(thirteen);
    EXPECT_TRUE(voices_with(VoiceStatus::Stealing).empty());
    EXPECT_EQ(bank.voice(W).misses, 1u);
}

TEST_F(Stealing, WithNoIdleVoiceTheQuietestReleasingOneIsTaken) {
    run(2400);
    frame({});
    frame({});
    ASSERT_EQ(voices_with(VoiceStatus::Releasing).size(), 12u);
    run(480);  // the stronger ones are louder while they decay
    std::vector<Peak> next;
    for (int i = 0; i < 12; ++i) next.push_back(peak(6000.0 + 500.0 * i, 0.9f));
    frame(next);
    ASSERT_EQ(voices_with(VoiceStatus::Sounding).size(), 12u);
    ASSERT_EQ(voices_with(VoiceStatus::Releasing).size(), 12u);

    run(480);

    // One of the new partials goes, another comes: once its voice has
    // missed twice there are 11 sounding, no idle voice, so the releasing
    // voice with the smallest gain (the weakest of the first twelve) is
    // stolen.
    // (Peaks come in increasing frequency, as the detector lists them.)
    next.front() = peak(700.0, 0.9f);
    frame(next);
    EXPECT_TRUE(voices_with(VoiceStatus::Stealing).empty());
    frame(next);
    EXPECT_THAT(voices_with(VoiceStatus::Stealing), ::testing::ElementsAre(W));
}

// ---- focus, trackers and gliding ---------------------------------------------------

TEST_F(BankTest, AtFocusZeroNoTrackerStartsAndVoicesStayOnTheGrid) {
    set({{kestrel::FOCUS, 0.0f}});
    for (const GridKind kind : {GridKind::Tet, GridKind::Lin, GridKind::Irr}) {
        bank.reset();
        grid = kind;
        const std::vector<Peak> peaks{peak(443.0), peak(1234.0), peak(3333.0)};
        frame(peaks);
        frame(peaks);
        const auto sounding = voices_with(VoiceStatus::Sounding);
        ASSERT_FALSE(sounding.empty());
        std::vector<double> before;
        for (const std::size_t v : sounding) before.push_back(bank.voice(v).frequency.value);
        run(9600, 450.0, 0.5);
        frame(peaks);
        run(9600, 450.0, 0.5);
        const auto points = grids.get(kind);
        for (std::size_t i = 0; i < sounding.size(); ++i) {
            const kestrel::Voice& v = bank.voice(sounding[i]);
            EXPECT_EQ(v.frequency.value, before[i]);
            EXPECT_NE(std::find(points.begin(), points.end(), v.frequency.value), points.end());
            EXPECT_FALSE(v.link.linked);
        }
        EXPECT_EQ(active_trackers(), 0);
    }
}

TEST_F(BankTest, AVoiceFollowsItsTrackerWhichIsReleasedWithTheVoice) {
    frame({peak(440.0)});
    frame({peak(440.0)});
    ASSERT_EQ(bank.voice(0).status, VoiceStatus::Sounding);
    ASSERT_TRUE(bank.voice(0).link.linked);
    const zel::PartialTracker& tracker = bank.tracker(bank.voice(0).link.tracker);
    EXPECT_TRUE(tracker.active());
    EXPECT_FLOAT_EQ(tracker.frequency(), 440.0);

    // The partial really is at 441 Hz: the tracker measures it and the voice
    // glides after it.
    for (int i = 0; i < 20; ++i) {
        run(512, 441.0, 0.5);
        frame({peak(441.0)});
    }
    EXPECT_NEAR(tracker.frequency(), 441.0, 0.05);
    EXPECT_NEAR(bank.voice(0).frequency.value, 441.0, 0.05);

    frame({});
    frame({});
    run(static_cast<std::size_t>(0.5 * FS));
    ASSERT_EQ(bank.voice(0).status, VoiceStatus::Idle);
    EXPECT_TRUE(tracker.active());  // released at the next frame
    frame({});
    EXPECT_EQ(active_trackers(), 0);
}

// Each tracker, in tracker order, takes the nearest unclaimed peak within
// the tolerance of its reference (at least a quarter-tone), the first on a
// tie; peaks in increasing frequency (as the detector gives them) and out of
// order alike.
TEST_F(BankTest, TrackersTakeTheNearestUnclaimedPeak) {
    struct Case {
        std::vector<double> peaks;
        std::array<double, 3> references;  // of the trackers started at 300, 600 and 900 Hz
    };
    const Case cases[] = {
        {{290.0, 305.0, 590.0, 612.0, 880.0, 960.0}, {305.0, 590.0, 880.0}},
        {{295.0, 305.0, 600.0, 600.0, 901.0}, {295.0, 600.0, 901.0}},           // ties: the first
        {{100.0, 320.0, 700.0, 850.0, 2000.0}, {300.0, 600.0, 900.0}},          // all out of reach
        {{960.0, 612.0, 305.0, 880.0, 590.0, 290.0}, {305.0, 590.0, 880.0}},    // out of order
        {{601.0}, {300.0, 601.0, 900.0}},
    };
    for (const Case& c : cases) {
        Bank each{512, grids.longest(), FS};
        each.set_controls(controls);
        const std::vector<Peak> start = {peak(300.0), peak(600.0), peak(900.0)};
        each.frame(start, grids.get(grid));
        each.frame(start, grids.get(grid));
        std::array<std::uint32_t, 3> trackers{};
        for (std::size_t v = 0; v < 3; ++v) {
            ASSERT_TRUE(each.voice(v).link.linked);
            trackers[v] = each.voice(v).link.tracker;
        }
        std::vector<Peak> peaks;
        for (double f : c.peaks) peaks.push_back(peak(f));
        each.frame(peaks, grids.get(grid));
        for (std::size_t v = 0; v < 3; ++v) {
            EXPECT_EQ(each.tracker(trackers[v]).reference_frequency(), c.references[v])
                << "tracker started at " << start[v].frequency << " with peaks " << ::testing::PrintToString(c.peaks);
        }
    }
}

// The bank's inputs are always finite, but should a bad value ever get into
// the filters, the next control clears it, from idle voices at rest too,
// instead of leaving the output not a number for good.
TEST_F(BankTest, ANonFiniteStateIsClearedAtTheNextControl) {
    frame({peak(440.0)});
    frame({peak(440.0)});
    run(1000, 440.0, 0.5);
    ASSERT_EQ(bank.voice(0).status, VoiceStatus::Sounding);
    const float bad = std::numeric_limits<float>::quiet_NaN();
    std::vector<double> wet(1), unused(1);
    bank.run(&bad, &bad, nullptr, 1, wet.data(), unused.data());
    ASSERT_TRUE(std::isnan(wet[0]));
    // Up to the next control the voice still carries the bad value; from it
    // on the output is a number again and the voice rings on.
    const std::size_t to_control = Bank::CONTROL_PERIOD - bank.sample_count() % Bank::CONTROL_PERIOD;
    run(to_control);
    const auto after = run(2000, 440.0, 0.5);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](double w) { return std::isfinite(w); }));
    EXPECT_GT(*std::max_element(after.begin(), after.end()), 0.01);
    EXPECT_EQ(bank.voice(0).status, VoiceStatus::Sounding);
}

TEST_F(BankTest, GlidesAreATenthOfASemitoneAtMostPerControl) {
    frame({peak(1000.0)});
    frame({peak(1000.0)});
    // A voice whose candidate moved by 2 % (within its tolerance), with no
    // reliable tracker: it glides toward the new target.
    frame({peak(1020.0)});
    ASSERT_EQ(bank.voice(0).target_frequency.value, 1020.0);
    while (bank.sample_count() % Bank::CONTROL_PERIOD != 0) run(1);
    run(1);
    EXPECT_NEAR(bank.voice(0).frequency.value, 1000.0 * std::pow(2.0, 1.0 / 120.0), 1e-9);
    run(32 * 200);
    EXPECT_NEAR(bank.voice(0).frequency.value, 1020.0, 1e-6);
    EXPECT_NEAR(bank.filters().frequency(0, 0), bank.voice(0).frequency.value, 1e-12);
}

// ---- holding ---------------------------------------------------------------------

TEST_F(BankTest, FullResonanceHoldsALoudVoiceRingingWithoutInput) {
    struct Case {
        float resonance;
        std::size_t channels;
        bool holds;
    };
    for (const Case c : {Case{100.0f, 1, true}, Case{100.0f, 2, true}, Case{40.0f, 1, false}}) {
        SCOPED_TRACE(c.resonance);
        bank.reset();
        set({{kestrel::RESONANCE, c.resonance}});
        bank.start(3, Candidate{.frequency = 1000.0, .level = 1.0, .amplitude = 0.4, .grid_frequency = 1000.0,
                                .detected_frequency = 1000.0, .strength = 1.0},
                   {});
        // Silence in: only the kick can set a held voice ringing.
        std::vector<float> silence(static_cast<std::size_t>(FS));
        std::vector<double> wl(silence.size()), wr(silence.size());
        bank.run(silence.data(), silence.data(), c.channels == 2 ? silence.data() : nullptr, silence.size(),
                 wl.data(), wr.data());
        EXPECT_EQ(bank.voice(3).holding, c.holds);
        const double target = 0.4 * 0.25 / bank.damping();
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const double a = bank.filters().state_amplitude(ch, 3);
            if (c.holds && ch < c.channels) {
                EXPECT_NEAR(a / target, 1.0, 0.05) << "channel " << ch;
            } else {
                EXPECT_EQ(a, 0.0) << "channel " << ch;
            }
        }
        if (c.holds) {
            // At the output: amplitude × 0.25 × gain.
            double peak_out = 0.0;
            for (std::size_t i = silence.size() / 2; i < silence.size(); ++i) peak_out = std::max(peak_out, std::fabs(wl[i]));
            EXPECT_NEAR(peak_out, 0.4 * 0.25 * bank.gain(3), 0.01);
        }
    }
}

// ---- reset and the filters ------------------------------------------------------------

TEST_F(BankTest, ResetSilencesEverything) {
    frame({peak(440.0), peak(880.0)});
    frame({peak(440.0), peak(880.0)});
    run(1000, 440.0, 0.5);
    ASSERT_FALSE(voices_with(VoiceStatus::Sounding).empty());
    ASSERT_GT(active_trackers(), 0);
    bank.reset();
    EXPECT_EQ(voices_with(VoiceStatus::Idle).size(), Bank::VOICES);
    EXPECT_EQ(active_trackers(), 0);
    EXPECT_TRUE(bank.selection().empty());
    for (std::size_t v = 0; v < Bank::VOICES; ++v) {
        EXPECT_EQ(bank.gain(v), 0.0);
        EXPECT_FALSE(bank.voice(v).link.linked);
        EXPECT_EQ(bank.filters().state_amplitude(0, v), 0.0);
    }
    // Nothing remembered: the next voice needs its confirmation frames again.
    frame({peak(440.0)});
    EXPECT_TRUE(voices_with(VoiceStatus::Sounding).empty());
    const auto wet = run(256, 440.0, 0.5);
    EXPECT_TRUE(std::all_of(wet.begin(), wet.end(), [](double w) { return w == 0.0; }));
}

TEST(VoiceFilters, MatchZelResonatorsExactly) {
    kestrel::VoiceLanes lanes;
    kestrel::VoiceFilters filters(lanes, FS, 1000.0);
    zel::Resonator reference(FS, 1000.0);
    EXPECT_EQ(filters.g(1, 5), reference.g());
    filters.set_frequency(1, 5, 777.0);
    filters.set_damping(1, 5, 0.03);
    reference.set_frequency(777.0);
    reference.set_damping(0.03);
    for (int i = 0; i < 2000; ++i) {
        const double x = std::sin(0.1 * i) + (i % 7 == 0 ? 0.5 : 0.0);
        ASSERT_EQ(filters.tick(1, 5, x), reference.tick(x));
        if (i == 999) {
            filters.set_frequency(1, 5, 30000.0);  // clamped to 0.45 fs
            reference.set_frequency(30000.0);
        }
    }
    EXPECT_EQ(filters.frequency(1, 5), 0.45 * FS);
    EXPECT_EQ(filters.state_amplitude(1, 5), reference.state_amplitude());
    EXPECT_EQ(filters.holding_damping(1, 5, 32.0, 0.3, 0.05, 777.0, 0.03),
              reference.holding_damping(32.0, 0.3, 0.05, 777.0, 0.03));
    // The other filters are untouched.
    EXPECT_EQ(filters.state1(0, 5), 0.0);
    EXPECT_EQ(filters.frequency(1, 4), 1000.0);
}

// Retuning many voices at once (with or without their damping) gives what
// retuning each in turn gives, to the bit, clamps included, and leaves the
// other voices alone.
TEST(VoiceFilters, ManyRetunedAtOnceEqualOneAtATime) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> frequencies = {0.5,   27.5,  440.0, 1000.0, 30000.0, nan,    3520.0, 12000.0,
                                             100.0, 220.0, 666.6, 5000.0, 81.0,    9999.0, 60.0,   21599.0,
                                             333.0, 70.0,  15.0,  8000.0, 2.0,     1.0,    19000.0};
    for (const auto& [isa, n] : {std::pair{zel::Isa::Baseline, 1}, std::pair{zel::Isa::Baseline, 23},
                                 std::pair{zel::Isa::Avx2, 1}, std::pair{zel::Isa::Avx2, 3},
                                 std::pair{zel::Isa::Avx2, 4}, std::pair{zel::Isa::Avx2, 5},
                                 std::pair{zel::Isa::Avx2, 8}, std::pair{zel::Isa::Avx2, 23}}) {
        if (!zel::isa_available(isa)) continue;
        kestrel::VoiceLanes batch_lanes, single_lanes;
        kestrel::VoiceFilters batch(batch_lanes, FS, 1000.0), single(single_lanes, FS, 1000.0);
        batch.use_isa(isa);
        std::vector<std::uint32_t> voices;
        std::vector<double> dampings;
        for (int i = 0; i < n; ++i) {
            voices.push_back(static_cast<std::uint32_t>((7 * i + 3) % kestrel::VoiceFilters::VOICES));
            dampings.push_back(0.01 + 0.05 * i);
        }
        const std::span<const double> to(frequencies.data(), static_cast<std::size_t>(n));
        for (const bool damped : {false, true}) {
            if (damped) {
                batch.tune_and_damp_voices(voices, to, dampings);
            } else {
                batch.tune_voices(voices, to);
            }
            for (std::size_t i = 0; i < to.size(); ++i) {
                single.tune_voice(voices[i], to[i]);
                if (damped) single.set_voice_damping(voices[i], dampings[i]);
            }
            for (std::size_t c = 0; c < kestrel::VoiceFilters::CHANNELS; ++c) {
                for (std::size_t v = 0; v < kestrel::VoiceFilters::VOICES; ++v) {
                    ASSERT_EQ(batch.frequency(c, v), single.frequency(c, v)) << n << " voices, " << v;
                    ASSERT_EQ(batch.g(c, v), single.g(c, v)) << n << " voices, " << v;
                    ASSERT_EQ(batch.damping(c, v), single.damping(c, v)) << n << " voices, " << v;
                    ASSERT_EQ(batch_lanes.b1(c, v), single_lanes.b1(c, v)) << n << " voices, " << v;
                    ASSERT_EQ(batch_lanes.b2(c, v), single_lanes.b2(c, v)) << n << " voices, " << v;
                    ASSERT_EQ(batch_lanes.b3(c, v), single_lanes.b3(c, v)) << n << " voices, " << v;
                    ASSERT_EQ(batch.tick(c, v, 0.5), single.tick(c, v, 0.5)) << n << " voices, " << v;
                }
            }
        }
    }
}

// A release or a steal ends on the sample its gain falls below its floor,
// in every build, whether that is the first or last sample of a period, just
// after it, or far later (the loop may leave out the test when no voice can
// end within a run, and must never leave it out wrongly).
TEST(VoiceLoop, AReleaseOrAStealEndsOnItsSample) {
    constexpr double DECAY = 0.9995, FLOOR = 0.004, FADE = 0.01;
    const double least = std::numeric_limits<double>::min();
    for (const zel::Isa isa : {zel::Isa::Baseline, zel::Isa::Avx2, zel::Isa::Avx512}) {
        if (!zel::isa_available(isa)) continue;
        for (const bool stealing : {false, true}) {
            for (const int due : {1, 2, 16, 31, 32, 33, 34, 40, 1000}) {
                // A gain that falls below the floor on sample `due` (1 is the
                // first), found by running the gain's own arithmetic.
                double gain = stealing ? FADE * (due - 0.5) : FLOOR / std::pow(DECAY, due - 0.5);
                int ends = 0;
                for (double g = gain; ends < 2000;) {
                    ++ends;
                    g = stealing ? g - FADE : g * DECAY;
                    if (g < (stealing ? least : FLOOR)) break;
                }
                kestrel::VoiceLanes lanes;
                for (std::size_t v = 0; v < 8; ++v) lanes.multiplier(v) = 1.0;
                lanes.gain(5) = gain;
                lanes.multiplier(5) = stealing ? 1.0 : DECAY;
                lanes.negative_fade(5) = stealing ? -FADE : 0.0;
                lanes.floor(5) = stealing ? least : FLOOR;
                lanes.target(2) = lanes.gain(2) = 0.5;  // a sounding voice beside it
                lanes.rise(2) = lanes.fall(2) = 0.01;
                const kestrel::VoiceLoop loop = kestrel::voice_loop(true, isa);
                kestrel::VoiceBlock* blocks[] = {&lanes.blocks[0]};
                std::vector<float> x(32, 0.0f);
                alignas(64) double sums[2][32][4] = {};
                bool ended = false;
                const std::size_t done = loop.run(blocks, 1, x.data(), x.data(), 32, sums[0], sums[1], &ended);
                const bool within = ends <= 32;
                EXPECT_EQ(ended, within) << "due " << due << (stealing ? " stealing" : " releasing");
                EXPECT_EQ(done, within ? static_cast<std::size_t>(ends) : 32u) << "due " << due;
                if (within) {
                    EXPECT_EQ(lanes.gain(5), 0.0) << "due " << due;
                }
            }
        }
    }
}

// The wider builds fuse multiply-adds, so they differ from the baseline
// build by rounding only; mono and stereo, with voices ending mid-run.
TEST_F(BankTest, EveryBuildOfTheVoiceLoopAgrees) {
    std::vector<Peak> peaks;
    for (int i = 0; i < 10; ++i) peaks.push_back(peak(300.0 * (i + 1), 0.9f));
    std::vector<float> x(32768);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.3 * std::sin(0.07 * i) + 0.2 * std::sin(0.31 * i));
    for (const bool stereo : {false, true}) {
        std::vector<double> reference;
        for (const zel::Isa isa : {zel::Isa::Baseline, zel::Isa::Avx2, zel::Isa::Avx512}) {
            if (!zel::isa_available(isa)) continue;
            SCOPED_TRACE(std::string(stereo ? "stereo" : "mono") + ", build " + std::to_string(static_cast<int>(isa)));
            Bank each{512, grids.longest(), FS};
            each.set_controls(controls);
            each.use_isa(isa);
            each.frame(peaks, grids.get(grid));
            each.frame(peaks, grids.get(grid));
            std::vector<double> out(x.size()), out_right(x.size());
            // Half-way the peaks go: the voices release and end within the run.
            each.run(x.data(), x.data(), stereo ? x.data() : nullptr, x.size() / 2, out.data(), out_right.data());
            each.frame({}, grids.get(grid));
            each.frame({}, grids.get(grid));
            each.run(x.data(), x.data(), stereo ? x.data() : nullptr, x.size() / 2, out.data() + x.size() / 2,
                     out_right.data() + x.size() / 2);
            if (stereo) out.insert(out.end(), out_right.begin(), out_right.end());
            for (std::size_t v = 0; v < Bank::VOICES; ++v) {
                EXPECT_EQ(each.voice(v).status, VoiceStatus::Idle) << "voice " << v << " ended within the run";
            }
            if (reference.empty()) {
                reference = out;
                EXPECT_NE(out, std::vector<double>(out.size()));
                continue;
            }
            for (std::size_t i = 0; i < out.size(); ++i) {
                ASSERT_NEAR(out[i], reference[i], 1e-9 * (1.0 + std::fabs(reference[i]))) << i;
            }
        }
    }
}

}  // namespace
