/*
 * Supplies a product whose engine reports back to the test. FakeProduct gives every engine it
 * makes the same EngineLog, so the set_param, reset, process and frame calls the plug-in layer
 * makes stay readable through log() after that layer has destroyed the engine. RecordingEngine
 * keeps its own copy of the parameter values and snapshots it into each process record, showing
 * which values were in force for each block.
 */
#pragma once
// A small product for framework tests: its own parameter table and an
// engine that records what the plug-in layer asks of it.
#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lithograph/clap/entry.h"
#include "lithograph/clap/plugin.h"

namespace test_support {

using lithograph::ParamSpec;

// Fields left out keep the range 0 to 100 and default 0, so spec(3, "Gain") is a parameter from 0
// to 100 that starts at 0.
constexpr ParamSpec spec(std::uint32_t id, std::string_view name, float min = 0.0f,
                         float max = 100.0f, float def = 0.0f) {
    ParamSpec s;
    s.id = id;
    s.name = name;
    s.min = min;
    s.max = max;
    s.default_value = def;
    return s;
}

// What the engine saw, shared with the test after the engine is gone.
struct EngineLog {
    struct Call {
        std::uint32_t frames;
        std::size_t channels;
        std::vector<float> params;  // the slot values at the call
        float first_sample;
    };
    std::vector<Call> calls;
    std::vector<std::pair<std::uint32_t, float>> set_params;
    int resets = 0;
    // Counts frame() calls, each of which hands the sink the two values 1 and 2.
    int frames = 0;
    float sample_rate = 0.0f;
};

class RecordingEngine final : public lithograph::Engine {
public:
    // The slot count decides which indices set_param stores; the rate is only logged.
    RecordingEngine(float rate, std::size_t slots, std::shared_ptr<EngineLog> log)
        : params_(slots, 0.0f), log_(std::move(log)) {
        log_->sample_rate = rate;
    }
    void set_param(std::uint32_t i, float v) override {
        // An index past the slots is dropped from the values but still logged, so a test can see
        // that the plug-in layer sent it.
        if (i < params_.size()) params_[i] = v;
        if (record_) log_->set_params.emplace_back(i, v);
    }
    void reset() override { ++log_->resets; }
    void process(std::span<const std::span<float>> ch) override {
        if (!record_) return;
        // The frame count is the length of the first channel; with no channels, or an empty first
        // one, the frame count or first sample reads 0.
        log_->calls.push_back({static_cast<std::uint32_t>(ch.empty() ? 0 : ch[0].size()),
                               ch.size(), params_, ch.empty() || ch[0].empty() ? 0.0f : ch[0][0]});
    }
    void frame(lithograph::FrameSink& sink) override {
        ++log_->frames;
        const float values[2] = {1.0f, 2.0f};
        sink(values);
    }
    // Real-time tests turn recording off so the engine itself never allocates.
    static inline bool record_ = true;

private:
    std::vector<float> params_;
    std::shared_ptr<EngineLog> log_;
};

class FakeProduct final : public lithograph::LithographPlugin {
public:
    // The span does not own the table, so the table must outlive the product and every editor
    // state made from it.
    explicit FakeProduct(std::span<const ParamSpec> specs)
        : specs_(specs), log_(std::make_shared<EngineLog>()) {}
    const lithograph::PluginInfo& info() const override {
        static constexpr const char* features[] = {"audio-effect", nullptr};
        // Static, so every FakeProduct reports the same description whatever parameter table it
        // was given.
        static const lithograph::PluginInfo i = {"labs.marrow.kestrel", "Kestrel", "Marrow Labs",
                                                 "0.3.0", features, 16, 4};
        return i;
    }
    std::span<const ParamSpec> params() const override { return specs_; }
    std::unique_ptr<lithograph::Engine> make_engine(float rate) const override {
        // Always 16 slots, whatever number of specs the table holds; every engine shares log_.
        return std::make_unique<RecordingEngine>(rate, 16, log_);
    }
    std::unique_ptr<lithograph::EditorState> state(
        std::unique_ptr<lithograph::EngineLink> link) const override {
        // A faceplate without controls: these tests drive the bridge, not the editor.
        static const lithograph::Layout layout{{}, {}, {100, 100}};
        return std::make_unique<lithograph::EditorState>(
            layout, specs_, std::vector<std::unique_ptr<lithograph::Binding>>{}, std::move(link));
    }
    std::unique_ptr<lithograph::RasterSource> raster() const override {
        static constexpr lithograph::RasterSpec blank{lithograph::RasterForm::Embedded, {}, {100, 100}};
        return std::make_unique<lithograph::EmbeddedRaster>(blank, lithograph::Rgbaf{0.1f, 0.1f, 0.1f, 1.0f});
    }
    EngineLog& log() const { return *log_; }

private:
    std::span<const ParamSpec> specs_;
    std::shared_ptr<EngineLog> log_;
};

}  // namespace test_support
