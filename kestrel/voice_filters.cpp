// Four-lane vectors are plain values inside this file (the tangent body
// they pass through is inlined), so GCC's note on their passing convention
// does not apply.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "kestrel/voice_filters.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "zel-free-dsp/tangent.h"

namespace kestrel {

namespace {

// What tune_voice and set_voice_damping work out, operation for operation,
// four voices at a time.
[[gnu::always_inline]] inline void work_out_tuning_body(VoiceTuning& t, double fs, std::size_t n) {
    using V4 = double __attribute__((vector_size(32)));
    using V4View = double __attribute__((vector_size(32), may_alias));
    // Views four consecutive doubles from place `at` as one vector. Each field of VoiceTuning
    // holds 24 doubles, and `at` is a multiple of 4, so the view stays 32-byte aligned within the
    // alignas(32) tuning.
    const auto row = [](double* r, std::size_t at) -> V4View& { return *reinterpret_cast<V4View*>(r + at); };
    // The loop covers n rounded up to whole vectors: n = 5 works out places 0 to 7. tune_together
    // fills places 5 to 7 with 1.
    for (std::size_t at = 0; at < n; at += 4) {
        const V4 g = zel::detail::tangent_body(V4(std::numbers::pi * row(t.f, at) / fs));
        // These are the same formulas as update_coefficients, in the same order, so the per-voice
        // and batched paths give identical numbers.
        const V4 a1 = 1.0 / (1.0 + g * (g + row(t.k, at)));
        const V4 a2 = g * a1;
        const V4 a3 = g * a2;
        row(t.g, at) = g;
        row(t.a1, at) = a1;
        row(t.a2, at) = a2;
        row(t.a3, at) = a3;
        row(t.b1, at) = 2.0 * a1 - 1.0;
        row(t.b2, at) = 2.0 * a2;
        row(t.b3, at) = 2.0 * a3;
    }
}

}  // namespace

namespace detail {

// This is a plain function, so work_out_ can point to it as well as to the AVX2 build.
void work_out_tuning(VoiceTuning& tuning, double sample_rate, std::size_t n) {
    work_out_tuning_body(tuning, sample_rate, n);
}

// The same in AVX2's four-lane vectors, still without fused multiply-adds:
// both round alike.
[[gnu::target("avx2")]] void work_out_tuning_avx2(VoiceTuning& tuning, double sample_rate, std::size_t n) {
    work_out_tuning_body(tuning, sample_rate, n);
}

}  // namespace detail

VoiceFilters::VoiceFilters(VoiceLanes& lanes, double sample_rate, double frequency)
    : lanes_(lanes), fs_(sample_rate) {
    // The build is chosen before any tuning. The loop below only uses the scalar path.
    use_isa(zel::widest_isa());
    // Written as a negation, so a NaN sample rate also throws. For example, fs = 2 gives 0.9 and
    // throws.
    if (!(0.45 * sample_rate >= 1.0)) {
        throw std::invalid_argument("sample rate " + std::to_string(sample_rate) + " is too low for a resonator");
    }
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        for (std::size_t v = 0; v < VOICES; ++v) {
            // k_ must be set before set_frequency, because update_coefficients reads it.
            k_[c][v] = 1.0;
            set_frequency(c, v, frequency);
        }
    }
}

double VoiceFilters::clamp_frequency(double f) const {
    // A NaN lands on the lower bound instead of passing through.
    if (!(f > 1.0)) return 1.0;
    const double high = 0.45 * fs_;
    return f < high ? f : high;
}

void VoiceFilters::set_frequency(std::size_t channel, std::size_t voice, double f) {
    f_[channel][voice] = clamp_frequency(f);
    g_[channel][voice] = zel::tangent(std::numbers::pi * f_[channel][voice] / fs_);
    // Zero marks the cached energy scale as stale, so state_energy recomputes it from the new g.
    energy_scale_[channel][voice] = 0.0;
    update_coefficients(channel, voice);
}

void VoiceFilters::set_voice_frequency(std::size_t voice, double f) {
    tune_voice(voice, f);
    for (std::size_t c = 0; c < CHANNELS; ++c) update_coefficients(c, voice);
}

// One clamp and one tangent serve both channels. a1 to a3 and the lanes' b rows still belong to
// the old g until set_damping runs.
void VoiceFilters::tune_voice(std::size_t voice, double f) {
    const double clamped = clamp_frequency(f);
    const double g = zel::tangent(std::numbers::pi * clamped / fs_);
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        f_[c][voice] = clamped;
        g_[c][voice] = g;
        energy_scale_[c][voice] = 0.0;
    }
}

void VoiceFilters::tune_voices(std::span<const std::uint32_t> voices, std::span<const double> frequencies) {
    tune_together(voices, frequencies, {});
}

void VoiceFilters::tune_and_damp_voices(std::span<const std::uint32_t> voices, std::span<const double> frequencies,
                                        std::span<const double> dampings) {
    // Frequencies are cut to the number of dampings, so every voice tuned here also gets a
    // damping.
    tune_together(voices, frequencies.first(std::min(frequencies.size(), dampings.size())), dampings);
}

void VoiceFilters::tune_together(std::span<const std::uint32_t> voices, std::span<const double> frequencies,
                                 std::span<const double> dampings) {
    // n is capped at 24 and by the shorter of the two spans.
    const std::size_t n = std::min({voices.size(), frequencies.size(), VOICES});
    if (n == 0) return;
    const bool damped = !dampings.empty();
    // Left uninitialised but for what is read: the places up to the next
    // whole vector. Without dampings the coefficients are worked out along,
    // with any, and left unused.
    alignas(32) VoiceTuning tuning;
    for (std::size_t i = 0; i < n; ++i) {
        tuning.f[i] = clamp_frequency(frequencies[i]);
        // k is 1 when no dampings are given only so the shared worker computes finite
        // coefficients, which are then discarded.
        tuning.k[i] = damped ? dampings[i] : 1.0;
    }
    // This pads up to the next multiple of 4: n = 5 fills places 5, 6 and 7. The vector lanes then
    // read defined, finite values.
    for (std::size_t i = n; i % 4 != 0; ++i) tuning.f[i] = tuning.k[i] = 1.0;
    work_out_(tuning, fs_, n);
    for (std::size_t i = 0; i < n; ++i) {
        // voices[i] indexes the rows directly, so each entry must be below VOICES.
        const std::uint32_t v = voices[i];
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            f_[c][v] = tuning.f[i];
            g_[c][v] = tuning.g[i];
            energy_scale_[c][v] = 0.0;
            // With no dampings, k, a1 to a3 and the b rows are left as they were, as tune_voice
            // leaves them.
            if (!damped) continue;
            k_[c][v] = tuning.k[i];
            a1_[c][v] = tuning.a1[i];
            a2_[c][v] = tuning.a2[i];
            a3_[c][v] = tuning.a3[i];
            lanes_.b1(c, v) = tuning.b1[i];
            lanes_.b2(c, v) = tuning.b2[i];
            lanes_.b3(c, v) = tuning.b3[i];
        }
    }
}

void VoiceFilters::use_isa(zel::Isa isa) {
    // Every Isa other than Baseline, Avx512 included, selects the AVX2 build.
    work_out_ = isa == zel::Isa::Baseline ? detail::work_out_tuning : detail::work_out_tuning_avx2;
}

void VoiceFilters::set_damping(std::size_t channel, std::size_t voice, double k) {
    k_[channel][voice] = k;
    update_coefficients(channel, voice);
}

void VoiceFilters::set_voice_damping(std::size_t voice, double k) {
    // The coefficients depend only on g and k. When both channels share g, channel 1 copies
    // channel 0's results instead of recomputing them.
    k_[0][voice] = k_[1][voice] = k;
    update_coefficients(0, voice);
    if (g_[1][voice] != g_[0][voice]) {
        update_coefficients(1, voice);
        return;
    }
    a1_[1][voice] = a1_[0][voice];
    a2_[1][voice] = a2_[0][voice];
    a3_[1][voice] = a3_[0][voice];
    lanes_.b1(1, voice) = lanes_.b1(0, voice);
    lanes_.b2(1, voice) = lanes_.b2(0, voice);
    lanes_.b3(1, voice) = lanes_.b3(0, voice);
}

// Example: g = 1 and k = 1 give a1 = a2 = a3 = 1/3, b1 = −1/3, and b2 = b3 = 2/3.
void VoiceFilters::update_coefficients(std::size_t channel, std::size_t voice) {
    const double g = g_[channel][voice];
    const double a1 = 1.0 / (1.0 + g * (g + k_[channel][voice]));
    const double a2 = g * a1;
    const double a3 = g * a2;
    a1_[channel][voice] = a1;
    a2_[channel][voice] = a2;
    a3_[channel][voice] = a3;
    lanes_.b1(channel, voice) = 2.0 * a1 - 1.0;
    lanes_.b2(channel, voice) = 2.0 * a2;
    lanes_.b3(channel, voice) = 2.0 * a3;
}

void VoiceFilters::rest(std::size_t voice) {
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        lanes_.state1(c, voice) = 0.0;
        lanes_.state2(c, voice) = 0.0;
        // With every coefficient 0, tick gives band = 0, ic1 becomes −ic1 and ic2 stays the same.
        // States that start at 0 therefore stay exactly 0.
        a1_[c][voice] = a2_[c][voice] = a3_[c][voice] = 0.0;
        lanes_.b1(c, voice) = lanes_.b2(c, voice) = lanes_.b3(c, voice) = 0.0;
    }
}

double VoiceFilters::state_energy(std::size_t channel, std::size_t voice) const {
    double& scale = energy_scale_[channel][voice];
    // Example: g = 1 gives a scale of 0.5, so states s1 = s2 = 1 have an energy of 1.
    if (scale == 0.0) scale = 1.0 / (g_[channel][voice] * g_[channel][voice] + 1.0);
    const double s1 = lanes_.state1(channel, voice), s2 = lanes_.state2(channel, voice);
    return (s1 * s1 + s2 * s2) * scale;
}

double VoiceFilters::state_amplitude(std::size_t channel, std::size_t voice) const {
    return std::sqrt(state_energy(channel, voice));
}

double VoiceFilters::holding_damping(std::size_t channel, std::size_t voice, double period, double target,
                                     double limit, double frequency, double max_damping) const {
    // This is the same two steps that callers can split up, so both channels can share one bound.
    return holding_damping_within(channel, voice, holding_bound(channel, voice, period, limit, frequency), target,
                                  max_damping);
}

double VoiceFilters::holding_bound(std::size_t channel, std::size_t voice, double period, double limit,
                                   double frequency) const {
    // fmax and fmin return the other operand when one is NaN.
    const double w = 2.0 * std::numbers::pi * std::fmax(frequency, f_[channel][voice]) / fs_;
    // Example: fs = 48000, f = 480 and period 32 give w ≈ 0.0628 and a bound of 0.5 / 2.01 ≈
    // 0.249, unless `limit` is smaller.
    return std::fmin(0.5 / (period * w), limit);
}

double VoiceFilters::holding_damping_within(std::size_t channel, std::size_t voice, double h, double target,
                                            double max_damping) const {
    // k is positive (more damping) when the energy is above target², and negative when it is
    // below. Example: energy = 4 target² gives k = 3h.
    const double k = h * (state_energy(channel, voice) / (target * target) - 1.0);
    // NaN arises, for example, from target 0 with energy 0. An infinite ratio is capped by the
    // comparison below.
    if (std::isnan(k)) return max_damping;
    // The result is kept at or above −h, so damping is reduced by at most the bound.
    if (k < -h) return -h;
    return k > max_damping ? max_damping : k;
}

}  // namespace kestrel
