#pragma once
// The voices' band-pass resonators, two per voice (left or mono, and right).
// Their states and the per-sample loop's coefficients live in the rows of a
// VoiceLanes block, field by field across the 24 voices, so that the loop
// can run eight voices per vector instruction; this class keeps the tuning
// and damping they come from and does everything that happens between
// samples.
//
// Each filter is the trapezoidal state-variable filter of zel::Resonator: the
// same coefficients, the same frequency clamp and the same holding damping,
// operation for operation, and `tick` here is its tick, so a filter here and
// a zel::Resonator driven alike by `tick` produce identical numbers. The
// vector loop runs the same filter rearranged, which rounds differently.
// All 64-bit.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kestrel/voice_kernel.h"
#include "zel-free-dsp/isa.h"

namespace kestrel {

struct VoiceTuning;

namespace detail {
// The first n of `tuning` worked out, in the baseline and AVX2 builds (the
// second only where the processor runs it); the two agree to the bit.
void work_out_tuning(VoiceTuning& tuning, double sample_rate, std::size_t n);
void work_out_tuning_avx2(VoiceTuning& tuning, double sample_rate, std::size_t n);
}  // namespace detail

class VoiceFilters {
public:
    static constexpr std::size_t VOICES = 24;
    static constexpr std::size_t CHANNELS = 2;

    // Every filter at `frequency` (clamped like the others), damping 1,
    // states 0, its rows in `lanes` (which must outlive this object).
    // Throws std::invalid_argument when 0.45 fs < 1 Hz.
    VoiceFilters(VoiceLanes& lanes, double sample_rate, double frequency);
    VoiceFilters(const VoiceFilters&) = delete;
    VoiceFilters& operator=(const VoiceFilters&) = delete;

    // Clamps f to 1 .. 0.45 fs (a NaN reads as 1 Hz) and recomputes the
    // coefficients with the current damping; the states are kept.
    void set_frequency(std::size_t channel, std::size_t voice, double f);
    // Both channels of a voice to one frequency (one tangent for the two).
    void set_voice_frequency(std::size_t voice, double f);
    // The same, leaving the coefficients to the set_damping of each channel
    // that must follow before the voice runs again (the bank's control sets
    // both anyway, so they are worked out once).
    void tune_voice(std::size_t voice, double f);
    // tune_voice for each of `voices` (distinct) to the frequency at the same
    // place in `frequencies`, with the tangents worked out together.
    void tune_voices(std::span<const std::uint32_t> voices, std::span<const double> frequencies);
    // tune_voice and then set_voice_damping for each of `voices` (distinct),
    // to the frequency and damping at the same place in `frequencies` and
    // `dampings`, several at a time.
    void tune_and_damp_voices(std::span<const std::uint32_t> voices, std::span<const double> frequencies,
                              std::span<const double> dampings);
    // Which build tune_and_damp_voices uses: the one for `isa`, which the
    // processor must run (the widest it runs is the default).
    void use_isa(zel::Isa isa);
    // Sets k and recomputes the coefficients; the states are kept.
    void set_damping(std::size_t channel, std::size_t voice, double k);
    // Both channels of a voice to one damping (the coefficients worked out
    // once when the channels share their tuning, as they do but in tests).
    void set_voice_damping(std::size_t voice, double k);
    void clear_state(std::size_t channel, std::size_t voice) {
        lanes_.state1(channel, voice) = 0.0;
        lanes_.state2(channel, voice) = 0.0;
    }
    // Puts both filters of an idle voice at rest: states 0 and coefficients
    // 0, so that input passes it by and its states stay exactly 0 until the
    // next set_frequency or set_damping retunes it. Tuning and damping are
    // kept as they were.
    void rest(std::size_t voice);

    // Adds to the second integrator state: a nudge that sets a silent
    // filter ringing.
    void add_to_state2(std::size_t channel, std::size_t voice, double amount) {
        lanes_.state2(channel, voice) += amount;
    }

    // One sample through one filter, exactly as zel::Resonator::tick;
    // returns the band-pass output. The bank's vector loop does the same for
    // all voices at once, rearranged (so it rounds differently).
    double tick(std::size_t channel, std::size_t voice, double x) {
        double& ic1 = lanes_.state1(channel, voice);
        double& ic2 = lanes_.state2(channel, voice);
        const double a1 = a1_[channel][voice], a2 = a2_[channel][voice], a3 = a3_[channel][voice];
        const double d = x - ic2;
        const double band = a1 * ic1 + a2 * d;
        const double low = ic2 + a2 * ic1 + a3 * d;
        ic1 = 2.0 * band - ic1;
        ic2 = 2.0 * low - ic2;
        return band;
    }

    // Squared amplitude of the band-pass oscillation the states carry, and
    // its square root.
    double state_energy(std::size_t channel, std::size_t voice) const;
    double state_amplitude(std::size_t channel, std::size_t voice) const;
    // Whether both states are finite numbers.
    bool state_finite(std::size_t channel, std::size_t voice) const {
        return std::isfinite(lanes_.state1(channel, voice) + lanes_.state2(channel, voice));
    }

    // The damping that, applied every `period` samples, holds the state
    // amplitude near `target` (zel::Resonator::holding_damping).
    double holding_damping(std::size_t channel, std::size_t voice, double period, double target, double limit,
                           double frequency, double max_damping) const;
    // holding_damping in two steps, so that a voice's two filters (which
    // share their tuning) work out the bound h, two divisions, once: the
    // bound for a channel, then the damping within a bound.
    double holding_bound(std::size_t channel, std::size_t voice, double period, double limit, double frequency) const;
    double holding_damping_within(std::size_t channel, std::size_t voice, double h, double target,
                                  double max_damping) const;

    double sample_rate() const { return fs_; }
    double frequency(std::size_t channel, std::size_t voice) const { return f_[channel][voice]; }
    double damping(std::size_t channel, std::size_t voice) const { return k_[channel][voice]; }
    double g(std::size_t channel, std::size_t voice) const { return g_[channel][voice]; }
    double state1(std::size_t channel, std::size_t voice) const { return lanes_.state1(channel, voice); }
    double state2(std::size_t channel, std::size_t voice) const { return lanes_.state2(channel, voice); }

private:
    using Row = std::array<double, VOICES>;

    void update_coefficients(std::size_t channel, std::size_t voice);
    // tune_voices, and with dampings (as many as frequencies) also the
    // damping, as tune_and_damp_voices.
    void tune_together(std::span<const std::uint32_t> voices, std::span<const double> frequencies,
                       std::span<const double> dampings);
    double clamp_frequency(double f) const;

    VoiceLanes& lanes_;
    double fs_;
    void (*work_out_)(VoiceTuning&, double, std::size_t) = detail::work_out_tuning;
    // Tuning, tangent and damping, and the tick's coefficients (the vector
    // loop's rearrangement of them lives in the lanes).
    std::array<Row, CHANNELS> f_{};
    std::array<Row, CHANNELS> g_{};
    // 1 / (g² + 1), as zel::Resonator keeps it, worked out when first needed
    // after a retuning (0 until then): only held voices need it, while
    // every gliding voice is retuned.
    mutable std::array<Row, CHANNELS> energy_scale_{};
    std::array<Row, CHANNELS> a1_{};
    std::array<Row, CHANNELS> a2_{};
    std::array<Row, CHANNELS> a3_{};
    std::array<Row, CHANNELS> k_{};
};

// Tunings worked out together: the clamped frequencies and dampings in, the
// tangents and coefficients out, voice i at place i (room for every voice,
// in whole vectors).
struct VoiceTuning {
    static constexpr std::size_t N = VoiceFilters::VOICES;
    static_assert(N % 4 == 0);
    double f[N], k[N], g[N], a1[N], a2[N], a3[N], b1[N], b2[N], b3[N];
};

}  // namespace kestrel
