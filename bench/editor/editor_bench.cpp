// The editor's picture at scale 2.0 (2000 × 660 pixels), each case beside a
// reference measured in the same run: a plain copy of a frame-sized buffer
// (`ratio_to_copy` is the case's time over the copy's).
//   editor/full_repaint     everything damaged, composed and copied out
//   editor/knob_change      one knob's value changed: its area repainted
//   editor/scope_frame      a new telemetry frame: the scope updated and
//                           repainted
//   editor/first_render_1.25  a new editor at 1.25, where no stored picture
//                           fits: decoding and resizing included
//   editor/playing/<zoom>   one second of the demonstration as an open
//                           editor sees it: the telemetry the engine made
//                           playing it (256-sample blocks), the latest frame
//                           taken at every 16 ms tick and the damage drawn,
//                           at zoom 1 and 2. `ms_per_s` is the drawing time
//                           for that second, beside one frame copy
//                           (`ratio_to_copy` = ms_per_s / copy_ms).
//                           /0 is the strings at the defaults (1.5–2.5 s),
//                           /1 the drum loop with its chords (7–8 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kestrel/engine.h"
#include "kestrel/params.h"
#include "support/effect_editor.h"
#include "tools/kestrel/demo.h"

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

// Telemetry frames as the plug-in publishes them while the demonstration
// plays: after every 256-sample block, with the sample count at the block's
// end.
struct Recording {
    std::vector<std::uint64_t> ends;
    std::vector<std::vector<float>> frames;
};

class RecordingSink final : public lithograph::FrameSink {
public:
    std::vector<float> last;
    void operator()(std::span<const float> values) override { last.assign(values.begin(), values.end()); }
};

// One second of the demonstration's telemetry from `from` seconds on, with
// its chords on the note input and, from the drums on, its settings.
Recording record(double from) {
    constexpr float RATE = 48000.0f;
    constexpr std::size_t BLOCK = 256;
    const kestrel_cli::Audio audio = kestrel_cli::demonstration(RATE);
    const std::vector<kestrel_cli::DemoChord> chords = kestrel_cli::demo_chords();
    const double drums = chords.empty() ? 1e9 : chords.front().start;
    kestrel::KestrelEngine engine(RATE);
    std::vector<std::vector<float>> buffers(audio.channels.size(), std::vector<float>(BLOCK));
    std::vector<std::span<float>> spans(buffers.begin(), buffers.end());
    RecordingSink sink;
    Recording r;
    const auto first = static_cast<std::uint64_t>(from * RATE), last = static_cast<std::uint64_t>((from + 1.0) * RATE);
    std::vector<int> held;
    bool set = false;
    for (std::size_t at = 0; at + BLOCK <= audio.frames() && at < last; at += BLOCK) {
        const double t = static_cast<double>(at) / RATE;
        if (!set && t >= drums) {
            // The settings the demonstration gives its drums.
            engine.set_param(kestrel::THRESHOLD, 0.0f);
            engine.set_param(kestrel::DECAY, 1.0f);
            engine.set_param(kestrel::A_AMOUNT, 50.0f);
            engine.set_param(kestrel::B_AMOUNT, 50.0f);
            set = true;
        }
        const std::vector<int>* chord = nullptr;
        for (const auto& c : chords)
            if (t >= c.start && t < c.end) chord = &c.keys;
        if ((chord ? *chord : std::vector<int>{}) != held) {
            for (int k : held) engine.note({.kind = lithograph::NoteEvent::Kind::Off, .key = static_cast<std::uint8_t>(k)});
            held = chord ? *chord : std::vector<int>{};
            for (int k : held)
                engine.note({.kind = lithograph::NoteEvent::Kind::On, .key = static_cast<std::uint8_t>(k), .velocity = 0.8});
        }
        for (std::size_t c = 0; c < buffers.size(); ++c)
            std::copy_n(audio.channels[c].begin() + static_cast<std::ptrdiff_t>(at), BLOCK, buffers[c].begin());
        engine.process(spans);
        engine.frame(sink);
        if (at + BLOCK > first) {
            r.ends.push_back(at + BLOCK);
            r.frames.push_back(sink.last);
        }
    }
    return r;
}

void bm_playing(benchmark::State& state) {
    const float zoom = static_cast<float>(state.range(0));
    const Recording rec = record(state.range(1) == 0 ? 1.5 : 7.0);
    Editor e(zoom);
    e.engine->tap().write_frame(rec.frames.front());
    e.tick();
    e.render();
    // Every 16 ms for a second, the latest frame the engine has published.
    constexpr double TICK_MS = 16.0;
    const std::uint64_t start = rec.ends.front();
    auto second = [&] {
        std::size_t f = 0;
        for (double ms = TICK_MS; ms <= 1000.0; ms += TICK_MS) {
            const auto now = start + static_cast<std::uint64_t>(ms * 48.0);
            const std::size_t before = f;
            while (f + 1 < rec.ends.size() && rec.ends[f + 1] <= now) ++f;
            if (f != before) e.engine->tap().write_frame(rec.frames[f]);
            e.tick(TICK_MS);
            e.render();
        }
    };
    for (auto _ : state) second();
    report(state, best_seconds(second, 3, 5), e.picture.size());
    state.counters["ms_per_s"] = state.counters["ms"];
    state.counters.erase("ms");
    state.counters["ratio_to_copy"] = state.counters["ms_per_s"] / state.counters["copy_ms"];
}

const bool registered = [] {
    benchmark::RegisterBenchmark("editor/full_repaint", bm_full_repaint)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("editor/knob_change", bm_knob_change)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("editor/scope_frame", bm_scope_frame)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("editor/first_render", bm_first_render)->Arg(125)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("editor/playing", bm_playing)
        ->ArgsProduct({{1, 2}, {0, 1}})
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
