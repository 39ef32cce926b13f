#pragma once
// A plain, scalar version of the effect's audio path, written sample by
// sample and voice by voice the way the effect is described, for comparing
// the engine's vector loops with: the same analysis, frame procedure and
// resonator bank (constructed alike), but the bank's per-sample work (the
// trackers, the voices' control with its glides, the resonators, the gains
// and their transitions, the sums) done here one step at a time.
#include <array>
#include <cstdint>
#include <span>

#include "kestrel/bank.h"
#include "kestrel/controls.h"
#include "kestrel/engine.h"
#include "kestrel/grids.h"
#include "zel-free-dsp/detector.h"
#include "zel-free-dsp/stft.h"

namespace kestrel {

// One sample of the bank, and its control, done plainly.
class BankReference {
public:
    // The trackers, then (every 32 samples) every busy voice's control, then
    // every busy voice in order: its resonators, its gain and its share of
    // the sums, which come back scaled by the bank damping.
    static void tick(Bank& bank, double x, double dry_left, double dry_right, bool stereo, double& wet_left,
                     double& wet_right);

private:
    static void control(Bank& bank, std::size_t v, std::size_t channels);
};

class ReferenceEngine {
public:
    explicit ReferenceEngine(float sample_rate);

    void set_param(std::uint32_t index, float value);
    void process(std::span<const std::span<float>> channels);

    const Bank& bank() const { return bank_; }

private:
    void controls();
    void begin_control_block();
    void run(float* left, float* right, std::uint32_t position, std::uint32_t count);

    float sample_rate_;
    Grids grids_;
    zel::Stft analysis_;
    zel::PeakDetector detector_;
    Bank bank_;
    std::array<float, PARAM_SLOTS> params_{};
    Controls controls_;
    float mix_current_ = 1.0f;
    float mix_start_ = 1.0f;
    float mix_slope_ = 0.0f;
    float mix_coefficient_ = 0.0f;
    // The Dry Cut and Mode crossfades, as the mix glides.
    float cut_current_ = 0.0f, cut_start_ = 0.0f, cut_slope_ = 0.0f;
    float stereo_current_ = 0.0f, stereo_start_ = 0.0f, stereo_slope_ = 0.0f;
    bool started_ = false;
    std::uint32_t block_pos_ = KestrelEngine::CONTROL_BLOCK;
    bool new_frame_ = false;
    std::array<float, KestrelEngine::CONTROL_BLOCK> analysis_block_{};
};

}  // namespace kestrel
