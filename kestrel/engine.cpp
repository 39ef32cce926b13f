#include "kestrel/engine.h"

#include <algorithm>

#include "kestrel/params.h"

namespace kestrel {

KestrelEngine::KestrelEngine(float sample_rate) : sample_rate_(sample_rate), controls_(sample_rate) {
    for (std::size_t i = 0; i < PARAM_SLOTS; ++i) params_[i] = PARAMS[i].default_value;
    controls();
}

void KestrelEngine::controls() { controls_.update(params_, sample_rate_); }

void KestrelEngine::set_param(std::uint32_t index, float value) {
    if (index < PARAM_SLOTS) params_[index] = value;
}

void KestrelEngine::reset() {
    block_pos_ = 0;
    controls();
}

void KestrelEngine::process(std::span<const std::span<float>> channels) {
    // The resonator bank is not wired in yet: the dry signal passes
    // unchanged, while the controls already follow the parameters block by
    // block.
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    for (std::size_t done = 0; done < frames;) {
        if (block_pos_ == 0) controls();
        const std::size_t n = std::min<std::size_t>(CONTROL_BLOCK - block_pos_, frames - done);
        done += n;
        block_pos_ = static_cast<std::uint32_t>((block_pos_ + n) % CONTROL_BLOCK);
    }
}

void KestrelEngine::frame(lithograph::FrameSink& sink) { sink(frame_); }

}  // namespace kestrel
