#include "kestrel/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "kestrel/params.h"

namespace kestrel {

namespace {

// The mix glides toward its target with a 10 ms time constant, stepped once
// per control block.
constexpr float MIX_SECONDS = 0.01f;
constexpr float MIX_SNAP = 1e-6f;
constexpr float PER_BLOCK_SAMPLE = 1.0f / static_cast<float>(KestrelEngine::CONTROL_BLOCK);

// What the effect sees of one host sample: non-finite → 0, finite values
// clamped to ±INPUT_LIMIT.
// Written without branches so that a block of samples is cleaned in vectors:
// a NaN or an infinity fails both comparisons.
inline float clean(float x) {
    const float magnitude = std::fabs(x);
    const float limited = magnitude <= KestrelEngine::INPUT_LIMIT ? x : std::copysign(KestrelEngine::INPUT_LIMIT, x);
    return magnitude <= std::numeric_limits<float>::max() ? limited : 0.0f;
}

// Above 1 in magnitude, 1 + tanh(|y| − 1): continuous in value and slope at
// 1 and never reaching 2 (in 32 bits it would round to 2, hence the
// ceiling). A NaN, which clean input cannot produce, comes out as silence.
inline double soft_limit(double y) {
    if (std::fabs(y) <= 1.0) return y;
    if (std::isnan(y)) return 0.0;
    const double m = std::min(1.0 + std::tanh(std::fabs(y) - 1.0), static_cast<double>(KestrelEngine::OUTPUT_CEILING));
    return std::copysign(m, y);
}

// The outputs, softly limited. Mostly nothing needs limiting: a first pass
// (in vectors) makes sure, and then they are converted in vectors too.
void write_limited(const double* y, float* out, std::uint32_t count) {
    bool within = true;
    for (std::uint32_t i = 0; i < count; ++i) within &= std::fabs(y[i]) <= 1.0;
    if (within) {
        for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<float>(y[i]);
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<float>(soft_limit(y[i]));
}

struct Crossfade {
    double wet;
    double dry;
};

// Equal-power gains for a mix value (0 dry .. 1 wet).
inline Crossfade crossfade(float m) {
    if (m >= 1.0f) return {1.0, 0.0};
    if (m <= 0.0f) return {0.0, 1.0};
    const double a = static_cast<double>(m) * (std::numbers::pi / 2.0);
    return {std::sin(a), std::cos(a)};
}

}  // namespace

void BlockGlide::step(float target, float coefficient) {
    // A value that is not a number would never recover.
    if (!std::isfinite(current)) current = target;
    float next = current + (target - current) * coefficient;
    if (std::fabs(target - next) < MIX_SNAP) next = target;
    start = current;
    slope = (next - current) * PER_BLOCK_SAMPLE;
    current = next;
}

KestrelEngine::KestrelEngine(float sample_rate)
    : sample_rate_(sample_rate),
      grids_(sample_rate),
      analysis_(ANALYSIS_SIZE, ANALYSIS_OVERLAP, ANALYSIS_SIZE, ANALYSIS_HOP),
      detector_(ANALYSIS_SIZE),
      bank_(MAX_PEAKS, std::max(grids_.longest(), NOTE_GRID_CAPACITY), sample_rate),
      controls_(sample_rate),
      silent_run_(QUIET_AFTER) {
    for (std::size_t i = 0; i < PARAM_SLOTS; ++i) params_[i] = PARAMS[i].default_value;
    // The number of control blocks in 10 ms.
    const float blocks = PER_BLOCK_SAMPLE * sample_rate * MIX_SECONDS;
    mix_coefficient_ = 1.0f - std::exp(-1.0f / std::max(blocks, 1.0f));
    controls();
    settle_glides();
}

void KestrelEngine::settle_glides() {
    mix_.settle(controls_.mix_target);
    cut_.settle(controls_.dry_cut ? 1.0f : 0.0f);
    stereo_.settle(controls_.stereo ? 1.0f : 0.0f);
}

void KestrelEngine::controls() {
    if (applied_valid_ && std::memcmp(applied_.data(), params_.data(), sizeof params_) == 0) return;
    applied_ = params_;
    applied_valid_ = true;
    controls_.update(params_, sample_rate_);
    bank_.set_controls(controls_);
    detector_.set_threshold(controls_.threshold);
}

void KestrelEngine::set_param(std::uint32_t index, float value) {
    if (index < PARAM_SLOTS && std::isfinite(value)) params_[index] = value;
}

void KestrelEngine::reset() {
    controls();
    settle_glides();
    bank_.reset();
    analysis_.restart();
    detector_.restart();
    ++analysis_generation_;
    new_frame_ = false;
    // The held notes stay, like the parameter values: they are the
    // player's, not the signal's (a host that stops its transport sends
    // their note-offs). What steered the frames goes with the analysis.
    pending_ = steered_ = Steer{};
    block_pos_ = CONTROL_BLOCK;
    total_samples_ = 0;
    silent_run_ = QUIET_AFTER;
    started_ = false;
}

void KestrelEngine::note(const lithograph::NoteEvent& event) {
    using Kind = lithograph::NoteEvent::Kind;
    switch (event.kind) {
        case Kind::On: notes_.note_on(event.key, event.velocity); break;
        case Kind::Off: notes_.note_off(event.key); break;
        case Kind::OffAll: notes_.release_all(); break;
        case Kind::Sustain: notes_.sustain(event.down); break;
        case Kind::AllOff: notes_.all_off(); break;
        case Kind::Bend: notes_.bend(event.bend); break;
    }
}

std::span<const double> KestrelEngine::frame_grid() {
    steered_ = pending_;
    if (steered_.classes == 0) return grids_.get(grid_choice(params_[GRID]));
    // Rebuilt only when the chord or the bend changed.
    if (note_grid_count_ == 0 || built_.classes != steered_.classes || built_.bend != steered_.bend) {
        note_grid_count_ = note_grid(steered_.classes, steered_.bend, note_grid_);
        built_ = steered_;
    }
    return std::span<const double>(note_grid_.data(), note_grid_count_);
}

void KestrelEngine::begin_control_block() {
    controls();
    if (new_frame_) {
        new_frame_ = false;
        bank_.frame(detector_.peaks(), frame_grid());
    }
    mix_.step(controls_.mix_target, mix_coefficient_);
    const bool was_mono = stereo_.current == 0.0f;
    if (started_) {
        cut_.step(controls_.dry_cut ? 1.0f : 0.0f, mix_coefficient_);
        stereo_.step(controls_.stereo ? 1.0f : 0.0f, mix_coefficient_);
    } else {
        // Nothing has sounded since the engine was made or reset: the
        // switches are where the controls say from the first sample on.
        cut_.settle(controls_.dry_cut ? 1.0f : 0.0f);
        stereo_.settle(controls_.stereo ? 1.0f : 0.0f);
        bank_.settle_damping();
        started_ = true;
    }
    // Leaving mono, the right resonators start from the left ones, which
    // have been ringing with the same (mid) input: the crossfade then
    // starts where mono is.
    if (was_mono && stereo_.current != 0.0f) bank_.copy_left_to_right();
    block_pos_ = 0;
}

void KestrelEngine::process(std::span<const std::span<float>> channels) {
    if (channels.empty()) return;
    std::size_t n = channels[0].size();
    for (const std::span<float>& channel : channels) n = std::min(n, channel.size());
    if (n == 0) return;
    float* left = channels[0].data();
    float* right = channels.size() >= 2 ? channels[1].data() : nullptr;
    for (std::size_t done = 0; done < n;) {
        if (block_pos_ == CONTROL_BLOCK) begin_control_block();
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(CONTROL_BLOCK - block_pos_, n - done));
        run(left + done, right != nullptr ? right + done : nullptr, block_pos_, count);
        block_pos_ += count;
        done += count;
    }
    total_samples_ += n;
}

void KestrelEngine::run(float* left, float* right, std::uint32_t position, std::uint32_t count) {
    // Whether every cleaned sample is a zero (of either sign): the bits of
    // all are gathered, in vectors, and only the sign may be set.
    std::uint32_t bits = 0;
    if (right != nullptr) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const float l = clean(left[i]), r = clean(right[i]);
            clean_left_[i] = l;
            clean_right_[i] = r;
            analysis_block_[i] = (l + r) * 0.5f;
            bits |= std::bit_cast<std::uint32_t>(l) | std::bit_cast<std::uint32_t>(r);
        }
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            const float l = clean(left[i]);
            clean_left_[i] = analysis_block_[i] = l;
            bits |= std::bit_cast<std::uint32_t>(l);
        }
    }
    const bool silent = (bits & 0x7fffffffu) == 0;
    silent_run_ = silent ? std::min(silent_run_ + count, QUIET_AFTER) : 0;

    // The resonators. In mono each channel keeps its own dry signal; the
    // analysis and the resonators take their mid, and the one wet signal
    // goes to both. While Mode crossfades, the bank runs in stereo with
    // inputs moving between the mid and each side, and the right wet moves
    // between the left resonators and the right ones: at either end this is
    // exactly mono or stereo.
    // (A settled glide is exactly 0 or 1.)
    const bool fading = right != nullptr && stereo_.gliding();
    if (fading) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const float s = stereo_.at(position + i), mid = analysis_block_[i];
            fading_left_[i] = mid + s * (clean_left_[i] - mid);
            fading_right_[i] = mid + s * (clean_right_[i] - mid);
        }
        bank_.run(analysis_block_.data(), fading_left_.data(), fading_right_.data(), count, wet_left_.data(),
                  wet_right_.data());
        for (std::uint32_t i = 0; i < count; ++i) {
            const double s = stereo_.at(position + i);
            wet_right_[i] = s * wet_right_[i] + (1.0 - s) * wet_left_[i];
        }
    } else {
        const bool stereo = right != nullptr && stereo_.current == 1.0f;
        bank_.run(analysis_block_.data(), stereo ? clean_left_.data() : analysis_block_.data(),
                  stereo ? clean_right_.data() : nullptr, count, wet_left_.data(), wet_right_.data());
        if (right != nullptr && !stereo) std::copy_n(wet_left_.data(), count, wet_right_.data());
    }

    // The mix of each channel into wet_left_ and wet_right_ (in place), with
    // the crossfade's gains per sample while the mix glides (worked out once
    // for both channels), per run when it is settled. Loops without
    // branches, so that they run in vectors.
    const bool gliding = mix_.gliding();
    const Crossfade settled = crossfade(mix_.start);
    std::array<Crossfade, CONTROL_BLOCK> glide;
    if (gliding) {
        for (std::uint32_t i = 0; i < count; ++i) glide[i] = crossfade(mix_.at(position + i));
    }
    const std::uint32_t channels = right != nullptr ? 2 : 1;
    if (cut_.gliding()) {
        // Dry Cut crossfading: the dry signal's share of the wet side fades.
        for (std::uint32_t c = 0; c < channels; ++c) {
            double* y = c == 0 ? wet_left_.data() : wet_right_.data();
            const float* dry_in = c == 0 ? clean_left_.data() : clean_right_.data();
            for (std::uint32_t i = 0; i < count; ++i) {
                const Crossfade gains = gliding ? glide[i] : settled;
                const double kept = 1.0 - static_cast<double>(cut_.at(position + i));
                y[i] = gains.wet * y[i] + (gains.dry + kept * gains.wet) * static_cast<double>(dry_in[i]);
            }
        }
    } else {
        const bool dry_cut = cut_.current == 1.0f;
        for (std::uint32_t c = 0; c < channels; ++c) {
            double* y = c == 0 ? wet_left_.data() : wet_right_.data();
            const float* dry_in = c == 0 ? clean_left_.data() : clean_right_.data();
            for (std::uint32_t i = 0; i < count; ++i) {
                const Crossfade gains = gliding ? glide[i] : settled;
                const double d = dry_in[i];
                y[i] = dry_cut ? gains.wet * y[i] + gains.dry * d : gains.wet * (y[i] + d) + gains.dry * d;
            }
        }
    }
    write_limited(wet_left_.data(), left, count);
    if (right != nullptr) write_limited(wet_right_.data(), right, count);

    zel::StftConsumer consumer{detector_, sample_rate_};
    analysis_.push(std::span<const float>(analysis_block_.data(), count), consumer);
    if (consumer.frame_completed) {
        new_frame_ = true;
        const bool steering = notes_.steering(controls_.latch);
        pending_ = steering ? Steer{notes_.classes(controls_.latch), notes_.bend_semitones()} : Steer{};
        ++analysis_generation_;
    }
}

std::uint32_t KestrelEngine::tail() const {
    if (controls_.freeze) return std::numeric_limits<std::uint32_t>::max();
    const double samples = std::ceil(controls_.decay_seconds * static_cast<double>(sample_rate_)) +
                           static_cast<double>(ANALYSIS_SIZE + 2 * ANALYSIS_HOP + CONTROL_BLOCK);
    constexpr double MOST = std::numeric_limits<std::int32_t>::max() - 1.0;
    return static_cast<std::uint32_t>(std::clamp(samples, 0.0, MOST));
}

bool KestrelEngine::quiet() const { return silent_run_ >= QUIET_AFTER && bank_.idle(); }

void KestrelEngine::frame(lithograph::FrameSink& sink) {
    const Crossfade gains = crossfade(mix_.current);
    observation_.observe(total_samples_, bank_, detector_, static_cast<float>(gains.dry),
                         static_cast<float>(gains.wet), controls_.dry_cut, sample_rate_, analysis_generation_);
    observation_.note_classes = steered_.classes;
    observation_.note_bend = static_cast<float>(steered_.bend);
    observation_.to_frame(frame_);
    sink(frame_);
}

}  // namespace kestrel
