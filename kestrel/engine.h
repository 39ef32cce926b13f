#pragma once
// The effect's audio engine: a bank of tuned resonators steered by a
// spectral analysis of the input.
#include <array>
#include <cstdint>
#include <span>

#include "kestrel/controls.h"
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

    // Re-derives the engine's controls from the parameter slots; runs at
    // construction, at reset and at the start of every control block.
    void controls();
    const Controls& derived() const { return controls_; }

    float sample_rate() const { return sample_rate_; }
    // The plain value in each parameter slot.
    std::span<const float> params() const { return params_; }

    // Parameter values reach the effect once per control block.
    static constexpr std::uint32_t CONTROL_BLOCK = 32;

private:
    float sample_rate_;
    std::array<float, PARAM_SLOTS> params_{};
    Controls controls_;
    std::uint32_t block_pos_ = 0;  // samples into the current control block
    std::array<float, FRAME_SIZE> frame_{};
};

}  // namespace kestrel
