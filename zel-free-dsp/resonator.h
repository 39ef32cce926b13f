#pragma once
// Two-pole state-variable filter in the trapezoidal (zero-delay feedback)
// form, tuned by a frequency f and a damping k (1 / Q). tick() returns the
// band-pass output, whose gain at f is 1 / k, so k * tick(x) is a unity-gain
// band-pass.
//
// All 64-bit. The frequency is always kept within 1 .. 0.45 fs, so the filter
// is stable for any k >= 0; a negative k (a growing resonance) only ever comes
// from holding_damping(), which bounds it.
#include <cmath>

namespace zel {

class Resonator {
public:
    // States 0, damping 1, frequency clamped to 1 .. 0.45 fs. Throws
    // std::invalid_argument when 0.45 fs < 1 Hz (no sample rate in use).
    Resonator(double sample_rate, double frequency);

    // Clamps f to 1 .. 0.45 fs (a NaN reads as 1 Hz) and recomputes the
    // coefficients with the current damping. The states are kept.
    void set_frequency(double f);
    // Sets k and recomputes the coefficients. The states are kept.
    void set_damping(double k);
    // Silences the filter: both integrator states to 0.
    void clear_state() {
        ic1_ = 0.0;
        ic2_ = 0.0;
    }

    // One sample through the filter; returns the band-pass output.
    double tick(double x) {
        const double d = x - ic2_;
        const double band = a1_ * ic1_ + a2_ * d;
        const double low = ic2_ + a2_ * ic1_ + a3_ * d;
        ic1_ = 2.0 * band - ic1_;
        ic2_ = 2.0 * low - ic2_;
        return band;
    }

    // Squared amplitude of the band-pass oscillation the states carry:
    // (ic1² + ic2²) / (g² + 1), the divisor's reciprocal kept with the tuning
    // so that trackers, which need it every sample, do not divide.
    double state_energy() const { return (ic1_ * ic1_ + ic2_ * ic2_) * energy_scale_; }
    // The amplitude of the band-pass output the filter is currently carrying.
    double state_amplitude() const { return std::sqrt(state_energy()); }

    // The damping that, applied every `period` samples, holds the state
    // amplitude near `target`: negative (growth) below it, positive above,
    // within -h .. max_damping where h = min(0.5 / (period * w), limit) and
    // w = 2 pi max(frequency, own frequency) / fs in radians per sample. A NaN
    // frequency means the own frequency, a NaN limit means no limit; a result
    // that is not a number (a zero target and silent state) gives
    // max_damping. The caller must keep max_damping >= -h.
    double holding_damping(double period, double target, double limit, double frequency,
                           double max_damping) const;

    double sample_rate() const { return fs_; }
    double frequency() const { return f_; }
    double damping() const { return k_; }
    double g() const { return g_; }
    // 1 / (g² + 1).
    double energy_scale() const { return energy_scale_; }
    double state1() const { return ic1_; }
    double state2() const { return ic2_; }
    // The tick's coefficients, for loops that run many filters at once.
    double a1() const { return a1_; }
    double a2() const { return a2_; }
    double a3() const { return a3_; }
    // Puts back integrator states taken out for such a loop.
    void set_state(double ic1, double ic2) {
        ic1_ = ic1;
        ic2_ = ic2;
    }

private:
    void update_coefficients();

    double fs_;
    double ic1_ = 0.0;
    double ic2_ = 0.0;
    double f_ = 1.0;
    double g_ = 0.0;
    double energy_scale_ = 1.0;
    double k_ = 1.0;
    double a1_ = 0.0;
    double a2_ = 0.0;
    double a3_ = 0.0;
};

}  // namespace zel
