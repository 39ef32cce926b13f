// The saved-state byte format: what is written, and what the reader accepts,
// skips and refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "lithograph/clap/state.h"
#include "lithograph/model/utf8.h"
#include "support/byte_writer.h"
#include "support/fake_product.h"

namespace {

using lithograph::DecodedState;
using lithograph::DecodeError;
using lithograph::SettingPair;
using test_support::spec;
using Bytes = std::vector<std::uint8_t>;

// Three specs with ids 1, 2 and 10. The decoder maps a saved id to its position in this array, so
// id 10 becomes index 2, and an id not listed here, such as 11, is dropped.
const std::array SPECS = {spec(1, "A", 0, 100, 10), spec(2, "B", 0, 100, 20), spec(10, "Mix", 0, 100, 100)};

using Writer = test_support::ByteWriter;

class StateCodec : public ::testing::Test {
protected:
    // Decodes against the id table built from SPECS. The Result is dereferenced without a check,
    // so every test here depends on that build succeeding.
    std::variant<DecodedState, DecodeError> decode(const Bytes& b) { return lithograph::decode(b, *ids); }
    // Returns the decoded state and records a test failure carrying the decoder's message if the
    // bytes were refused. std::get then throws bad_variant_access, and gtest reports that too.
    DecodedState ok(const Bytes& b) {
        auto r = decode(b);
        if (auto* e = std::get_if<DecodeError>(&r)) ADD_FAILURE() << e->message();
        return std::get<DecodedState>(r);
    }
    // Returns the refusal message, or the marker "(decoded)" when the bytes were accepted. An
    // unexpected success therefore shows up as a mismatched string rather than a crash.
    std::string error(const Bytes& b) {
        auto r = decode(b);
        if (auto* e = std::get_if<DecodeError>(&r)) return e->message();
        return "(decoded)";
    }
    lithograph::Result<lithograph::ParamIds> ids = lithograph::ParamIds::build(SPECS);
};

// The expected bytes are the magic, version 3, the entry count, then an id and a float for each
// spec in order, then the zoom, the pair count, and each key and value as text. Decoding gives
// values by position in SPECS, not by id, so ids 1, 2 and 10 come back as 0, 1 and 2.
TEST_F(StateCodec, WritesVersionThreeWithEveryParameterByIdAndRoundTrips) {
    const float values[] = {1.5f, 2.5f, 3.5f};
    const std::vector<SettingPair> pairs = {{"page.filter", "2"}, {"preset.name", "Bright"}};
    // encode takes the values in spec order and writes them alongside their spec's id.
    const Bytes b = lithograph::encode(SPECS, values, pairs, 1.25f);
    const Bytes expected = Writer{}
                               .raw("LTHG").u32(3).u32(3)
                               .u32(1).f32(1.5f).u32(2).f32(2.5f).u32(10).f32(3.5f)
                               .f32(1.25f).u32(2)
                               .text("page.filter").text("2").text("preset.name").text("Bright")
                               .b;
    EXPECT_EQ(b, expected);
    const DecodedState s = ok(b);
    EXPECT_THAT(s.values, ::testing::ElementsAre(std::pair{0u, 1.5f}, std::pair{1u, 2.5f}, std::pair{2u, 3.5f}));
    EXPECT_EQ(s.zoom, 1.25f);
    EXPECT_EQ(s.pairs, pairs);
}

// Each case names its bytes and the exact message. A magic shorter than four bytes, or any four
// bytes other than LTHG, is bad magic. A valid magic followed by fewer bytes than the version and
// counts call for is truncated, even when the count is 0xFFFFFFFF.
TEST_F(StateCodec, RefusesDamagedOrForeignBytes) {
    const struct {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"three bytes", Writer{}.raw("LTH").b, "not lithograph state (bad magic)"},
        {"empty", {}, "not lithograph state (bad magic)"},
        {"foreign", Writer{}.raw("RIFF").u32(3).u32(0).b, "not lithograph state (bad magic)"},
        {"seven bytes", Writer{}.raw("LTHG").raw("\x03\x00\x00").b, "state is truncated"},
        {"version 4", Writer{}.raw("LTHG").u32(4).u32(0).b, "state version 4 is newer than this build supports (3)"},
        {"version 0", Writer{}.raw("LTHG").u32(0).u32(0).b, "state version 0 does not exist (the state is damaged)"},
        {"entries missing", Writer{}.raw("LTHG").u32(1).u32(2).u32(1).f32(1).b, "state is truncated"},
        {"huge count", Writer{}.raw("LTHG").u32(1).u32(0xFFFFFFFF).b, "state is truncated"},
        {"zoom missing", Writer{}.raw("LTHG").u32(2).u32(0).b, "state is truncated"},
        {"pair count missing", Writer{}.raw("LTHG").u32(3).u32(0).f32(1).b, "state is truncated"},
        {"pairs promised", Writer{}.raw("LTHG").u32(3).u32(0).f32(1).u32(2).text("k").text("v").b,
         "state is truncated"},
        {"text runs past the end", Writer{}.raw("LTHG").u32(3).u32(0).f32(1).u32(1).text("k").u32(0xFFFF).b,
         "state is truncated"},
    };
    // Streaming c.what names the failing case in the report.
    for (const auto& c : cases) EXPECT_EQ(error(c.bytes), c.message) << c.what;
}

TEST_F(StateCodec, OlderVersionsAndUnknownIds) {
    // Version 1: entries only; an unknown id (11) and trailing bytes are skipped.
    const DecodedState v1 = ok(Writer{}.raw("LTHG").u32(1).u32(2).u32(11).f32(5).u32(10).f32(250).raw("xyz").b);
    // Id 11 is skipped, and id 10 lands at index 2 with 250 kept as written.
    EXPECT_THAT(v1.values, ::testing::ElementsAre(std::pair{2u, 250.0f}));
    // zoom is optional and stays empty for version 1, which has no zoom field.
    EXPECT_FALSE(v1.zoom);
    EXPECT_TRUE(v1.pairs.empty());
    // Version 2: the zoom snaps to a step; a non-finite zoom is absent.
    EXPECT_EQ(ok(Writer{}.raw("LTHG").u32(2).u32(0).f32(1.3f).b).zoom, 1.25f);
    EXPECT_FALSE(ok(Writer{}.raw("LTHG").u32(2).u32(0).f32(NAN).b).zoom);
    // The empty version-1 state is valid.
    EXPECT_TRUE(ok(Writer{}.raw("LTHG").u32(1).u32(0).b).values.empty());
}

// A 70000-byte key comes back as 65534 bytes, a whole number of two-byte é characters. The cut
// never splits a character.
TEST_F(StateCodec, TextsAreCutOnCharacterBoundariesAndRepaired) {
    std::string key;
    for (int i = 0; i < 35000; ++i) key += "\xC3\xA9";  // é, two bytes each: 70000 bytes
    const std::vector<SettingPair> pairs = {{key, "v"}};
    const Bytes b = lithograph::encode(SPECS, std::array<float, 3>{}, pairs, 1.0f);
    const DecodedState s = ok(b);
    ASSERT_EQ(s.pairs.size(), 1u);
    EXPECT_EQ(s.pairs[0].first.size(), 65534u);

    // The key has a stray 0xFF between a and b. The value is a three-byte sequence cut after two
    // bytes.
    const Bytes bad = Writer{}.raw("LTHG").u32(3).u32(0).f32(1).u32(1)
                          .text("a\xFF" "b").text("\xE2\x82").b;
    const DecodedState r = ok(bad);
    // Each bad spot becomes one U+FFFD, written as EF BF BD, and the good bytes around it are
    // kept.
    EXPECT_EQ(r.pairs[0].first, "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(r.pairs[0].second, "\xEF\xBF\xBD");
}

// A sequence that starts correctly but is cut short gives one replacement. Bytes that could never
// form a valid sequence, such as an overlong C0 lead or a surrogate, each give their own
// replacement.
TEST(Utf8Repair, ReplacesEachInvalidSequenceOnce) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong: lead and tail apart
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},              // a four-byte sequence cut short
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"x\x80y", "x\xEF\xBF\xBDy"},
    };
    for (const auto& c : cases) EXPECT_EQ(lithograph::utf8_replace_invalid(c.in), c.out);
}

}  // namespace
