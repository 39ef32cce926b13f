/*
 * Checks WordArray, an array of 32-bit words that is addressed by index. fetch_max must compare
 * the stored bit patterns as unsigned integers, and every read-modify-write call returns the value
 * that was there before. Copies of a WordArray share one set of words.
 */
#include "lithograph/bridge/words.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

namespace lithograph {
namespace {

// Turns a float into its bit pattern, so each case can hold and compare raw words. For
// non-negative floats the unsigned order of the patterns matches the float order, so 0.5f's
// pattern is below 2.0f's.
std::uint32_t f(float v) { return std::bit_cast<std::uint32_t>(v); }

// One fetch_max case: the word that is already stored, the value offered, and the word expected to
// remain afterwards.
struct MaxCase {
    const char* name;
    std::uint32_t held;
    std::uint32_t offered;
    std::uint32_t kept;
};

// The telemetry merges absolute sample values with fetch_max, so on
// non-negative float patterns it must behave as the float maximum; on other
// patterns it is the plain unsigned maximum.
TEST(WordArray, FetchMaxKeepsTheUnsignedMaximumAndAnswersThePrevious) {
    const std::array<MaxCase, 7> cases{{
        {"0.5 then 2.0", f(0.5f), f(2.0f), f(2.0f)},
        {"2.0 then 0.5", f(2.0f), f(0.5f), f(2.0f)},
        {"zero then smallest denormal", 0, 1, 1},
        {"1e-30 then 1e30", f(1e-30f), f(1e30f), f(1e30f)},
        {"infinity stays", f(std::numeric_limits<float>::infinity()), f(3.0e38f),
         f(std::numeric_limits<float>::infinity())},
        {"equal", f(0.25f), f(0.25f), f(0.25f)},
        // Unsigned, not signed: the top bit makes a pattern larger.
        {"top bit wins", 0x7FFFFFFFu, 0x80000000u, 0x80000000u},
    }};
    // A single word serves every case. The store at the start of each case resets it, so no case
    // depends on the one before.
    WordArray words(1);
    for (const MaxCase& c : cases) {
        words.store(0, c.held);
        // fetch_max must return the old word even when the offered value wins, as in "0.5 then
        // 2.0", where it returns the pattern of 0.5f.
        EXPECT_EQ(words.fetch_max(0, c.offered), c.held) << c.name;
        EXPECT_EQ(words.load(0), c.kept) << c.name;
    }
}

TEST(WordArray, ReadModifyWriteOperations) {
    WordArray words(4);
    EXPECT_FALSE(words.is_empty());
    EXPECT_EQ(words.len(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(words.load(i), 0u) << "words start at zero";

    EXPECT_EQ(words.swap(0, 7), 0u);
    EXPECT_EQ(words.swap(0, 9), 7u);

    EXPECT_EQ(words.fetch_or(1, 0b0101), 0u);
    EXPECT_EQ(words.fetch_or(1, 0b0011), 0b0101u);
    EXPECT_EQ(words.load(1), 0b0111u);

    words.store(2, 0xFFFFFFFFu);
    // The add wraps modulo 2^32: 0xFFFFFFFF + 3 gives 2, and the call still returns the old
    // 0xFFFFFFFF.
    EXPECT_EQ(words.fetch_add(2, 3), 0xFFFFFFFFu);
    EXPECT_EQ(words.load(2), 2u) << "add wraps around";

    // The call expects 5 but the word holds 0. It fails, reports the 0 it found and leaves the
    // word alone. The next call expects 0, succeeds and also reports 0.
    auto miss = words.compare_exchange(3, 5, 6);
    EXPECT_FALSE(miss.success);
    EXPECT_EQ(miss.found, 0u);
    EXPECT_EQ(words.load(3), 0u);
    auto hit = words.compare_exchange(3, 0, 6);
    EXPECT_TRUE(hit.success);
    EXPECT_EQ(hit.found, 0u);
    EXPECT_EQ(words.load(3), 6u);

    std::array<std::uint32_t, 3> out{};
    // Reads as many words as out holds, starting at index 1, so it reads words 1, 2 and 3 as left
    // by the steps above.
    words.load_range(1, out);
    EXPECT_EQ(out, (std::array<std::uint32_t, 3>{0b0111u, 2u, 6u}));
}

TEST(WordArray, CopiesShareTheWords) {
    WordArray a(2);
    // The copy refers to the same words, so a store through b is seen through a.
    WordArray b = a;
    b.store(1, 42);
    EXPECT_EQ(a.load(1), 42u);
    EXPECT_TRUE(WordArray(0).is_empty());
}

}  // namespace
}  // namespace lithograph
