// The editor's picture at scale 2.0 (2000 × 660 pixels), each case beside a
// reference measured in the same run: a plain copy of a frame-sized buffer
// (`ratio_to_copy` is the case's time over the copy's).
//   editor/full_repaint     everything damaged, composed and copied out
//   editor/knob_change      one knob's value changed: its area repainted
//   editor/scope_frame      a new telemetry frame: the scope updated and
//                           repainted
//   editor/first_render_1.25  a new editor at 1.25, where no stored picture
//                           fits: decoding and resizing included
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kestrel/editor.h"
#include "kestrel/engine.h"
#include "kestrel/observe.h"
#include "kestrel/params.h"
#include "kestrel/plugin.h"
#include "lithograph/bridge/bridge.h"
#include "lithograph/editor/editor_view.h"

namespace {

using lithograph::EditorState;
using lithograph::EditorView;
using lithograph::Pixmap;

// A picture the scope can show: a falling spectrum with a few harmonics,
// peaks on them and voices ringing at some.
std::vector<float> observation_frame(std::uint64_t time, float lift) {
    kestrel::Observation ob;
    ob.time = time % 16777216;
    ob.sample_rate = 48000;
    ob.bank_damping = 0.02f;
    ob.dry_coefficient = 0.5f;
    ob.wet_gain = 0.8f;
    for (std::size_t j = 0; j < ob.spectrum.size(); ++j)
        ob.spectrum[j] = -30.0f - 0.25f * j + 12.0f * std::sin(0.4f * j) * std::sin(0.4f * j) + lift;
    ob.peak_count = 12;
    for (std::size_t i = 0; i < ob.peak_count; ++i) ob.peaks[i] = {110.0f * (i + 1), 0.9f - 0.07f * i};
    for (std::size_t v = 0; v < 10; ++v)
        ob.voices[v] = {220.0f * (v + 1), 0.8f - 0.06f * v, 0.01f, static_cast<std::uint8_t>(1 + v % 3)};
    std::vector<float> frame(kestrel::Observation::FRAME_SIZE);
    ob.to_frame(std::span<float, kestrel::Observation::FRAME_SIZE>(frame.data(), frame.size()));
    return frame;
}

struct Editor {
    lithograph::EngineEnd* engine = nullptr;
    std::unique_ptr<lithograph::EngineEnd> engine_end;
    std::unique_ptr<EditorState> state;
    std::unique_ptr<EditorView> view;
    Pixmap target;
    double now = 0.0;
    std::uint64_t time = 0;

    explicit Editor(float scale) {
        std::vector<float> defaults;
        for (const auto& p : kestrel::PARAMS) defaults.push_back(p.default_value);
        auto [ui, end] = lithograph::bridge_with_frame(defaults, defaults.size(), 1024, kestrel::FRAME_SIZE);
        engine_end = std::make_unique<lithograph::EngineEnd>(std::move(end));
        state = kestrel::state(std::make_unique<lithograph::UiLink>(std::move(ui)));
        view = std::make_unique<EditorView>(*state, kestrel::KESTREL.raster());
        view->set_scale(scale);
        const auto [w, h] = view->frame_size();
        target.resize(w, h);
    }
    void new_frame() {
        time += 8192;
        engine_end->tap().write_frame(observation_frame(time, static_cast<float>(time % 7)));
        now += 16.0;
        view->tick(*state, now);
    }
    void render() { view->render(*state, target.view()); }
};

// The reference: one frame-sized copy.
struct Copy {
    std::vector<std::uint32_t> from, to;
    explicit Copy(std::size_t words) : from(words, 0x11223344u), to(words) {}
    void run() {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
};

template <class F>
double best_seconds(F&& f, int calls, int rounds = 5) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls);
    }
    return best;
}

void report(benchmark::State& state, double case_seconds, std::size_t frame_words) {
    Copy copy(frame_words);
    const double ref = best_seconds([&] { copy.run(); }, 50);
    state.counters["ms"] = case_seconds * 1e3;
    state.counters["copy_ms"] = ref * 1e3;
    state.counters["ratio_to_copy"] = case_seconds / ref;
}

void bm_full_repaint(benchmark::State& state) {
    Editor e(2.0f);
    e.new_frame();
    e.render();
    auto once = [&] {
        e.view->compositor().damage_all();
        e.render();
    };
    for (auto _ : state) once();
    report(state, best_seconds(once, 20), e.target.size());
}

void bm_knob_change(benchmark::State& state) {
    Editor e(2.0f);
    e.new_frame();
    e.render();
    float v = 0.0f;
    auto once = [&] {
        v = v > 90.0f ? 0.0f : v + 1.0f;
        auto edit = e.state->model().edit(lithograph::EditSource::User);
        edit.begin(kestrel::MIX);
        edit.set(kestrel::MIX, v);
        edit.end(kestrel::MIX);
        e.render();
    };
    for (auto _ : state) once();
    report(state, best_seconds(once, 100), e.target.size());
}

void bm_scope_frame(benchmark::State& state) {
    Editor e(2.0f);
    e.new_frame();
    e.render();
    auto once = [&] {
        e.new_frame();
        e.render();
    };
    for (auto _ : state) once();
    report(state, best_seconds(once, 50), e.target.size());
}

void bm_first_render(benchmark::State& state) {
    const float scale = static_cast<float>(state.range(0)) / 100.0f;
    auto once = [&] {
        Editor e(scale);
        e.render();
        benchmark::DoNotOptimize(e.target.data());
    };
    for (auto _ : state) once();
    Editor sized(scale);
    report(state, best_seconds(once, 3, 3), sized.target.size());
}

const bool registered = [] {
    benchmark::RegisterBenchmark("editor/full_repaint", bm_full_repaint)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("editor/knob_change", bm_knob_change)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("editor/scope_frame", bm_scope_frame)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("editor/first_render", bm_first_render)->Arg(125)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
