/*
 * Gives a scalar reference for the kestrel engine's audio path. ReferenceEngine works on buffers
 * in place: it cuts them into control blocks, and at each block start it refreshes the controls,
 * hands any finished analysis frame to the bank and steps the mix, Dry Cut and Mode glides. Inside
 * a block each sample is cleaned, fed through BankReference::tick, crossfaded wet against dry and
 * soft-limited. BankReference works on the bank's members directly, redoing its per-sample work
 * one voice at a time. The mid signal of a block enters the STFT only after all the block's
 * samples are done, so a finished frame reaches the bank at the next block start.
 */
#include "reference_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "kestrel/params.h"

namespace kestrel {

namespace {

// Voices are retuned once every 32 of the bank's own samples.
constexpr std::uint64_t CONTROL_PERIOD = 32;
// A releasing voice is silenced once its gain decays below this.
constexpr double IDLE_GAIN = 0.004;

// NaN and infinite input become 0; anything else is clamped to ±INPUT_LIMIT.
float clean(float x) {
    if (std::isnan(x) || std::isinf(x)) return 0.0f;
    return std::clamp(x, -KestrelEngine::INPUT_LIMIT, KestrelEngine::INPUT_LIMIT);
}

// Passes values within ±1 unchanged; beyond that the magnitude becomes 1 + tanh(|y| − 1), capped
// at OUTPUT_CEILING, so y = 1.5 gives about 1.462 with the sign kept.
double soft_limit(double y) {
    if (std::fabs(y) <= 1.0) return y;
    const double m = std::min(1.0 + std::tanh(std::fabs(y) - 1.0), static_cast<double>(KestrelEngine::OUTPUT_CEILING));
    return std::copysign(m, y);
}

}  // namespace

// ---- the bank, one sample at a time ----------------------------------------------

void BankReference::control(Bank& bank, std::size_t v, std::size_t channels) {
    Voice& voice = bank.voices_[v];
    VoiceFilters& filters = bank.filters_;
    const double k = bank.k_;
    // A voice that is not sounding keeps the plain bank damping k on both channels, and a filter
    // is written only when its damping differs.
    if (voice.status != VoiceStatus::Sounding) {
        for (std::size_t c = 0; c < 2; ++c) {
            if (filters.damping(c, v) != k) filters.set_damping(c, v, k);
        }
        voice.holding = false;
        return;
    }
    bool glide = false;
    double wanted = 0.0;
    if (voice.link.linked) {
        const zel::PartialTracker& tracker = bank.trackers_[voice.link.tracker];
        const double tf = tracker.frequency();
        // The jitter limit grows with the square of the tracked frequency above 880 Hz: at 1760 Hz
        // it is 4 × 300000.
        const double scale = std::max(1.0, tf / 880.0);
        if (tracker.active() && tracker.crossing_count() > 5 && tracker.strong() &&
            tracker.jitter() < 300000.0 * scale * scale) {
            const double u = tf * voice.ratio.value;
            const double base = bank.focus_ < 1.0 ? voice.grid_frequency.value : u;
            // The goal moves in log frequency from the grid frequency toward the tracked partial
            // times the ratio, by focus: a focus of 0.5 gives their geometric mean. From a focus
            // of 1 the base is the tracked value itself.
            wanted = std::exp(std::log(base) + (std::log(u) - std::log(base)) * bank.focus_);
            glide = true;
        }
    }
    // Without usable tracking, a voice with focus above zero still glides toward its target
    // frequency.
    if (!glide && bank.focus_ > 0.0 && voice.frequency.value != voice.target_frequency.value) {
        wanted = voice.target_frequency.value;
        glide = true;
    }
    if (glide) {
        // Each glide step covers 30% of the remaining log distance but at most ln2/120, a tenth of
        // a semitone per control period.
        const double largest = std::numbers::ln2 / 120.0;
        voice.frequency.value *=
            std::exp(std::clamp(0.3 * std::log(wanted / voice.frequency.value), -largest, largest));
        // Both channels are retuned even in mono, so the right resonators stay in tune for a
        // switch to stereo.
        for (std::size_t c = 0; c < 2; ++c) filters.set_frequency(c, v, voice.frequency.value);
    }
    const double r = bank.resonance_factor_ * voice.level;
    if (r >= 1.0) {
        // When resonance times level reaches 1 the voice holds. A channel whose state has nearly
        // died (below 1e-6 of b) first gets a small push sized from b, and its damping then comes
        // from holding_damping.
        const double b = voice.amplitude * 0.25 / k;
        for (std::size_t c = 0; c < channels; ++c) {
            if (filters.state_amplitude(c, v) < 1e-6 * b) {
                const double g = filters.g(c, v);
                filters.add_to_state2(c, v, std::sqrt(g * g + 1.0) * b * 0.001);
            }
            filters.set_damping(c, v, filters.holding_damping(c, v, 32.0, b, 0.05, voice.frequency.value, k));
        }
        voice.holding = true;
    } else {
        // Otherwise the damping is k(1 − r), floored at k_floor_: r = 0.5 halves k unless that
        // falls below the floor.
        for (std::size_t c = 0; c < 2; ++c) filters.set_damping(c, v, std::max(k * (1.0 - r), bank.k_floor_));
        voice.holding = false;
    }
}

void BankReference::tick(Bank& bank, double x, double dry_left, double dry_right, bool stereo, double& wet_left,
                         double& wet_right) {
    const std::uint64_t t = bank.sample_count_;
    for (zel::PartialTracker& tracker : bank.trackers_) {
        if (tracker.active()) tracker.tick(x, t);
    }
    // Since t starts at 0, control runs on the first sample; glide_damping runs before any voice's
    // control.
    if (t % CONTROL_PERIOD == 0) {
        bank.glide_damping();
        for (std::size_t v = 0; v < Bank::VOICES; ++v) {
            if (bank.voices_[v].status != VoiceStatus::Idle) control(bank, v, stereo ? 2 : 1);
        }
    }
    wet_left = wet_right = 0.0;
    for (std::size_t v = 0; v < Bank::VOICES; ++v) {
        Voice& voice = bank.voices_[v];
        if (voice.status == VoiceStatus::Idle) continue;
        const double band_left = bank.filters_.tick(0, v, dry_left);
        const double band_right = stereo ? bank.filters_.tick(1, v, dry_right) : 0.0;
        double& gain = bank.lanes_.gain(v);
        switch (voice.status) {
            case VoiceStatus::Sounding: {
                const double target = bank.lanes_.target(v);
                // A one-pole glide toward the lane target, using the attack coefficient while
                // rising and the release coefficient while falling.
                gain += (target - gain) * (gain < target ? bank.attack_ : bank.release_);
                break;
            }
            case VoiceStatus::Releasing:
                gain *= bank.decay_;
                if (gain < IDLE_GAIN) bank.silence(v);
                break;
            case VoiceStatus::Stealing:
                // A stealing voice fades out linearly by fade_step and, once the fade is done,
                // starts the candidate waiting on it.
                gain -= voice.fade_step;
                // With denormals flushed, as while processing, the smallest
                // normal number is the least positive gain.
                if (gain < std::numeric_limits<double>::min()) {
                    const Candidate pending = voice.pending;
                    bank.start(v, pending, voice.pending_link);
                }
                break;
            case VoiceStatus::Idle: break;
        }
        // Each voice adds its band times its gain, scaled by the bank damping k_.
        wet_left += band_left * gain * bank.k_;
        if (stereo) wet_right += band_right * gain * bank.k_;
    }
    // The count advances only after the whole sample, so the trackers and the control period both
    // saw t.
    bank.sample_count_ = t + 1;
}

// ---- the engine around it ----------------------------------------------------------

ReferenceEngine::ReferenceEngine(float sample_rate)
    : sample_rate_(sample_rate),
      grids_(sample_rate),
      analysis_(KestrelEngine::ANALYSIS_SIZE, KestrelEngine::ANALYSIS_OVERLAP, KestrelEngine::ANALYSIS_SIZE,
                KestrelEngine::ANALYSIS_HOP),
      detector_(KestrelEngine::ANALYSIS_SIZE),
      bank_(KestrelEngine::MAX_PEAKS, grids_.longest(), sample_rate),
      controls_(sample_rate) {
    for (std::size_t i = 0; i < PARAM_SLOTS; ++i) params_[i] = PARAMS[i].default_value;
    const float blocks = sample_rate * 0.01f / static_cast<float>(KestrelEngine::CONTROL_BLOCK);
    // A one-pole per control block with a time constant of 10 ms: coefficient 1 − exp(−1/blocks),
    // where blocks is at least 1, so the coefficient is never above about 0.632.
    mix_coefficient_ = 1.0f - std::exp(-1.0f / std::max(blocks, 1.0f));
    controls();
    // The controls are read first so the mix starts at its target with no glide.
    mix_current_ = mix_start_ = controls_.mix_target;
}

namespace {

// One control block's step of a glide toward `target`, as the mix takes it.
void step(float& current, float& start, float& slope, float target, float coefficient) {
    float next = current + (target - current) * coefficient;
    // Snapping ends each glide exactly on its target.
    if (std::fabs(target - next) < 1e-6f) next = target;
    start = current;
    // The change is spread over the block, so start + slope × (position + 1) reaches next on the
    // block's last sample.
    slope = (next - current) / static_cast<float>(KestrelEngine::CONTROL_BLOCK);
    current = next;
}

}  // namespace

void ReferenceEngine::controls() {
    controls_.update(params_, sample_rate_);
    bank_.set_controls(controls_);
    detector_.set_threshold(controls_.threshold);
}

void ReferenceEngine::set_param(std::uint32_t index, float value) {
    // Indices past PARAM_SLOTS are ignored.
    if (index < PARAM_SLOTS) params_[index] = value;
}

void ReferenceEngine::begin_control_block() {
    controls();
    if (new_frame_) {
        new_frame_ = false;
        // A frame finished during the last block is handed to the bank here, with the grid picked
        // by the Grid parameter.
        bank_.frame(detector_.peaks(), grids_.get(grid_choice(params_[GRID])));
    }
    step(mix_current_, mix_start_, mix_slope_, controls_.mix_target, mix_coefficient_);
    const float cut = controls_.dry_cut ? 1.0f : 0.0f, stereo = controls_.stereo ? 1.0f : 0.0f;
    if (!started_) {
        // The switches and k stand where the controls say from the first
        // sample on.
        cut_current_ = cut_start_ = cut;
        stereo_current_ = stereo_start_ = stereo;
        cut_slope_ = stereo_slope_ = 0.0f;
        bank_.settle_damping();
        started_ = true;
    } else {
        step(cut_current_, cut_start_, cut_slope_, cut, mix_coefficient_);
        const bool was_mono = stereo_current_ == 0.0f;
        step(stereo_current_, stereo_start_, stereo_slope_, stereo, mix_coefficient_);
        // When Mode leaves mono, the right resonators take the left ones' state so that the right
        // side starts from the ringing already there.
        if (was_mono && stereo_current_ != 0.0f) bank_.copy_left_to_right();
    }
    block_pos_ = 0;
}

void ReferenceEngine::process(std::span<const std::span<float>> channels) {
    const std::size_t n = channels[0].size();
    float* left = channels[0].data();
    float* right = channels.size() >= 2 ? channels[1].data() : nullptr;
    for (std::size_t done = 0; done < n;) {
        // block_pos_ starts at CONTROL_BLOCK, so the first call opens a block before any sample.
        if (block_pos_ == KestrelEngine::CONTROL_BLOCK) begin_control_block();
        const auto count =
            static_cast<std::uint32_t>(std::min<std::size_t>(KestrelEngine::CONTROL_BLOCK - block_pos_, n - done));
        run(left + done, right != nullptr ? right + done : nullptr, block_pos_, count);
        block_pos_ += count;
        done += count;
    }
}

void ReferenceEngine::run(float* left, float* right, std::uint32_t position, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const float l = clean(left[i]);
        const float r = right != nullptr ? clean(right[i]) : 0.0f;
        // In mono with two channels the resonators take the mid and both
        // sides keep their own dry signal; while Mode crossfades the
        // resonators' inputs move from the mid to each side, and the right
        // wet from the left resonators to the right ones.
        const float x = right != nullptr ? (l + r) * 0.5f : l;
        analysis_block_[i] = x;
        // Glides use position + 1 + i, so the block's last sample sits on the stepped value; with
        // a single channel s stays 0.
        const float s = right != nullptr ? stereo_start_ + stereo_slope_ * static_cast<float>(position + 1 + i) : 0.0f;
        const bool stereo = s != 0.0f;
        double wl = 0.0, wr = 0.0;
        // Each side's resonator input moves from the mid x to its own side by s, and at s = 1 it
        // takes the side exactly.
        BankReference::tick(bank_, x, s == 1.0f ? l : x + s * (l - x), s == 1.0f ? r : x + s * (r - x), stereo, wl,
                            wr);
        if (right != nullptr) wr = stereo ? s * wr + (1.0 - s) * wl : wl;

        const float m = mix_start_ + mix_slope_ * static_cast<float>(position + 1 + i);
        double wet = 1.0, dry = 0.0;
        if (m <= 0.0f) {
            wet = 0.0;
            dry = 1.0;
        } else if (m < 1.0f) {
            // An equal-power crossfade: m = 0.5 gives about 0.707 for both wet and dry.
            wet = std::sin(static_cast<double>(m) * (std::numbers::pi / 2.0));
            dry = std::cos(static_cast<double>(m) * (std::numbers::pi / 2.0));
        }
        const double cut = cut_start_ + cut_slope_ * static_cast<float>(position + 1 + i);
        const auto mix = [&](double w, double d) {
            // The dry term also carries (1 − cut) × wet, so with cut 0 and m = 1 the output is wet
            // plus full dry; Dry Cut at 1 removes that dry.
            return static_cast<float>(soft_limit(wet * w + (dry + (1.0 - cut) * wet) * d));
        };
        left[i] = mix(wl, l);
        if (right != nullptr) right[i] = mix(wr, r);
    }
    zel::StftConsumer consumer{detector_, sample_rate_};
    analysis_.push(std::span<const float>(analysis_block_.data(), count), consumer);
    // The new frame is only flagged here; it is applied when the next control block begins.
    if (consumer.frame_completed) new_frame_ = true;
}

}  // namespace kestrel
