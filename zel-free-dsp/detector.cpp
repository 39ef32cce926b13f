#include "zel-free-dsp/detector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace zel {

namespace {

constexpr float PI = 3.1415927f;
constexpr float TWO_PI = 6.2831855f;

// Smoothing of the power spectrum per frame: mostly the new frame, a little
// memory so that a steady partial's level does not flicker.
constexpr float POWER_SMOOTHING = 0.8f;
// The quietest sinusoid worth reporting: amplitude 0.001 (-60 dB).
constexpr float FLOOR_AMPLITUDE = 0.001f;
// Shape deviations up to this many dB score 1, twice as many score 0.
constexpr float SHAPE_TOLERANCE_DB = 1.5f;
// Strength reaches 1 once a peak clears the threshold by this many dB.
constexpr float STRENGTH_RANGE_DB = 12.0f;

}  // namespace

float hann_kernel(float x) {
    const float ax = std::fabs(x);
    if (ax < 1e-6f) return 1.0f;
    if (std::fabs(ax - 1.0f) < 1e-4f) return 0.5f;  // the limit at the removable pole
    const float px = PI * x;
    return std::sin(px) / px / (1.0f - x * x);
}

PeakDetector::PeakDetector(std::size_t n) : n_(n) {
    if (n < 4 || (n & (n - 1)) != 0) {
        throw std::invalid_argument("detector size must be a power of 2 and >= 4, got " + std::to_string(n));
    }
    magnitudes_.assign(n / 2, 0.0f);
    smoothed_.assign(n / 2, 0.0f);
    previous_spectrum_.assign(n, 0.0f);
    peaks_.assign(n / 4, Peak{});
}

void PeakDetector::restart() {
    std::fill(magnitudes_.begin(), magnitudes_.end(), 0.0f);
    std::fill(smoothed_.begin(), smoothed_.end(), 0.0f);
    std::fill(previous_spectrum_.begin(), previous_spectrum_.end(), 0.0f);
    peak_count_ = 0;
    mean_power_ = 0.0f;
    has_previous_frame_ = false;
    previous_end_ = 0;
}

void PeakDetector::detect(const SpectrumFrame& frame, float sample_rate) {
    if (frame.spectrum.size() != n_) {
        throw std::invalid_argument("frame of " + std::to_string(frame.spectrum.size()) +
                                    " floats given to a detector of size " + std::to_string(n_));
    }
    const float* x = frame.spectrum.data();
    const std::size_t n = n_;
    const std::size_t c = n / 2;
    const float nf = static_cast<float>(n);

    // Magnitudes and smoothed power. Bin 0 is the DC float alone; the
    // Nyquist float (index 1) is not used.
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

    // The level peaks are judged against is the previous frame's mean, so
    // that a sudden onset stands out in its first frame.
    const float old_mean = mean_power_;
    float sum = 0.0f;
    for (std::size_t k = 1; k < c; ++k) sum += smoothed_[k];
    mean_power_ = sum / static_cast<float>(c - 1);

    peak_count_ = 0;

    // The phase advance tells the frequency unambiguously only within
    // +-2 bins, which needs a hop of at most a quarter window; a frame that
    // is not later than the previous one (a restarted transform) has no
    // usable advance at all.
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
            // Strictly above the left neighbours, at least the right ones: a
            // plateau of two equal bins yields its left bin only.
            if (!(m > 0.0f && mag[j - 1] < m && mag[j - 2] < m && mag[j + 1] <= m && mag[j + 2] <= m)) continue;

            const float v = std::max({sm[j - 1], sm[j], sm[j + 1]});
            if (!(v >= floor_power)) continue;
            const float level = 10.0f * std::log10(v / old_mean);
            if (!(level >= threshold_)) continue;

            // Offset of the true peak from bin j towards the larger
            // neighbour, from the Hann main lobe: r = W(1 - d) / W(d).
            const float left = mag[j - 1], right = mag[j + 1];
            const float r = std::max(left, right) / m;
            const float d = (2.0f * r - 1.0f) / (r + 1.0f);
            const float dc = std::clamp(d, 0.0f, 0.5f);

            // The far neighbour must then sit where the lobe puts it.
            const float expected = hann_kernel(1.0f + dc) / hann_kernel(dc);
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
                // Only if the bin was at most 12 dB weaker a frame ago, so that
                // its phase belonged to the same partial.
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
            peak.amplitude = 4.0f * m / nf / hann_kernel(d);
            peak.strength = score * std::min(1.0f, (level - threshold_) / STRENGTH_RANGE_DB);
        }
    }

    // Kept for the next frame's phase advance, whether or not a search ran.
    std::copy(x, x + n, previous_spectrum_.begin());
}

}  // namespace zel
