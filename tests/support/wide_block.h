#pragma once
// The audio of one process call with each side in the sample width a host
// picks: 32-bit buffers, 64-bit ones or both, in place or not, any number of
// channels.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <clap/process.h>

#include "host/events.h"

namespace test_support {

enum class Width : std::uint8_t { F32, F64, Both };

struct WideLayout {
    Width in = Width::F32;
    Width out = Width::F32;
    // The output's buffers are the input's (of the channels both sides have).
    bool in_place = false;
    std::uint32_t in_channels = 2;
    std::uint32_t out_channels = 2;
};

inline bool has32(Width w) { return w != Width::F64; }
inline bool has64(Width w) { return w != Width::F32; }

class WideBlock {
public:
    WideBlock(std::uint32_t max_frames, WideLayout layout) : layout_(layout) {
        build(in_, layout.in, layout.in_channels, max_frames);
        build(out_, layout.out, layout.out_channels, max_frames);
        if (layout.in_place) {
            for (std::uint32_t c = 0; c < std::min(layout.in_channels, layout.out_channels); ++c) {
                if (has32(layout.out)) out_.p32[c] = in_.p32[c];
                if (has64(layout.out)) out_.p64[c] = in_.p64[c];
            }
        }
    }
    WideBlock(const WideBlock&) = delete;
    WideBlock& operator=(const WideBlock&) = delete;

    const WideLayout& layout() const { return layout_; }

    // Input sample i of channel c, in every width the input carries (the
    // 32-bit buffer holds it rounded to float).
    void set_input(std::uint32_t c, std::uint32_t i, double v) {
        if (has32(layout_.in)) in_.p32[c][i] = static_cast<float>(v);
        if (has64(layout_.in)) in_.p64[c][i] = v;
    }
    // Output sample i of channel c where the plug-in writes it: the 32-bit
    // buffer when the output has one, else the 64-bit one.
    double output(std::uint32_t c, std::uint32_t i) const {
        return has32(layout_.out) ? out_.p32[c][i] : out_.p64[c][i];
    }
    // What a careless host leaves in the output before the block: `v` in
    // every sample of every width (but the channels that hold the input, in
    // place) and every mask bit set.
    void spoil_output(std::uint32_t frames, double v) {
        const std::uint32_t shared = layout_.in_place ? layout_.in_channels : 0;
        for (std::uint32_t c = shared; c < layout_.out_channels; ++c) {
            if (has32(layout_.out)) std::fill(out_.p32[c], out_.p32[c] + frames, static_cast<float>(v));
            if (has64(layout_.out)) std::fill(out_.p64[c], out_.p64[c] + frames, v);
        }
        out_.buffer.constant_mask = ~std::uint64_t{0};
    }
    std::uint64_t constant_mask() const { return out_.buffer.constant_mask; }

    clap_process_t make(std::uint32_t frames, const kestrel_host::InputEvents& in,
                        kestrel_host::OutputEvents& out, std::int64_t steady_time = -1) {
        clap_process_t p{};
        p.steady_time = steady_time;
        p.frames_count = frames;
        p.audio_inputs = &in_.buffer;
        p.audio_inputs_count = 1;
        p.audio_outputs = &out_.buffer;
        p.audio_outputs_count = 1;
        p.in_events = in.clap();
        p.out_events = out.clap();
        return p;
    }

private:
    struct Side {
        std::vector<std::vector<float>> f32;
        std::vector<std::vector<double>> f64;
        std::vector<float*> p32;
        std::vector<double*> p64;
        clap_audio_buffer_t buffer{};
    };

    static void build(Side& side, Width width, std::uint32_t channels, std::uint32_t frames) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            if (has32(width)) side.p32.push_back(side.f32.emplace_back(frames, 0.0f).data());
            if (has64(width)) side.p64.push_back(side.f64.emplace_back(frames, 0.0).data());
        }
        side.buffer.channel_count = channels;
        side.buffer.data32 = has32(width) ? side.p32.data() : nullptr;
        side.buffer.data64 = has64(width) ? side.p64.data() : nullptr;
    }

    WideLayout layout_;
    Side in_, out_;
};

}  // namespace test_support
