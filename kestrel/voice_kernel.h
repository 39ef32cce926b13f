#pragma once
// The bank's per-sample loop over its voices: every voice's resonators, its
// gain and its share of the wet output, eight voices per vector.
//
// The loop works on blocks of eight voices laid out field by field; it knows
// nothing of statuses. Each voice's gain follows
//
//     gain' = gain × multiplier + (target − gain) × c − fade,
//     c = rise while gain < target, else fall,
//
// which the bank parameterises per status (sounding: the attack and release
// coefficients; releasing: the decay as multiplier; stealing: the fade
// step). A voice whose new gain falls below its `floor` has ended its
// release or steal: its gain becomes 0 and the loop reports it.
//
// Within a control period nothing else touches a block, so a group of blocks
// runs through the period on its own, its states and gains held in
// registers, the blocks of the group side by side so that the processor has
// independent work while each filter waits for its previous sample.
//
// There are three builds: one for baseline x86-64, one for processors with
// AVX2 and FMA and one for AVX-512, the last two fusing the multiply-adds
// (the same formulas, each rounded once instead of twice).
#include <cstddef>
#include <cstdint>

#include "zel-free-dsp/isa.h"

namespace kestrel {

// Eight voices: every field of their filters and gains, each a row of eight
// (64-byte aligned), so that a block is one pointer and every field a fixed
// offset from it. Plain arrays (not std::array) so that the builds for wider
// instruction sets touch no library code at all.
struct alignas(64) VoiceBlock {
    // Filter rows per channel: integrator states and the tick's
    // coefficients, b1 = 2 a1 − 1, b2 = 2 a2 and b3 = 2 a3 from the filter's
    // a1, a2 and a3 (see the loop).
    double state1[2][8] = {};
    double state2[2][8] = {};
    double b1[2][8] = {};
    double b2[2][8] = {};
    double b3[2][8] = {};
    // Gain rows.
    double gain[8] = {};
    double target[8] = {};
    double multiplier[8] = {};
    double rise[8] = {};
    double fall[8] = {};
    double negative_fade[8] = {};
    double floor[8] = {};
};

struct VoiceLanes {
    static constexpr std::size_t VOICES = 24;
    static constexpr std::size_t WIDTH = 8;
    static constexpr std::size_t BLOCKS = VOICES / WIDTH;

    VoiceBlock blocks[BLOCKS];
    // The wet sums are scaled by this: half the bank damping k, as the loop
    // sums twice each band output.
    double scale = 0.0;
    // Bit b: block b includes a voice that is running. Blocks of idle voices
    // are skipped (an idle voice is silent and at rest).
    std::uint32_t running_blocks = 0;

    // One voice's entries.
    double& state1(std::size_t channel, std::size_t v) { return blocks[v / WIDTH].state1[channel][v % WIDTH]; }
    double& state2(std::size_t channel, std::size_t v) { return blocks[v / WIDTH].state2[channel][v % WIDTH]; }
    double& b1(std::size_t channel, std::size_t v) { return blocks[v / WIDTH].b1[channel][v % WIDTH]; }
    double& b2(std::size_t channel, std::size_t v) { return blocks[v / WIDTH].b2[channel][v % WIDTH]; }
    double& b3(std::size_t channel, std::size_t v) { return blocks[v / WIDTH].b3[channel][v % WIDTH]; }
    double& gain(std::size_t v) { return blocks[v / WIDTH].gain[v % WIDTH]; }
    double& target(std::size_t v) { return blocks[v / WIDTH].target[v % WIDTH]; }
    double& multiplier(std::size_t v) { return blocks[v / WIDTH].multiplier[v % WIDTH]; }
    double& rise(std::size_t v) { return blocks[v / WIDTH].rise[v % WIDTH]; }
    double& fall(std::size_t v) { return blocks[v / WIDTH].fall[v % WIDTH]; }
    double& negative_fade(std::size_t v) { return blocks[v / WIDTH].negative_fade[v % WIDTH]; }
    double& floor(std::size_t v) { return blocks[v / WIDTH].floor[v % WIDTH]; }
    double state1(std::size_t channel, std::size_t v) const { return blocks[v / WIDTH].state1[channel][v % WIDTH]; }
    double state2(std::size_t channel, std::size_t v) const { return blocks[v / WIDTH].state2[channel][v % WIDTH]; }
    double gain(std::size_t v) const { return blocks[v / WIDTH].gain[v % WIDTH]; }
    double target(std::size_t v) const { return blocks[v / WIDTH].target[v % WIDTH]; }
    double floor(std::size_t v) const { return blocks[v / WIDTH].floor[v % WIDTH]; }
};

// Per-sample sums of the voices' outputs (twice the band output × gain), one
// row of four per sample: lane r holds the sum over the voices in lanes r and
// r + 4 of the blocks run so far.
using SumRows = double (*)[4];

// Runs the voices of `blocks` (at most the build's group size, in
// increasing order) over up to `count` samples, adding their outputs into
// the sum rows of each sample, and returns how many samples it did. It stops
// early, after the sample on which some voice's gain fell below its floor
// (that voice's gain is then 0, and it is the only kind of voice with a gain
// below its floor); `ended` tells whether that happened. right and sum_right
// are used only by the stereo loops.
using VoiceLoopFunction = std::size_t (*)(VoiceBlock* const* blocks, std::size_t block_count, const float* left,
                                          const float* right, std::size_t count, SumRows sum_left,
                                          SumRows sum_right, bool* ended);

// One build of the loop and how many blocks it runs side by side: enough to
// keep the processor busy, few enough to keep the states in registers.
struct VoiceLoop {
    VoiceLoopFunction run = nullptr;
    std::size_t group = 1;
};

// The loop for one or two channels built for `isa` (which the processor must
// be able to run).
VoiceLoop voice_loop(bool stereo, zel::Isa isa);

namespace detail {
VoiceLoop voice_loop_avx2(bool stereo);
VoiceLoop voice_loop_avx512(bool stereo);
}  // namespace detail

}  // namespace kestrel
