#pragma once
// The effect's derived controls: what the engine and the resonator bank
// actually work with, recomputed from the plain parameter values at
// the start of every control block.
//
// Everything here is a plain value; `update` is allocation-free, lock-free and
// makes no system call, so the engine may call it on the audio thread.
//
// Non-finite slot values never cause undefined behaviour. Wherever a value is
// "raised to at least 0" (ratios, focus, mix, speed, mode, grid) a NaN acts as
// that lower bound, so it lands on 0 (mono, LIN grid, dry mix, slowest speed);
// conversions to whole numbers saturate (NaN gives 0). Values copied without a
// bound (amounts, width, resonance, threshold, tone) carry a NaN through as NaN.
#include <cstdint>
#include <span>

#include "kestrel/params.h"

namespace kestrel {

// The tuning grid a frame is snapped to.
enum class GridKind { Lin, Irr, Tet };

// The grid selected by the "Grid" value: the value rounded to the nearest whole
// number (halves away from zero) and raised to at least 0; 2 selects TET,
// 0 selects LIN and every other whole number IRR.
GridKind grid_choice(float value);

struct Controls {
    // The Speed value that a fresh set of controls was derived for (80 %).
    static constexpr double DEFAULT_SPEED = 0.8;

    // Controls for the parameter defaults at `sample_rate`, including the four
    // speed-dependent values for the default speed. A first `update` with the
    // default Speed therefore has nothing to recompute.
    explicit Controls(float sample_rate);

    // Recomputes every control from the slot values (plain values in parameter
    // order). The speed-dependent values are recomputed, at `sample_rate`, only
    // when the speed differs from the one they were last computed for.
    void update(std::span<const float, PARAM_COUNT> slots, float sample_rate);

    // Group gains from "A Amount" and "B Amount": percent as a factor.
    double gain_a = 0.0;
    double gain_b = 0.0;
    // Transposition ratios (multiplier + 1) / (divisor + 1); always finite
    // and positive.
    double ratio_a = 1.0;
    double ratio_b = 1.0;
    // Resonator damping for a bandwidth of "Width" cents (1 / Q), and the
    // lowest damping that resonance may reduce it to.
    double k = 0.0;
    double k_floor = 0.0;
    // "Resonance" as 0..2: at or above 1 (times the voice level) a voice holds.
    double resonance_factor = 0.0;
    // "Focus" as 0..1.
    double focus = 0.0;
    // Where the dry/wet crossfade is heading, 0 (dry) .. 1 (wet).
    float mix_target = 1.0f;
    // Peak detector threshold in dB, as set.
    float threshold = 0.0f;
    // Spectral tilt of the candidate levels in dB per octave, as set.
    float tilt = 0.0f;
    bool dry_cut = false;
    bool stereo = false;
    // "Decay": a released voice's ring, in seconds to fall by 60 dB; freeze
    // (at the top of the range) when it rings on at its level instead.
    static constexpr double SHORTEST_DECAY = 0.15;
    static constexpr double LONGEST_DECAY = 30.0;
    double decay_seconds = SHORTEST_DECAY;
    bool freeze = false;
    // "Latch": the last chord keeps steering once every key is up.
    bool latch = false;

    // Speed-dependent values. The coefficients are one-pole smoothing factors
    // per sample; hold is in samples; a new candidate must persist for
    // `confirmation_frames` (1..5) analysis frames before it may start a voice.
    double attack_coefficient = 0.0;
    double release_coefficient = 0.0;
    std::uint32_t hold = 0;
    std::uint32_t confirmation_frames = 1;
    // The speed (0..1) the four values above were last computed for.
    double speed = DEFAULT_SPEED;
    // How many times `update` recomputed the speed-dependent values.
    std::uint64_t speed_recomputations = 0;

private:
    void compute_speed(double s, float sample_rate);
};

}  // namespace kestrel
