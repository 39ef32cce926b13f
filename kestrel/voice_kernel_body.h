// The body of the per-sample voice loop, compiled once per instruction set:
// voice_kernel.cpp includes it for baseline x86-64, voice_kernel_avx2.cpp
// inside a region targeting AVX2 and FMA, voice_kernel_avx512.cpp inside one
// targeting AVX-512. Everything here has internal linkage, so the builds can
// never be mixed up by the linker, and it calls nothing but compiler
// built-ins, so no out-of-line function is ever compiled for a wider
// instruction set by accident.
//
// Before including: voice_kernel.h, <immintrin.h>, and KESTREL_VOICE_BUILD
// defined as 0 (baseline), 1 (AVX2 + FMA) or 2 (AVX-512). No include guard:
// meant to be included once per translation unit.

// Vectors as values never cross a call boundary here (everything is
// inlined), so GCC's ABI note does not apply.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace kestrel {
namespace {

using V8 = double __attribute__((vector_size(64)));
using V4 = double __attribute__((vector_size(32)));
using V4View = double __attribute__((vector_size(32), may_alias));
using M8 = long long __attribute__((vector_size(64)));
// Eight aligned doubles of a row seen as one vector.
using V8View = double __attribute__((vector_size(64), may_alias));

#define KESTREL_ROW(row) (*reinterpret_cast<V8View*>(row))
#define KESTREL_CROW(row) (*reinterpret_cast<const V8View*>(row))

// a × b + c, fused (one rounding) in the builds that have FMA.
[[gnu::always_inline]] inline V8 mul_add(const V8& a, const V8& b, const V8& c) {
#if KESTREL_VOICE_BUILD == 0
    return a * b + c;
#elif defined(__clang__)
    return __builtin_elementwise_fma(a, b, c);
#elif KESTREL_VOICE_BUILD == 1
    using V4 = double __attribute__((vector_size(32)));
    const V4 low = _mm256_fmadd_pd(__builtin_shufflevector(a, a, 0, 1, 2, 3), __builtin_shufflevector(b, b, 0, 1, 2, 3),
                                   __builtin_shufflevector(c, c, 0, 1, 2, 3));
    const V4 high = _mm256_fmadd_pd(__builtin_shufflevector(a, a, 4, 5, 6, 7), __builtin_shufflevector(b, b, 4, 5, 6, 7),
                                    __builtin_shufflevector(c, c, 4, 5, 6, 7));
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
#else
    return _mm512_fmadd_pd(a, b, c);
#endif
}

// Whether any lane of a comparison's mask is set.
[[gnu::always_inline]] inline bool any_set(const M8& m) {
#if KESTREL_VOICE_BUILD == 2
    return _mm512_test_epi64_mask(reinterpret_cast<__m512i>(m), reinterpret_cast<__m512i>(m)) != 0;
#else
    return ((m[0] | m[1]) | (m[2] | m[3]) | (m[4] | m[5]) | (m[6] | m[7])) != 0;
#endif
}

// One sample through eight filters: the trapezoidal state-variable filter
// (d = x − s2, band = a1 s1 + a2 d, low = s2 + a2 s1 + a3 d, s1 ← 2 band − s1,
// s2 ← 2 low − s2) rearranged for fewer multiplications and a shorter chain
// from one sample's states to the next: s1 ← b1 s1 + b2 d and
// s2 ← s2 + b2 s1 + b3 d with b1 = 2 a1 − 1, b2 = 2 a2, b3 = 2 a3, the band
// output being half the sum of the old and new s1. Returns twice the band
// output.
[[gnu::always_inline]] inline V8 tick(const VoiceBlock& block, int channel, const V8& x, V8& s1, V8& s2) {
    const V8 ic1 = s1, ic2 = s2;
    const V8 b2 = KESTREL_CROW(block.b2[channel]);
    const V8 d = x - ic2;
    s1 = mul_add(V8(KESTREL_CROW(block.b1[channel])), ic1, b2 * d);
    s2 = mul_add(V8(KESTREL_CROW(block.b3[channel])), d, mul_add(b2, ic1, ic2));
    return ic1 + s1;
}

// Whether no voice of the block can end within `count` samples, on a bound
// that allows for rounding: a voice pulled toward a target at or above 0,
// starting at or above 0, with a floor at or below 0 (sounding or idle),
// never goes below 0; one that only decays and fades (releasing, stealing)
// stays above its floor if it would even after 32 samples of both.
[[gnu::always_inline]] inline bool cannot_end(const VoiceBlock& b, std::size_t count) {
    if (count > 32) return false;
    const V8 gain = KESTREL_CROW(b.gain), target = KESTREL_CROW(b.target), m = KESTREL_CROW(b.multiplier);
    const V8 rise = KESTREL_CROW(b.rise), fall = KESTREL_CROW(b.fall), fade = KESTREL_CROW(b.negative_fade);
    const V8 floor = KESTREL_CROW(b.floor);
    const V8 zero = {}, one = zero + 1.0;
    const M8 pulled = (floor <= zero) & (gain >= zero) & (target >= zero) & (m == one) & (fade == zero) &
                      (rise >= zero) & (rise <= one) & (fall >= zero) & (fall <= one);
    const V8 m2 = m * m, m4 = m2 * m2, m8 = m4 * m4, m16 = m8 * m8, m32 = m16 * m16;
    const M8 decaying = (rise == zero) & (fall == zero) & (m >= zero) & (m <= one) & (fade <= zero) &
                        (gain * m32 * (1.0 - 1e-12) + 33.0 * fade > floor * (1.0 + 1e-9));
    const M8 safe = pulled | decaying;
    return ((safe[0] & safe[1]) & (safe[2] & safe[3]) & (safe[4] & safe[5]) & (safe[6] & safe[7])) != 0;
}

// G blocks side by side over up to count samples; without the ends' tests
// where MayEnd is false (no voice can end: see cannot_end).
template <bool Stereo, int G, bool MayEnd>
[[gnu::always_inline]] inline std::size_t voice_group(VoiceBlock* const* blocks, const float* left,
                                                      const float* right, std::size_t count, SumRows sum_left,
                                                      SumRows sum_right, bool* ended) {
    const V8 zero = {};
    VoiceBlock* block[G];
    V8 s1l[G], s2l[G], s1r[G], s2r[G], gain[G];
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        block[g] = blocks[g];
        s1l[g] = KESTREL_ROW(block[g]->state1[0]);
        s2l[g] = KESTREL_ROW(block[g]->state2[0]);
        if constexpr (Stereo) {
            s1r[g] = KESTREL_ROW(block[g]->state1[1]);
            s2r[g] = KESTREL_ROW(block[g]->state2[1]);
        }
        gain[g] = KESTREL_ROW(block[g]->gain);
    }
    std::size_t i = 0;
    bool end_seen = false;
    while (i < count && !end_seen) {
        const double xl = left[i];
        const V8 x_left = {xl, xl, xl, xl, xl, xl, xl, xl};
        V8 x_right = zero;
        if constexpr (Stereo) {
            const double xr = right[i];
            x_right = V8{xr, xr, xr, xr, xr, xr, xr, xr};
        }
        V8 sum_l = zero, sum_r = zero;
        M8 any_end = {};
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const VoiceBlock& b = *block[g];
            const V8 band_l = tick(b, 0, x_left, s1l[g], s2l[g]);
            V8 band_r = zero;
            if constexpr (Stereo) band_r = tick(b, 1, x_right, s1r[g], s2r[g]);

            // The floor only masks what is summed, so that it stays off the
            // chain from one sample's gain to the next; the run stops after
            // a sample with an end, where the masked gains become the gains.
            const V8 gn = gain[g];
            const V8 t = KESTREL_CROW(b.target);
            const V8 c = gn < t ? V8(KESTREL_CROW(b.rise)) : V8(KESTREL_CROW(b.fall));
            const V8 moved = mul_add(t - gn, c, V8(KESTREL_CROW(b.negative_fade)));
            gain[g] = mul_add(gn, V8(KESTREL_CROW(b.multiplier)), moved);
            V8 next = gain[g];
            if constexpr (MayEnd) {
                const M8 end = gain[g] < V8(KESTREL_CROW(b.floor));
                next = end ? zero : gain[g];
                any_end |= end;
            }

            sum_l = mul_add(band_l, next, sum_l);
            if constexpr (Stereo) sum_r = mul_add(band_r, next, sum_r);
        }
        // Folded to four lanes (lane r and r + 4) on the way into the rows.
        *reinterpret_cast<V4View*>(sum_left[i]) += __builtin_shufflevector(sum_l, sum_l, 0, 1, 2, 3) +
                                                   __builtin_shufflevector(sum_l, sum_l, 4, 5, 6, 7);
        if constexpr (Stereo) {
            *reinterpret_cast<V4View*>(sum_right[i]) += __builtin_shufflevector(sum_r, sum_r, 0, 1, 2, 3) +
                                                        __builtin_shufflevector(sum_r, sum_r, 4, 5, 6, 7);
        }
        if constexpr (MayEnd) end_seen = any_set(any_end);
        ++i;
    }
    if (end_seen) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) gain[g] = gain[g] < V8(KESTREL_CROW(block[g]->floor)) ? zero : gain[g];
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        KESTREL_ROW(block[g]->state1[0]) = s1l[g];
        KESTREL_ROW(block[g]->state2[0]) = s2l[g];
        if constexpr (Stereo) {
            KESTREL_ROW(block[g]->state1[1]) = s1r[g];
            KESTREL_ROW(block[g]->state2[1]) = s2r[g];
        }
        KESTREL_ROW(block[g]->gain) = gain[g];
    }
    *ended = end_seen;
    return i;
}

template <bool Stereo>
[[gnu::always_inline]] inline std::size_t voice_loop_body(VoiceBlock* const* blocks, std::size_t block_count,
                                                          const float* left, const float* right, std::size_t count,
                                                          SumRows sum_left, SumRows sum_right, bool* ended) {
    bool may_end = false;
    for (std::size_t b = 0; b < block_count; ++b) may_end |= !cannot_end(*blocks[b], count);
    if (may_end) {
        switch (block_count) {
            case 1: return voice_group<Stereo, 1, true>(blocks, left, right, count, sum_left, sum_right, ended);
            case 2: return voice_group<Stereo, 2, true>(blocks, left, right, count, sum_left, sum_right, ended);
            case 3: return voice_group<Stereo, 3, true>(blocks, left, right, count, sum_left, sum_right, ended);
            default: break;
        }
    } else {
        switch (block_count) {
            case 1: return voice_group<Stereo, 1, false>(blocks, left, right, count, sum_left, sum_right, ended);
            case 2: return voice_group<Stereo, 2, false>(blocks, left, right, count, sum_left, sum_right, ended);
            case 3: return voice_group<Stereo, 3, false>(blocks, left, right, count, sum_left, sum_right, ended);
            default: break;
        }
    }
    *ended = false;
    return 0;
}

#undef KESTREL_CROW
#undef KESTREL_ROW

}  // namespace
}  // namespace kestrel
