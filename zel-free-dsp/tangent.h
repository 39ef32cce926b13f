#pragma once
// The tangent the filters are tuned with: tan x for 0 <= x < π/2, within
// three units in the last place of the exact value.
//
// Every filter retuning takes one (a gliding voice every 32 samples, each
// tracker as often), and the C library's tan spends most of its time saving
// and restoring the rounding mode around a general argument reduction that
// this range does not need. Here x or π/2 − x (exactly, with π/2 in two
// parts) brings the argument to [0, π/4], where the sine and cosine series
// to their 17th and 18th powers are exact beyond double precision; they are
// evaluated in a few independent products rather than one long chain.
//
// The body serves vectors of arguments too (GCC's vector extensions), with
// the same operations in the same order: each lane's result equals
// `tangent` of the same argument.

namespace zel {

namespace detail {

// One body for a double and for a vector of them (GCC's vector extensions:
// a comparison gives a mask, and ?: selects lane by lane).
template <class V>
[[gnu::always_inline]] inline V tangent_body(const V& x) {
    constexpr double HALF_PI = 1.5707963267948966;  // the double nearest π/2
    constexpr double HALF_PI_REST = 6.123233995736766e-17;
    constexpr double QUARTER_PI = 0.7853981633974483;
    const auto upper = x > QUARTER_PI;
    // For x in [π/4, π/2] the difference is exact (the operands are within a
    // factor of 2 of each other).
    const V y = upper ? (HALF_PI - x) + HALF_PI_REST : x;
    const V z = y * y;
    const V z2 = z * z;
    const V z4 = z2 * z2;
    // sin y / y and cos y in powers of z = y².
    constexpr double S1 = -1.0 / 6.0, S2 = 1.0 / 120.0, S3 = -1.0 / 5040.0, S4 = 1.0 / 362880.0;
    constexpr double S5 = -1.0 / 39916800.0, S6 = 1.0 / 6227020800.0, S7 = -1.0 / 1307674368000.0;
    constexpr double S8 = 1.0 / 355687428096000.0;
    constexpr double C1 = -1.0 / 2.0, C2 = 1.0 / 24.0, C3 = -1.0 / 720.0, C4 = 1.0 / 40320.0;
    constexpr double C5 = -1.0 / 3628800.0, C6 = 1.0 / 479001600.0, C7 = -1.0 / 87178291200.0;
    constexpr double C8 = 1.0 / 20922789888000.0, C9 = -1.0 / 6402373705728000.0;
    const V sine_tail = (S2 + S3 * z) + z2 * (S4 + S5 * z) + z4 * ((S6 + S7 * z) + z2 * S8);
    const V cosine_tail = (C2 + C3 * z) + z2 * (C4 + C5 * z) + z4 * ((C6 + C7 * z) + z2 * (C8 + C9 * z));
    const V sine = y + y * (z * S1 + z2 * sine_tail);
    const V cosine = 1.0 + (z * C1 + z2 * cosine_tail);
    return (upper ? cosine : sine) / (upper ? sine : cosine);
}

}  // namespace detail

inline double tangent(double x) { return detail::tangent_body(x); }

}  // namespace zel
