#pragma once
// The effect's audio engine: a bank of tuned resonators steered by a
// spectral analysis of the input.
#include <array>
#include <cstdint>
#include <span>

#include "lithograph/bridge/engine.h"

namespace kestrel {

inline constexpr std::size_t PARAM_SLOTS = 16;
inline constexpr std::size_t FRAME_SIZE = 326;

class KestrelEngine final : public lithograph::Engine {
public:
    explicit KestrelEngine(float sample_rate);

    void set_param(std::uint32_t index, float value) override;
    void reset() override;
    void process(std::span<const std::span<float>> channels) override;
    void frame(lithograph::FrameSink& sink) override;

    float sample_rate() const { return sample_rate_; }
    // The plain value in each parameter slot.
    std::span<const float> params() const { return params_; }

private:
    float sample_rate_;
    std::array<float, PARAM_SLOTS> params_{};
    std::array<float, FRAME_SIZE> frame_{};
};

}  // namespace kestrel
