// Cost of the effect on the audio thread.
//
//   effect/<setting>   60 seconds of dense stereo material at 48 kHz through
//                      KestrelEngine in 128-sample blocks, with a telemetry
//                      frame per block as the plug-in asks for one.
//       realtime             seconds of audio per second of CPU (one core)
//       busy_voices          mean number of voices not idle, per block
//       trackers             mean number of active partial trackers
//       ns_per_voice_sample  CPU time per sample divided by busy_voices
//     Settings, all stereo, TET grid: "grid" (Focus 0: no trackers, voices
//     stay on the grid), "focus" (Focus 60 %: trackers follow the partials
//     and voices glide), "hold" (Focus 100 %, Resonance 100 %: voices held
//     by amplitude regulation). "notes": as "grid", with a chord held on
//     the note input throughout (a new one every 2 s: C, Am, F, G), which
//     steers the voices instead of the grid; "notes/focus" as "focus" with
//     the same chords.
//
//   bank/voices:<n>    The resonator bank alone with n voices sounding
//                      (stereo, no trackers): its per-sample loop and the
//                      control every 32 samples.
//       ns_per_sample        CPU time per sample for all n voices
//       ns_per_voice_sample  the same divided by n
//
// The material is a fast sequence of chords (five notes of six harmonics,
// a new chord every 120 ms, each with its own slow vibrato and panning) over
// a little noise: the bank keeps 12 voices sounding and most of the other 12
// releasing or being stolen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "kestrel/bank.h"
#include "kestrel/engine.h"
#include "kestrel/params.h"

namespace {

constexpr float FS = 48000.0f;
constexpr std::size_t SECONDS = 60;
constexpr std::size_t BLOCK = 128;
constexpr double CHORD_SECONDS = 0.12;
constexpr double EDGE_SECONDS = 0.005;

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

const Stereo& material() {
    static const Stereo audio = [] {
        const std::size_t n = SECONDS * static_cast<std::size_t>(FS);
        Stereo s{std::vector<float>(n), std::vector<float>(n)};
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 0.002f);
        const double roots[] = {110.0, 130.81, 98.0, 146.83, 123.47, 87.31, 164.81};
        const double chord[] = {1.0, 1.25, 1.5, 2.0, 2.5};
        const double fs = FS;
        const double two_pi = 2.0 * std::numbers::pi;
        std::vector<double> phase(std::size(chord) * 6, 0.0);
        for (std::size_t t = 0; t < n; ++t) {
            const double time = static_cast<double>(t) / fs;
            const auto index = static_cast<std::size_t>(time / CHORD_SECONDS);
            const double into = time - static_cast<double>(index) * CHORD_SECONDS;
            const double edge = std::min({1.0, into / EDGE_SECONDS, (CHORD_SECONDS - into) / EDGE_SECONDS});
            const double root = roots[index % std::size(roots)] * (1.0 + 0.5 * static_cast<double>(index % 3));
            double l = 0.0, r = 0.0;
            for (std::size_t note = 0; note < std::size(chord); ++note) {
                const double vibrato = 1.0 + 0.002 * std::sin(two_pi * (5.0 + static_cast<double>(note)) * time);
                const double pan = 0.2 + 0.15 * static_cast<double>(note);
                for (std::size_t h = 1; h <= 6; ++h) {
                    const double f = root * chord[note] * static_cast<double>(h) * vibrato;
                    double& ph = phase[note * 6 + h - 1];
                    ph += two_pi * f / fs;
                    if (ph > two_pi) ph -= two_pi;
                    const double a = edge * 0.05 / static_cast<double>(h) * std::sin(ph);
                    l += a * (1.0 - pan);
                    r += a * pan;
                }
            }
            s.left[t] = static_cast<float>(l) + noise(rng);
            s.right[t] = static_cast<float>(r) + noise(rng);
        }
        return s;
    }();
    return audio;
}

class NullSink final : public lithograph::FrameSink {
public:
    void operator()(std::span<const float> values) override { benchmark::DoNotOptimize(values.data()); }
};

struct Setting {
    float focus;
    float resonance;
    float decay = kestrel::DECAY_MIN;
    bool notes = false;
};

// At the first block of every 2 s, the next chord: C, Am, F, G, and round
// again, each key of the last released first.
void play_chords(kestrel::KestrelEngine& engine, std::size_t sample, std::size_t& chord) {
    static constexpr int CHORDS[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    constexpr std::size_t EVERY = 2 * static_cast<std::size_t>(FS);
    if (sample % EVERY >= BLOCK) return;
    using lithograph::NoteEvent;
    if (sample > 0) {
        for (int key : CHORDS[chord % 4]) engine.note({.kind = NoteEvent::Kind::Off, .key = static_cast<std::uint8_t>(key)});
        ++chord;
    }
    for (int key : CHORDS[chord % 4])
        engine.note({.kind = NoteEvent::Kind::On, .key = static_cast<std::uint8_t>(key), .velocity = 0.8});
}

void bm_effect(benchmark::State& state, Setting setting) {
    using namespace kestrel;
    const Stereo& audio = material();
    KestrelEngine engine(FS);
    engine.set_param(A_AMOUNT, 100.0f);
    engine.set_param(B_AMOUNT, 60.0f);
    engine.set_param(FOCUS, setting.focus);
    engine.set_param(RESONANCE, setting.resonance);
    engine.set_param(GRID, 2.0f);  // TET
    engine.set_param(MODE, 1.0f);  // stereo
    engine.set_param(DECAY, setting.decay);
    std::vector<float> left(BLOCK), right(BLOCK);
    NullSink sink;

    double busy_sum = 0.0, tracker_sum = 0.0, blocks = 0.0;
    for (auto _ : state) {
        engine.reset();
        engine.note({.kind = lithograph::NoteEvent::Kind::AllOff});
        std::size_t chord = 0;
        for (std::size_t at = 0; at + BLOCK <= audio.left.size(); at += BLOCK) {
            if (setting.notes) play_chords(engine, at, chord);
            std::copy_n(audio.left.begin() + static_cast<std::ptrdiff_t>(at), BLOCK, left.begin());
            std::copy_n(audio.right.begin() + static_cast<std::ptrdiff_t>(at), BLOCK, right.begin());
            const std::span<float> channels[] = {left, right};
            engine.process(channels);
            engine.frame(sink);
            const Bank& bank = engine.bank();
            int busy = 0, trackers = 0;
            for (std::size_t v = 0; v < Bank::VOICES; ++v) busy += bank.voice(v).status != VoiceStatus::Idle;
            for (std::size_t t = 0; t < Bank::TRACKERS; ++t) trackers += bank.tracker(t).active();
            busy_sum += busy;
            tracker_sum += trackers;
            blocks += 1.0;
        }
        benchmark::DoNotOptimize(left.data());
    }
    const double busy = busy_sum / blocks;
    const double samples = static_cast<double>(SECONDS) * FS;
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(SECONDS), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["busy_voices"] = busy;
    state.counters["trackers"] = tracker_sum / blocks;
    // A rate of voice-samples per second, inverted: seconds per voice-sample.
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        samples * busy * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(bm_effect, grid, Setting{0.0f, 0.0f})
    ->Name("effect/grid")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(bm_effect, focus, Setting{60.0f, 0.0f})
    ->Name("effect/focus")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(bm_effect, hold, Setting{100.0f, 100.0f})
    ->Name("effect/hold")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(bm_effect, notes, Setting{0.0f, 0.0f, kestrel::DECAY_MIN, true})
    ->Name("effect/notes")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(bm_effect, notes_focus, Setting{60.0f, 0.0f, kestrel::DECAY_MIN, true})
    ->Name("effect/notes/focus")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// The same with an 8 s Decay: rings sustained and released voices ringing on.
BENCHMARK_CAPTURE(bm_effect, grid_decay, Setting{0.0f, 0.0f, 8.0f})
    ->Name("effect/grid/decay8")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(bm_effect, focus_decay, Setting{60.0f, 0.0f, 8.0f})
    ->Name("effect/focus/decay8")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(bm_effect, hold_decay, Setting{100.0f, 100.0f, 8.0f})
    ->Name("effect/hold/decay8")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void bm_bank(benchmark::State& state) {
    using namespace kestrel;
    const auto voices = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t SAMPLES = 48000;
    const Stereo& audio = material();
    Bank bank(512, 834, FS);
    for (std::size_t v = 0; v < voices; ++v) {
        const double f = 100.0 * std::pow(2.0, static_cast<double>(v) / 4.0);
        bank.start(v, Candidate{.frequency = f, .level = 0.5, .amplitude = 0.1, .grid_frequency = f,
                                .detected_frequency = f, .strength = 1.0},
                   {});
    }
    std::vector<double> wet_left(BLOCK), wet_right(BLOCK);
    for (auto _ : state) {
        for (std::size_t at = 0; at + BLOCK <= SAMPLES; at += BLOCK) {
            const float* l = audio.left.data() + at;
            const float* r = audio.right.data() + at;
            bank.run(l, l, r, BLOCK, wet_left.data(), wet_right.data());
        }
        benchmark::DoNotOptimize(wet_left.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(SAMPLES) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(static_cast<double>(SAMPLES * std::max<std::size_t>(voices, 1)) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(bm_bank)->Name("bank/voices")->Arg(4)->Arg(12)->Arg(24)->Unit(benchmark::kMicrosecond);

}  // namespace
