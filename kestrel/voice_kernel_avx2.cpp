// The AVX2 + FMA build of the voice loop. Only the code after the target
// pragma is built for those instructions; voice_loop() hands it out only
// when the processor reports both.
#include "kestrel/voice_kernel.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#define KESTREL_VOICE_FMA 1
#include "kestrel/voice_kernel_body.h"

namespace kestrel::detail {

std::size_t voice_loop_mono_wide(VoiceLanes& lanes, const float* left, const float* right, std::size_t count,
                                 double* wet_left, double* wet_right, bool* ended) {
    return voice_loop_body<false>(lanes, left, right, count, wet_left, wet_right, ended);
}

std::size_t voice_loop_stereo_wide(VoiceLanes& lanes, const float* left, const float* right,
                                   std::size_t count, double* wet_left, double* wet_right, bool* ended) {
    return voice_loop_body<true>(lanes, left, right, count, wet_left, wet_right, ended);
}

}  // namespace kestrel::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
