#pragma once
// The effect's audio engine: a bank of tuned resonators steered by a
// spectral analysis of the input.
//
// The dry input excites the resonator bank; a mono copy of it is analysed
// (2048-point window, hop 512) and the detected peaks steer the bank at the
// first control block after each analysis frame. The bank's output is mixed
// with the dry signal by an equal-power crossfade and softly limited. No
// latency: each output sample depends only on input up to that sample.
//
// Everything is allocated by the constructor. set_param, reset, process and
// frame allocate nothing, take no lock and make no system call.
//
// Input hygiene. A host may hand over NaN, infinities or absurdly large
// values. Before anything else sees a sample, a non-finite one is replaced
// by 0 (silence) and a finite one is clamped to ±INPUT_LIMIT. The filters,
// trackers, analysis and the dry path all work on that cleaned signal, so
// one bad sample can never poison a filter state or the detector's running
// mean, the output stays finite throughout, and it is the ordinary effect
// again from the first good sample on. The limit is far above any real
// signal (+80 dBFS), so it changes nothing that is not already pinned by
// the output's soft limit, yet it keeps every filter and every power sum of
// the analysis far from overflow.
#include <array>
#include <cstdint>
#include <span>

#include "kestrel/bank.h"
#include "kestrel/controls.h"
#include "kestrel/grids.h"
#include "kestrel/observe.h"
#include "lithograph/bridge/engine.h"
#include "zel-free-dsp/detector.h"
#include "zel-free-dsp/stft.h"

namespace kestrel {

inline constexpr std::size_t PARAM_SLOTS = 16;
inline constexpr std::size_t FRAME_SIZE = 326;

class KestrelEngine final : public lithograph::Engine {
public:
    explicit KestrelEngine(float sample_rate);

    // Stores a plain value; the effect sees it at the next control block.
    // Indices of 16 or more and non-finite values are ignored.
    void set_param(std::uint32_t index, float value) override;
    void reset() override;
    void process(std::span<const std::span<float>> channels) override;
    void frame(lithograph::FrameSink& sink) override;

    // Re-derives the engine's controls from the parameter slots when any
    // slot changed since the last time; runs at construction, at reset and
    // at the start of every control block.
    void controls();
    const Controls& derived() const { return controls_; }

    float sample_rate() const { return sample_rate_; }
    // The plain value in each parameter slot.
    std::span<const float> params() const { return params_; }

    // Parameter values reach the effect once per control block.
    static constexpr std::uint32_t CONTROL_BLOCK = 32;
    // Analysis and hop sizes.
    static constexpr std::size_t ANALYSIS_SIZE = 2048;
    static constexpr std::size_t ANALYSIS_OVERLAP = 4;
    static constexpr std::size_t ANALYSIS_HOP = 512;
    // The most peaks the bank considers per frame.
    static constexpr std::size_t MAX_PEAKS = 512;
    // Input samples are clamped to ±INPUT_LIMIT (non-finite ones become 0).
    static constexpr float INPUT_LIMIT = 1e4f;
    // The largest output magnitude: the float just below 2, the soft limit's
    // ceiling (1 + tanh rounds to exactly 2 in 32 bits for large inputs).
    static constexpr float OUTPUT_CEILING = 1.99999988f;

    // ---- state, for tests and the benchmark ----
    const Bank& bank() const { return bank_; }
    const zel::PeakDetector& detector() const { return detector_; }
    const Grids& grids() const { return grids_; }
    const Observation& observation() const { return observation_; }
    float mix_current() const { return mix_current_; }
    std::uint64_t total_samples() const { return total_samples_; }

private:
    // At most one control block's worth of samples, all within one block,
    // starting `position` samples into it. right is null for one channel.
    void run(float* left, float* right, std::uint32_t position, std::uint32_t count);
    void begin_control_block();

    float sample_rate_;
    Grids grids_;
    zel::Stft analysis_;
    zel::PeakDetector detector_;
    Bank bank_;
    Observation observation_;
    std::array<float, PARAM_SLOTS> params_{};
    Controls controls_;
    // The parameters controls_ was last worked out from (bit for bit), and
    // whether it was: most control blocks find them unchanged.
    std::array<float, PARAM_SLOTS> applied_{};
    bool applied_valid_ = false;

    float mix_current_ = 1.0f;
    float mix_start_ = 1.0f;
    float mix_slope_ = 0.0f;
    float mix_coefficient_;
    std::uint32_t block_pos_ = CONTROL_BLOCK;  // samples done in the current control block
    bool new_frame_ = false;
    std::uint64_t total_samples_ = 0;
    // Changes whenever the detector's results do (a completed frame, a
    // reset), so the observation re-reads the spectrum only then.
    std::uint64_t analysis_generation_ = 0;

    // Per-run scratch: cleaned inputs, analysis samples and wet sums.
    std::array<float, CONTROL_BLOCK> clean_left_{};
    std::array<float, CONTROL_BLOCK> clean_right_{};
    std::array<float, CONTROL_BLOCK> analysis_block_{};
    std::array<double, CONTROL_BLOCK> wet_left_{};
    std::array<double, CONTROL_BLOCK> wet_right_{};
    std::array<float, FRAME_SIZE> frame_{};
};

}  // namespace kestrel
