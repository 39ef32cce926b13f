#pragma once
// The bank's per-sample loop over its voices: every voice's resonators, its
// gain and its share of the wet output, four voices per vector instruction.
//
// The loop works on blocks of four voices laid out field by field; it knows
// nothing of statuses.
// Each voice's gain follows
//
//     gain' = gain × multiplier + (target − gain) × c − fade,
//     c = rise while gain < target, else fall,
//
// which the bank parameterises per status (sounding: the attack and release
// coefficients; releasing: the decay as multiplier; stealing: the fade
// step). A voice whose new gain falls below its `floor` has ended its
// release or steal: its gain becomes 0 and the loop reports it.
//
// There are two builds: one for baseline x86-64 and one for processors with
// AVX2 and FMA, which fuses the multiply-adds (the same formulas, each
// rounded once instead of twice).
#include <cstddef>
#include <cstdint>

namespace kestrel {

// Four voices: every field of their filters and gains, each a row of four
// (32-byte aligned), so that a block is one pointer and every field a fixed
// offset from it. Plain arrays (not std::array) so that the loop's build for
// a wider instruction set touches no library code at all.
struct alignas(32) VoiceBlock {
    // Filter rows per channel: integrator states and coefficients.
    double state1[2][4] = {};
    double state2[2][4] = {};
    double a1[2][4] = {};
    double a2[2][4] = {};
    double a3[2][4] = {};
    // Gain rows.
    double gain[4] = {};
    double target[4] = {};
    double multiplier[4] = {};
    double rise[4] = {};
    double fall[4] = {};
    double negative_fade[4] = {};
    double floor[4] = {};
};

struct VoiceLanes {
    static constexpr std::size_t VOICES = 24;
    static constexpr std::size_t BLOCKS = VOICES / 4;

    VoiceBlock blocks[BLOCKS];
    // The wet sums are scaled by this (the bank damping k).
    double scale = 0.0;
    // Bit b: block b includes a voice that is running. Blocks of four idle
    // voices are skipped (an idle voice is silent and at rest).
    std::uint32_t running_blocks = 0;

    // One voice's entries.
    double& state1(std::size_t channel, std::size_t v) { return blocks[v / 4].state1[channel][v % 4]; }
    double& state2(std::size_t channel, std::size_t v) { return blocks[v / 4].state2[channel][v % 4]; }
    double& a1(std::size_t channel, std::size_t v) { return blocks[v / 4].a1[channel][v % 4]; }
    double& a2(std::size_t channel, std::size_t v) { return blocks[v / 4].a2[channel][v % 4]; }
    double& a3(std::size_t channel, std::size_t v) { return blocks[v / 4].a3[channel][v % 4]; }
    double& gain(std::size_t v) { return blocks[v / 4].gain[v % 4]; }
    double& target(std::size_t v) { return blocks[v / 4].target[v % 4]; }
    double& multiplier(std::size_t v) { return blocks[v / 4].multiplier[v % 4]; }
    double& rise(std::size_t v) { return blocks[v / 4].rise[v % 4]; }
    double& fall(std::size_t v) { return blocks[v / 4].fall[v % 4]; }
    double& negative_fade(std::size_t v) { return blocks[v / 4].negative_fade[v % 4]; }
    double& floor(std::size_t v) { return blocks[v / 4].floor[v % 4]; }
    double state1(std::size_t channel, std::size_t v) const { return blocks[v / 4].state1[channel][v % 4]; }
    double state2(std::size_t channel, std::size_t v) const { return blocks[v / 4].state2[channel][v % 4]; }
    double gain(std::size_t v) const { return blocks[v / 4].gain[v % 4]; }
    double target(std::size_t v) const { return blocks[v / 4].target[v % 4]; }
    double floor(std::size_t v) const { return blocks[v / 4].floor[v % 4]; }
};

// Runs the voices over up to `count` samples and returns how many it did.
// It stops early, after the sample on which some voice's gain fell below its
// floor (that voice's gain is then 0, and it is the only kind of voice with
// a gain below its floor); `ended` tells whether that happened. right and
// wet_right are used only by the stereo loops.
using VoiceLoop = std::size_t (*)(VoiceLanes& lanes, const float* left, const float* right, std::size_t count,
                                  double* wet_left, double* wet_right, bool* ended);

// The loop for one or two channels: the AVX2 + FMA build when `wide` and the
// processor has both, else the baseline build.
VoiceLoop voice_loop(bool stereo, bool wide);
// Whether the processor can run the AVX2 + FMA build.
bool wide_voice_loop_available();

namespace detail {
std::size_t voice_loop_mono_wide(VoiceLanes&, const float*, const float*, std::size_t, double*, double*, bool*);
std::size_t voice_loop_stereo_wide(VoiceLanes&, const float*, const float*, std::size_t, double*, double*, bool*);
}  // namespace detail

}  // namespace kestrel
