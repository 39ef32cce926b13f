#include "kestrel/engine.h"

#include "kestrel/params.h"

namespace kestrel {

KestrelEngine::KestrelEngine(float sample_rate) : sample_rate_(sample_rate) {
    for (std::size_t i = 0; i < PARAM_SLOTS; ++i) params_[i] = PARAMS[i].default_value;
}

void KestrelEngine::set_param(std::uint32_t index, float value) {
    if (index < PARAM_SLOTS) params_[index] = value;
}

void KestrelEngine::reset() {}

void KestrelEngine::process(std::span<const std::span<float>>) {
    // The resonator bank is not wired in yet: the dry signal passes unchanged.
}

void KestrelEngine::frame(lithograph::FrameSink& sink) { sink(frame_); }

}  // namespace kestrel
