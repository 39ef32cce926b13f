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

// A note-input event, read from whichever dialect the host sent it in.
struct NoteEvent {
    enum class Kind : std::uint8_t {
        On,       // key, velocity (a velocity of 0 is a note-off, as in MIDI)
        Off,      // key
        OffAll,   // every key up (a note-off for any key)
        Sustain,  // down: the pedal (CC 64 at 64 or above)
        AllOff,   // all notes off (CC 123): keys, pedal-held notes, all
        Bend,     // bend: 14-bit, 8192 the centre
    };
    Kind kind = Kind::Off;
    std::uint8_t key = 0;  // 0 .. 127
    bool down = false;
    double velocity = 0.0;  // 0 .. 1
    std::uint32_t bend = 8192;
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
    // A note from the note input, at its sample position in the block; an
    // engine without notes ignores it.
    virtual void note(const NoteEvent&) {}
};

}  // namespace lithograph
