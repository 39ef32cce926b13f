// The body of the per-sample voice loop, compiled once per instruction set:
// voice_kernel.cpp includes it for baseline x86-64 and voice_kernel_avx2.cpp
// inside a region targeting AVX2 and FMA. Everything here has internal
// linkage, so the two builds can never be mixed up by the linker, and it
// calls nothing but compiler built-ins, so no out-of-line function is ever
// compiled for the wider instruction set by accident.
//
// Before including: voice_kernel.h, and KESTREL_VOICE_FMA defined as 0 or 1.
// No include guard: meant to be included once per translation unit.

// 32-byte vectors as values are what the loop is made of; they never cross a
// call boundary (everything is inlined), so GCC's ABI note does not apply.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace kestrel {
namespace {

using V4 = double __attribute__((vector_size(32)));
// Four aligned doubles of a row seen as one vector.
using V4View = double __attribute__((vector_size(32), may_alias));

#if KESTREL_VOICE_FMA && defined(__clang__)
#define KESTREL_MUL_ADD(a, b, c) __builtin_elementwise_fma((a), (b), (c))
#define KESTREL_MUL_SUB(a, b, c) __builtin_elementwise_fma((a), (b), -(c))
#elif KESTREL_VOICE_FMA
#define KESTREL_MUL_ADD(a, b, c) __builtin_ia32_vfmaddpd256((a), (b), (c))
#define KESTREL_MUL_SUB(a, b, c) __builtin_ia32_vfmaddpd256((a), (b), -(c))
#else
#define KESTREL_MUL_ADD(a, b, c) ((a) * (b) + (c))
#define KESTREL_MUL_SUB(a, b, c) ((a) * (b) - (c))
#endif

#define KESTREL_ROW(row) (*reinterpret_cast<V4View*>(row))
#define KESTREL_CROW(row) (*reinterpret_cast<const V4View*>(row))

// One sample through four filters: the trapezoidal state-variable filter
// (d = x − s2, band = a1 s1 + a2 d, low = s2 + a2 s1 + a3 d, s1 ← 2 band − s1,
// s2 ← 2 low − s2), writing the band outputs to `band`.
#define KESTREL_TICK(block, channel, x, band)                                           \
    do {                                                                                \
        V4View& s1_ = KESTREL_ROW((block).state1[channel]);                             \
        V4View& s2_ = KESTREL_ROW((block).state2[channel]);                             \
        const V4 ic1_ = s1_, ic2_ = s2_;                                                \
        const V4 a1_ = KESTREL_CROW((block).a1[channel]);                               \
        const V4 a2_ = KESTREL_CROW((block).a2[channel]);                               \
        const V4 a3_ = KESTREL_CROW((block).a3[channel]);                               \
        const V4 d_ = (x) - ic2_;                                                       \
        (band) = KESTREL_MUL_ADD(a1_, ic1_, a2_ * d_);                                  \
        const V4 low_ = KESTREL_MUL_ADD(a3_, d_, KESTREL_MUL_ADD(a2_, ic1_, ic2_));     \
        s1_ = KESTREL_MUL_SUB(two, (band), ic1_);                                       \
        s2_ = KESTREL_MUL_SUB(two, low_, ic2_);                                         \
    } while (false)

template <bool Stereo>
[[gnu::always_inline]] inline std::size_t voice_loop_body(VoiceLanes& lanes, const float* left, const float* right,
                                                          std::size_t count, double* wet_left, double* wet_right,
                                                          bool* ended) {
    const V4 zero = {0.0, 0.0, 0.0, 0.0};
    const V4 two = {2.0, 2.0, 2.0, 2.0};
    for (std::size_t i = 0; i < count; ++i) {
        const double xl = left[i];
        const V4 x_left = {xl, xl, xl, xl};
        V4 x_right = zero;
        if constexpr (Stereo) {
            const double xr = right[i];
            x_right = V4{xr, xr, xr, xr};
        }
        V4 sum_l = zero, sum_r = zero;
        V4 any_end = zero;
        for (std::uint32_t blocks = lanes.running_blocks; blocks != 0; blocks &= blocks - 1) {
            VoiceBlock& block = lanes.blocks[__builtin_ctz(blocks)];
            V4 band_l, band_r = zero;
            KESTREL_TICK(block, 0, x_left, band_l);
            if constexpr (Stereo) KESTREL_TICK(block, 1, x_right, band_r);

            V4View& gain = KESTREL_ROW(block.gain);
            const V4 g = gain;
            const V4 t = KESTREL_CROW(block.target);
            const V4 c = g < t ? V4(KESTREL_CROW(block.rise)) : V4(KESTREL_CROW(block.fall));
            const V4 moved = KESTREL_MUL_ADD(t - g, c, V4(KESTREL_CROW(block.negative_fade)));
            V4 next = KESTREL_MUL_ADD(g, V4(KESTREL_CROW(block.multiplier)), moved);
            const auto end = next < V4(KESTREL_CROW(block.floor));
            next = end ? zero : next;
            any_end = end ? two : any_end;
            gain = next;

            sum_l = KESTREL_MUL_ADD(band_l, next, sum_l);
            if constexpr (Stereo) sum_r = KESTREL_MUL_ADD(band_r, next, sum_r);
        }
        wet_left[i] = ((sum_l[0] + sum_l[1]) + (sum_l[2] + sum_l[3])) * lanes.scale;
        if constexpr (Stereo) wet_right[i] = ((sum_r[0] + sum_r[1]) + (sum_r[2] + sum_r[3])) * lanes.scale;
        if ((any_end[0] + any_end[1]) + (any_end[2] + any_end[3]) != 0.0) {
            *ended = true;
            return i + 1;
        }
    }
    *ended = false;
    return count;
}

#undef KESTREL_TICK
#undef KESTREL_CROW
#undef KESTREL_ROW
#undef KESTREL_MUL_SUB
#undef KESTREL_MUL_ADD

}  // namespace
}  // namespace kestrel
