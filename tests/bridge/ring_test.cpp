#include "lithograph/bridge/ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <type_traits>

#include "support.h"

namespace lithograph {
namespace {

// A second producer or consumer would break the ring; the handles must not copy.
static_assert(!std::is_copy_constructible_v<RingProducer<int>>);
static_assert(!std::is_copy_constructible_v<RingConsumer<int>>);
static_assert(std::is_move_constructible_v<RingProducer<int>>);
static_assert(std::is_move_constructible_v<RingConsumer<int>>);

class RingCapacity : public ::testing::TestWithParam<std::size_t> {};

// Holds exactly `capacity` items, stays first-in first-out across many
// wrap-arounds of the index, and frees a place per item taken.
TEST_P(RingCapacity, HoldsExactlyCapacityInOrderAcrossWraps) {
    const std::size_t cap = GetParam();
    auto [producer, consumer] = make_ring<int>(cap);
    int next_in = 0;
    int next_out = 0;
    for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < cap; ++i) ASSERT_TRUE(producer.push(next_in++));
        ASSERT_FALSE(producer.push(-1)) << "round " << round;
        // One out makes room for exactly one in.
        int v = -1;
        ASSERT_TRUE(consumer.pop(v));
        EXPECT_EQ(v, next_out++);
        ASSERT_TRUE(producer.push(next_in++));
        ASSERT_FALSE(producer.push(-1));
        while (consumer.pop(v)) EXPECT_EQ(v, next_out++);
        EXPECT_EQ(next_out, next_in);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RingCapacity, ::testing::Values(1, 3, 1024));

TEST(Ring, DiscardAllEmptiesAndTheRingKeepsWorking) {
    auto [producer, consumer] = make_ring<int>(4);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(producer.push(i));
    consumer.discard_all();
    int v = -1;
    EXPECT_FALSE(consumer.pop(v));
    for (int i = 10; i < 14; ++i) ASSERT_TRUE(producer.push(i));
    EXPECT_FALSE(producer.push(99));
    for (int i = 10; i < 14; ++i) {
        ASSERT_TRUE(consumer.pop(v));
        EXPECT_EQ(v, i);
    }
    EXPECT_FALSE(consumer.pop(v));
}

TEST(Ring, ZeroCapacityIsAlwaysFull) {
    auto [producer, consumer] = make_ring<int>(0);
    EXPECT_FALSE(producer.push(1));
    int v = 0;
    EXPECT_FALSE(consumer.pop(v));
}

// An item wide enough that a torn copy shows: every field is derived from
// the sequence number.
struct Item {
    std::uint64_t seq;
    std::uint64_t mixed;
    std::uint32_t low;
    std::uint16_t check;

    static Item make(std::uint64_t s) {
        return {s, s * 0x9E3779B97F4A7C15ull, static_cast<std::uint32_t>(~s),
                static_cast<std::uint16_t>(s ^ (s >> 16))};
    }
    bool operator==(const Item&) const = default;
};

// Producer and consumer on two threads; a small ring keeps both sides
// running into full and empty all the time. Nothing may be lost, reordered
// or torn.
TEST(RingStress, TwoThreadsLoseReorderAndTearNothing) {
    auto ring = make_ring<Item>(64);
    RingConsumer<Item>& consumer = ring.second;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> pushed_total{0};
    std::atomic<bool> producer_done{false};

    // The consumer drains until the producer is done, so a push that meets a
    // full ring always gets in eventually.
    std::thread writer([&, p = std::move(ring.first)]() mutable {
        std::uint64_t s = 0;
        for (; !stop.load(std::memory_order_relaxed); ++s) {
            while (!p.push(Item::make(s))) std::this_thread::yield();
        }
        pushed_total.store(s, std::memory_order_relaxed);
        producer_done.store(true, std::memory_order_release);
    });

    std::uint64_t expected = 0;
    std::uint64_t bad = 0;
    const auto deadline = std::chrono::steady_clock::now() + bridge_test::stress_duration();
    auto drain = [&] {
        Item item{};
        std::uint64_t n = 0;
        while (consumer.pop(item)) {
            if (!(item == Item::make(expected))) ++bad;
            expected = item.seq + 1;
            ++n;
        }
        return n;
    };
    while (std::chrono::steady_clock::now() < deadline) {
        if (drain() == 0) std::this_thread::yield();
    }
    stop.store(true, std::memory_order_relaxed);
    while (!producer_done.load(std::memory_order_acquire)) drain();
    writer.join();
    drain();

    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(expected, pushed_total.load());
    EXPECT_GT(expected, 0u);
}

}  // namespace
}  // namespace lithograph
