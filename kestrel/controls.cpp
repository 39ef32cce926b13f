#include "kestrel/controls.h"

#include <array>
#include <cmath>
#include <limits>

#include "kestrel/params.h"

namespace kestrel {

static_assert(PARAM_COUNT == 18, "Controls::update reads exactly one slot per parameter");

namespace {

// max(x, 0) that also sends NaN to 0, so an unbounded slot can never leak a
// NaN into a control that is documented to be non-negative.
double at_least_zero(double x) { return x > 0.0 ? x : 0.0; }

// at_least_zero, then 1 for anything above 1.
double unit_range(double x) { return x > 1.0 ? 1.0 : at_least_zero(x); }

// Truncation toward zero into an unsigned 32-bit count. A plain cast is
// undefined for NaN, infinities and out-of-range values, so those saturate:
// NaN and anything not above 0 give 0, anything past the range the largest
// count. 32 bits are ample for every count here (a hold of 2^32 samples is
// over a day at 48 kHz) and keep `sample count + hold` from ever overflowing
// a 64-bit sample counter.
std::uint32_t to_count(double x) {
    constexpr double LIMIT = 4294967296.0;  // 2^32
    if (!(x > 0.0)) return 0;
    if (x >= LIMIT) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(x);
}

// A choice value as the whole number it selects: nearest (halves away from
// zero), never below 0. Kept in floating point; callers that need an integer
// go through to_count.
double choice_number(float value) { return at_least_zero(std::round(static_cast<double>(value))); }

// (M + 1) / (D + 1) for a multiplier and divisor choice. Saturating the whole
// numbers keeps the ratio finite and positive even for infinite slot values.
double ratio(float multiplier, float divisor) {
    const double m = to_count(choice_number(multiplier));
    const double d = to_count(choice_number(divisor));
    return (m + 1.0) / (d + 1.0);
}

// Speed as a 0..1 fraction. Computed in 64 bits so that the default 80 % gives
// exactly DEFAULT_SPEED (in 32 bits 80 × 0.01 rounds below 0.8, which would
// make the first update after construction recompute for no reason).
double speed_fraction(float value) { return unit_range(static_cast<double>(value) * 0.01); }

std::array<float, PARAM_COUNT> default_slots() {
    std::array<float, PARAM_COUNT> slots{};
    for (std::size_t i = 0; i < PARAM_COUNT; ++i) slots[i] = PARAMS[i].default_value;
    return slots;
}

}  // namespace

GridKind grid_choice(float value) {
    const double n = choice_number(value);
    if (n == 2.0) return GridKind::Tet;
    if (n == 0.0) return GridKind::Lin;
    return GridKind::Irr;
}

Controls::Controls(float sample_rate) {
    // The stored speed starts at the default, so the speed values must already
    // hold for it: update only recomputes them when Speed moves away.
    compute_speed(DEFAULT_SPEED, sample_rate);
    const auto defaults = default_slots();
    update(std::span<const float, PARAM_COUNT>(defaults), sample_rate);
}

void Controls::update(std::span<const float, PARAM_COUNT> slots, float sample_rate) {
    gain_a = static_cast<double>(slots[A_AMOUNT]) * 0.01;
    gain_b = static_cast<double>(slots[B_AMOUNT]) * 0.01;
    ratio_a = ratio(slots[A_MULTIPLIER], slots[A_DIVISOR]);
    ratio_b = ratio(slots[B_MULTIPLIER], slots[B_DIVISOR]);

    // 1 / Q of a band-pass whose bandwidth is w / 1200 octaves:
    // 2^(N/2) − 2^(−N/2) = 2 sinh(ln 2 × N / 2).
    const double width_cents = slots[WIDTH];
    k = 2.0 * std::sinh(std::log(2.0) * width_cents / 2400.0);
    k_floor = k / 4.0;

    resonance_factor = static_cast<double>(slots[RESONANCE]) * 2.0 * 0.01;
    focus = unit_range(static_cast<double>(slots[FOCUS]) * 0.01);

    // A NaN Mix is taken as 0 (dry) rather than passed on: the engine smooths
    // toward this target, and a NaN would stick in the smoothed value.
    const float mix = slots[MIX] * 0.01f;
    mix_target = mix > 1.0f ? 1.0f : (mix > 0.0f ? mix : 0.0f);

    threshold = slots[THRESHOLD];
    tilt = slots[TONE];
    dry_cut = slots[DRY_CUT] >= 0.5f;
    stereo = choice_number(slots[MODE]) == 1.0;

    // Below the range (or not a number) is the shortest release, exactly
    // 0.15 s (the float DECAY_MIN is a hair above it); the top freezes.
    const float decay = slots[DECAY];
    freeze = decay >= DECAY_MAX;
    decay_seconds = decay > DECAY_MIN ? (freeze ? static_cast<double>(DECAY_MAX) : static_cast<double>(decay))
                                      : SHORTEST_DECAY;

    latch = slots[LATCH] >= 0.5f;

    const double s = speed_fraction(slots[SPEED]);
    if (s != speed) {
        compute_speed(s, sample_rate);
        ++speed_recomputations;
    }
}

void Controls::compute_speed(double s, float sample_rate) {
    const double fs = sample_rate;
    const double p = 1.0 - s;
    // Time constants: attack 5 ms × 30^p, release 80 ms × 8^p.
    attack_coefficient = 1.0 - std::exp(-1.0 / (std::pow(30.0, p) * 0.005 * fs));
    release_coefficient = 1.0 - std::exp(-1.0 / (std::pow(2.0, 3.0 * p) * 0.08 * fs));
    hold = to_count(std::pow(10.0, p) * 0.04 * fs);
    confirmation_frames = to_count(std::round(4.0 * p)) + 1;
    speed = s;
}

}  // namespace kestrel
