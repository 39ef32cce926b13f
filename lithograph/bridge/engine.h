#pragma once
// What the plug-in layer asks of a product's audio engine. Every operation
// runs on the audio thread and must not allocate, lock or wait.
#include <cstdint>
#include <span>

namespace lithograph {

// Receives one telemetry frame from the engine.
class FrameSink {
public:
    virtual void operator()(std::span<const float> values) = 0;

protected:
    ~FrameSink() = default;
};

// Receives meter reports (meter index 0 to 3 and two values).
class MeterSink {
public:
    virtual void operator()(std::uint32_t meter, float a, float b) = 0;

protected:
    ~MeterSink() = default;
};

class Engine {
public:
    virtual ~Engine() = default;
    // Plain value of parameter index; indices the engine has no slot for are ignored.
    virtual void set_param(std::uint32_t index, float value) = 0;
    // Forget all signal history, keeping parameter values.
    virtual void reset() = 0;
    // 0, 1 or 2 channels of equal length holding the input; replaced in place.
    virtual void process(std::span<const std::span<float>> channels) = 0;
    // One telemetry frame per processed block.
    virtual void frame(FrameSink& sink) = 0;
    // Up to four meter pairs; the default reports nothing.
    virtual void meters(MeterSink&) {}
    // Samples the output may go on ringing after the input falls silent:
    // what the host keeps processing for. UINT32_MAX: a ring without end.
    virtual std::uint32_t tail() const { return 0; }
    // Whether the output is silence and stays silence for as long as the
    // input does: nothing rings and nothing can start.
    virtual bool quiet() const { return false; }
};

}  // namespace lithograph
