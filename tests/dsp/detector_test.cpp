#include "zel-free-dsp/detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "zel-free-dsp/stft.h"

namespace {

using zel::Peak;
using zel::PeakDetector;
using zel::SpectrumFrame;

constexpr float FS = 48000.0f;
constexpr std::size_t N = 2048;

// A sine through the engine's analysis (2048-point window, hop `hop`),
// one hop at a time, keeping the peaks of every frame.
std::vector<std::vector<Peak>> analyse_sine(double frequency, float amplitude, int frames, float threshold = 0.0f,
                                            std::size_t hop = 512) {
    zel::Stft stft(N, 4, N, hop);
    PeakDetector detector(N);
    detector.set_threshold(threshold);
    zel::StftConsumer consumer{detector, FS};
    std::vector<float> block(hop);
    std::vector<std::vector<Peak>> out;
    std::size_t t = 0;
    for (int f = 0; f < frames; ++f) {
        for (float& v : block) {
            v = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(t++) / FS));
        }
        stft.push(block, consumer);
        out.emplace_back(detector.peaks().begin(), detector.peaks().end());
    }
    return out;
}

TEST(PeakDetector, SineCentredOnBin100IsFoundThereAlone) {
    const auto frames = analyse_sine(100.0 * FS / N, 0.5f, 12);
    EXPECT_TRUE(frames[0].empty()) << "no level to compare with in the first frame";
    for (std::size_t f = 5; f < frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        ASSERT_EQ(frames[f].size(), 1u) << "the neighbouring bins are not peaks";
        EXPECT_NEAR(frames[f][0].frequency, 2343.75f, 0.01f);
        EXPECT_NEAR(frames[f][0].amplitude, 0.5f, 0.001f);
        EXPECT_NEAR(frames[f][0].strength, 1.0f, 0.01f);
    }
}

// Off a bin centre: by the phase advance when the hop is a quarter window,
// by the lobe shape between bins when it is longer.
TEST(PeakDetector, OffCentreSineFrequencyByPhaseOrByInterpolation) {
    for (std::size_t hop : {512u, 1024u}) {
        for (double frequency : {440.0, 2350.0, 7777.7}) {
            SCOPED_TRACE("hop " + std::to_string(hop) + ", " + std::to_string(frequency) + " Hz");
            const auto frames = analyse_sine(frequency, 0.25f, 10, 0.0f, hop);
            ASSERT_EQ(frames.back().size(), 1u);
            EXPECT_NEAR(frames.back()[0].frequency, frequency, 0.05);
            EXPECT_NEAR(frames.back()[0].amplitude, 0.25f, 0.005f);
        }
    }
}

TEST(PeakDetector, NothingBelowMinus60DbWhateverTheThreshold) {
    struct Case {
        float amplitude;
        bool reported;
    };
    for (const Case c : {Case{0.0f, false}, Case{0.0005f, false}, Case{0.002f, true}}) {
        SCOPED_TRACE("amplitude " + std::to_string(c.amplitude));
        const auto frames = analyse_sine(100.0 * FS / N, c.amplitude, 12, -200.0f);
        bool any = false;
        for (const auto& f : frames) any = any || !f.empty();
        EXPECT_EQ(any, c.reported);
    }
}

// Hand-made spectra: a flat floor of power 1 with chosen bins raised, all
// with zero phase.
class SyntheticSpectra : public ::testing::Test {
protected:
    SyntheticSpectra() : detector_(N), spectrum_(N, 0.0f) { set_floor(); }

    void set_floor() {
        for (std::size_t k = 1; k < N / 2; ++k) spectrum_[2 * k] = 1.0f;
    }
    void set_bin(std::size_t k, float magnitude) { spectrum_[2 * k] = magnitude; }

    // Feeds the spectrum as the next frame, `hop` samples after the last one.
    void feed(std::uint64_t hop = N / 2) {
        end_ += hop;
        detector_.detect(SpectrumFrame{spectrum_, frames_++, end_}, FS);
    }
    void feed_times(int count) {
        for (int i = 0; i < count; ++i) feed();
    }

    PeakDetector detector_;
    std::vector<float> spectrum_;
    std::uint64_t end_ = 0;
    std::uint64_t frames_ = 0;
};

TEST_F(SyntheticSpectra, PlateauOfTwoEqualBinsYieldsTheLeftOneHalfABinUp) {
    // A sinusoid exactly between bins 200 and 201: the two equal, the next
    // ones out at W(1.5) / W(0.5) = 0.2 of them.
    const float m = 1000.0f;
    set_bin(199, 0.2f * m);
    set_bin(200, m);
    set_bin(201, m);
    set_bin(202, 0.2f * m);
    feed_times(2);
    ASSERT_EQ(detector_.peaks().size(), 1u);
    const Peak p = detector_.peaks()[0];
    EXPECT_NEAR(p.frequency, 200.5f * FS / N, 0.01f);
    EXPECT_NEAR(p.amplitude, 4.0f * m / N / zel::hann_kernel(0.5f), 1e-4f);
    EXPECT_NEAR(p.strength, 1.0f, 0.01f);
}

TEST_F(SyntheticSpectra, ThresholdAgainstThePreviousMeanScalesStrength) {
    // A bin-centred Hann lobe (neighbours at half height) about 20 dB above
    // the mean power.
    const float m = 10.81f;
    set_bin(299, 0.5f * m);
    set_bin(300, m);
    set_bin(301, 0.5f * m);
    feed_times(30);  // smoothed power and mean settle to the frame's own
    const float level = 10.0f * std::log10(m * m / detector_.mean_power());
    ASSERT_NEAR(level, 20.0f, 0.1f);

    struct Case {
        float threshold;
        bool accepted;
        float strength;
    };
    const Case cases[] = {
        {30.0f, false, 0.0f},
        {level + 0.1f, false, 0.0f},
        {6.0f, true, 1.0f},  // clears it by 14 dB: min(1, 14 / 12)
        {level - 3.0f, true, 0.25f},
        {level - 9.0f, true, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("threshold " + std::to_string(c.threshold));
        detector_.set_threshold(c.threshold);
        feed();
        ASSERT_EQ(detector_.peaks().size(), c.accepted ? 1u : 0u);
        if (c.accepted) {
            EXPECT_NEAR(detector_.peaks()[0].frequency, 300.0f * FS / N, 1e-3f);
            EXPECT_NEAR(detector_.peaks()[0].strength, c.strength, 1e-3f);
        }
    }
}

TEST_F(SyntheticSpectra, ShapeUnlikeAHannLobeIsRejected) {
    // Neighbours at 0.9 of the peak: far too wide for a sinusoid.
    const float m = 1000.0f;
    set_bin(399, 0.9f * m);
    set_bin(400, m);
    set_bin(401, 0.9f * m);
    feed_times(3);
    EXPECT_TRUE(detector_.peaks().empty());
}

// Identical frames have no phase advance at all, which the phase path reads
// as exactly bin 104 (a multiple of 8, so a whole number of turns per hop of
// a quarter or an eighth window); interpolation reads the asymmetric lobe
// as 104.125.
TEST_F(SyntheticSpectra, PhasePathOnlyForShortHopsAndAPersistingBin) {
    struct Case {
        const char* name;
        std::uint64_t hop;
        float previous_scale;
        float bin;
    };
    const Case cases[] = {
        {"quarter-window hop", N / 4, 1.0f, 104.0f},
        {"eighth-window hop", N / 8, 1.0f, 104.0f},
        {"half-window hop", N / 2, 1.0f, 104.125f},
        {"bin 20 dB weaker a frame ago", N / 4, 0.1f, 104.125f},
        {"same end position again", 0, 1.0f, 104.125f},
    };
    const float m = 1000.0f;
    // r = 0.6 gives d = 0.125; the far side sits where the lobe puts it.
    const float far = zel::hann_kernel(1.125f) / zel::hann_kernel(0.125f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detector_.restart();
        set_bin(103, far * m * c.previous_scale);
        set_bin(104, m * c.previous_scale);
        set_bin(105, 0.6f * m * c.previous_scale);
        feed();
        set_bin(103, far * m);
        set_bin(104, m);
        set_bin(105, 0.6f * m);
        feed(c.hop);
        ASSERT_EQ(detector_.peaks().size(), 1u);
        EXPECT_NEAR(detector_.peaks()[0].frequency * N / FS, c.bin, 1e-3f);
    }
}

TEST_F(SyntheticSpectra, FirstFrameAfterRestartFindsNothing) {
    set_bin(300, 1000.0f);
    set_bin(299, 500.0f);
    set_bin(301, 500.0f);
    feed_times(3);
    ASSERT_EQ(detector_.peaks().size(), 1u);
    detector_.set_threshold(-10.0f);
    detector_.restart();
    EXPECT_TRUE(detector_.peaks().empty());
    EXPECT_EQ(detector_.mean_power(), 0.0f);
    EXPECT_EQ(detector_.threshold(), -10.0f) << "restart keeps the threshold";
    feed();
    EXPECT_TRUE(detector_.peaks().empty());
    feed();
    EXPECT_EQ(detector_.peaks().size(), 1u);
}

TEST_F(SyntheticSpectra, NonFiniteFrameFindsNothingAndRestartRecovers) {
    set_bin(300, 1000.0f);
    set_bin(299, 500.0f);
    set_bin(301, 500.0f);
    feed_times(3);
    spectrum_[2 * 600] = std::numeric_limits<float>::quiet_NaN();
    feed();
    spectrum_[2 * 600] = 1.0f;
    feed_times(2);
    EXPECT_TRUE(detector_.peaks().empty()) << "the mean power is no longer a number";
    detector_.restart();
    feed_times(2);
    EXPECT_EQ(detector_.peaks().size(), 1u);
}

TEST(PeakDetector, RefusesAFrameOfAnotherSize) {
    PeakDetector detector(N);
    std::vector<float> small(N / 2, 0.0f);
    EXPECT_THROW(detector.detect(SpectrumFrame{small, 0, 512}, FS), std::invalid_argument);
    EXPECT_THROW(PeakDetector(1000), std::invalid_argument);
}

TEST(HannKernel, LobeShapeAndItsSpecialPoints) {
    EXPECT_EQ(zel::hann_kernel(0.0f), 1.0f);
    EXPECT_EQ(zel::hann_kernel(1.0f), 0.5f);
    EXPECT_EQ(zel::hann_kernel(-1.00005f), 0.5f);
    EXPECT_NEAR(zel::hann_kernel(0.5f), 0.8488264f, 1e-6f);  // (2 / pi) / 0.75
    EXPECT_NEAR(zel::hann_kernel(-0.5f), 0.8488264f, 1e-6f);
    EXPECT_NEAR(zel::hann_kernel(2.0f), 0.0f, 1e-6f);
}

}  // namespace
