#include "zel-free-dsp/detector.h"

#include <emmintrin.h>  // SSE2, part of baseline x86-64

#include <algorithm>
#include <bit>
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
    float* const mag = magnitudes_.data();
    float* const sm = smoothed_.data();

    // Magnitudes and smoothed power. Bin 0 is the DC float alone; the
    // Nyquist float (index 1) is not used.
    //
    // The level peaks are judged against is the previous frame's mean, so
    // that a sudden onset stands out in its first frame. The new mean is a
    // plain sum in bin order: its rounding depends on that order, so it is
    // a chain of c - 2 dependent additions, the longest path through a
    // frame. It is taken in the loop that computes the spectra four bins at
    // a time, whose work then runs alongside the chain instead of after it.
    const float old_mean = mean_power_;
    float sum = 0.0f;
    if (c >= 4) {
        // Four bins at a time. Every lane does exactly the scalar operations
        // (a square root is correctly rounded in either form, and the
        // baseline instruction set has no fused multiply-add to contract
        // into), so the floats are the same as bin by bin.
        const __m128 smoothing = _mm_set1_ps(POWER_SMOOTHING);
        auto four_bins = [&](std::size_t k) {
            const __m128 a = _mm_loadu_ps(x + 2 * k);      // re, im of bins k, k + 1
            const __m128 b = _mm_loadu_ps(x + 2 * k + 4);  // re, im of bins k + 2, k + 3
            const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            __m128 p = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
            if (k == 0) p = _mm_move_ss(p, _mm_mul_ss(re, re));
            _mm_storeu_ps(mag + k, _mm_sqrt_ps(p));
            const __m128 old = _mm_loadu_ps(sm + k);
            const __m128 s = _mm_add_ps(old, _mm_mul_ps(smoothing, _mm_sub_ps(p, old)));
            _mm_storeu_ps(sm + k, s);
            return s;
        };
        // The lanes are added one by one, in bin order.
        auto add_lanes = [&sum](__m128 s, std::size_t from) {
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, s);
            for (std::size_t i = from; i < 4; ++i) sum += lanes[i];
        };
        add_lanes(four_bins(0), 1);
        for (std::size_t k = 4; k < c; k += 4) add_lanes(four_bins(k), 0);
    } else {
        // n = 4: bins 0 and 1.
        for (std::size_t k = 0; k < c; ++k) {
            const float re = x[2 * k], im = x[2 * k + 1];
            const float p = k == 0 ? re * re : re * re + im * im;
            mag[k] = std::sqrt(p);
            sm[k] += POWER_SMOOTHING * (p - sm[k]);
            if (k > 0) sum += sm[k];
        }
    }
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
        const float* prev = previous_spectrum_.data();

        // The remaining tests for a bin that is a local maximum above the
        // floor, and the peak's measures. Returns false once the list of
        // peaks is full.
        auto consider = [&](std::size_t j) {
            const float m = mag[j];
            const float v = std::max({sm[j - 1], sm[j], sm[j + 1]});
            const float level = 10.0f * std::log10(v / old_mean);
            if (!(level >= threshold_)) return true;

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
            if (!(score > 0.0f)) return true;

            if (peak_count_ == peaks_.size()) return false;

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
            return true;
        };

        // On a noisy spectrum the first two tests of a bin pass or fail at
        // random, and as branches they would mispredict at a high rate. They
        // are taken four bins at a time as masks instead, and only the bins
        // that pass both (few) go on to consider(), in increasing order:
        //  - a local maximum, strictly above the left neighbours and at least
        //    the right ones: a plateau of two equal bins yields its left bin
        //    only;
        //  - the largest smoothed power of the bin and its two neighbours at
        //    least the floor. That largest is taken like std::max({left,
        //    centre, right}), which matters for NaNs: one on the left wins,
        //    one further right is passed over (max_ps(a, b) keeps b unless
        //    a > b).
        // Every comparison is ordered, so one with a NaN fails. Bins 2 .. c - 3
        // are searched: c - 4 of them, a multiple of four.
        const __m128 zero = _mm_setzero_ps();
        const __m128 floor_v = _mm_set1_ps(floor_power);
        bool room = true;
        for (std::size_t j0 = 2; room && j0 + 6 <= c; j0 += 4) {
            const __m128 m = _mm_loadu_ps(mag + j0);
            __m128 pass = _mm_cmpgt_ps(m, zero);
            pass = _mm_and_ps(pass, _mm_cmplt_ps(_mm_loadu_ps(mag + j0 - 1), m));
            pass = _mm_and_ps(pass, _mm_cmplt_ps(_mm_loadu_ps(mag + j0 - 2), m));
            pass = _mm_and_ps(pass, _mm_cmple_ps(_mm_loadu_ps(mag + j0 + 1), m));
            pass = _mm_and_ps(pass, _mm_cmple_ps(_mm_loadu_ps(mag + j0 + 2), m));
            const __m128 v_left_centre = _mm_max_ps(_mm_loadu_ps(sm + j0), _mm_loadu_ps(sm + j0 - 1));
            const __m128 v = _mm_max_ps(_mm_loadu_ps(sm + j0 + 1), v_left_centre);
            pass = _mm_and_ps(pass, _mm_cmpge_ps(v, floor_v));
            for (unsigned bits = static_cast<unsigned>(_mm_movemask_ps(pass)); room && bits != 0; bits &= bits - 1) {
                room = consider(j0 + static_cast<std::size_t>(std::countr_zero(bits)));
            }
        }
    }

    // Kept for the next frame's phase advance, whether or not a search ran.
    std::copy(x, x + n, previous_spectrum_.begin());
}

}  // namespace zel
