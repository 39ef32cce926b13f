#pragma once
// Helpers shared by the bridge tests: a small scripted engine and the length
// of the two-thread runs.
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "lithograph/bridge/engine.h"

#if defined(__SANITIZE_THREAD__)
#define BRIDGE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRIDGE_TEST_TSAN 1
#endif
#endif

namespace bridge_test {

// Long enough for many thousands of wrap-arounds; shorter under the thread
// sanitizer, which slows every atomic access down. Only the amount of work
// depends on it, never a verdict.
inline std::chrono::milliseconds stress_duration() {
#ifdef BRIDGE_TEST_TSAN
    return std::chrono::milliseconds(500);
#else
    return std::chrono::milliseconds(2000);
#endif
}

struct MeterReport {
    std::uint32_t meter;
    float a;
    float b;
};

// An engine that reports what it was told to: a fixed frame and meter list,
// and a record of parameter values. Nothing in its audio-thread calls allocates.
class FakeEngine final : public lithograph::Engine {
public:
    void set_param(std::uint32_t index, float value) override {
        if (index < params.size()) params[index] = value;
    }
    void reset() override {}
    void process(std::span<const std::span<float>>) override {}
    void frame(lithograph::FrameSink& sink) override {
        ++frames_asked;
        if (send_frame) sink(frame_values);
    }
    void meters(lithograph::MeterSink& sink) override {
        for (const MeterReport& r : meter_reports) sink(r.meter, r.a, r.b);
    }

    std::vector<float> params = std::vector<float>(16, 0.0f);
    std::vector<float> frame_values;
    bool send_frame = true;
    int frames_asked = 0;
    std::vector<MeterReport> meter_reports;
};

}  // namespace bridge_test
