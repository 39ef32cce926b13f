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
#include "kestrel/notes.h"
#include "kestrel/observe.h"
#include "kestrel/params.h"
#include "lithograph/bridge/engine.h"
#include "zel-free-dsp/detector.h"
#include "zel-free-dsp/stft.h"

namespace kestrel {

// One plain value per parameter, in table order.
inline constexpr std::size_t PARAM_SLOTS = PARAM_COUNT;

// A value that glides toward its target once per control block, by a share
// of the way (snapping within 1e-6), and moves linearly across the block
// from where it was to where it goes, reaching it on the block's last
// sample. Settled, it is exactly its target.
struct BlockGlide {
    float current = 0.0f;
    float start = 0.0f;
    float slope = 0.0f;

    void settle(float target) {
        current = start = target;
        slope = 0.0f;
    }
    // One control block's step (32 samples) with `coefficient`.
    void step(float target, float coefficient);
    bool gliding() const { return slope != 0.0f; }
    // The value on sample `position` of the block (0 .. 31).
    float at(std::uint32_t position) const { return start + slope * static_cast<float>(position + 1); }
};
inline constexpr std::size_t FRAME_SIZE = Observation::FRAME_SIZE;

class KestrelEngine final : public lithograph::Engine {
public:
    explicit KestrelEngine(float sample_rate);

    // Stores a plain value; the effect sees it at the next control block.
    // Indices past the last parameter and non-finite values are ignored.
    void set_param(std::uint32_t index, float value) override;
    void reset() override;
    void process(std::span<const std::span<float>> channels) override;
    void frame(lithograph::FrameSink& sink) override;
    // The longest ring of what sounds or could still start once the input
    // is silent: Decay's −60 dB time, plus the analysis window that still
    // holds the last sound, a frame for a voice to miss its partial, a hop
    // and a control block. UINT32_MAX at Freeze.
    std::uint32_t tail() const override;
    // No voice rings and the analysis has heard only silence for a whole
    // window and hop, so no voice can start: silence in, silence out.
    bool quiet() const override;
    // Notes choose the grid: while one is held or sustained (or, with Latch,
    // a chord is kept), each new analysis frame snaps to the grid of the
    // held pitch classes instead of the one Grid selects. What is held when
    // a frame completes steers that frame, so a note takes effect at the
    // first frame completed at or after its sample.
    void note(const lithograph::NoteEvent& event) override;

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
    const HeldNotes& held_notes() const { return notes_; }
    // The pitch classes that steered the last frame (0: the selected grid
    // did) and the bend they were moved by.
    std::uint16_t steering_classes() const { return steered_.classes; }
    double steering_bend() const { return steered_.bend; }
    float mix_current() const { return mix_.current; }
    // Where the Dry Cut and Mode switches are in their crossfades (0 off
    // or mono, 1 on or stereo).
    float dry_cut_amount() const { return cut_.current; }
    float stereo_amount() const { return stereo_.current; }
    std::uint64_t total_samples() const { return total_samples_; }

private:
    // At most one control block's worth of samples, all within one block,
    // starting `position` samples into it. right is null for one channel.
    void run(float* left, float* right, std::uint32_t position, std::uint32_t count);
    void begin_control_block();
    // The mix and the switches where the controls say, at once.
    void settle_glides();
    // The grid a frame snaps to: the notes' when `steer` holds classes,
    // else the selected one.
    std::span<const double> frame_grid();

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

    // The mix, and the switches, which crossfade with the same 10 ms time
    // constant so that no switch jumps the output.
    BlockGlide mix_;
    BlockGlide cut_;
    BlockGlide stereo_;
    float mix_coefficient_;
    std::uint32_t block_pos_ = CONTROL_BLOCK;  // samples done in the current control block
    bool new_frame_ = false;

    // The notes, what they were when the last analysis frame completed
    // (the frame the next control block hands to the bank), what steered
    // the bank last, and the grid built for the chord.
    struct Steer {
        std::uint16_t classes = 0;  // 0: not steering
        double bend = 0.0;
    };
    HeldNotes notes_;
    Steer pending_;
    Steer steered_;
    Steer built_;
    std::size_t note_grid_count_ = 0;
    std::array<double, NOTE_GRID_CAPACITY> note_grid_{};
    // Whether a control block has begun since construction or reset.
    bool started_ = false;
    std::uint64_t total_samples_ = 0;
    // Input samples in a row that were exactly 0 (on every channel),
    // saturating at QUIET_AFTER.
    std::uint64_t silent_run_;
    static constexpr std::uint64_t QUIET_AFTER = ANALYSIS_SIZE + ANALYSIS_HOP + CONTROL_BLOCK;
    // Changes whenever the detector's results do (a completed frame, a
    // reset), so the observation re-reads the spectrum only then.
    std::uint64_t analysis_generation_ = 0;

    // Per-run scratch: cleaned inputs, analysis samples and wet sums.
    std::array<float, CONTROL_BLOCK> clean_left_{};
    std::array<float, CONTROL_BLOCK> clean_right_{};
    std::array<float, CONTROL_BLOCK> analysis_block_{};
    // The resonators' inputs while Mode crossfades.
    std::array<float, CONTROL_BLOCK> fading_left_{};
    std::array<float, CONTROL_BLOCK> fading_right_{};
    std::array<double, CONTROL_BLOCK> wet_left_{};
    std::array<double, CONTROL_BLOCK> wet_right_{};
    std::array<float, FRAME_SIZE> frame_{};
};

}  // namespace kestrel
