#include "kestrel/engine.h"

#include <algorithm>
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

KestrelEngine::KestrelEngine(float sample_rate)
    : sample_rate_(sample_rate),
      grids_(sample_rate),
      analysis_(ANALYSIS_SIZE, ANALYSIS_OVERLAP, ANALYSIS_SIZE, ANALYSIS_HOP),
      detector_(ANALYSIS_SIZE),
      bank_(MAX_PEAKS, grids_.longest(), sample_rate),
      controls_(sample_rate) {
    for (std::size_t i = 0; i < PARAM_SLOTS; ++i) params_[i] = PARAMS[i].default_value;
    // The number of control blocks in 10 ms.
    const float blocks = PER_BLOCK_SAMPLE * sample_rate * MIX_SECONDS;
    mix_coefficient_ = 1.0f - std::exp(-1.0f / std::max(blocks, 1.0f));
    controls();
    mix_current_ = controls_.mix_target;
    mix_start_ = mix_current_;
    mix_slope_ = 0.0f;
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
    mix_current_ = controls_.mix_target;
    mix_start_ = mix_current_;
    mix_slope_ = 0.0f;
    bank_.reset();
    analysis_.restart();
    detector_.restart();
    ++analysis_generation_;
    new_frame_ = false;
    block_pos_ = CONTROL_BLOCK;
    total_samples_ = 0;
}

void KestrelEngine::begin_control_block() {
    controls();
    if (new_frame_) {
        new_frame_ = false;
        bank_.frame(detector_.peaks(), grids_.get(grid_choice(params_[GRID])));
    }
    const float target = controls_.mix_target;
    // A smoothed value that is not a number would never recover.
    if (!std::isfinite(mix_current_)) mix_current_ = target;
    float next = mix_current_ + (target - mix_current_) * mix_coefficient_;
    if (std::fabs(target - next) < MIX_SNAP) next = target;
    mix_start_ = mix_current_;
    mix_slope_ = (next - mix_current_) * PER_BLOCK_SAMPLE;
    mix_current_ = next;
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
    const bool stereo = right != nullptr && controls_.stereo;
    if (stereo) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const float l = clean(left[i]), r = clean(right[i]);
            clean_left_[i] = l;
            clean_right_[i] = r;
            analysis_block_[i] = (l + r) * 0.5f;
        }
    } else {
        for (std::uint32_t i = 0; i < count; ++i) clean_left_[i] = analysis_block_[i] = clean(left[i]);
    }

    bank_.run(analysis_block_.data(), clean_left_.data(), stereo ? clean_right_.data() : nullptr, count,
              wet_left_.data(), wet_right_.data());

    // The mix of each channel into wet_left_ and wet_right_ (in place), with
    // the crossfade's gains per sample while the mix glides (worked out once
    // for both channels), per run when it is settled. Loops without
    // branches, so that they run in vectors.
    const bool dry_cut = controls_.dry_cut;
    const bool gliding = mix_slope_ != 0.0f;
    const Crossfade settled = crossfade(mix_start_);
    std::array<Crossfade, CONTROL_BLOCK> glide;
    if (gliding) {
        for (std::uint32_t i = 0; i < count; ++i) {
            glide[i] = crossfade(mix_start_ + mix_slope_ * static_cast<float>(position + 1 + i));
        }
    }
    const std::uint32_t channels = stereo ? 2 : 1;
    for (std::uint32_t c = 0; c < channels; ++c) {
        double* y = c == 0 ? wet_left_.data() : wet_right_.data();
        const float* dry_in = c == 0 ? clean_left_.data() : clean_right_.data();
        for (std::uint32_t i = 0; i < count; ++i) {
            const Crossfade gains = gliding ? glide[i] : settled;
            const double d = dry_in[i];
            y[i] = dry_cut ? gains.wet * y[i] + gains.dry * d : gains.wet * (y[i] + d) + gains.dry * d;
        }
    }
    write_limited(wet_left_.data(), left, count);
    if (right != nullptr) {
        if (stereo) {
            write_limited(wet_right_.data(), right, count);
        } else {
            std::copy_n(left, count, right);
        }
    }

    zel::StftConsumer consumer{detector_, sample_rate_};
    analysis_.push(std::span<const float>(analysis_block_.data(), count), consumer);
    if (consumer.frame_completed) {
        new_frame_ = true;
        ++analysis_generation_;
    }
}

void KestrelEngine::frame(lithograph::FrameSink& sink) {
    const Crossfade gains = crossfade(mix_current_);
    observation_.observe(total_samples_, bank_, detector_, static_cast<float>(gains.dry),
                         static_cast<float>(gains.wet), controls_.dry_cut, sample_rate_, analysis_generation_);
    observation_.to_frame(frame_);
    sink(frame_);
}

}  // namespace kestrel
