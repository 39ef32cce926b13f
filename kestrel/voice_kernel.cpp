// The baseline build of the voice loop, and the choice between the builds.
#include "kestrel/voice_kernel.h"

#include <immintrin.h>

#define KESTREL_VOICE_BUILD 0
#include "kestrel/voice_kernel_body.h"

namespace kestrel {

namespace {

std::size_t mono_baseline(VoiceBlock* const* blocks, std::size_t block_count, const float* left, const float* right,
                          std::size_t count, SumRows sum_left, SumRows sum_right, bool* ended) {
    return voice_loop_body<false>(blocks, block_count, left, right, count, sum_left, sum_right, ended);
}

std::size_t stereo_baseline(VoiceBlock* const* blocks, std::size_t block_count, const float* left,
                            const float* right, std::size_t count, SumRows sum_left, SumRows sum_right,
                            bool* ended) {
    return voice_loop_body<true>(blocks, block_count, left, right, count, sum_left, sum_right, ended);
}

}  // namespace

VoiceLoop voice_loop(bool stereo, zel::Isa isa) {
    switch (isa) {
        case zel::Isa::Avx512: return detail::voice_loop_avx512(stereo);
        case zel::Isa::Avx2: return detail::voice_loop_avx2(stereo);
        case zel::Isa::Baseline: break;
    }
    // Sixteen 128-bit registers hold one block's states at most.
    return stereo ? VoiceLoop{stereo_baseline, 1} : VoiceLoop{mono_baseline, 1};
}

}  // namespace kestrel
