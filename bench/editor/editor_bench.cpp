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

#include "support/effect_editor.h"

namespace {

// The editor as its window builds it (the tests' own fixture).
struct Editor : test_support::EffectEditor {
    using EffectEditor::EffectEditor;
    void new_frame() { publish(static_cast<float>(time % 7)); }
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
    report(state, best_seconds(once, 20), e.picture.size());
}

void bm_knob_change(benchmark::State& state) {
    Editor e(2.0f);
    e.new_frame();
    e.render();
    float v = 0.0f;
    auto once = [&] {
        v = v > 90.0f ? 0.0f : v + 1.0f;
        e.set(kestrel::MIX, v);
        e.render();
    };
    for (auto _ : state) once();
    report(state, best_seconds(once, 100), e.picture.size());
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
    report(state, best_seconds(once, 50), e.picture.size());
}

void bm_first_render(benchmark::State& state) {
    const float scale = static_cast<float>(state.range(0)) / 100.0f;
    auto once = [&] {
        Editor e(scale);
        e.render();
        benchmark::DoNotOptimize(e.picture.data());
    };
    for (auto _ : state) once();
    Editor sized(scale);
    report(state, best_seconds(once, 3, 3), sized.picture.size());
}

const bool registered = [] {
    benchmark::RegisterBenchmark("editor/full_repaint", bm_full_repaint)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("editor/knob_change", bm_knob_change)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("editor/scope_frame", bm_scope_frame)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("editor/first_render", bm_first_render)->Arg(125)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
