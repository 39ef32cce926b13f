// The AVX2 + FMA build of the voice loop. Only the code after the target
// pragma is built for those instructions; voice_loop() hands it out only
// when the processor reports them.
#include <immintrin.h>

#include "kestrel/voice_kernel.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#define KESTREL_VOICE_BUILD 1
#include "kestrel/voice_kernel_body.h"

namespace kestrel::detail {

namespace {

std::size_t mono_wide(VoiceBlock* const* blocks, std::size_t block_count, const float* left, const float* right,
                      std::size_t count, SumRows sum_left, SumRows sum_right, bool* ended) {
    return voice_loop_body<false>(blocks, block_count, left, right, count, sum_left, sum_right, ended);
}

std::size_t stereo_wide(VoiceBlock* const* blocks, std::size_t block_count, const float* left, const float* right,
                        std::size_t count, SumRows sum_left, SumRows sum_right, bool* ended) {
    return voice_loop_body<true>(blocks, block_count, left, right, count, sum_left, sum_right, ended);
}

}  // namespace

VoiceLoop voice_loop_avx2(bool stereo) {
    // Sixteen 256-bit registers: a stereo block (two per row of eight) runs
    // alone, mono blocks in pairs.
    return stereo ? VoiceLoop{stereo_wide, 1} : VoiceLoop{mono_wide, 2};
}

}  // namespace kestrel::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
