// The AVX-512 build of the voice loop. Only the code after the target
// pragma is built for those instructions; voice_loop() hands it out only
// when the processor reports them.
#include <immintrin.h>

#include "kestrel/voice_kernel.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl")
#endif

#define KESTREL_VOICE_BUILD 2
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

VoiceLoop voice_loop_avx512(bool stereo) {
    // Thirty-two 512-bit registers hold all three blocks.
    return stereo ? VoiceLoop{stereo_wide, 3} : VoiceLoop{mono_wide, 3};
}

}  // namespace kestrel::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
