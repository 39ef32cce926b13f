// The detector finds its candidate bins with vector compares and bit masks
// and computes the spectra four bins at a time. This file keeps the plain
// bin-by-bin detector that came before, and checks that both give the same
// floats, bit for bit, frame after frame, over spectra chosen to reach every
// branch of the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "zel-free-dsp/detector.h"
#include "zel-free-dsp/stft.h"

namespace {

using zel::Peak;
using zel::PeakDetector;
using zel::SpectrumFrame;

constexpr float FS = 48000.0f;

// The straightforward detector, one bin at a time.
class ReferenceDetector {
public:
    explicit ReferenceDetector(std::size_t n)
        : n_(n), magnitudes_(n / 2, 0.0f), smoothed_(n / 2, 0.0f), previous_spectrum_(n, 0.0f), peaks_(n / 4) {}

    void set_threshold(float db) { threshold_ = db; }
    std::span<const Peak> peaks() const { return {peaks_.data(), peak_count_}; }
    std::span<const float> smoothed_power() const { return smoothed_; }
    std::span<const float> magnitudes() const { return magnitudes_; }
    float mean_power() const { return mean_power_; }

    void detect(const SpectrumFrame& frame, float sample_rate) {
        constexpr float PI = 3.1415927f;
        constexpr float TWO_PI = 6.2831855f;
        constexpr float POWER_SMOOTHING = 0.8f;
        constexpr float FLOOR_AMPLITUDE = 0.001f;
        constexpr float SHAPE_TOLERANCE_DB = 1.5f;
        constexpr float STRENGTH_RANGE_DB = 12.0f;

        const float* x = frame.spectrum.data();
        const std::size_t n = n_;
        const std::size_t c = n / 2;
        const float nf = static_cast<float>(n);
        {
            const float p = x[0] * x[0];
            magnitudes_[0] = std::sqrt(p);
            smoothed_[0] += POWER_SMOOTHING * (p - smoothed_[0]);
        }
        for (std::size_t k = 1; k < c; ++k) {
            const float re = x[2 * k], im = x[2 * k + 1];
            const float p = re * re + im * im;
            magnitudes_[k] = std::sqrt(p);
            smoothed_[k] += POWER_SMOOTHING * (p - smoothed_[k]);
        }
        const float old_mean = mean_power_;
        float sum = 0.0f;
        for (std::size_t k = 1; k < c; ++k) sum += smoothed_[k];
        mean_power_ = sum / static_cast<float>(c - 1);

        peak_count_ = 0;
        const bool phase_usable =
            has_previous_frame_ && frame.end > previous_end_ && frame.end - previous_end_ <= n / 4;
        const float hop = static_cast<float>(frame.end - previous_end_);
        has_previous_frame_ = true;
        previous_end_ = frame.end;

        if (old_mean > 0.0f && c > 4) {
            const float floor_root = FLOOR_AMPLITUDE * 0.25f * nf;
            const float floor_power = floor_root * floor_root;
            const float* mag = magnitudes_.data();
            const float* sm = smoothed_.data();
            const float* prev = previous_spectrum_.data();
            for (std::size_t j = 2; j + 3 <= c; ++j) {
                const float m = mag[j];
                if (!(m > 0.0f && mag[j - 1] < m && mag[j - 2] < m && mag[j + 1] <= m && mag[j + 2] <= m)) continue;
                const float v = std::max({sm[j - 1], sm[j], sm[j + 1]});
                if (!(v >= floor_power)) continue;
                const float level = 10.0f * std::log10(v / old_mean);
                if (!(level >= threshold_)) continue;
                const float left = mag[j - 1], right = mag[j + 1];
                const float r = std::max(left, right) / m;
                const float d = (2.0f * r - 1.0f) / (r + 1.0f);
                const float dc = std::clamp(d, 0.0f, 0.5f);
                const float expected = zel::hann_kernel(1.0f + dc) / zel::hann_kernel(dc);
                const float measured = std::max(std::min(left, right) / m, 1e-12f);
                const float deviation = std::fabs(20.0f * std::log10(measured / expected));
                const float score =
                    std::clamp(1.0f - (deviation - SHAPE_TOLERANCE_DB) / SHAPE_TOLERANCE_DB, 0.0f, 1.0f);
                if (!(score > 0.0f)) continue;
                if (peak_count_ == peaks_.size()) break;
                const float delta = left < right ? d : -d;
                const float jf = static_cast<float>(j);
                float bin = jf + delta;
                if (phase_usable) {
                    const float pr = prev[2 * j], pi = prev[2 * j + 1];
                    if (pr * pr + pi * pi > m * m / 16.0f) {
                        const float xr = x[2 * j], xi = x[2 * j + 1];
                        const float phi = std::atan2(xi * pr - xr * pi, xr * pr + xi * pi);
                        float u = phi - jf * TWO_PI * hop / nf;
                        u = u - TWO_PI * std::floor((u + PI) / TWO_PI);
                        bin = jf + u * nf / (TWO_PI * hop);
                    }
                }
                Peak& peak = peaks_[peak_count_++];
                peak.frequency = bin * sample_rate / nf;
                peak.amplitude = 4.0f * m / nf / zel::hann_kernel(d);
                peak.strength = score * std::min(1.0f, (level - threshold_) / STRENGTH_RANGE_DB);
            }
        }
        std::copy(x, x + n, previous_spectrum_.begin());
    }

private:
    std::size_t n_;
    bool has_previous_frame_ = false;
    std::uint64_t previous_end_ = 0;
    std::vector<float> magnitudes_;
    std::vector<float> smoothed_;
    std::vector<float> previous_spectrum_;
    std::vector<Peak> peaks_;
    std::size_t peak_count_ = 0;
    float mean_power_ = 0.0f;
    float threshold_ = 0.0f;
};

// Equal bit patterns; any NaN matches any NaN, since which payload survives
// an operation on two NaNs is up to the compiler's operand order.
bool same(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The first index at which two spectra differ, or their size.
std::size_t first_difference(std::span<const float> a, std::span<const float> b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && same(a[i], b[i])) ++i;
    return i;
}

struct Frame {
    std::vector<float> spectrum;
    std::uint64_t end;
};

using Frames = std::vector<Frame>;

// Complex Gaussian noise in every float (the Nyquist float included), a
// hop of a quarter window between frames.
Frames noise(std::size_t n, float level, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, level);
    Frames frames;
    for (int f = 0; f < count; ++f) {
        Frame frame{std::vector<float>(n), static_cast<std::uint64_t>(f + 1) * (n / 4)};
        for (float& v : frame.spectrum) v = dist(rng);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Partials through the real analysis (Hann window, hop n / 4 or n / 2), with
// a little noise so that their sidelobes and the floor compete.
Frames sinusoids(std::size_t n, std::size_t hop, int count, float noise_level) {
    const double partials[][2] = {{110.0, 0.3}, {220.7, 0.2}, {331.0, 0.1}, {1234.5, 0.05},
                                  {2500.0, 0.01}, {7000.3, 0.003}, {15000.0, 0.0015}};
    std::mt19937 rng(3);
    std::normal_distribution<float> dist(0.0f, noise_level);
    std::vector<float> audio(static_cast<std::size_t>(count) * hop);
    for (std::size_t t = 0; t < audio.size(); ++t) {
        double v = 0.0;
        for (const auto& [f, a] : partials) v += a * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(t) / FS);
        audio[t] = static_cast<float>(v) + dist(rng);
    }
    zel::Stft stft(n, 4, n, hop);
    Frames frames;
    stft.push_frames(audio, [&](const SpectrumFrame& frame) {
        frames.push_back({{frame.spectrum.begin(), frame.spectrum.end()}, frame.end});
    });
    return frames;
}

// Real bins drawn from a few levels only, so that equal neighbours (plateaus
// of two, three and more bins) are everywhere.
Frames plateaus(std::size_t n, int count) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> level(0, 3);
    Frames frames;
    for (int f = 0; f < count; ++f) {
        Frame frame{std::vector<float>(n, 0.0f), static_cast<std::uint64_t>(f + 1) * (n / 4)};
        for (std::size_t k = 0; k < n / 2; ++k) frame.spectrum[2 * k] = 2.0f * static_cast<float>(level(rng));
        frames.push_back(std::move(frame));
    }
    return frames;
}

// A bin-centred Hann lobe (neighbours at half height) on every third bin:
// as many peaks as a spectrum can hold. Scaled per frame, so that the level
// and the phase test see the bins grow and shrink.
Frames dense_lobes(std::size_t n, int count) {
    Frames frames;
    for (int f = 0; f < count; ++f) {
        Frame frame{std::vector<float>(n, 0.0f), static_cast<std::uint64_t>(f + 1) * (n / 8)};
        const float m = 100.0f * (1.0f + 0.5f * static_cast<float>(f % 3));
        for (std::size_t k = 1; k < n / 2; ++k) {
            frame.spectrum[2 * k] = (k % 3 == 2 ? 1.0f : 0.5f) * m;
            frame.spectrum[2 * k + 1] = 0.01f * static_cast<float>(f) * m;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Sound, then exact silence, then sound again.
Frames sound_silence_sound(std::size_t n) {
    Frames frames = noise(n, 3.0f, 3, 5);
    for (int f = 0; f < 3; ++f) frames.push_back({std::vector<float>(n, 0.0f), 0});
    for (Frame& f : noise(n, 3.0f, 3, 6)) frames.push_back(std::move(f));
    for (std::size_t f = 0; f < frames.size(); ++f) frames[f].end = (f + 1) * (n / 4);
    return frames;
}

// Magnitudes from subnormal powers up to where a bin's power is still
// finite, all in one spectrum, with two Hann lobes, one huge and one tiny;
// every other frame adds one bin whose power is just below the largest
// float.
Frames extremes(std::size_t n, int count) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> exponent(-22.0f, 15.0f);
    std::uniform_real_distribution<float> sign(-1.0f, 1.0f);
    Frames frames;
    for (int f = 0; f < count; ++f) {
        Frame frame{std::vector<float>(n), static_cast<std::uint64_t>(f + 1) * (n / 4)};
        for (float& v : frame.spectrum) v = sign(rng) * std::pow(10.0f, exponent(rng));
        for (std::size_t k = 0; k < 3; ++k) {
            frame.spectrum[2 * (n / 4 + k)] = (k == 1 ? 1.0f : 0.5f) * 1e18f;
            frame.spectrum[2 * (n / 16 + k)] = (k == 1 ? 1.0f : 0.5f) * 1e-18f;
        }
        if (f % 2 == 1) {
            frame.spectrum[2 * (n / 8)] = 1.3e19f;
            frame.spectrum[2 * (n / 8) + 1] = 1.3e19f;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Frame positions that do and do not allow the phase path: hops of an
// eighth, a quarter and a half window, the same end again, and an earlier
// one (a restarted transform).
Frames uneven_hops(std::size_t n) {
    Frames frames = sinusoids(n, n / 4, 12, 0.001f);
    const std::uint64_t hops[] = {n / 8, n / 4, n / 2, 0, n / 4, n / 4 + 1};
    std::uint64_t end = n;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        end = f == 8 ? n / 2 : end + hops[f % std::size(hops)];
        frames[f].end = end;
    }
    return frames;
}

// Sinusoids with one float of frame 5 replaced. A NaN ends the search for
// good (the mean becomes NaN). An infinity makes the next frame's mean
// infinite and leaves that bin's smoothed power NaN while its magnitude is a
// number again: the search still runs, and with a threshold of -inf the
// NaN decides a neighbouring peak through the maximum of three bins.
Frames non_finite(std::size_t n, std::size_t index, float value) {
    Frames frames = sinusoids(n, n / 4, 10, 0.001f);
    frames[5].spectrum[index] = value;
    return frames;
}

struct Case {
    std::string name;
    std::size_t n;
    float threshold;
    Frames frames;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const float level : {1e-3f, 0.05f, 0.3f, 1.0f, 1e4f}) {
        all.push_back({"noise " + std::to_string(level), 2048, 0.0f, noise(2048, level, 8, 1)});
    }
    for (const float threshold : {-200.0f, 0.0f, 6.0f, 40.0f}) {
        all.push_back({"sinusoids, threshold " + std::to_string(threshold), 2048, threshold,
                       sinusoids(2048, 512, 16, 0.003f)});
    }
    all.push_back({"sinusoids, half-window hop", 2048, 6.0f, sinusoids(2048, 1024, 10, 0.003f)});
    all.push_back({"sinusoids, 256 window", 256, 3.0f, sinusoids(256, 64, 16, 0.001f)});
    all.push_back({"silence", 2048, 0.0f, Frames(4, Frame{std::vector<float>(2048, 0.0f), 0})});
    all.push_back({"sound, silence, sound", 2048, 0.0f, sound_silence_sound(2048)});
    all.push_back({"plateaus", 2048, -10.0f, plateaus(2048, 6)});
    all.push_back({"plateaus, 16 points", 16, -10.0f, plateaus(16, 6)});
    all.push_back({"densest peaks", 2048, 0.0f, dense_lobes(2048, 6)});
    all.push_back({"densest peaks, 16 points", 16, 0.0f, dense_lobes(16, 6)});
    all.push_back({"extremes", 2048, -50.0f, extremes(2048, 6)});
    all.push_back({"uneven hops", 2048, 6.0f, uneven_hops(2048)});
    constexpr float INF = std::numeric_limits<float>::infinity();
    all.push_back({"nan", 2048, 6.0f, non_finite(2048, 2 * 40, std::numeric_limits<float>::quiet_NaN())});
    // The 1234.5 Hz partial peaks in bin 53.
    all.push_back({"infinity left of a peak", 2048, -INF, non_finite(2048, 2 * 52, INF)});
    all.push_back({"infinity right of a peak", 2048, -INF, non_finite(2048, 2 * 54 + 1, -INF)});
    for (const std::size_t n : {4u, 8u, 32u}) {
        all.push_back({"noise, " + std::to_string(n) + " points", n, -20.0f, noise(n, 1.0f, 6, 2)});
    }
    return all;
}

TEST(PeakDetectorAgainstReference, SameFloatsEveryFrame) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        PeakDetector detector(c.n);
        ReferenceDetector reference(c.n);
        detector.set_threshold(c.threshold);
        reference.set_threshold(c.threshold);
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const SpectrumFrame frame{c.frames[f].spectrum, f, c.frames[f].end};
            detector.detect(frame, FS);
            reference.detect(frame, FS);

            ASSERT_EQ(first_difference(detector.magnitudes(), reference.magnitudes()), c.n / 2);
            ASSERT_EQ(first_difference(detector.smoothed_power(), reference.smoothed_power()), c.n / 2);
            ASSERT_TRUE(same(detector.mean_power(), reference.mean_power()))
                << detector.mean_power() << " vs " << reference.mean_power();
            const auto got = detector.peaks();
            const auto want = reference.peaks();
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE("peak " + std::to_string(i) + " at " + std::to_string(want[i].frequency) + " Hz");
                EXPECT_TRUE(same(got[i].frequency, want[i].frequency));
                EXPECT_TRUE(same(got[i].amplitude, want[i].amplitude));
                EXPECT_TRUE(same(got[i].strength, want[i].strength));
            }
        }
    }
}

// The cases above are only worth something if they reach the search's
// outcomes. The densest peaks are three bins apart (a peak's two right
// neighbours are no higher than it and its two left ones strictly lower),
// so the list of n / 4 never fills; the densest case comes as close as
// spectra can.
TEST(PeakDetectorAgainstReference, CasesReachTheSearchOutcomes) {
    const auto all = cases();
    auto peak_counts = [&](const std::string& name) {
        const Case& c = *std::find_if(all.begin(), all.end(), [&](const Case& k) { return k.name == name; });
        ReferenceDetector reference(c.n);
        reference.set_threshold(c.threshold);
        std::vector<std::size_t> counts;
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            reference.detect(SpectrumFrame{c.frames[f].spectrum, f, c.frames[f].end}, FS);
            counts.push_back(reference.peaks().size());
        }
        return counts;
    };
    EXPECT_EQ(peak_counts("densest peaks").back(), (2048u / 2 - 2) / 3);
    EXPECT_EQ(peak_counts("densest peaks, 16 points").back(), 2u);
    EXPECT_GE(peak_counts("sinusoids, threshold -200.000000").back(), 7u);
    EXPECT_GT(peak_counts("noise 1.000000").back(), 10u);
    EXPECT_GT(peak_counts("plateaus").back(), 10u);
    EXPECT_GT(peak_counts("extremes").back(), 0u);
    EXPECT_EQ(peak_counts("sound, silence, sound")[4], 0u);
    EXPECT_NE(peak_counts("infinity left of a peak")[6], peak_counts("infinity right of a peak")[6])
        << "the NaN beside the peak decides it on one side only";
}

}  // namespace
