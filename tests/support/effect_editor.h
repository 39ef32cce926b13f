#pragma once
// Kestrel's editor as its window builds it, without a window: the effect's
// editor state on a real bridge and an editor view over the effect's
// faceplate, rendering into a frame-sized picture. The engine's end of the
// bridge is kept so that tests can publish telemetry frames.
#include <memory>
#include <vector>

#include "kestrel/editor.h"
#include "kestrel/engine.h"
#include "kestrel/observe.h"
#include "kestrel/params.h"
#include "kestrel/plugin.h"
#include "lithograph/bridge/bridge.h"
#include "lithograph/editor/editor_view.h"

namespace test_support {

// A telemetry frame the scope can show: a spectrum with some shape, peaks
// and a few voices in each state. `time` is the engine's sample count.
inline std::vector<float> observation_frame(std::uint64_t time, float lift = 0.0f) {
    kestrel::Observation ob;
    ob.time = time % 16777216;
    ob.sample_rate = 48000;
    ob.bank_damping = 0.02f;
    ob.dry_coefficient = 0.5f;
    ob.wet_gain = 0.8f;
    for (std::size_t j = 0; j < ob.spectrum.size(); ++j) {
        const float s = std::sin(0.4f * static_cast<float>(j));
        ob.spectrum[j] = -30.0f - 0.25f * static_cast<float>(j) + 12.0f * s * s + lift;
    }
    ob.peak_count = 12;
    for (std::size_t i = 0; i < ob.peak_count; ++i)
        ob.peaks[i] = {110.0f * static_cast<float>(i + 1), 0.9f - 0.07f * static_cast<float>(i)};
    for (std::size_t v = 0; v < 10; ++v)
        ob.voices[v] = {220.0f * static_cast<float>(v + 1), 0.8f - 0.06f * static_cast<float>(v), 0.01f,
                        static_cast<std::uint8_t>(1 + v % 3)};
    std::vector<float> frame(kestrel::Observation::FRAME_SIZE);
    ob.to_frame(std::span<float, kestrel::Observation::FRAME_SIZE>(frame.data(), frame.size()));
    return frame;
}

struct EffectEditor {
    std::unique_ptr<lithograph::EngineEnd> engine;
    std::unique_ptr<lithograph::EditorState> state;
    std::unique_ptr<lithograph::EditorView> view;
    lithograph::Pixmap picture;
    double now = 0.0;
    std::uint64_t time = 0;

    explicit EffectEditor(float scale = 1.0f) {
        std::vector<float> defaults;
        for (const auto& p : kestrel::PARAMS) defaults.push_back(p.default_value);
        auto [ui, end] = lithograph::bridge_with_frame(defaults, defaults.size(), 1024, kestrel::FRAME_SIZE);
        engine = std::make_unique<lithograph::EngineEnd>(std::move(end));
        state = kestrel::state(std::make_unique<lithograph::UiLink>(std::move(ui)));
        view = std::make_unique<lithograph::EditorView>(*state, kestrel::KESTREL.raster());
        set_scale(scale);
    }
    void set_scale(float scale) {
        view->set_scale(scale);
        const auto [w, h] = view->frame_size();
        picture.resize(w, h);
    }
    // The audio thread publishes a frame; the editor ticks 16 ms later.
    void publish(float lift = 0.0f) {
        time += 8192;
        engine->tap().write_frame(observation_frame(time, lift));
        tick();
    }
    void tick(double ms = 16.0) {
        now += ms;
        view->tick(*state, now);
    }
    const std::vector<lithograph::PixelRect>& render() { return view->render(*state, picture.view()); }
    // A user edit of one parameter, as a knob drag would make it.
    void set(std::uint32_t param, float value) {
        auto edit = state->model().edit(lithograph::EditSource::User);
        edit.begin(param);
        edit.set(param, value);
        edit.end(param);
    }
};

}  // namespace test_support
