#include "zel-free-dsp/tracker.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

// Cents per unit of natural log: 1200 / ln 2.
constexpr double CENTS_PER_NEPER = 1731.2340490667561;
// Amplitude smoothing time constant, seconds.
constexpr double AMPLITUDE_TIME = 0.05;
// Crossings are counted in 32 bits and stored in a ring of 5 by count mod 5.
// Past this count (a multiple of 5, some 55 hours at 20 kHz) the count steps
// back to 5, which keeps both its residue and the "five seen" test.
constexpr std::uint32_t CROSSING_COUNT_WRAP = 4'000'000'000u;

double clamp01(double t) { return t > 1.0 ? 1.0 : (t > 0.0 ? t : 0.0); }

}  // namespace

double cubic_root(double y0, double y1, double y2, double y3) {
    // Thirds and sixths by multiplication: the crossings are located many
    // times a second, and a division takes several multiplications' time.
    constexpr double THIRD = 1.0 / 3.0, SIXTH = 1.0 / 6.0;
    const double f = 0.5 * y0 - y1 + 0.5 * y2;
    const double h = 0.5 * y1 - y0 * SIXTH - 0.5 * y2 + y3 * SIXTH;
    const double c = y2 - y0 * THIRD - 0.5 * y1 - y3 * SIXTH;
    double t = -y1 / (y2 - y1);
    // y1 == y2 leaves no slope to go by: start half-way.
    if (!std::isfinite(t)) t = 0.5;
    for (int step = 0; step < 3; ++step) {
        const double slope = (3.0 * h * t + 2.0 * f) * t + c;
        // A flat cubic: no better guess than the current one (kept in range).
        if (std::fabs(slope) < 1e-30) return clamp01(t);
        const double value = ((h * t + f) * t + c) * t + y1;
        const double next = t - value / slope;
        // An overflowing step from a far linear estimate: stop where we are.
        if (std::isnan(next)) return clamp01(t);
        t = clamp01(next);
    }
    return t;
}

PartialTracker::PartialTracker(double sample_rate)
    : fs_(sample_rate),
      filter_(sample_rate, std::min(0.45 * sample_rate, 1000.0)),
      amplitude_coefficient_(1.0 - std::exp(-1.0 / (AMPLITUDE_TIME * sample_rate))) {}

void PartialTracker::start(double f, double k) {
    active_ = true;
    frequency_ = f;
    reference_frequency_ = f;
    smoothed_amplitude_ = 0.0;
    filter_.clear_state();
    back1_ = back2_ = back3_ = 0.0;
    last_estimate_ = 0.0;
    earlier_estimate_ = 0.0;
    jitter_ = 0.0;
    crossing_count_ = 0;
    filter_.set_damping(k);
    filter_.set_frequency(f);
}

void PartialTracker::snap(double f) {
    frequency_ = f;
    filter_.set_frequency(f);
    crossing_count_ = 0;
}

void PartialTracker::tick(double x, std::uint64_t t) {
    if (!active_) return;
    const double y = filter_.tick(x);

    const double a = filter_.state_amplitude();
    smoothed_amplitude_ += (a - smoothed_amplitude_) * amplitude_coefficient_;
    strong_ = a > 0.5 * smoothed_amplitude_;

    // An upward zero crossing between two samples back and one back, while
    // the partial is audible and not fading away.
    if (a > 1e-5 && back2_ < 0.0 && back1_ >= 0.0 && a > 0.5 * smoothed_amplitude_) {
        record_crossing(cubic_root(back3_, back2_, back1_, y), t);
    }

    back3_ = back2_;
    back2_ = back1_;
    back1_ = y;

    if (t % PartialTracker::RETUNE_PERIOD == 0) retune();
}

void PartialTracker::record_crossing(double position, std::uint64_t t) {
    const double time = (static_cast<double>(t) - 2.0) + position;
    const std::uint32_t seen = crossing_count_;
    crossing_times_[seen % 5] = time;
    crossing_count_ = seen + 1 == CROSSING_COUNT_WRAP ? 5 : seen + 1;
    if (seen >= 4) {
        // Four periods back is the oldest entry of the ring.
        const double estimate = 4.0 * fs_ / (time - crossing_times_[(seen - 4) % 5]);
        if (earlier_estimate_ > 0.0) {
            // Second difference of the last three estimates, in cents
            // (relative to the estimate), scaled by the estimate rate
            // squared (a curvature); the division by the estimate folded
            // into the square.
            const double d = std::fabs(earlier_estimate_ + estimate - 2.0 * last_estimate_) * CENTS_PER_NEPER * estimate;
            jitter_ += 0.1 * (std::fmin(d, 1e8) - jitter_);
        }
        earlier_estimate_ = last_estimate_;
        last_estimate_ = estimate;
        if (filter_.damping() * 0.5 * frequency_ > std::fabs(estimate - frequency_)) frequency_ = estimate;
    }
}

bool PartialTracker::retune() {
    // Most retunes find the frequency where it was (it moves only when a
    // crossing gives an estimate), and then the tangent is already known.
    if (frequency_ == filter_.frequency()) return false;
    filter_.set_frequency(frequency_);
    return true;
}

}  // namespace zel
