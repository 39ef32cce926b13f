/*
 * Tunes the trapezoidal state-variable filter: a frequency change recomputes the tangent g and the
 * energy scale, and every change of g or k recomputes the tick coefficients through
 * update_coefficients.
 */
#include "zel-free-dsp/resonator.h"

#include <numbers>
#include <stdexcept>
#include <string>

#include "zel-free-dsp/tangent.h"

namespace zel {

namespace {

// Clamp in which a NaN lands on the lower bound instead of passing through.
double clamp_or_low(double x, double low, double high) {
    if (!(x > low)) return low;
    return x < high ? x : high;
}

}  // namespace

Resonator::Resonator(double sample_rate, double frequency) : fs_(sample_rate) {
    // Written negated so that a NaN sample rate also throws; for example, 2 Hz gives 0.9 < 1 and
    // throws.
    if (!(0.45 * sample_rate >= 1.0)) {
        throw std::invalid_argument("sample rate " + std::to_string(sample_rate) + " is too low for a resonator");
    }
    set_frequency(frequency);
}

void Resonator::set_frequency(double f) {
    f_ = clamp_or_low(f, 1.0, 0.45 * fs_);
    g_ = tangent(std::numbers::pi * f_ / fs_);
    energy_scale_ = 1.0 / (g_ * g_ + 1.0);
    update_coefficients();
}

void Resonator::set_damping(double k) {
    k_ = k;
    update_coefficients();
}

void Resonator::update_coefficients() {
    // a1 = 1 / (1 + g² + gk), then a2 = g·a1 and a3 = g²·a1.
    a1_ = 1.0 / (1.0 + g_ * (g_ + k_));
    a2_ = g_ * a1_;
    a3_ = g_ * a2_;
}

double Resonator::holding_damping(double period, double target, double limit, double frequency,
                                  double max_damping) const {
    // fmax and fmin return the other operand when one is NaN.
    const double w = 2.0 * std::numbers::pi * std::fmax(frequency, f_) / fs_;
    const double h = std::fmin(0.5 / (period * w), limit);
    // The relative energy error scaled by h: an energy of four times target² gives 3h, and zero
    // energy gives exactly -h.
    const double k = h * (state_energy() / (target * target) - 1.0);
    if (std::isnan(k)) return max_damping;
    if (k < -h) return -h;
    return k > max_damping ? max_damping : k;
}

}  // namespace zel
