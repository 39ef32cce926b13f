// The analysis runs on the audio thread, so once built nothing in it may
// allocate. This test program's global operator new counts every call; the
// test runs the real-time operations over a second of audio and expects the
// count not to move.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <vector>

#include "zel-free-dsp/detector.h"
#include "zel-free-dsp/fft.h"
#include "zel-free-dsp/resonator.h"
#include "zel-free-dsp/stft.h"
#include "zel-free-dsp/tracker.h"

namespace {
// A relaxed counter is enough because only its total is read, before and after the measured
// section, on the test thread.
std::atomic<std::size_t> allocations{0};

// Zero-byte requests still need a unique pointer, so they become 1 byte. aligned_alloc needs a
// size that is a multiple of the alignment: 100 bytes at 64 become 128. Plain new passes 0 and
// goes to malloc. Failure throws bad_alloc, as operator new must.
void* counted(std::size_t size, std::size_t align) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                                : std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

// All four allocating forms are replaced, so no allocation, aligned or not, escapes the count.
void* operator new(std::size_t size) { return counted(size, 0); }
void* operator new[](std::size_t size) { return counted(size, 0); }
void* operator new(std::size_t size, std::align_val_t align) { return counted(size, static_cast<std::size_t>(align)); }
void* operator new[](std::size_t size, std::align_val_t align) {
    return counted(size, static_cast<std::size_t>(align));
}
// Every delete form goes to free, which releases both malloc and aligned_alloc memory, so no block
// from counted reaches the default deallocator.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

TEST(RealTimePaths, NothingAllocatesAfterConstruction) {
    constexpr double fs = 48000.0;
    zel::Stft stft(2048, 4, 2048, 512);
    zel::PeakDetector detector(2048);
    zel::StftConsumer consumer{detector, static_cast<float>(fs)};
    zel::RealPackedFft fast(1024), scalar(1024, zel::RealPackedFft::Kernel::Scalar);
    // These copies are made before the baseline is read, so their allocations are not counted.
    std::vector<zel::PartialTracker> trackers(24, zel::PartialTracker(fs));
    std::vector<zel::Resonator> bank(24, zel::Resonator(fs, 100.0));
    std::vector<float> audio(48000), frame(1024, 0.25f);
    for (std::size_t t = 0; t < audio.size(); ++t) {
        const double s = static_cast<double>(t) / fs;
        audio[t] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * s) +
                                      0.2 * std::sin(2.0 * std::numbers::pi * 1234.5 * s));
    }
    for (std::size_t v = 0; v < trackers.size(); ++v) trackers[v].start(440.0 + 50.0 * v, 0.05);

    std::size_t frames = 0, peaks = 0;
    // Baseline taken after all construction; from here until `after`, the count must not move.
    const std::size_t before = allocations.load();
    detector.set_threshold(6.0f);
    for (std::size_t at = 0; at < audio.size(); at += 64) {
        const std::span<const float> block(audio.data() + at, std::min<std::size_t>(64, audio.size() - at));
        // push only ever raises the flag, so it is cleared before each block to tell which blocks
        // completed a frame.
        consumer.frame_completed = false;
        stft.push(block, consumer);
        if (consumer.frame_completed) {
            ++frames;
            peaks += detector.peaks().size();
        }
        for (std::size_t i = 0; i < block.size(); ++i) {
            const std::uint64_t t = at + i;
            for (auto& tracker : trackers) tracker.tick(block[i], t);
            for (auto& r : bank) r.tick(block[i]);
        }
        for (std::size_t v = 0; v < bank.size(); ++v) {
            bank[v].set_damping(bank[v].holding_damping(32, 0.1, 0.05, 440.0, 1.0));
            bank[v].set_frequency(200.0 + static_cast<double>(at % 1000) + v);
        }
        // A snap at every 4096th sample, on tracker at % 24, exercises snap during the measured
        // run.
        if (at % 4096 == 0) trackers[at % 24].snap(441.0);
    }
    // The loop's 48000 samples at hop 512 complete 93 frames; these 2048 more continue from 48000
    // and end frames at 48128, 48640, 49152 and 49664, adding 4.
    stft.push_frames(std::span<const float>(audio.data(), 2048), [&](const zel::SpectrumFrame&) { ++frames; });
    stft.restart();
    detector.restart();
    fast.forward(frame);
    scalar.forward(frame);
    const double root = zel::cubic_root(-1.0, -0.5, 0.5, 1.0);
    const std::size_t after = allocations.load();

    EXPECT_EQ(after - before, 0u);
    // The paths above really ran.
    EXPECT_EQ(frames, 93u + 4u);
    EXPECT_GT(peaks, 0u);
    EXPECT_GT(root, 0.0);
    EXPECT_GT(before, 0u) << "the counting operator new is in use";
}

}  // namespace
