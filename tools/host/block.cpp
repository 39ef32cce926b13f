/*
 * Owns the sample vectors behind a CLAP input and output buffer pair and builds process records
 * that point into them. Because those records hold addresses of its members, the block must
 * outlive any record it makes, which is also why copying is deleted.
 */
#include "block.h"

namespace kestrel_host {

// The channel count is clamped to 1 or 2, so 0 becomes 1 and 5 becomes 2. Output pointers come
// from output(), so when in place both lists name the input vectors.
StereoBlock::StereoBlock(std::uint32_t max_frames, bool in_place, std::uint32_t channels)
    : in_place_(in_place), max_frames_(max_frames), channels_(channels < 1 ? 1 : channels > 2 ? 2 : channels) {
    for (int c = 0; c < static_cast<int>(channels_); ++c) {
        in_[c].assign(max_frames, 0.0f);
        if (!in_place) out_[c].assign(max_frames, 0.0f);
        in_ptrs_[c] = in_[c].data();
        out_ptrs_[c] = output(c);
    }
    in_buf_.data32 = in_ptrs_;
    in_buf_.channel_count = channels_;
    out_buf_.data32 = out_ptrs_;
    out_buf_.channel_count = channels_;
}

clap_process_t StereoBlock::make(std::uint32_t frames, const InputEvents& in, OutputEvents& out,
                                 std::int64_t steady_time) {
    // The record describes one input port and one output port; a steady_time of -1 is the default.
    clap_process_t p{};
    p.steady_time = steady_time;
    p.frames_count = frames;
    p.audio_inputs = &in_buf_;
    p.audio_inputs_count = 1;
    p.audio_outputs = &out_buf_;
    p.audio_outputs_count = 1;
    p.in_events = in.clap();
    p.out_events = out.clap();
    return p;
}

}  // namespace kestrel_host
