/*
 * Tests the telemetry pair, whose TelemetryTap is written from the audio thread and whose
 * TelemetryReader is read by the editor, both over one WordArray. The fixture builds the pair with
 * a frame capacity of F and drives it with a FakeEngine. write_block feeds the scope, the channel
 * peaks and the channel count, and also asks the engine for its meters and frame. write_frame
 * fills one of two alternating slots, and the reader takes peaks, scope and frames, with each take
 * clearing or consuming what it reported. The last test checks from two threads that an accepted
 * frame is never a mixture of two writes.
 */
#include "lithograph/bridge/telemetry.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support.h"

namespace lithograph {
namespace {

namespace tw = telemetry_word;
using bridge_test::FakeEngine;

// The words hold frame values as raw bits, so reading a float means reinterpreting the stored
// 32-bit word rather than converting it.
float word_float(const WordArray& w, std::size_t i) { return std::bit_cast<float>(w.load(i)); }

class Telemetry : public ::testing::Test {
protected:
    // Small enough to check by hand: the words are FIXED plus two slots, each one length word
    // followed by F values.
    static constexpr std::size_t F = 6;

    // One block of the given channels, each a constant or a list.
    void block(std::vector<std::vector<float>> channels) {
        std::vector<std::span<float>> spans;
        // Each span points into an element of `channels`, which is taken by value and not resized
        // afterwards, so the spans stay valid until write_block returns.
        for (auto& c : channels) spans.emplace_back(c);
        tap.write_block(engine, spans);
    }
    std::vector<float> scope() {
        std::vector<float> out(SCOPE_LEN);
        // Records whether any sample arrived since the previous call, so the tests can check that
        // a second call reports no change.
        last_scope_changed = reader.scope(std::span<float, SCOPE_LEN>(out.data(), SCOPE_LEN));
        return out;
    }

    std::pair<TelemetryTap, TelemetryReader> ends = telemetry_with_frame(F);
    TelemetryTap& tap = ends.first;
    TelemetryReader& reader = ends.second;
    // The reader shares these same words, so the tests can inspect the raw layout the tap wrote.
    const WordArray& words = tap.words();
    FakeEngine engine;
    bool last_scope_changed = false;
};

TEST_F(Telemetry, LayoutAtCreation) {
    EXPECT_EQ(words.len(), tw::FIXED + 2 * F);
    EXPECT_EQ(words.load(tw::FRAME_CAP), F);
    EXPECT_EQ(reader.frame_capacity(), F);
    EXPECT_EQ(reader.take_peaks().channels, 0u);
    EXPECT_FALSE(reader.poll_frame());
    EXPECT_EQ(reader.engine_values(), (std::array<float, 16>{}));
    EXPECT_EQ(scope(), std::vector<float>(SCOPE_LEN, 0.0f));
    EXPECT_FALSE(last_scope_changed);
}

TEST_F(Telemetry, StereoBlockFeedsScopePeaksAndChannelCount) {
    // Stereo is averaged into the scope: (0.5 + -0.25) / 2 = 0.125 fills the newest 512 places and
    // the older places stay zero. The peaks are absolute values, so -0.25 reports as 0.25.
    block({std::vector<float>(512, 0.5f), std::vector<float>(512, -0.25f)});
    EXPECT_EQ(words.load(tw::TOTAL), 512u);
    EXPECT_EQ(words.load(tw::CHANNELS), 2u);

    const auto out = scope();
    EXPECT_TRUE(last_scope_changed);
    for (std::size_t i = 0; i < SCOPE_LEN; ++i)
        ASSERT_EQ(out[i], i < SCOPE_LEN - 512 ? 0.0f : 0.125f) << "sample " << i;
    scope();
    EXPECT_FALSE(last_scope_changed) << "nothing new since the previous call";

    auto p = reader.take_peaks();
    EXPECT_EQ(p.channels, 2u);
    EXPECT_EQ(p.peak[0], 0.5f);
    EXPECT_EQ(p.peak[1], 0.25f);
    p = reader.take_peaks();
    EXPECT_EQ(p.channels, 2u);
    EXPECT_EQ(p.peak[0], 0.0f) << "taking resets";
    EXPECT_EQ(p.peak[1], 0.0f);
}

TEST_F(Telemetry, PeaksMergeAcrossBlocksUntilTaken) {
    // Each peak is the largest absolute value over both blocks: 0.9 comes from the first block on
    // channel 0, and 0.6 from the second block on channel 1.
    block({{0.1f, -0.9f, 0.2f}, {0.3f, 0.0f, 0.0f}});
    block({{0.4f, 0.0f}, {-0.6f, 0.0f}});
    auto p = reader.take_peaks();
    EXPECT_EQ(p.peak[0], 0.9f);
    EXPECT_EQ(p.peak[1], 0.6f);
}

TEST_F(Telemetry, NaNSamplesDoNotWinThePeak) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With NaN skipped, channel 0 keeps 0.3 and channel 1 reports |-0.2| = 0.2.
    block({{0.3f, nan, 0.1f}, {nan, -0.2f, nan}});
    auto p = reader.take_peaks();
    EXPECT_EQ(p.peak[0], 0.3f);
    EXPECT_EQ(p.peak[1], 0.2f);
}

// The channel count of the latest block decides how many peaks are taken.
TEST_F(Telemetry, MonoBlockReportsOnePeak) {
    // This earlier stereo block is never taken, so its 0.5 still wins channel 0 over the mono
    // block's 0.4; only the channel count shrinks to 1.
    block({{0.5f, 0.5f}, {0.7f, 0.7f}});
    block({{-0.4f, 0.2f}});
    EXPECT_EQ(words.load(tw::CHANNELS), 1u);
    const auto p = reader.take_peaks();
    EXPECT_EQ(p.channels, 1u);
    EXPECT_EQ(p.peak[0], 0.5f);
    const auto out = scope();
    EXPECT_EQ(out[SCOPE_LEN - 2], -0.4f) << "a mono sample is not halved";
    EXPECT_EQ(out[SCOPE_LEN - 1], 0.2f);
}

// Only the first two channels count, and only up to the shortest length.
TEST_F(Telemetry, ExtraChannelsAndLongerChannelsAreIgnored) {
    // Two samples are used, the shortest length. The newest scope sample is (1 + 3) / 2 = 2, and
    // the third channel's 100 reaches neither the scope nor the peaks.
    block({{1.0f, 1.0f, 1.0f}, {3.0f, 3.0f}, {100.0f, 100.0f}});
    EXPECT_EQ(words.load(tw::TOTAL), 2u);
    EXPECT_EQ(words.load(tw::CHANNELS), 2u);
    const auto out = scope();
    EXPECT_EQ(out[SCOPE_LEN - 1], 2.0f);
    EXPECT_EQ(out[SCOPE_LEN - 3], 0.0f);
    EXPECT_EQ(reader.take_peaks().peak[1], 3.0f);
}

// The scope wraps: after 5000 samples in uneven blocks it holds samples 904
// to 4999, oldest first.
TEST_F(Telemetry, ScopeKeepsTheLast4096SamplesInOrder) {
    std::size_t k = 0;
    // 1000 + 3000 + 7 + 993 = 5000 samples, and 5000 - 4096 = 904 is the oldest one kept.
    for (std::size_t len : {1000u, 3000u, 7u, 993u}) {
        std::vector<float> mono(len);
        for (float& s : mono) s = static_cast<float>(k++);
        block({mono});
    }
    ASSERT_EQ(k, 5000u);
    EXPECT_EQ(words.load(tw::TOTAL), 5000u);
    const auto out = scope();
    for (std::size_t i = 0; i < SCOPE_LEN; ++i)
        ASSERT_EQ(out[i], static_cast<float>(904 + i)) << "position " << i;
}

// Without channels the scope and peaks stay as they were, but the engine
// still reports its meters and frame.
TEST_F(Telemetry, BlockWithoutChannelsStillAsksTheEngine) {
    block({{0.5f}, {0.5f}});
    engine.frame_values = {1.0f};
    engine.meter_reports = {{1, 0.25f, 0.5f}};
    // An empty channel list leaves TOTAL at 1 and CHANNELS at 2 from the block above. Both blocks
    // ask for a frame, which gives frames_asked of 2.
    tap.write_block(engine, {});
    EXPECT_EQ(words.load(tw::TOTAL), 1u);
    EXPECT_EQ(words.load(tw::CHANNELS), 2u);
    EXPECT_EQ(engine.frames_asked, 2);
    EXPECT_TRUE(reader.poll_frame());
    EXPECT_EQ(reader.take_engine_peaks(1), (std::pair{0.25f, 0.5f}));
}

TEST_F(Telemetry, EngineMetersMergeAbsoluteValuesUntilTaken) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Meter 0 keeps the larger absolute value of each field across reports (0.7 and 0.9). For
    // meter 3 the NaN field is dropped, so its first value stays 0.
    engine.meter_reports = {{0, -0.7f, 0.2f}, {0, 0.5f, -0.9f}, {3, nan, 1.0f},
                            {4, 9.0f, 9.0f}};  // no meter 4: ignored
    tap.write_block(engine, {});
    EXPECT_EQ(reader.take_engine_peaks(0), (std::pair{0.7f, 0.9f}));
    EXPECT_EQ(reader.take_engine_peaks(0), (std::pair{0.0f, 0.0f}));
    EXPECT_EQ(reader.take_engine_peaks(3), (std::pair{0.0f, 1.0f})) << "a NaN report is dropped";
    EXPECT_EQ(reader.take_engine_peaks(4), std::nullopt);
    // Meter reports must leave the engine-value words untouched.
    for (std::size_t i = tw::ENGINE_VALUES; i < tw::SCOPE; ++i) EXPECT_EQ(words.load(i), 0u);
}

// Frames alternate between the two slots, starting with number 1 in slot 1.
TEST_F(Telemetry, FramesAlternateSlotsAndArePolledOnce) {
    const std::size_t slot0 = tw::FRAME_SLOTS;
    // Each slot is one length word followed by F values, so slot 1 starts F + 1 words after slot
    // 0. Frame 1 lands in slot 1 and frame 2 in slot 0.
    const std::size_t slot1 = tw::FRAME_SLOTS + F + 1;

    tap.write_frame(std::vector<float>{1.0f, 2.0f, 3.0f});
    EXPECT_EQ(words.load(tw::FRAME_SEQ), 1u);
    EXPECT_EQ(words.load(slot1), 3u);
    EXPECT_EQ(word_float(words, slot1 + 1), 1.0f);
    EXPECT_EQ(words.load(slot0), 0u);

    EXPECT_TRUE(reader.poll_frame());
    EXPECT_EQ(std::vector<float>(reader.frame().begin(), reader.frame().end()),
              (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_FALSE(reader.poll_frame());
    EXPECT_EQ(reader.frame().size(), 3u) << "the last frame stays available";

    tap.write_frame(std::vector<float>{4.0f});
    EXPECT_EQ(words.load(tw::FRAME_SEQ), 2u);
    EXPECT_EQ(words.load(slot0), 1u);
    EXPECT_EQ(word_float(words, slot0 + 1), 4.0f);
    EXPECT_EQ(words.load(slot1), 3u) << "the other slot is left alone";

    // Two frames between polls: the reader gets the newer one.
    tap.write_frame(std::vector<float>{5.0f, 5.0f});
    EXPECT_TRUE(reader.poll_frame());
    EXPECT_EQ(std::vector<float>(reader.frame().begin(), reader.frame().end()),
              (std::vector<float>{5.0f, 5.0f}));
    EXPECT_EQ(words.load(tw::FRAME_SEQ), 3u);
}

struct FrameCase {
    const char* name;
    std::size_t capacity;
    std::size_t offered;
    std::size_t kept;
};

TEST(TelemetryFrames, FrameIsCutToCapacityOrKeepsItsOwnLength) {
    const FrameCase cases[] = {
        {"longer than the capacity", 4, 9, 4},
        {"exactly the capacity", 4, 4, 4},
        {"shorter", 4, 2, 2},
        {"empty", 4, 0, 0},
        {"the product's size", 328, 328, 328},
    };
    for (const FrameCase& c : cases) {
        auto [tap, reader] = telemetry_with_frame(c.capacity);
        std::vector<float> values(c.offered);
        for (std::size_t i = 0; i < c.offered; ++i) values[i] = 0.5f + static_cast<float>(i);
        // A shorter frame after a full one must not show the full one's tail.
        tap.write_frame(std::vector<float>(c.capacity + 3, -1.0f));
        tap.write_frame(std::vector<float>(c.capacity + 3, -2.0f));
        ASSERT_TRUE(reader.poll_frame()) << c.name;
        tap.write_frame(values);
        ASSERT_TRUE(reader.poll_frame()) << c.name;
        const std::vector<float> want(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(c.kept));
        EXPECT_EQ(std::vector<float>(reader.frame().begin(), reader.frame().end()), want) << c.name;
    }
}

TEST(TelemetryFrames, ZeroCapacityTakesNoFrames) {
    auto [tap, reader] = telemetry_with_frame(0);
    // With no capacity there are no slot words, and write_frame leaves the sequence number at 0,
    // so nothing is ever polled.
    EXPECT_EQ(tap.words().len(), tw::FIXED);
    tap.write_frame(std::vector<float>{1.0f});
    EXPECT_EQ(tap.words().load(tw::FRAME_SEQ), 0u);
    EXPECT_FALSE(reader.poll_frame());
}

TEST(TelemetryFrames, CapacityOverTheLimitIsAProgrammingError) {
    EXPECT_NO_THROW((void)telemetry_with_frame(MAX_FRAME));
    try {
        (void)telemetry_with_frame(70000);
        FAIL() << "expected std::length_error";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "a frame of 70000 words is over MAX_FRAME");
    }
}

// The audio thread writes frames as fast as it can while the editor polls.
// Every value of frame k is k and its length follows from k, so any mixture
// of two frames, or of a frame and a stale length, is visible. The final poll
// after the writer stops must yield exactly the last frame.
TEST(TelemetryStress, AcceptedFramesAreNeverTorn) {
    constexpr std::size_t F = 328;
    auto ends = telemetry_with_frame(F);
    TelemetryReader& reader = ends.second;
    // Values stay below 2^24, where every integer is an exact float.
    constexpr std::uint32_t WRAP = 1u << 20;
    // Lengths run from 1 to F and change with k, so a stale length word paired with newer values
    // shows up as a mismatch.
    auto length_of = [](std::uint32_t k) { return 1 + k % F; };

    std::atomic<bool> stop{false};
    std::uint32_t last_written = 0;  // read only after join
    std::thread audio([&, tap = std::move(ends.first)]() mutable {
        std::vector<float> values(F);
        std::uint32_t k = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            k = (k + 1) % WRAP;
            std::fill(values.begin(), values.end(), static_cast<float>(k));
            tap.write_frame(std::span<const float>(values.data(), length_of(k)));
        }
        last_written = k;
    });

    std::uint64_t accepted = 0;
    std::uint64_t torn = 0;
    auto check = [&] {
        const auto frame = reader.frame();
        // Every written frame has at least one value, so an empty accepted frame counts as torn.
        if (frame.empty()) return ++torn, void();
        const float v = frame[0];
        const auto k = static_cast<std::uint32_t>(v);
        // k is read back from the first value. Any fractional value, wrong length or differing
        // element means the frame mixes two writes.
        bool ok = static_cast<float>(k) == v && frame.size() == length_of(k);
        for (float x : frame) ok = ok && x == v;
        if (!ok) ++torn;
    };
    const auto deadline = std::chrono::steady_clock::now() + bridge_test::stress_duration();
    while (std::chrono::steady_clock::now() < deadline) {
        if (reader.poll_frame()) {
            ++accepted;
            check();
        }
    }
    stop.store(true, std::memory_order_relaxed);
    audio.join();

    EXPECT_EQ(torn, 0u) << "of " << accepted << " accepted frames";
    // Unless it was already taken, the last frame is there for the next poll.
    reader.poll_frame();
    ASSERT_FALSE(reader.frame().empty());
    EXPECT_EQ(reader.frame()[0], static_cast<float>(last_written));
    check();
    EXPECT_EQ(torn, 0u);
}

}  // namespace
}  // namespace lithograph
