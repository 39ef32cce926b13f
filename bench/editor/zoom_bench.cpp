// The editor's first frame after its zoom changes: an open editor with a
// frame drawn at one scale is set to another and renders. Timed: the view's
// change of scale and its first render (`ms`, this thread's processor time
// in `cpu_ms`); beside it the host's own frame buffer, resized to the new
// frame size between the two as a window does (`host_ms`), and the sum
// (`total_ms`). Each timed change starts from a newly built editor, so that
// nothing the view itself made for an earlier round is at hand. Counters
// are the best round; the time column is the editor's mean.
//   editor/zoom_change/<from × 100>/<to × 100>
//     100 → 125   no stored picture fits: decoding and resizing
//     100 → 200   a stored scale: decoding alone
//     200 → 150   the same, downwards
//     The art made once in the process (by an earlier round, or another
//     editor) is shared, as it is in a host.
//   editor/zoom_change_cold/...
//     The same with the process's art cache emptied before each round:
//     the first zoom to that scale in the process.
//   editor/first_render_cold/<scale × 100>
//     A new editor at that scale and its first frame with the process's art
//     cache emptied first (editor/first_render measures it with the art
//     made by earlier rounds).
//   editor/memory/<scale × 100>
//     The heap an editor opened at 1.0 and zoomed to that scale holds
//     (malloc's count of bytes in use, the host's frame buffer left out),
//     for the first editor of the process and for a second one beside it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "lithograph/core/raster.h"
#include "support/effect_editor.h"

namespace {

using test_support::EffectEditor;

float scale_of(std::int64_t percent) { return static_cast<float>(percent) / 100.0f; }

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Timing {
    double editor = 0.0;
    double cpu = 0.0;
    double host = 0.0;
};

// The change and its first render, from an editor at `from` that has drawn
// one frame.
Timing zoom_once(float from, float to, bool cold) {
    if (cold) lithograph::ArtCache::process().trim();
    EffectEditor e(from);
    e.publish();
    e.render();
    using clock = std::chrono::steady_clock;
    auto seconds = [](clock::time_point a, clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    const double cpu0 = thread_seconds();
    const auto t0 = clock::now();
    e.view->set_scale(to);
    const double cpu1 = thread_seconds();
    const auto t1 = clock::now();
    const auto [w, h] = e.view->frame_size();
    e.picture.resize(w, h);
    const double cpu2 = thread_seconds();
    const auto t2 = clock::now();
    e.render();
    const auto t3 = clock::now();
    const double cpu3 = thread_seconds();
    benchmark::DoNotOptimize(e.picture.data());
    return {seconds(t0, t1) + seconds(t2, t3), (cpu1 - cpu0) + (cpu3 - cpu2), seconds(t1, t2)};
}

void zoom_change(benchmark::State& state, bool cold) {
    const float from = scale_of(state.range(0)), to = scale_of(state.range(1));
    double best = 1e9, best_cpu = 1e9, best_host = 1e9, best_total = 1e9;
    for (auto _ : state) {
        const Timing t = zoom_once(from, to, cold);
        state.SetIterationTime(t.editor);
        best = std::min(best, t.editor);
        best_cpu = std::min(best_cpu, t.cpu);
        best_host = std::min(best_host, t.host);
        best_total = std::min(best_total, t.editor + t.host);
    }
    state.counters["ms"] = best * 1e3;
    state.counters["cpu_ms"] = best_cpu * 1e3;
    state.counters["host_ms"] = best_host * 1e3;
    state.counters["total_ms"] = best_total * 1e3;
}

void bm_zoom_change(benchmark::State& state) { zoom_change(state, false); }
void bm_zoom_change_cold(benchmark::State& state) { zoom_change(state, true); }

void bm_first_render_cold(benchmark::State& state) {
    const float scale = scale_of(state.range(0));
    double best = 1e9, best_cpu = 1e9;
    for (auto _ : state) {
        lithograph::ArtCache::process().trim();
        const double cpu = thread_seconds();
        const auto start = std::chrono::steady_clock::now();
        {
            EffectEditor e(scale);
            e.render();
            benchmark::DoNotOptimize(e.picture.data());
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        best = std::min(best, s);
        best_cpu = std::min(best_cpu, thread_seconds() - cpu);
    }
    state.counters["ms"] = best * 1e3;
    state.counters["cpu_ms"] = best_cpu * 1e3;
}

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void bm_memory(benchmark::State& state) {
    const float scale = scale_of(state.range(0));
    double first = 0.0, second = 0.0;
    for (auto _ : state) {
        lithograph::ArtCache::process().trim();
        malloc_trim(0);
        auto open = [&](std::unique_ptr<EffectEditor>& e) {
            const std::size_t before = heap_in_use();
            e = std::make_unique<EffectEditor>(1.0f);
            e->publish();
            e->render();
            e->set_scale(scale);
            e->render();
            return static_cast<double>(heap_in_use() - before - e->picture.size() * 4);
        };
        std::unique_ptr<EffectEditor> a, b;
        first = open(a);
        second = open(b);
    }
    state.counters["first_MB"] = first / 1e6;
    state.counters["second_MB"] = second / 1e6;
}

const bool registered = [] {
    using Case = std::pair<const char*, void (*)(benchmark::State&)>;
    for (const auto& [name, fn] : {Case{"editor/zoom_change", bm_zoom_change},
                                   Case{"editor/zoom_change_cold", bm_zoom_change_cold}}) {
        benchmark::RegisterBenchmark(name, fn)
            ->Args({100, 125})
            ->Args({100, 200})
            ->Args({200, 150})
            ->UseManualTime()
            ->Iterations(20)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("editor/first_render_cold", bm_first_render_cold)
        ->Arg(125)
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("editor/memory", bm_memory)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
