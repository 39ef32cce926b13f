// The baseline build of the voice loop, and the choice between the builds.
#include "kestrel/voice_kernel.h"

#define KESTREL_VOICE_FMA 0
#include "kestrel/voice_kernel_body.h"

namespace kestrel {

namespace {

std::size_t mono_narrow(VoiceLanes& lanes, const float* left, const float* right, std::size_t count,
                        double* wet_left, double* wet_right, bool* ended) {
    return voice_loop_body<false>(lanes, left, right, count, wet_left, wet_right, ended);
}

std::size_t stereo_narrow(VoiceLanes& lanes, const float* left, const float* right, std::size_t count,
                          double* wet_left, double* wet_right, bool* ended) {
    return voice_loop_body<true>(lanes, left, right, count, wet_left, wet_right, ended);
}

}  // namespace

bool wide_voice_loop_available() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

VoiceLoop voice_loop(bool stereo, bool wide) {
    if (wide && wide_voice_loop_available()) {
        return stereo ? detail::voice_loop_stereo_wide : detail::voice_loop_mono_wide;
    }
    return stereo ? stereo_narrow : mono_narrow;
}

}  // namespace kestrel
