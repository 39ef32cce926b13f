/*
 * Checks Stft, which gathers pushed samples into overlapping frames, applies a Hann window to
 * each, transforms it and hands every finished spectrum to a callback or consumer with its running
 * number and the input position where it ends. Frame i, counted from 1, ends at i*hop and covers
 * the window's worth of samples before that position, with zeros before position 0, so the first
 * spectrum comes after exactly one hop. expected_frame rebuilds each frame on its own, and run
 * feeds input in irregular block sizes so that hop boundaries fall inside blocks, on their edges
 * and across several. Further tests cover restart, the shared window table, configure's checks and
 * the constructor's refusal of a bad largest window.
 */
#include "zel-free-dsp/stft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zel::RealPackedFft;
using zel::SpectrumFrame;
using zel::Stft;

// Copies the spectrum out of the frame's span, so the record does not rely on the storage behind
// it after the callback returns.
struct Recorded {
    std::vector<float> spectrum;
    std::uint64_t number;
    std::uint64_t end;
};

// Pushes `samples` in blocks of the given sizes (cycled) and records every frame.
std::vector<Recorded> run(Stft& stft, const std::vector<float>& samples, const std::vector<std::size_t>& blocks) {
    std::vector<Recorded> frames;
    auto record = [&](const SpectrumFrame& f) {
        frames.push_back({{f.spectrum.begin(), f.spectrum.end()}, f.number, f.end});
    };
    std::size_t done = 0;
    // Block sizes repeat in turn and the last block is cut to what remains; {37, 1, 500, 3, 129}
    // pushes 37, 1, 500, 3, 129, 37, and so on.
    for (std::size_t b = 0; done < samples.size(); ++b) {
        const std::size_t len = std::min(blocks[b % blocks.size()], samples.size() - done);
        stft.push_frames(std::span<const float>(samples.data() + done, len), record);
        done += len;
    }
    return frames;
}

std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(count);
    for (float& v : x) v = dist(rng);
    return x;
}

// Frame i as it should be: samples i*h - n .. i*h - 1 (zeros before 0), each
// times the Hann window of its offset, transformed.
std::vector<float> expected_frame(const std::vector<float>& x, std::size_t n, std::size_t h, std::uint64_t i) {
    std::vector<float> buf(n, 0.0f);
    for (std::size_t d = 0; d < n; ++d) {
        // For n = 2048, h = 512 and i = 1, pos runs from -1536 to 511, so the first 1536 values
        // stay zero and only x[0..511] enter, under the window's last quarter.
        const std::int64_t pos = static_cast<std::int64_t>(i * h) - static_cast<std::int64_t>(n) + static_cast<std::int64_t>(d);
        // Periodic Hann: 0 at d = 0 and 1 at d = n/2.
        const float w = 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(d) / static_cast<float>(n));
        if (pos >= 0) buf[d] = x[static_cast<std::size_t>(pos)] * w;
    }
    // Frames are compared with exact equality, so the reference uses the same float transform and
    // not a double DFT.
    RealPackedFft(n).forward(buf);
    return buf;
}

struct Config {
    std::size_t largest, overlap, window, hop;
};

class StftFrames : public ::testing::TestWithParam<Config> {};

// Every frame, including the first ones that start before position 0 and
// the ones that reuse a slot, is exactly the windowed, transformed stretch
// of input, delivered in order when its last sample arrives.
TEST_P(StftFrames, EachFrameIsTheWindowedStretchEndingAtItsHop) {
    const Config cfg = GetParam();
    Stft stft(cfg.largest, cfg.overlap, cfg.window, cfg.hop);
    // Three times the slot count plus two makes each slot reused. The extra half hop of input
    // completes no frame; for the engine's setting the input has 512 * frame_count + 256 samples.
    const std::size_t frame_count = 3 * stft.slot_count() + 2;
    const auto x = noise(frame_count * cfg.hop + cfg.hop / 2, 7);
    const auto frames = run(stft, x, {37, 1, 500, 3, 129});

    ASSERT_EQ(frames.size(), frame_count);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_EQ(frames[f].number, f);
        // Frame f, counted from 0, ends at (f + 1) * hop and must equal reference frame f + 1.
        EXPECT_EQ(frames[f].end, (f + 1) * cfg.hop);
        ASSERT_EQ(frames[f].spectrum, expected_frame(x, cfg.window, cfg.hop, f + 1));
    }
    // The position counts the trailing half hop too, although it completed no frame.
    EXPECT_EQ(stft.position(), x.size());
    EXPECT_EQ(stft.frame_count(), frame_count);
}

INSTANTIATE_TEST_SUITE_P(, StftFrames,
                         ::testing::Values(Config{2048, 4, 2048, 512},  // the engine's
                                           Config{2048, 4, 256, 64},    // a smaller window in large slots
                                           Config{1024, 8, 1024, 128},  // many slots
                                           Config{128, 1, 128, 128}));  // no overlap at all

TEST(Stft, FirstSpectrumAfterExactlyOneHop) {
    Stft stft(2048, 4, 2048, 512);
    const auto x = noise(512, 3);
    std::size_t calls = 0;
    auto count = [&](const SpectrumFrame&) { ++calls; };
    // 511 samples are one short of the hop; the 512th completes frame 0, and an empty push changes
    // nothing.
    stft.push_frames(std::span<const float>(x.data(), 511), count);
    EXPECT_EQ(calls, 0u);
    stft.push_frames(std::span<const float>(x.data() + 511, 1), count);
    EXPECT_EQ(calls, 1u);
    stft.push_frames(std::span<const float>(), count);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(stft.position(), 512u);
}

TEST(Stft, OneSampleAtATimeEqualsOneBlock) {
    const auto x = noise(512, 11);
    Stft whole(2048, 4, 2048, 512), single(2048, 4, 2048, 512);
    const auto a = run(whole, x, {512});
    const auto b = run(single, x, {1});
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].spectrum, b[0].spectrum);
    EXPECT_EQ(a[0].end, b[0].end);
}

TEST(Stft, BlockAcrossTwoHopBoundariesGivesTwoFramesInOrder) {
    Stft stft(2048, 4, 2048, 512);
    // One block of 1100 samples crosses 512 and 1024, so two frames come out of a single push; the
    // last 76 samples wait for the next hop.
    const auto frames = run(stft, noise(1100, 5), {1100});
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].end, 512u);
    EXPECT_EQ(frames[0].number, 0u);
    EXPECT_EQ(frames[1].end, 1024u);
    EXPECT_EQ(frames[1].number, 1u);
}

TEST(Stft, RestartForgetsEverythingPushedBefore) {
    const auto before = noise(3000, 1);
    const auto after = noise(2600, 2);
    Stft fresh(2048, 4, 2048, 512), used(2048, 4, 2048, 512);
    // Blocks of 700 over 3000 samples leave the history filled and a hop partly done; restart must
    // clear the counters but keep the window and hop.
    run(used, before, {700});
    used.restart();
    EXPECT_EQ(used.position(), 0u);
    EXPECT_EQ(used.frame_count(), 0u);
    EXPECT_EQ(used.window(), 2048u);
    EXPECT_EQ(used.hop(), 512u);

    const auto a = run(fresh, after, {256});
    const auto b = run(used, after, {256});
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t f = 0; f < a.size(); ++f) {
        EXPECT_EQ(a[f].spectrum, b[f].spectrum) << "frame " << f;
        EXPECT_EQ(a[f].end, b[f].end);
    }
}

TEST(Stft, PushFeedsTheDetectorAndRaisesTheFlag) {
    Stft stft(2048, 4, 2048, 512);
    zel::PeakDetector detector(2048);
    zel::StftConsumer consumer{detector, 48000.0f};
    const auto x = noise(1100, 9);

    stft.push(std::span<const float>(x.data(), 500), consumer);
    EXPECT_FALSE(consumer.frame_completed);
    stft.push(std::span<const float>(x.data() + 500, 600), consumer);
    EXPECT_TRUE(consumer.frame_completed);
    // A mean power above zero shows that the detector received the completed frame.
    EXPECT_GT(detector.mean_power(), 0.0f);
    // push never clears the flag; that is the caller's business.
    stft.push(std::span<const float>(x.data(), 10), consumer);
    EXPECT_TRUE(consumer.frame_completed);
}

TEST(Stft, WindowTableHoldsEverySizeFromOffsetSizeMinus128) {
    Stft stft(2048, 4, 2048, 512);
    const auto table = stft.windows();
    // 128 + 256 + 512 + 1024 + 2048 = 3968 floats, one window for each size.
    ASSERT_EQ(table.size(), 128u + 256u + 512u + 1024u + 2048u);
    for (std::size_t n = 128; n <= 2048; n *= 2) {
        // Size n starts after all smaller sizes, whose total is n - 128; for 512, 128 + 256 = 384.
        const std::size_t start = n - 128;  // 0 for 128, 1920 for 2048
        for (std::size_t k = 0; k < n; ++k) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
            ASSERT_NEAR(table[start + k], w, 2e-6) << "size " << n << " index " << k;
        }
    }
}

// As in the transform tests, but a call that returns reports "(accepted)".
template <class F>
std::string failure_message(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(Stft, ConfigureRefusesBadWindowsAndHopsAndKeepsTheOldOnes) {
    struct Case {
        std::size_t window, hop;
        const char* message;
    };
    // A hop must divide the window into at most 4 parts: 256 divides 2048 eight times, 400 not at
    // all, and 0 and 4096 are out of range. Windows must be powers of two within 128 to 2048.
    const Case cases[] = {
        {2048, 400, "hop 400 must divide window 2048, at most 4 times"},
        {2048, 256, "hop 256 must divide window 2048, at most 4 times"},
        {2048, 0, "hop 0 must divide window 2048, at most 4 times"},
        {2048, 4096, "hop 4096 must divide window 2048, at most 4 times"},
        {3000, 750, "window 3000 must be a power of two from 128 to 2048"},
        {64, 16, "window 64 must be a power of two from 128 to 2048"},
        {4096, 1024, "window 4096 must be a power of two from 128 to 2048"},
        {2048, 512, "(accepted)"},
        {512, 128, "(accepted)"},
    };
    for (const Case& c : cases) {
        // A fresh 1024/256 Stft per case, so a refused configure must leave exactly those values
        // in place.
        Stft stft(2048, 4, 1024, 256);
        EXPECT_EQ(failure_message([&] { stft.configure(c.window, c.hop); }), c.message)
            << c.window << "/" << c.hop;
        const bool accepted = std::string(c.message) == "(accepted)";
        EXPECT_EQ(stft.window(), accepted ? c.window : 1024u);
        EXPECT_EQ(stft.hop(), accepted ? c.hop : 256u);
    }
}

TEST(Stft, RefusesALargestWindowThatIsNotAPowerOfTwoFrom128) {
    // 0 and 64 are below 128; 100 and 1000 are not powers of two.
    for (std::size_t n : {0u, 64u, 100u, 1000u}) {
        EXPECT_EQ(failure_message([n] { Stft stft(n, 4, 128, 32); }),
                  "an STFT's largest window must be a power of two of at least 128, not " + std::to_string(n));
    }
}

}  // namespace
