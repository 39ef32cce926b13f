// RealPackedFft::forward against FFTW's single-precision real-to-complex
// plan of the same size, measured in the same run.
//
//   fft/N    our transform (in place, so each iteration first copies the
//            input frame into the work buffer; the copy is part of the time)
//   fftw/N   fftwf_execute of an out-of-place r2c plan made with FFTW_MEASURE
//
// fft/N also reports ratio_to_fftw: our time over FFTW's, both taken by the
// same interleaved loop right after the main measurement, best of several
// rounds so that a noisy neighbour on the machine does not skew one side.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zel-free-dsp/aligned.h"
#include "zel-free-dsp/fft.h"

namespace {

std::vector<float> test_frame(std::size_t n) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    return x;
}

class FftwPlan {
public:
    explicit FftwPlan(std::size_t n)
        : in_(fftwf_alloc_real(n)), out_(fftwf_alloc_complex(n / 2 + 1)) {
        plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in_, out_, FFTW_MEASURE);
        // Planning with FFTW_MEASURE overwrites the arrays, so fill afterwards.
        const auto x = test_frame(n);
        std::copy(x.begin(), x.end(), in_);
    }
    ~FftwPlan() {
        fftwf_destroy_plan(plan_);
        fftwf_free(in_);
        fftwf_free(out_);
    }
    FftwPlan(const FftwPlan&) = delete;
    FftwPlan& operator=(const FftwPlan&) = delete;

    void execute() { fftwf_execute(plan_); }
    const fftwf_complex* out() const { return out_; }

private:
    float* in_;
    fftwf_complex* out_;
    fftwf_plan plan_;
};

class OurFft {
public:
    explicit OurFft(std::size_t n) : fft_(n), input_(test_frame(n)), work_(n) {}
    void execute() {
        std::memcpy(work_.data(), input_.data(), input_.size() * sizeof(float));
        fft_.forward(work_);
    }
    const float* out() const { return work_.data(); }
    bool avx2() const { return fft_.uses_avx2_fma(); }

private:
    zel::RealPackedFft fft_;
    std::vector<float> input_;
    zel::AlignedVector<float> work_;
};

template <class T>
double seconds_per_call(T& t, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        t.execute();
        benchmark::DoNotOptimize(t.out());
        benchmark::ClobberMemory();
    }
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(stop - start).count() / calls;
}

void bm_fft(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    OurFft ours(n);
    for (auto _ : state) {
        ours.execute();
        benchmark::DoNotOptimize(ours.out());
        benchmark::ClobberMemory();
    }

    FftwPlan fftw(n);
    const int calls = std::max(200, static_cast<int>(200000 / n));
    double best_ours = 1e9, best_fftw = 1e9;
    for (int round = 0; round < 7; ++round) {
        best_ours = std::min(best_ours, seconds_per_call(ours, calls));
        best_fftw = std::min(best_fftw, seconds_per_call(fftw, calls));
    }
    state.counters["ratio_to_fftw"] = best_ours / best_fftw;
    state.counters["avx2"] = ours.avx2() ? 1 : 0;
    state.SetItemsProcessed(state.iterations());
}

void bm_fftw(benchmark::State& state) {
    FftwPlan fftw(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        fftw.execute();
        benchmark::DoNotOptimize(fftw.out());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Names "fft/N" and "fftw/N", so that --benchmark_filter=/2048 or
// --benchmark_filter=fft picks pairs.
const bool registered = [] {
    for (int n : {2048, 256, 1024}) {
        benchmark::RegisterBenchmark("fft", bm_fft)->Arg(n);
        benchmark::RegisterBenchmark("fftw", bm_fftw)->Arg(n);
    }
    return true;
}();

}  // namespace
