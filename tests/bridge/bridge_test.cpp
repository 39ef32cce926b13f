#include "lithograph/bridge/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "support.h"

namespace lithograph {
namespace {

struct Report {
    std::uint32_t index;
    float value;
    bool operator==(const Report&) const = default;
};

std::vector<Report> poll(UiLink& ui) {
    std::vector<Report> out;
    ui.poll_host([&](std::uint32_t i, float v) { out.push_back({i, v}); });
    return out;
}

// 70 parameters: the change bits span two 64-bit words.
class Bridge : public ::testing::Test {
protected:
    static constexpr std::size_t PARAMS = 70;

    static std::vector<float> make_defaults() {
        std::vector<float> d(PARAMS);
        for (std::size_t i = 0; i < PARAMS; ++i) d[i] = 0.5f * static_cast<float>(i);
        return d;
    }

    std::vector<float> defaults = make_defaults();
    std::pair<UiLink, EngineEnd> ends = bridge_with_frame(defaults, PARAMS, 1024, 8);
    UiLink& ui = ends.first;
    EngineEnd& engine = ends.second;
};

TEST_F(Bridge, StartsFromTheDefaults) {
    for (std::uint32_t i = 0; i < PARAMS; ++i) {
        EXPECT_EQ(ui.shared().ui_value(i), defaults[i]);
        EXPECT_EQ(ui.shared().host_value(i), defaults[i]);
        EXPECT_EQ(engine.last()[i], defaults[i]);
        EXPECT_EQ(engine.seed(i), defaults[i]);
    }
    EXPECT_TRUE(poll(ui).empty());
    LinkMessage m;
    EXPECT_FALSE(engine.pop(m));
}

TEST_F(Bridge, MessagesArriveInOrderAndOnlyValuesTouchTheWords) {
    ui.send(LinkMessage::gesture_begin(4));
    ui.send(LinkMessage::param_value(4, 1.25f));
    ui.send(LinkMessage::gesture_end(4));
    // A page notice carries its group where values carry the index; it must
    // not be mistaken for a value of parameter 7.
    ui.send(LinkMessage::page(7, 3));
    ui.send(LinkMessage::preset_loaded());

    const std::vector<std::pair<MessageKind, std::uint32_t>> expected{
        {MessageKind::GestureBegin, 4}, {MessageKind::Value, 4}, {MessageKind::GestureEnd, 4},
        {MessageKind::Page, 7},         {MessageKind::PresetLoaded, 0}};
    for (const auto& [kind, index] : expected) {
        LinkMessage m;
        ASSERT_TRUE(engine.pop(m));
        EXPECT_EQ(m.kind, static_cast<std::uint16_t>(kind));
        EXPECT_EQ(m.index, index);
    }
    LinkMessage m;
    EXPECT_FALSE(engine.pop(m));

    EXPECT_EQ(ui.shared().ui_value(4), 1.25f);
    EXPECT_EQ(ui.shared().ui_value(7), defaults[7]);
    EXPECT_EQ(ui.shared().ui_value(0), defaults[0]);
    EXPECT_FALSE(engine.take_overflow());
    EXPECT_EQ(ui.shared().dropped.load(), 0u);
}

// A full ring loses the newest message, counts it and raises the overflow
// flag; the value still reaches the words, where the engine end repairs
// the loss from.
TEST_F(Bridge, OverflowDropsTheLastMessageAndKeepsItsValue) {
    for (int k = 0; k < 1025; ++k) ui.send(LinkMessage::param_value(2, static_cast<float>(k)));
    EXPECT_EQ(ui.shared().dropped.load(), 1u);
    EXPECT_TRUE(ui.shared().overflow.load());
    EXPECT_EQ(ui.shared().ui_value(2), 1024.0f);

    // What the host link does after an overflow: take the flag, drop the
    // queue, resend from the words.
    EXPECT_TRUE(engine.take_overflow());
    EXPECT_FALSE(engine.take_overflow());
    engine.discard_all();
    LinkMessage m;
    EXPECT_FALSE(engine.pop(m));
    EXPECT_EQ(engine.shared().ui_value(2), 1024.0f);

    // The ring is usable again and the loss count is never reset.
    ui.send(LinkMessage::param_value(2, 5.0f));
    ASSERT_TRUE(engine.pop(m));
    EXPECT_EQ(m.as_float(), 5.0f);
    EXPECT_EQ(ui.shared().dropped.load(), 1u);
}

TEST_F(Bridge, QueuedMessagesComeOutInOrderUpToCapacity) {
    for (int k = 0; k < 1025; ++k) ui.send(LinkMessage::param_value(2, static_cast<float>(k)));
    LinkMessage m;
    for (int k = 0; k < 1024; ++k) {
        ASSERT_TRUE(engine.pop(m));
        ASSERT_EQ(m.as_float(), static_cast<float>(k));
    }
    EXPECT_FALSE(engine.pop(m));
}

// Several host changes between polls are reported once, with the latest
// value, lowest index first, across both words of change bits.
TEST_F(Bridge, PollHostCoalescesChanges) {
    engine.publish_host(65, 1.0f);
    engine.publish_host(3, 1.0f);
    engine.publish_host(3, 2.0f);
    engine.publish_host(3, 3.0f);
    engine.publish_host(0, -1.0f);
    engine.publish_host(69, 9.0f);

    EXPECT_EQ(poll(ui), (std::vector<Report>{{0, -1.0f}, {3, 3.0f}, {65, 1.0f}, {69, 9.0f}}));
    EXPECT_TRUE(poll(ui).empty());
    EXPECT_EQ(engine.last()[3], 3.0f);
    EXPECT_EQ(engine.last()[65], 1.0f);
    // The editor's words are not the host's.
    EXPECT_EQ(ui.shared().ui_value(3), defaults[3]);
}

struct LoadCase {
    const char* name;
    std::size_t count;  // values handed to load
};

// load stores what fits, ignores the rest, keeps the words it was not given
// and always raises `loaded`, after which seed answers the editor's words.
TEST_F(Bridge, LoadReplacesWhatItIsGiven) {
    const LoadCase cases[] = {{"fewer", 5}, {"all", PARAMS}, {"more", PARAMS + 10}, {"none", 0}};
    for (const LoadCase& c : cases) {
        auto fresh = bridge_with_frame(defaults, PARAMS, 16, 0);
        UiLink& u = fresh.first;
        EngineEnd& e = fresh.second;
        e.publish_host(30, 100.0f);  // a host change while inactive
        std::vector<float> values(c.count);
        for (std::size_t i = 0; i < c.count; ++i) values[i] = 1000.0f + static_cast<float>(i);

        u.load(values);
        EXPECT_TRUE(e.shared().loaded.load()) << c.name;
        for (std::uint32_t i = 0; i < PARAMS; ++i) {
            const float want = i < c.count ? values[i] : defaults[i];
            EXPECT_EQ(u.shared().ui_value(i), want) << c.name << " index " << i;
            EXPECT_EQ(e.seed(i), want) << c.name << " index " << i;
        }
        EXPECT_TRUE(e.shared().loaded.load()) << c.name << ": seed must not clear the flag";
        EXPECT_TRUE(e.take_loaded());
        EXPECT_FALSE(e.take_loaded());
        // With the flag taken, the engine end's own latest values count again.
        EXPECT_EQ(e.seed(30), 100.0f) << c.name;
    }
}

TEST_F(Bridge, SeedFollowsTheHostWhileNothingWasLoaded) {
    engine.publish_host(1, 7.0f);
    engine.publish_host(1, 8.0f);
    // Editor values alone do not reach the engine end's latest values;
    // the host link does that when it drains the ring.
    ui.send(LinkMessage::param_value(2, 42.0f));
    EXPECT_EQ(engine.seed(1), 8.0f);
    EXPECT_EQ(engine.seed(2), defaults[2]);
    EXPECT_EQ(engine.seed(0), defaults[0]);
}

TEST(BridgeBuild, AFrameOverTheLimitIsRefused) {
    const std::vector<float> defaults(2, 0.0f);
    try {
        (void)bridge_with_frame(defaults, 2, 4, MAX_FRAME + 1);
        FAIL() << "expected std::length_error";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "a frame of 65537 words is over MAX_FRAME");
    }
    EXPECT_NO_THROW((void)bridge_with_frame(defaults, 2, 4, MAX_FRAME));
}

// The engine end publishes rising values for every parameter while the
// editor polls. Each report may only move a parameter forward, and once the
// publisher is done one more poll leaves the editor with every last value.
TEST(BridgeStress, ConcurrentPublishAndPollEndOnTheLastValues) {
    constexpr std::size_t PARAMS = 100;
    const std::vector<float> defaults(PARAMS, 0.0f);
    auto ends = bridge_with_frame(defaults, PARAMS, 16, 0);
    UiLink& ui = ends.first;

    std::atomic<bool> stop{false};
    std::vector<float> published(PARAMS, 0.0f);  // read only after join
    std::thread audio([&, e = std::move(ends.second)]() mutable {
        // Values stay below 2^24, where every integer is an exact float.
        std::uint32_t step = 0;
        while (!stop.load(std::memory_order_relaxed) && step < (1u << 24) - 1) {
            ++step;
            // A varying subset each round, so some parameters rest while others move.
            for (std::uint32_t i = step % 3; i < PARAMS; i += 1 + step % 5) {
                e.publish_host(i, static_cast<float>(step));
                published[i] = static_cast<float>(step);
            }
        }
    });

    std::vector<float> seen(PARAMS, 0.0f);
    std::uint64_t backwards = 0;
    auto take = [&] {
        ui.poll_host([&](std::uint32_t i, float v) {
            if (v < seen[i]) ++backwards;
            seen[i] = v;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + bridge_test::stress_duration();
    while (std::chrono::steady_clock::now() < deadline) take();
    stop.store(true, std::memory_order_relaxed);
    audio.join();
    take();

    EXPECT_EQ(backwards, 0u);
    EXPECT_EQ(seen, published);
}

}  // namespace
}  // namespace lithograph
