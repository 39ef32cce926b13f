#pragma once
// The resonator bank: 24 voices, each a pair of band-pass resonators excited
// by the dry input, steered once per analysis frame by the detector's peaks
// and every 32 samples by their own control (gliding, damping, holding).
//
// Once per frame (`frame`) the peaks become candidates: each peak is
// transposed by the two group ratios, weighted by the group gain, its
// strength, a taper toward Nyquist and a spectral tilt, then snapped to a
// tuning grid (focus below 1) or merged with its neighbours (focus 1). At
// most 12 are selected; they keep sounding voices alive, and candidates that
// persisted long enough start new voices or steal weak ones. Partial trackers
// follow the selected peaks between frames so that voices can glide with
// them.
//
// All voice and candidate arithmetic is 64-bit. Times are samples of the
// bank's running count, which `run` advances. Everything is allocated by the
// constructor; nothing after it allocates, locks or makes a system call.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kestrel/controls.h"
#include "kestrel/grids.h"
#include "kestrel/voice_kernel.h"
#include "kestrel/voice_filters.h"
#include "zel-free-dsp/detector.h"
#include "zel-free-dsp/tracker.h"
#include "zel-free-dsp/tracker_lanes.h"

namespace kestrel {

// Whether a voice follows a partial tracker, and which.
struct Link {
    bool linked = false;
    std::uint32_t tracker = 0;
};

// A positive value and its natural logarithm, side by side: the glides work
// in logarithms, and a logarithm is taken only when the value is set.
struct ValueAndLog {
    double value;
    double log;
    void set(double v) {
        value = v;
        log = std::log(v);
    }
};

enum class VoiceStatus : std::uint8_t { Idle, Sounding, Releasing, Stealing };

// What the bank knows about one voice besides its filters and gain (those
// live in parallel arrays for the per-sample loop; see Bank::gain).
struct Voice {
    Link link;                           // the tracker it glides after
    Link pending_link;                   // for the candidate that replaces a stolen voice
    // Current tuning, Hz (its logarithm as the glides moved it).
    ValueAndLog frequency{1000.0, 6.907755278982137};
    ValueAndLog target_frequency{1000.0, 6.907755278982137};  // of the candidate last matched
    double level = 0.0;                  // of the candidate last matched
    double amplitude = 0.0;              // of the candidate last matched
    ValueAndLog grid_frequency{1000.0, 6.907755278982137};  // of the candidate last matched
    ValueAndLog ratio{1.0, 0.0};         // of the candidate last matched
    std::uint64_t hold_until = 0;        // not stolen before this sample
    double fade_step = 0.0;              // gain decrement per sample while stolen
    Candidate pending;                   // starts when the steal's fade ends
    std::uint64_t started_at = 0;
    std::uint64_t stolen_at = 0;
    std::uint32_t misses = 0;            // frames in a row without a match
    bool holding = false;                // resonators held by amplitude regulation
    VoiceStatus status = VoiceStatus::Idle;
};

class Bank {
public:
    static constexpr std::size_t VOICES = 24;
    static constexpr std::size_t TRACKERS = 24;
    // Candidates kept per frame, and voices that may be sounding or stealing
    // when a new one starts (releasing voices do not count).
    static constexpr std::size_t MAX_SELECTED = 12;
    static constexpr std::size_t MAX_BUSY = 12;
    // Voice control period in samples.
    static constexpr std::uint64_t CONTROL_PERIOD = 32;
    // Frames in a row a sounding voice may miss its candidate before it is
    // released.
    static constexpr std::uint32_t MISS_LIMIT = 1;

    // max_peaks: peaks considered per frame; longest_grid: the length of the
    // longest tuning grid; fs: sample rate.
    Bank(std::size_t max_peaks, std::size_t longest_grid, double sample_rate);

    // Takes the derived controls (gains, ratios, damping, resonance, focus,
    // tilt and the speed values). Call before `frame` and `run`.
    void set_controls(const Controls& controls);

    // The per-frame procedure: candidates, selection, tracker matching,
    // voice matching, new voices and steals, tracker release.
    void frame(std::span<const zel::Peak> peaks, std::span<const double> grid);

    // Per-voice control: gliding and damping for a sounding voice, plain
    // damping for a releasing or stealing one. `channels` is 2 in stereo.
    void control(std::size_t voice, std::size_t channels);
    // Starts a voice on a candidate (normally an idle one).
    void start(std::size_t voice, const Candidate& candidate, Link link);
    // The tracker that follows peak `peak` (claiming it, or starting a free
    // tracker on it); none when focus is 0 or every tracker is busy.
    Link tracker_for(std::size_t peak, std::span<const zel::Peak> peaks);

    // Runs `count` samples: for each, every active tracker takes the
    // analysis sample, every running voice is controlled (every 32 samples)
    // and updated, and its band output times gain times k is summed into
    // the wet output; then the sample count advances. With `right` null the
    // bank runs mono on `left` (resonator 1 only) and wet_right is not
    // written. The inputs must be finite.
    void run(const float* analysis, const float* left, const float* right, std::size_t count, double* wet_left,
             double* wet_right);

    // Every voice's right resonator made a copy of its left one (states,
    // tuning and damping), for a switch from mono, where only the left ones
    // ran, to stereo.
    void copy_left_to_right();
    // k where the controls say at once, without a glide.
    void settle_damping() { apply_damping(k_target_); }

    // Every voice idle and silent, every tracker inactive, no selection
    // remembered, the sample count back to 0.
    void reset();

    // Which builds of the voice and tracker loops `run` uses: those for
    // `isa`, which the processor must be able to run. The widest it runs is
    // the default.
    void use_isa(zel::Isa isa);

    Bank(const Bank&) = delete;
    Bank& operator=(const Bank&) = delete;

    // ---- observation ----------------------------------------------------
    const Voice& voice(std::size_t i) const { return voices_[i]; }
    double gain(std::size_t i) const { return lanes_.gain(i); }
    double gain_target(std::size_t i) const { return lanes_.target(i); }
    const VoiceFilters& filters() const { return filters_; }
    // Up to date with every sample run so far (looking brings the trackers
    // up to date: see catch_up_trackers).
    const zel::PartialTracker& tracker(std::size_t i) const {
        catch_up_trackers();
        return trackers_[i];
    }
    std::uint64_t sample_count() const { return sample_count_; }
    // Whether every voice is idle (silent and at rest).
    bool idle() const { return lanes_.running_blocks == 0; }
    double damping() const { return k_; }

    // The candidates of the last frame (after shaping), their scores and
    // persistence counts, and the selection as indices into them, best first.
    std::span<const Candidate> candidates() const { return {candidates_.data(), candidate_count_}; }
    std::span<const double> scores() const { return {scores_.data(), candidate_count_}; }
    std::span<const std::uint32_t> counts() const { return {counts_.data(), candidate_count_}; }
    std::span<const std::uint32_t> selection() const { return {order_.data(), selected_count_}; }
    std::size_t candidate_capacity() const { return candidates_.size(); }

    // Derived constants. decay() is a releasing voice's gain multiplier
    // per sample, from "Decay".
    double decay() const { return decay_; }
    // Whether "Decay" sustains the rings (above its shortest setting): a
    // sounding voice's ring then falls no faster than Decay allows, and a
    // releasing voice's resonators hold their level while its gain carries
    // the Decay curve.
    bool sustains() const { return sustain_; }
    // The damping k the bank glides toward (damping() is where it is now).
    double damping_target() const { return k_target_; }
    double fade_factor() const { return fade_factor_; }

private:
    // The tests run a plain, sample-by-sample version of `run` on a bank
    // beside this one, to show that the vector loops change nothing but
    // rounding.
    friend class BankReference;

    struct PeakClaim {
        bool claimed = false;
        std::uint32_t tracker = 0;
    };

    double tolerance(double f) const;

    // The steps of `frame`, in order; `peaks` are those considered (at most
    // max_peaks_). Each peak's spacing to its nearer neighbour (for its
    // tracker's damping); the candidates of both groups, in increasing
    // frequency; snapped to the grid or merged; scored, sounding voices'
    // candidates favoured; the best selected.
    void measure_spacing(std::span<const zel::Peak> peaks);
    void gather_candidates(std::span<const zel::Peak> peaks);
    void add_candidate(double f, std::size_t peak, const zel::Peak& p, double group_gain, double ratio);
    void shape_candidates(std::span<const double> grid);
    void merge_candidates();
    void score_candidates();
    void favour_sounding_candidates();
    void select_candidates();
    // Active trackers re-aimed at the nearest peaks; each selected
    // candidate's count of frames in a row selected.
    void match_trackers(std::span<const zel::Peak> peaks);
    void count_persistence();
    // Each sounding voice follows the nearest selected candidate or misses
    // it.
    void match_voices(std::span<const zel::Peak> peaks);
    void miss(std::size_t voice);
    void follow_candidate(std::size_t voice, const Candidate& candidate, std::span<const zel::Peak> peaks);
    // Voices for the confirmed, strong candidates left over: idle ones,
    // else releasing or weak sounding ones stolen.
    void start_voices(std::span<const zel::Peak> peaks);
    void start_voice_for(const Candidate& candidate, std::span<const zel::Peak> peaks);
    // Trackers no voice follows any more stopped, and the selection kept
    // for the next frame's persistence.
    void release_unfollowed_trackers();
    void remember_selection();

    void steal(std::size_t voice, const Candidate& candidate, Link link);
    void set_status(std::size_t voice, VoiceStatus status);
    void set_gain_target(std::size_t voice, double target);
    void silence(std::size_t voice);
    void settle_transitions();
    // The two halves of `control`: non-finite states and gain cleared, then
    // gliding and damping (which a voice may not need at all).
    void keep_finite(std::size_t voice);
    bool all_finite() const;
    bool needs_steering(std::size_t voice) const;
    void steer(std::size_t voice, std::size_t channels);
    // Steering in its parts: the glide (whether it moved the voice's
    // frequency, which leaves the filters' tuning to the caller), then the
    // damping, which works out the coefficients of a retuned voice.
    bool glide(std::size_t voice);
    void damp(std::size_t voice, std::size_t channels, bool retuned);
    // The damping of a sounding voice that does not hold (r = resonance ×
    // level below 1).
    double plain_damping_for(double r) const;
    // A releasing voice while Decay sustains: held at its level, steered
    // every RELEASE_PERIODS periods, without a tracker.
    bool sustained_release(const Voice& voice) const {
        return sustain_ && voice.status == VoiceStatus::Releasing;
    }
    // With Decay sustaining: the damping of a sounding voice that does not
    // hold, whose ring may fall no faster than Decay allows (the rings'
    // floors follow that curve), and of one channel of a releasing voice,
    // held at the level it was released at.
    double sounding_damping(std::size_t voice, std::size_t channels, double r);
    double released_damping(std::size_t voice, std::size_t channel);
    void glide_damping();
    void apply_damping(double k);
    // The release and the rings' floor from "Decay".
    void set_decay(const Controls& controls);
    // Every voice that needs it, at a control sample.
    void steer_all(std::size_t channels);
    // The natural logarithm of a tracker's frequency, kept until it moves.
    double tracker_log(std::size_t tracker);
    // The voices over one control period (or the rest of one) from sample
    // t0, their outputs summed into the sum rows.
    void run_voices(const float* left, const float* right, std::size_t count, std::uint64_t t0);
    void start_tracker(std::size_t tracker, double frequency, double spacing);
    void stop_tracker(std::size_t tracker);

    // ---- voices -------------------------------------------------------------
    std::array<Voice, VOICES> voices_;
    // The rows of the per-sample loop: filter states and coefficients (run
    // by filters_) and the gains. By status: sounding rises with the attack
    // and falls with the release coefficient; releasing decays (multiplier)
    // and ends below IDLE_GAIN; stealing fades (negative_fade) and ends at
    // no positive gain; idle stays at 0.
    VoiceLanes lanes_;
    VoiceFilters filters_;
    VoiceLoop mono_loop_;
    VoiceLoop stereo_loop_;
    alignas(64) double sum_left_[CONTROL_PERIOD][4] = {};
    alignas(64) double sum_right_[CONTROL_PERIOD][4] = {};

    // ---- trackers -----------------------------------------------------------
    // Between calls to `run` the active trackers may be still in their
    // vector lanes, with the samples since the last control sample not yet
    // taken (unheard_). Reading a tracker, or the frame procedure, first
    // runs them on to the sample count and takes them out of the lanes:
    // which runs the samples are split into changes nothing, so this is
    // invisible but for the time it takes. Hence `mutable`: the bank, like
    // everything on the audio thread, is used by one thread at a time.
    void catch_up_trackers() const;
    mutable std::vector<zel::PartialTracker> trackers_;
    mutable zel::TrackerLanes tracker_lanes_;
    mutable bool trackers_in_lanes_ = false;
    mutable std::array<float, CONTROL_PERIOD> unheard_{};
    mutable std::size_t unheard_count_ = 0;
    std::uint32_t active_trackers_ = 0;  // bit t: tracker t is active
    std::array<std::uint32_t, TRACKERS> tracker_uses_{};
    std::array<double, TRACKERS> tracker_log_{};
    std::array<double, TRACKERS> tracker_log_of_{};  // the frequency tracker_log_ is of

    // ---- per-frame scratch ---------------------------------------------------
    std::size_t max_peaks_;
    std::vector<Candidate> candidates_;
    std::size_t candidate_count_ = 0;
    std::vector<double> scores_;
    std::vector<std::uint32_t> order_;
    std::vector<std::uint8_t> claimed_;
    std::vector<std::uint32_t> counts_;
    GridSnapper snapper_;
    std::vector<double> spacing_;
    std::vector<PeakClaim> peak_claims_;
    std::size_t selected_count_ = 0;
    std::array<double, MAX_SELECTED> previous_frequencies_{};
    std::array<std::uint32_t, MAX_SELECTED> previous_counts_{};
    std::size_t previous_count_ = 0;

    // ---- controls and constants ------------------------------------------------
    double fs_;
    double gain_a_ = 0.0, gain_b_ = 0.0;
    double ratio_a_ = 1.0, ratio_b_ = 1.0;
    double resonance_factor_ = 0.0;
    double focus_ = 0.0;
    double tilt_ = 0.0;
    double k_ = 0.0, k_floor_ = 0.0;
    // k glides toward this over control periods, so that a change of Width
    // never jumps the output (the wet sum is scaled by k, and a holding
    // voice's ring by 1 / k).
    double k_target_ = 0.0;
    double k_glide_coefficient_;
    double k_glide_limit_;
    double attack_ = 0.0, release_ = 0.0;
    std::uint32_t hold_ = 0;
    std::uint32_t confirmation_frames_ = 1;
    double decay_;
    bool sustain_ = false;
    // The squared share of its amplitude a sustained ring may lose in one
    // control period.
    double ring_fall_ = 1.0;
    // tanh of the ring's fall per sample in nepers: (1 + g²) / g times this
    // is the damping of a filter whose free ring falls at that rate.
    double ring_damping_ = 0.0;
    // Per channel and voice: the squared amplitude the ring is held above.
    std::array<std::array<double, VOICES>, VoiceFilters::CHANNELS> ring_floor_{};
    double fade_factor_;
    std::uint64_t sample_count_ = 0;
};

}  // namespace kestrel
