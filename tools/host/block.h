#pragma once
// The audio of one process call: a stereo input and output (or a mono one,
// as a host gives a mono track), in place or not, sized for the largest block
// the host will send.
#include <cstdint>
#include <vector>

#include <clap/process.h>

#include "events.h"

namespace kestrel_host {

class StereoBlock {
public:
    StereoBlock(std::uint32_t max_frames, bool in_place, std::uint32_t channels = 2);
    StereoBlock(const StereoBlock&) = delete;
    StereoBlock& operator=(const StereoBlock&) = delete;

    bool in_place() const { return in_place_; }
    std::uint32_t channels() const { return channels_; }
    std::uint32_t max_frames() const { return max_frames_; }
    // The host's input channel c (the output channel too when in place).
    float* input(int c) { return in_[c].data(); }
    float* output(int c) { return in_place_ ? in_[c].data() : out_[c].data(); }

    // A process record for the first `frames` samples with these event lists.
    clap_process_t make(std::uint32_t frames, const InputEvents& in, OutputEvents& out,
                        std::int64_t steady_time = -1);

private:
    bool in_place_;
    std::uint32_t max_frames_;
    std::uint32_t channels_;
    std::vector<float> in_[2], out_[2];
    float* in_ptrs_[2];
    float* out_ptrs_[2];
    clap_audio_buffer_t in_buf_{}, out_buf_{};
};

}  // namespace kestrel_host
