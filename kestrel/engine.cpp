#include "kestrel/engine.h"

#include <algorithm>
#include <cmath>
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
inline float clean(float x) {
    if (std::fabs(x) <= KestrelEngine::INPUT_LIMIT) return x;
    if (std::isnan(x)) return 0.0f;
    if (std::isinf(x)) return 0.0f;
    return std::copysign(KestrelEngine::INPUT_LIMIT, x);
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
    for (std::uint32_t i = 0; i < count; ++i) {
        const float l = clean(left[i]);
        clean_left_[i] = l;
        if (stereo) {
            const float r = clean(right[i]);
            clean_right_[i] = r;
            analysis_block_[i] = (l + r) * 0.5f;
        } else {
            analysis_block_[i] = l;
        }
    }

    bank_.run(analysis_block_.data(), clean_left_.data(), stereo ? clean_right_.data() : nullptr, count,
              wet_left_.data(), wet_right_.data());

    const bool dry_cut = controls_.dry_cut;
    // A settled mix needs its gains once per run, not once per sample.
    const bool gliding = mix_slope_ != 0.0f;
    Crossfade gains = crossfade(mix_start_);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (gliding) gains = crossfade(mix_start_ + mix_slope_ * static_cast<float>(position + 1 + i));
        const double dl = clean_left_[i];
        const double wl = wet_left_[i];
        const double yl = dry_cut ? gains.wet * wl + gains.dry * dl : gains.wet * (wl + dl) + gains.dry * dl;
        left[i] = static_cast<float>(soft_limit(yl));
        if (right == nullptr) continue;
        if (stereo) {
            const double dr = clean_right_[i];
            const double wr = wet_right_[i];
            const double yr = dry_cut ? gains.wet * wr + gains.dry * dr : gains.wet * (wr + dr) + gains.dry * dr;
            right[i] = static_cast<float>(soft_limit(yr));
        } else {
            right[i] = left[i];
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
