// The engine end runs on the audio thread, where a heap allocation can block
// on the allocator's lock. This test counts every allocation made by the
// engine end's operations after construction; there must be none.
//
// It replaces the global operator new, which the sanitizers also intercept,
// so it is left out of sanitizer builds.
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define BRIDGE_TEST_NO_NEW_HOOK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || \
    __has_feature(realtime_sanitizer)
#define BRIDGE_TEST_NO_NEW_HOOK 1
#endif
#endif

#ifndef BRIDGE_TEST_NO_NEW_HOOK

#include <cstdlib>
#include <new>
#include <vector>

#include "lithograph/bridge/bridge.h"
#include "support.h"

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;

void* allocate(std::size_t n) {
    if (counting) ++allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace lithograph {
namespace {

class Counting {
public:
    Counting() { allocations = 0, counting = true; }
    ~Counting() { counting = false; }
    long stop() {
        counting = false;
        return allocations;
    }
};

TEST(EngineEndAllocation, CounterSeesAllocations) {
    Counting c;
    auto v = std::make_unique<std::vector<int>>(100);
    EXPECT_EQ(c.stop(), 2);
}

TEST(EngineEndAllocation, AudioThreadOperationsDoNotAllocate) {
    const std::vector<float> defaults(16, 0.5f);
    auto [ui, end] = bridge_with_frame(defaults, 16, 1024, 328);
    bridge_test::FakeEngine engine;
    engine.frame_values.assign(400, 0.25f);
    engine.meter_reports = {{0, 0.1f, 0.2f}, {3, -1.0f, 2.0f}};
    std::vector<float> left(512, 0.1f), right(512, -0.2f);
    std::vector<std::span<float>> channels{left, right};
    for (int i = 0; i < 10; ++i) ui.send(LinkMessage::param_value(1, 0.3f));
    ui.load(defaults);

    Counting c;
    // Both calls run, whatever the first answers.
    const bool loaded = end.take_loaded();
    const bool overflow = end.take_overflow();
    bool any = loaded || overflow;
    LinkMessage m;
    while (end.pop(m)) end.last()[m.index] = m.as_float();
    end.discard_all();
    for (std::uint32_t i = 0; i < 16; ++i) {
        end.publish_host(i, end.seed(i) + 1.0f);
    }
    for (int block = 0; block < 20; ++block) end.tap().write_block(engine, channels);
    end.tap().write_frame(engine.frame_values);
    const long count = c.stop();

    EXPECT_TRUE(any);
    EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace lithograph

#endif
