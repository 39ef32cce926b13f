#pragma once
// Follows the frequency of one spectral partial between analysis frames, in
// the time domain.
//
// The analysis signal goes through a narrow band-pass around the partial;
// the upward zero crossings of its output are located to a fraction of a
// sample, and the time of four periods gives a frequency estimate. An
// estimate is taken only if it lies within half the filter's bandwidth
// (k * f / 2) of the current frequency, so the tracker follows its own partial
// and ignores a neighbour that leaks through. It also keeps a smoothed
// amplitude, whether the partial is currently strong, and a measure of
// frequency jitter. All 64-bit; nothing allocates.
#include <array>
#include <cstdint>

#include "zel-free-dsp/resonator.h"

namespace zel {

// The position, within 0 .. 1, of the zero of the cubic through
// (-1, y0), (0, y1), (1, y2), (2, y3) between t = 0 and t = 1: the linear
// estimate refined by up to three Newton steps, each clamped to 0 .. 1.
double cubic_root(double y0, double y1, double y2, double y3);

class PartialTracker {
public:
    // The filter follows the tracker's frequency on every sample whose
    // index is a multiple of this.
    static constexpr std::uint64_t RETUNE_PERIOD = 32;

    // Inactive, at 1000 Hz, filter at min(0.45 fs, 1000) Hz with damping 1.
    explicit PartialTracker(double sample_rate);

    // Activates the tracker on a new partial at f with filter damping k,
    // forgetting everything measured so far.
    void start(double f, double k);
    // Re-aims an active tracker at f: the filter is retuned (damping kept) and
    // crossings are counted afresh; amplitude, states, estimates and jitter stay.
    void snap(double f);
    // Stops ticking; every value is kept.
    void deactivate() { active_ = false; }
    // Sets the band-pass filter's damping (its width around the partial);
    // frequency, states and measurements stay.
    void set_filter_damping(double k) { filter_.set_damping(k); }

    // One analysis sample x, t being its index in the running sample count.
    // Does nothing while inactive. Every 32nd sample (t a multiple of
    // RETUNE_PERIOD) the filter is retuned to the tracker's frequency after
    // the sample.
    void tick(double x, std::uint64_t t);

    bool active() const { return active_; }
    // Whether the filter's current amplitude exceeds half its smoothed amplitude.
    bool strong() const { return strong_; }
    double frequency() const { return frequency_; }
    // The spectral peak this tracker was last matched to (kept for its owner).
    double reference_frequency() const { return reference_frequency_; }
    void set_reference_frequency(double f) { reference_frequency_ = f; }
    double smoothed_amplitude() const { return smoothed_amplitude_; }
    double jitter() const { return jitter_; }
    std::uint32_t crossing_count() const { return crossing_count_; }
    double last_estimate() const { return last_estimate_; }
    double earlier_estimate() const { return earlier_estimate_; }
    const Resonator& filter() const { return filter_; }
    double sample_rate() const { return fs_; }

private:
    friend class TrackerLanes;

    // An upward zero crossing between the samples two and one back of `t`,
    // `position` of the way from the first to the second (cubic_root of the
    // band-pass outputs three, two and one back and at t): a new crossing
    // time, and, after four periods, a new estimate.
    void record_crossing(double position, std::uint64_t t);
    // The filter follows the tracker's frequency; whether its tuning moved.
    bool retune();

    double last_estimate_ = 0.0;
    double earlier_estimate_ = 0.0;
    double fs_;
    Resonator filter_;
    std::array<double, 5> crossing_times_{};
    double frequency_ = 1000.0;
    // Band-pass output one, two and three samples back.
    double back1_ = 0.0;
    double back2_ = 0.0;
    double back3_ = 0.0;
    double reference_frequency_ = 1000.0;
    double smoothed_amplitude_ = 0.0;
    double amplitude_coefficient_;
    double jitter_ = 0.0;
    std::uint32_t crossing_count_ = 0;
    bool active_ = false;
    bool strong_ = false;
};

}  // namespace zel
