// Cost of the per-sample and per-frame work the engine does on the audio
// thread.
//
//   analysis/48k_second   Stft::push + PeakDetector::detect over one second
//                         of 48 kHz audio (2048 window, hop 512: 93 frames),
//                         pushed in blocks of 256. x_realtime: seconds of
//                         audio analysed per second of CPU.
//   detector/frame        PeakDetector::detect alone over the same second's
//                         spectra, taken once beforehand; the time is per
//                         frame.
//   bank24/tick           24 Resonators ticked per sample (the voices'
//                         filters); time_per_sample is the cost of one
//                         sample through all 24.
//   trackers24/tick       24 active PartialTrackers per sample, likewise.
//   trackers12/lanes      12 active PartialTrackers run through
//                         TrackerLanes (the widest build the processor
//                         runs) in blocks of 128, the engine's usual load.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "zel-free-dsp/detector.h"
#include "zel-free-dsp/resonator.h"
#include "zel-free-dsp/stft.h"
#include "zel-free-dsp/tracker.h"
#include "zel-free-dsp/tracker_lanes.h"

namespace {

constexpr double FS = 48000.0;

// A few partials over a little noise, so that the detector finds and
// measures peaks like it does on music.
std::vector<float> test_audio(std::size_t count) {
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    const double partials[] = {110.0, 220.5, 331.0, 440.0, 660.2, 1234.5, 2500.0, 4100.0};
    std::vector<float> x(count);
    for (std::size_t t = 0; t < count; ++t) {
        double v = 0.0;
        for (std::size_t p = 0; p < std::size(partials); ++p) {
            v += 0.1 / (1.0 + p) * std::sin(2.0 * std::numbers::pi * partials[p] * static_cast<double>(t) / FS);
        }
        x[t] = static_cast<float>(v) + noise(rng);
    }
    return x;
}

void bm_analysis(benchmark::State& state) {
    const auto audio = test_audio(48000);
    zel::Stft stft(2048, 4, 2048, 512);
    zel::PeakDetector detector(2048);
    detector.set_threshold(6.0f);
    zel::StftConsumer consumer{detector, static_cast<float>(FS)};
    for (auto _ : state) {
        for (std::size_t at = 0; at < audio.size(); at += 256) {
            stft.push(std::span<const float>(audio.data() + at, 256), consumer);
        }
        benchmark::DoNotOptimize(detector.peaks().data());
    }
    state.counters["x_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(bm_analysis)->Name("analysis/48k_second")->Unit(benchmark::kMicrosecond);

void bm_detector(benchmark::State& state) {
    const auto audio = test_audio(48000);
    zel::Stft stft(2048, 4, 2048, 512);
    std::vector<std::vector<float>> spectra;
    std::vector<std::uint64_t> ends;
    stft.push_frames(audio, [&](const zel::SpectrumFrame& frame) {
        spectra.emplace_back(frame.spectrum.begin(), frame.spectrum.end());
        ends.push_back(frame.end);
    });
    zel::PeakDetector detector(2048);
    detector.set_threshold(6.0f);
    std::uint64_t number = 0, end = 0;
    for (auto _ : state) {
        for (std::size_t f = 0; f < spectra.size(); ++f) {
            // The frames repeat, but the positions keep advancing a hop at
            // a time so that the phase path stays in use.
            end += 512;
            detector.detect(zel::SpectrumFrame{spectra[f], number++, end}, static_cast<float>(FS));
        }
        benchmark::DoNotOptimize(detector.peaks().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * spectra.size()));
    state.counters["time_per_frame"] =
        benchmark::Counter(static_cast<double>(spectra.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(bm_detector)->Name("detector/frame")->Unit(benchmark::kMicrosecond);

constexpr std::size_t BLOCK = 512;
constexpr std::size_t VOICES = 24;

void bm_bank(benchmark::State& state) {
    const auto audio = test_audio(BLOCK);
    std::vector<zel::Resonator> bank;
    for (std::size_t v = 0; v < VOICES; ++v) {
        bank.emplace_back(FS, 100.0 * std::pow(1.17, static_cast<double>(v)));
        bank.back().set_damping(0.01);
    }
    std::vector<float> out(BLOCK);
    for (auto _ : state) {
        for (std::size_t i = 0; i < BLOCK; ++i) {
            const double x = audio[i];
            double sum = 0.0;
            for (auto& r : bank) sum += r.tick(x);
            out[i] = static_cast<float>(sum);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_sample"] = benchmark::Counter(
        static_cast<double>(BLOCK), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(bm_bank)->Name("bank24/tick");

void bm_trackers(benchmark::State& state) {
    const auto audio = test_audio(BLOCK);
    std::vector<zel::PartialTracker> trackers(VOICES, zel::PartialTracker(FS));
    for (std::size_t v = 0; v < VOICES; ++v) trackers[v].start(110.0 * (1.0 + static_cast<double>(v)), 0.05);
    std::uint64_t t = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < BLOCK; ++i, ++t) {
            for (auto& tracker : trackers) tracker.tick(audio[i], t);
        }
        benchmark::DoNotOptimize(trackers.data());
    }
    state.counters["time_per_sample"] = benchmark::Counter(
        static_cast<double>(BLOCK), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(bm_trackers)->Name("trackers24/tick");

void bm_tracker_lanes(benchmark::State& state) {
    constexpr std::size_t TRACKERS = 12, RUN = 128;
    const auto audio = test_audio(BLOCK);
    std::vector<zel::PartialTracker> trackers(TRACKERS, zel::PartialTracker(FS));
    std::vector<zel::PartialTracker*> active;
    for (std::size_t v = 0; v < TRACKERS; ++v) {
        trackers[v].start(110.0 * (1.0 + static_cast<double>(v)), 0.05);
        active.push_back(&trackers[v]);
    }
    zel::TrackerLanes lanes;
    std::uint64_t t = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i + RUN <= BLOCK; i += RUN, t += RUN) lanes.run(active, audio.data() + i, RUN, t);
        benchmark::DoNotOptimize(trackers.data());
    }
    state.counters["time_per_sample"] = benchmark::Counter(
        static_cast<double>(BLOCK / RUN * RUN), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(bm_tracker_lanes)->Name("trackers12/lanes");

}  // namespace
