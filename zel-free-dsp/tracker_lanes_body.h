// The body of the trackers' vector loop, compiled once per instruction set:
// tracker_lanes.cpp includes it for baseline x86-64, tracker_lanes_avx2.cpp
// and tracker_lanes_avx512.cpp inside regions targeting AVX2 and AVX-512.
// Everything here has internal linkage, so the builds never meet in the
// linker, and it calls nothing but compiler built-ins.
//
// Every expression is the scalar tick's, in the same order, and the only
// fused operations are the filter's 2 y − s, which round exactly as the
// separate doubling and subtraction do (no other fusing may happen, hence
// -ffp-contract=off for these files): the lanes compute exactly what
// PartialTracker::tick computes.
//
// Before including: tracker_lanes.h, <immintrin.h>, ZEL_TRACKER_AVX2 defined
// as 0 or 1, and ZEL_TRACKER_GROUP as the most blocks a pass may hold. No
// include guard: meant to be included once per translation unit.

// 32-byte vectors as values never cross a call boundary here (everything is
// inlined), so GCC's ABI note does not apply.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace zel {
namespace {

using V4 = double __attribute__((vector_size(32)));
using M4 = long long __attribute__((vector_size(32)));
using V4View = double __attribute__((vector_size(32), may_alias));
using M4View = long long __attribute__((vector_size(32), may_alias));

#define ZEL_ROW(row) (*reinterpret_cast<V4View*>(row))
#define ZEL_CROW(row) (*reinterpret_cast<const V4View*>(row))

#if ZEL_TRACKER_AVX2
[[gnu::always_inline]] inline V4 square_root(const V4& v) {
    return reinterpret_cast<V4>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
}
[[gnu::always_inline]] inline int lanes_set(const M4& m) {
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m));
}
#else
using V2 = double __attribute__((vector_size(16)));
using M2 = long long __attribute__((vector_size(16)));
[[gnu::always_inline]] inline V4 square_root(const V4& v) {
    const V2 low = _mm_sqrt_pd(V2{v[0], v[1]});
    const V2 high = _mm_sqrt_pd(V2{v[2], v[3]});
    return V4{low[0], low[1], high[0], high[1]};
}
[[gnu::always_inline]] inline int lanes_set(const M4& m) {
    return _mm_movemask_pd(reinterpret_cast<V2>(M2{m[0], m[1]})) |
           (_mm_movemask_pd(reinterpret_cast<V2>(M2{m[2], m[3]})) << 2);
}
#endif

#if ZEL_TRACKER_AVX2
// 2 a − b. Doubling is exact (short of overflowing), so fusing it with the
// subtraction rounds exactly as the two operations do.
[[gnu::always_inline]] inline V4 twice_less(const V4& a, const V4& b) {
    const __m256d two = _mm256_set1_pd(2.0);
    return reinterpret_cast<V4>(
        _mm256_fmsub_pd(two, reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b)));
}
#else
[[gnu::always_inline]] inline V4 twice_less(const V4& a, const V4& b) {
    const V4 two = {2.0, 2.0, 2.0, 2.0};
    return two * a - b;
}
#endif

// G blocks (4 G trackers) over count samples (at most
// TrackerLanes::LONGEST_RUN). The states live in registers throughout; the
// band-pass outputs, amplitudes and smoothed amplitudes go to histories in
// memory, which only the crossing test and the rare crossings read, so that
// twelve trackers fit the registers.
template <int G>
[[gnu::always_inline]] inline std::size_t tracker_group(TrackerBlock* blocks, std::uint32_t first_lane,
                                                        const float* x, std::size_t count,
                                                        TrackerCrossing* crossings) {
    // history[g][3 + i] is the output on sample i; 0 .. 2 the three before.
    alignas(32) double history[G][TrackerLanes::LONGEST_RUN + 3][4];
    alignas(32) double amplitudes[G][TrackerLanes::LONGEST_RUN][4];
    alignas(32) double smoothings[G][TrackerLanes::LONGEST_RUN][4];
    V4 s1[G], s2[G], smoothed[G];
    M4 strong[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        TrackerBlock& b = blocks[g];
        strong[g] = *reinterpret_cast<M4View*>(b.strong);
        s1[g] = ZEL_ROW(b.state1);
        s2[g] = ZEL_ROW(b.state2);
        smoothed[g] = ZEL_ROW(b.smoothed);
        for (int j = 0; j < 3; ++j) ZEL_ROW(history[g][j]) = ZEL_ROW(b.back[j]);
    }
    const V4 zero = {0.0, 0.0, 0.0, 0.0};
    // Bit 4 g + r of turned[i]: the output of lane r of block g turned
    // upward through 0 just before sample i (two back below 0, one back at
    // or above it). Crossings come at unforeseeable samples, so the loop only
    // notes these turns, without a branch; whether the partial was loud
    // enough for a turn to count as a crossing is asked afterwards, of the
    // few turns there are.
    std::uint32_t turned[TrackerLanes::LONGEST_RUN];
    std::uint32_t below2 = 0, below1 = 0;
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        below2 |= static_cast<std::uint32_t>(lanes_set(V4(ZEL_ROW(history[g][1])) < zero)) << (4 * g);
        below1 |= static_cast<std::uint32_t>(lanes_set(V4(ZEL_ROW(history[g][2])) < zero)) << (4 * g);
    }
    V4 amplitude[G];
    std::uint32_t turning = 0;  // bit i: some output turned before sample i
    for (std::size_t i = 0; i < count; ++i) {
        const double xi = x[i];
        const V4 in = {xi, xi, xi, xi};
        std::uint32_t below = 0;
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const TrackerBlock& b = blocks[g];
            const V4 a1 = ZEL_CROW(b.a1), a2 = ZEL_CROW(b.a2), a3 = ZEL_CROW(b.a3);
            const V4 ic1 = s1[g], ic2 = s2[g];
            const V4 d = in - ic2;
            const V4 band = a1 * ic1 + a2 * d;
            const V4 low = ic2 + a2 * ic1 + a3 * d;
            s1[g] = twice_less(band, ic1);
            s2[g] = twice_less(low, ic2);
            ZEL_ROW(history[g][i + 3]) = band;
            const V4 a = square_root((s1[g] * s1[g] + s2[g] * s2[g]) * V4(ZEL_CROW(b.energy_scale)));
            smoothed[g] += (a - smoothed[g]) * V4(ZEL_CROW(b.coefficient));
            amplitude[g] = a;
            ZEL_ROW(amplitudes[g][i]) = a;
            ZEL_ROW(smoothings[g][i]) = smoothed[g];
            below |= static_cast<std::uint32_t>(lanes_set(band < zero)) << (4 * g);
        }
        turned[i] = below2 & ~below1;
        turning |= static_cast<std::uint32_t>(turned[i] != 0) << i;
        below2 = below1;
        below1 = below;
    }
    if (count > 0) {
        const V4 half = {0.5, 0.5, 0.5, 0.5};
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) strong[g] = amplitude[g] > half * smoothed[g];
    }
    // Each turn is written out and kept only if the partial was audible and
    // not fading away: whether it was cannot be foreseen.
    std::size_t found = 0;
    for (std::uint32_t rows = turning; rows != 0; rows &= rows - 1) {
        const auto i = static_cast<std::size_t>(__builtin_ctz(rows));
        for (std::uint32_t m = turned[i]; m != 0; m &= m - 1) {
            const int bit = __builtin_ctz(m);
            const int g = bit / 4, r = bit % 4;
            const double a = amplitudes[g][i][r];
            crossings[found] = TrackerCrossing{first_lane + static_cast<std::uint32_t>(bit),
                                               static_cast<std::uint32_t>(i), history[g][i][r],
                                               history[g][i + 1][r], history[g][i + 2][r], history[g][i + 3][r]};
            found += static_cast<std::size_t>((a > 1e-5) & (a > 0.5 * smoothings[g][i][r]));
        }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        TrackerBlock& b = blocks[g];
        ZEL_ROW(b.state1) = s1[g];
        ZEL_ROW(b.state2) = s2[g];
        ZEL_ROW(b.smoothed) = smoothed[g];
        for (int j = 0; j < 3; ++j) ZEL_ROW(b.back[j]) = ZEL_ROW(history[g][count + j]);
        *reinterpret_cast<M4View*>(b.strong) = strong[g];
    }
    return found;
}

// Sets each crossing's position to cubic_root of its outputs, four at a
// time: cubic_root's steps in four lanes, a lane that cubic_root would leave
// early (a flat slope, a step that is not a number) keeping its clamped
// value from then on.
[[gnu::always_inline]] inline void locate_crossings_body(TrackerCrossing* crossings, std::size_t count) {
    const V4 zero = {0.0, 0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0, 1.0}, half = {0.5, 0.5, 0.5, 0.5};
    const V4 two = {2.0, 2.0, 2.0, 2.0}, three = {3.0, 3.0, 3.0, 3.0};
    const V4 third = {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0}, sixth = {1.0 / 6.0, 1.0 / 6.0, 1.0 / 6.0, 1.0 / 6.0};
    const V4 flat = {1e-30, 1e-30, 1e-30, 1e-30};
    const V4 infinity = {__builtin_inf(), __builtin_inf(), __builtin_inf(), __builtin_inf()};
    const auto clamp01 = [&](const V4& t) -> V4 { return t > one ? one : (t > zero ? t : zero); };
    for (std::size_t at = 0; at < count; at += 4) {
        const std::size_t n = count - at < 4 ? count - at : 4;
        V4 y0 = zero, y1 = zero, y2 = one, y3 = zero;
        for (std::size_t k = 0; k < n; ++k) {
            const TrackerCrossing& c = crossings[at + k];
            y0[k] = c.y0;
            y1[k] = c.y1;
            y2[k] = c.y2;
            y3[k] = c.y3;
        }
        const V4 f = half * y0 - y1 + half * y2;
        const V4 h = half * y1 - y0 * sixth - half * y2 + y3 * sixth;
        const V4 c = y2 - y0 * third - half * y1 - y3 * sixth;
        V4 t = -y1 / (y2 - y1);
        const V4 magnitude = t < zero ? -t : t;
        t = magnitude < infinity ? t : half;
        M4 done = {0, 0, 0, 0};
        V4 result = zero;
        for (int step = 0; step < 3; ++step) {
            const V4 slope = (three * h * t + two * f) * t + c;
            const M4 level = ((slope < zero ? -slope : slope) < flat) & ~done;
            result = level ? clamp01(t) : result;
            done |= level;
            const V4 value = ((h * t + f) * t + c) * t + y1;
            const V4 next = t - value / slope;
            const M4 lost = (next != next) & ~done;
            result = lost ? clamp01(t) : result;
            done |= lost;
            t = done ? t : clamp01(next);
        }
        result = done ? result : t;
        for (std::size_t k = 0; k < n; ++k) crossings[at + k].position = result[k];
    }
}

// Every block, as few passes as the registers allow (four blocks at most in
// a pass with AVX-512's thirty-two registers, three otherwise), split evenly.
[[gnu::always_inline]] inline std::size_t tracker_loop_body(TrackerBlock* blocks, std::size_t block_count,
                                                            const float* x, std::size_t count,
                                                            TrackerCrossing* crossings) {
    constexpr std::size_t MOST = ZEL_TRACKER_GROUP;
    std::size_t found = 0;
    const std::size_t passes = (block_count + MOST - 1) / MOST;
    for (std::size_t b = 0, pass = 0; b < block_count; ++pass) {
        const std::size_t size = (block_count - b + (passes - pass) - 1) / (passes - pass);
        const auto lane = static_cast<std::uint32_t>(4 * b);
        switch (size) {
            case 1: found += tracker_group<1>(blocks + b, lane, x, count, crossings + found); break;
            case 2: found += tracker_group<2>(blocks + b, lane, x, count, crossings + found); break;
            case 3: found += tracker_group<3>(blocks + b, lane, x, count, crossings + found); break;
            default:
                if constexpr (MOST >= 4) found += tracker_group<4>(blocks + b, lane, x, count, crossings + found);
                break;
        }
        b += size;
    }
    locate_crossings_body(crossings, found);
    return found;
}

#undef ZEL_CROW
#undef ZEL_ROW

}  // namespace
}  // namespace zel
