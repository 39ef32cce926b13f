/*
 * Exercises the preset text format and the helpers around it. Preset::parse reads `key = value`
 * lines into a Preset or returns the first fault with its line number. to_text writes a Preset
 * back out, adding notes taken from a spec table. values_for maps id-keyed values onto a spec
 * table in table order, and capture builds entries from a table. The round-trip tests tie parse
 * and to_text together: the text fields come back folded to one line and every value comes back
 * bit for bit. The remaining tests cover version acceptance (major_minor, AppVersion::accepts) and
 * the text helpers one_line, utf8_replace_invalid and trim_white_space.
 */
#include "lithograph/presets/preset.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lithograph/model/utf8.h"

namespace {

using lithograph::AppVersion;
using lithograph::ParamKind;
using lithograph::ParamSpec;
using lithograph::Preset;
using lithograph::PresetValue;

// Used to check both reading and writing of infinities and NaN.
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Eight labels for the range 0..7, so a stored 1 shows as "2".
constexpr std::array<std::string_view, 8> RATIOS{"1", "2", "3", "4", "5", "6", "7", "8"};

// Ids deliberately differ from table positions, as they do in products.
constexpr std::array<ParamSpec, 4> SPECS{{
    {.id = 1, .name = "A Amount", .unit = "%", .min = 0, .max = 100, .default_value = 25},
    {.id = 2, .name = "A Multiplier", .kind = ParamKind::choice(RATIOS), .min = 0, .max = 7,
     .default_value = 1},
    {.id = 12, .name = "Level", .unit = "dB", .min = -24, .max = 24, .default_value = -6,
     .decimals = 1},
    {.id = 9, .name = "Bypass", .kind = ParamKind::toggle(), .min = 0, .max = 1},
}};

// Compares raw bits, because float equality treats -0 as equal to 0 and a NaN as unequal to
// itself.
std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Values compared bit for bit, so that -0 and NaN are checked too.
void expect_same_values(const std::vector<PresetValue>& got, const std::vector<PresetValue>& want,
                        const std::string& context) {
    // ASSERT, so the loop below never indexes past the shorter vector.
    ASSERT_EQ(got.size(), want.size()) << context;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << context << " entry " << i;
        EXPECT_EQ(bits(got[i].value), bits(want[i].value)) << context << " entry " << i;
    }
}

// On failure this records the error and returns an empty Preset, so the caller's later checks fail
// instead of reading an error result.
Preset parse_ok(std::string_view text) {
    auto r = Preset::parse(text);
    EXPECT_TRUE(r.ok()) << "text: " << text << "\nerror: " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : Preset{};
}

// ---------------------------------------------------------------- reading

TEST(PresetParse, ReportsTheFirstFaultWithItsLine) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // A name line is required, and `comment = name = x` is a comment whose text is "name = x", not
    // a name line. A `#` starts a comment, so any `=` after it does not count. The format must be
    // the integer 1; "1.0" and "0x1" are refused, and the value is quoted as written.
    const std::vector<Case> cases = {
        {"", "no `name = ...` line"},
        {"# lithograph preset\n\n# just comments\n", "no `name = ...` line"},
        {"format = 1\np1 = 5\ncomment = name = x\n", "no `name = ...` line"},
        // Lines are counted from 1, blank and comment lines included.
        {"name = x\nhello\n", "line 2: expected `key = value`, found \"hello\""},
        {"\n# c\n\nname = x\n\t hello world  # says hi = 1\n",
         "line 5: expected `key = value`, found \"hello world\""},
        {"name # = x\n", "line 1: expected `key = value`, found \"name\""},
        {"format = 2\nname = x\n",
         "line 1: preset format \"2\" is not supported (this build reads format 1)"},
        {"name = x\nformat = -1",
         "line 2: preset format \"-1\" is not supported (this build reads format 1)"},
        {"format = 0x1\n", "line 1: preset format \"0x1\" is not supported (this build reads format 1)"},
        {"format = 4294967297\n",
         "line 1: preset format \"4294967297\" is not supported (this build reads format 1)"},
        {"format =  # none\n", "line 1: preset format \"\" is not supported (this build reads format 1)"},
        {"format = 1.0\n", "line 1: preset format \"1.0\" is not supported (this build reads format 1)"},
        {"name = x\np3 = abc\n", "line 2: \"abc\" is not a number"},
        {"p3 =\nname = x\n", "line 1: \"\" is not a number"},
        {"p3 = 1e # exponent without digits\n", "line 1: \"1e\" is not a number"},
        {"p3 = 1e+\n", "line 1: \"1e+\" is not a number"},
        {"p3 = .\n", "line 1: \".\" is not a number"},
        {"p3 = -\n", "line 1: \"-\" is not a number"},
        {"p3 = 1,5\n", "line 1: \"1,5\" is not a number"},
        {"p3 = 1 2\n", "line 1: \"1 2\" is not a number"},
        {"p3 = 0x10\n", "line 1: \"0x10\" is not a number"},
        {"p3 = nan(7)\n", "line 1: \"nan(7)\" is not a number"},
        {"p3 = infinite\n", "line 1: \"infinite\" is not a number"},
        {"p3 = ++1\n", "line 1: \"++1\" is not a number"},
        {"p3 = 1.2.3\n", "line 1: \"1.2.3\" is not a number"},
        {"p3 = 5 %\n", "line 1: \"5 %\" is not a number"},
        // The first fault wins, even before the name is seen.
        {"p1 = abc\nbogus\n", "line 1: \"abc\" is not a number"},
    };
    // Each case must fail, and with exactly the given message.
    for (const auto& c : cases) {
        const auto r = Preset::parse(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

TEST(PresetParse, RefusesKeysOtherThanTheKnownOnes) {
    // Keys are case-sensitive. After `p` must come a decimal id, with an optional plus sign, that
    // fits 32 bits: p4294967295 reads elsewhere, but p4294967296 does not. An empty key is refused
    // as well.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"p = 1", "p"},       {"P3 = 1", "P3"},         {"p-3 = 1", "p-3"},
        {"p3x = 1", "p3x"},   {"p 3 = 1", "p 3"},       {"p4294967296 = 1", "p4294967296"},
        {"px = 1", "px"},     {"Name = x", "Name"},     {"= 5", ""},
        {"title = x", "title"}, {"p++3 = 1", "p++3"}, {"p3.0 = 1", "p3.0"},
    };
    for (const auto& [line, key] : cases) {
        const auto r = Preset::parse("name = x\n" + std::string(line) + "\n");
        ASSERT_FALSE(r.ok()) << line;
        EXPECT_EQ(r.error(),
                  "line 2: unknown key \"" + std::string(key) +
                      "\" (expected `format`, `product`, `version`, `name`, `category`, "
                      "`author`, `comment` or `p<id>`)")
            << line;
    }
}

TEST(PresetParse, ReadsFieldsAndValues) {
    struct Case {
        std::string_view text;
        Preset want;
    };
    // Builds a Preset that has only a name and values, with every optional field left absent.
    const auto named = [](std::string name, std::vector<PresetValue> values = {}) {
        Preset p;
        p.name = std::move(name);
        p.values = std::move(values);
        return p;
    };
    // Every text field is present. Category is present but empty, which differs from absent. The
    // `=` and `#` kept inside the author and comment show that only the first `=` splits the line,
    // and that a `#` in these fields stays as text.
    Preset texts = named("Pad");
    texts.product = "Kestrel";
    texts.version = "0.3.0";
    texts.category = "";
    texts.author = "Ann = Bo";
    texts.comment = "great # really";
    // A repeated name keeps the last value. Values keep every line in file order, repeats
    // included.
    const std::vector<Case> cases = {
        {"name =", named("")},
        {"name = Lead #2\n", named("Lead #2")},
        {"name=Lead\n", named("Lead")},
        {"name = first\nname = second\n", named("second")},
        // No header, no format line, any order, last line without a line feed.
        {"p1 = 5\nname = x\np2 = 3", named("x", {{1, 5}, {2, 3}})},
        {"format = +1\nname = x\n", named("x")},
        {"format = 01 # leading zero\nname = x\n", named("x")},
        {"name = x\np3 = 0.5 # old\n", named("x", {{3, 0.5f}})},
        // Ids: leading zeros and a plus sign are the same number.
        {"name = x\np7 = 1\np007 = 2\np+7 = 3\n", named("x", {{7, 1}, {7, 2}, {7, 3}})},
        {"name = x\np0 = 1\np4294967295 = 2\n", named("x", {{0, 1}, {4294967295u, 2}})},
        // Ids no parameter has, and values out of any range, are kept as read.
        {"name = x\np555 = 1e9\np1 = -3\n", named("x", {{555, 1e9f}, {1, -3}})},
        {"product = Kestrel\nversion = 0.3.0\ncategory =\nauthor = Ann = Bo\n"
         "comment = great # really\nname = Pad\n",
         texts},
        // Unicode white space around keys and values is trimmed.
        {"\tname\u00A0=\u3000Pad\u2003\n", named("Pad")},
        {"  p1\t=\t7\t\n name = x", named("x", {{1, 7}})},
        // Only a carriage return right before a line feed ends a line.
        {"name = a\rb\n", named("a\rb")},
    };
    // Compares each field, then the values bit for bit.
    for (const auto& c : cases) {
        const Preset got = parse_ok(c.text);
        EXPECT_EQ(got.name, c.want.name) << c.text;
        EXPECT_EQ(got.product, c.want.product) << c.text;
        EXPECT_EQ(got.version, c.want.version) << c.text;
        EXPECT_EQ(got.category, c.want.category) << c.text;
        EXPECT_EQ(got.author, c.want.author) << c.text;
        EXPECT_EQ(got.comment, c.want.comment) << c.text;
        expect_same_values(got.values, c.want.values, std::string(c.text));
    }
}

TEST(PresetParse, ReadsNumbersAsFloats) {
    struct Case {
        std::string_view text;
        float value;
    };
    // The number forms accepted: optional sign, optional leading or trailing digits around the
    // point, exponents, and inf or infinity in any case. The longer decimals are rounded to the
    // nearest float.
    const std::vector<Case> cases = {
        {"25", 25.0f},
        {"-12.25", -12.25f},
        {"+0.5", 0.5f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"1e3", 1000.0f},
        {"1E-3", 0.001f},
        {"2.5e+2", 250.0f},
        {"0.1", 0.1f},
        {"-0", -0.0f},
        {"0.100000000000000000000000000000001", 0.1f},
        {"340282346638528859811704183484516925440", std::numeric_limits<float>::max()},
        {"1.4e-45", std::numeric_limits<float>::denorm_min()},
        {"inf", INF},
        {"-Infinity", -INF},
        {"+INF", INF},
        // Beyond a float's range: IEEE rounding to an infinity or a zero.
        {"1e39", INF},
        {"-3.5e38", -INF},
        {"1e999999999999999999999", INF},
        {"1e-50", 0.0f},
        {"-0.0000000000000000000000000000000000000000000000001", -0.0f},
        {"123e-99999999999999999999", 0.0f},
    };
    for (const auto& c : cases) {
        const Preset p = parse_ok("name = x\np1 = " + std::string(c.text) + "\n");
        ASSERT_EQ(p.values.size(), 1u) << c.text;
        EXPECT_EQ(bits(p.values[0].value), bits(c.value)) << c.text;
    }
    // Any NaN spelling reads as a NaN; only isnan is checked, not the sign or the payload.
    for (const std::string_view text : {"nan", "NaN", "-nan", "+NAN"}) {
        const Preset p = parse_ok("name = x\np1 = " + std::string(text) + "\n");
        ASSERT_EQ(p.values.size(), 1u) << text;
        EXPECT_TRUE(std::isnan(p.values[0].value)) << text;
    }
}

TEST(PresetParse, LineEndsWithCarriageReturnsReadTheSame) {
    const std::string lf =
        "# lithograph preset\nformat = 1\nproduct = Kestrel\nname = Soft Pad\n"
        "comment = two words\np1 = 25  # A Amount\np2 = 1  # A Multiplier: 2\n";
    // Puts a carriage return before each line feed to build the CRLF copy.
    std::string crlf;
    for (const char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const Preset a = parse_ok(lf);
    const Preset b = parse_ok(crlf);
    // The two endings give equal Presets, so no trailing \r is left in any field.
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.name, "Soft Pad");
    EXPECT_EQ(b.comment, "two words");

    // Error lines are counted the same way and quote nothing of the ending.
    const auto r = Preset::parse("name = x\r\n\r\np3 = abc\r\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "line 3: \"abc\" is not a number");
}

TEST(PresetParse, IllFormedUtf8IsReadAsReplacementCharacters) {
    // A lone \xFF byte becomes one replacement character, and so does the truncated \xE2\x82
    // sequence.
    const Preset p = parse_ok("name = a\xFF" "b\ncomment = \xE2\x82\n");
    EXPECT_EQ(p.name, "a\uFFFDb");
    EXPECT_EQ(p.comment, "\uFFFD");

    const auto r = Preset::parse("name = x\n\xC0\xAF\n");
    ASSERT_FALSE(r.ok());
    // The quoted line is repaired before it goes into the message, so the error text is valid
    // UTF-8.
    EXPECT_EQ(r.error(), "line 2: expected `key = value`, found \"\uFFFD\uFFFD\"");
    EXPECT_TRUE(lithograph::valid_utf8(r.error()));
}

// ---------------------------------------------------------------- writing

TEST(PresetToText, WritesTheWholeLayout) {
    Preset p;
    p.name = "Glass\nBells";
    p.product = "Kestrel";
    p.version = "0.3.0";
    p.category = " \n ";  // folds to nothing: left out
    p.author = "Ann";
    p.comment = "first line\r\n\r\n  second line ";
    p.values = {{1, 25}, {2, 1}, {12, -0.5f}, {9, 1}, {404, 3}, {2, 9}};
    // Values are written in stored order: the unknown id 404 gets no note and the repeated p2 is
    // kept. The notes give the parameter name plus a label for choices and toggles, never a unit.
    // For p2 = 9, values_for would clamp 9 to the maximum 7, and label 7 is "8".
    EXPECT_EQ(p.to_text(SPECS),
              "# lithograph preset\n"
              "format = 1\n"
              "product = Kestrel\n"
              "version = 0.3.0\n"
              "name = Glass Bells\n"
              "author = Ann\n"
              "comment = first line second line\n"
              "p1 = 25  # A Amount\n"
              "p2 = 1  # A Multiplier: 2\n"
              "p12 = -0.5  # Level\n"
              "p9 = 1  # Bypass: On\n"
              "p404 = 3\n"
              // The note shows the label the value would load as.
              "p2 = 9  # A Multiplier: 8\n");
}

TEST(PresetToText, AlwaysWritesTheNameLine) {
    // A product of "" and a comment of "\n" both fold to nothing and are left out. The name line
    // is written even when the name is empty.
    Preset p;
    p.product = "";
    p.comment = "\n";
    EXPECT_EQ(p.to_text(SPECS), "# lithograph preset\nformat = 1\nname = \n");
    // That text reads back as a preset with an empty name.
    const Preset back = parse_ok(p.to_text(SPECS));
    EXPECT_EQ(back.name, "");
    EXPECT_FALSE(back.product.has_value());
    EXPECT_FALSE(back.comment.has_value());
}

TEST(PresetToText, WritesShortestPlainNumbers) {
    struct Case {
        float value;
        std::string_view text;
    };
    // Each value is written as the shortest plain decimal that reads back to the same float, never
    // in exponent form. 1/3 needs eight digits. 16777217 and 123456789 have no exact float, so the
    // nearest float is what gets written.
    const std::vector<Case> cases = {
        {25.0f, "25"},
        {0.5f, "0.5"},
        {-12.25f, "-12.25"},
        {0.0f, "0"},
        {-0.0f, "-0"},
        {0.1f, "0.1"},
        {1.0f / 3.0f, "0.33333334"},
        {1e20f, "100000000000000000000"},
        {123456789.0f, "123456790"},
        {16777217.0f, "16777216"},
        {0.001f, "0.001"},
        {1.5e-7f, "0.00000015"},
        {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
        {std::numeric_limits<float>::denorm_min(),
         "0.000000000000000000000000000000000000000000001"},
        {INF, "inf"},
        {-INF, "-inf"},
        {NaN, "nan"},
    };
    for (const auto& c : cases) {
        Preset p;
        p.values = {{77, c.value}};
        const std::string text = p.to_text(SPECS);
        const std::string line = "p77 = " + std::string(c.text) + "\n";
        EXPECT_TRUE(text.ends_with(line)) << c.text << " in\n" << text;
    }
}

// ---------------------------------------------------------------- round trips

TEST(PresetRoundTrip, ReadsBackWhatWasWrittenFolded) {
    struct Case {
        Preset written;
        Preset read;  // what reading the text must give
    };
    std::vector<Case> cases;
    {
        // A capture of the defaults reads back unchanged.
        Preset p = Preset::capture("Init", SPECS, std::array<float, 4>{25, 1, -6, 0});
        cases.push_back({p, p});
    }
    {
        // The name folds to one line and is trimmed. The version is trimmed. The empty category
        // and the "\r\n" author fold to nothing, are not written, and read back absent. The
        // values, including -0 and a subnormal, come back bit for bit.
        Preset w;
        w.name = "  Lead #2\nbright ";
        w.product = "Kestrel";
        w.version = " 0.3.0 ";
        w.category = "";
        w.author = "\r\n";
        w.comment = "a = b # c";
        w.values = {{1, -0.0f}, {600, 1e-40f}, {1, 7.5f}, {2, -INF}};
        Preset r;
        r.name = "Lead #2 bright";
        r.product = "Kestrel";
        r.version = "0.3.0";
        r.comment = "a = b # c";
        r.values = w.values;
        cases.push_back({w, r});
    }
    {
        // Unicode white space at both ends of the name is trimmed; the letters inside are kept.
        Preset w;
        w.name = "\u00A0Ünïcødé ✓\u2003";
        w.values = {{4294967295u, 3.4e38f}};
        Preset r = w;
        r.name = "Ünïcødé ✓";
        cases.push_back({w, r});
    }
    for (const auto& c : cases) {
        const std::string text = c.written.to_text(SPECS);
        const Preset back = parse_ok(text);
        EXPECT_EQ(back.name, c.read.name) << text;
        EXPECT_EQ(back.product, c.read.product) << text;
        EXPECT_EQ(back.version, c.read.version) << text;
        EXPECT_EQ(back.category, c.read.category) << text;
        EXPECT_EQ(back.author, c.read.author) << text;
        EXPECT_EQ(back.comment, c.read.comment) << text;
        expect_same_values(back.values, c.read.values, text);
        // Writing again changes nothing.
        EXPECT_EQ(back.to_text(SPECS), text);
    }
}

// Every written number must read back to the same bits, across the whole
// range of floats: subnormals, powers of ten, the largest values.
TEST(PresetRoundTrip, ValuesComeBackBitForBit) {
    Preset p;
    p.name = "sweep";
    // A fixed stride samples bit patterns across the whole 32-bit range, so both signs,
    // subnormals, infinities and NaNs are covered. Each value takes its index as its id.
    for (std::uint64_t b = 0; b <= 0xFFFFFFFFu; b += 0x7FFF1) {
        p.values.push_back({static_cast<std::uint32_t>(p.values.size()),
                            std::bit_cast<float>(static_cast<std::uint32_t>(b))});
    }
    for (const float f : {1e-45f, 1e-38f, 1.17549435e-38f, 1e-7f, 0.3f, 1e7f, 3e37f,
                          std::numeric_limits<float>::max(), -1.0f}) {
        p.values.push_back({static_cast<std::uint32_t>(p.values.size()), f});
    }
    // An empty spec table, so no line gets a note.
    const std::string text = p.to_text({});
    // The search starts at the first value line, because the header and name lines hold the letter
    // 'e'.
    EXPECT_EQ(text.find('e', text.find("p0 =")), std::string::npos) << "no exponent form";
    const Preset back = parse_ok(text);
    ASSERT_EQ(back.values.size(), p.values.size());
    for (std::size_t i = 0; i < p.values.size(); ++i) {
        const float want = p.values[i].value;
        const float got = back.values[i].value;
        if (std::isnan(want)) {
            // A NaN's payload is not carried, only that it is one and its sign.
            EXPECT_TRUE(std::isnan(got));
            EXPECT_EQ(std::signbit(got), std::signbit(want));
        } else {
            EXPECT_EQ(bits(got), bits(want)) << "bits " << std::hex << bits(want);
        }
    }
}

// ---------------------------------------------------------------- values_for

TEST(PresetValuesFor, GivesOneValuePerSpecInTableOrder) {
    struct Case {
        std::string_view what;
        std::vector<PresetValue> values;
        std::array<float, 4> want;  // A Amount, A Multiplier, Level, Bypass
    };
    // "first of repeated ids" takes 20 and ignores 80. In the NaN case the first id-1 entry is
    // NaN, so Amount falls back to its default 25 and the later 50 is never used. Stepped values
    // are rounded after clamping: 2.5 rounds to 3, 7.4 to 7 and 0.49 to 0.
    const std::vector<Case> cases = {
        {"no values: defaults", {}, {25, 1, -6, 0}},
        {"by id, not by position", {{12, 3.5f}, {9, 1}, {1, 60}}, {60, 1, 3.5f, 1}},
        {"first of repeated ids", {{1, 20}, {1, 80}}, {20, 1, -6, 0}},
        {"unknown ids ignored", {{3, 50}, {7, 1}}, {25, 1, -6, 0}},
        {"clamped to the range", {{1, 1000}, {12, -100}, {2, -3}}, {100, 0, -24, 0}},
        {"stepped values rounded", {{2, 2.5f}, {9, 0.5f}}, {25, 3, -6, 1}},
        {"stepped rounding after clamping", {{2, 7.4f}, {9, 0.49f}}, {25, 7, -6, 0}},
        {"continuous values not rounded", {{1, 2.5f}}, {2.5f, 1, -6, 0}},
        {"infinities to the nearer bound", {{1, INF}, {12, -INF}}, {100, 1, -24, 0}},
        {"not a number: the default", {{1, NaN}, {1, 50}, {2, -NaN}}, {25, 1, -6, 0}},
    };
    for (const auto& c : cases) {
        Preset p;
        p.name = "x";
        p.values = c.values;
        // There is always one value per spec, whatever the preset holds.
        const std::vector<float> got = p.values_for(SPECS);
        ASSERT_EQ(got.size(), SPECS.size()) << c.what;
        for (std::size_t i = 0; i < SPECS.size(); ++i) {
            EXPECT_EQ(bits(got[i]), bits(c.want[i])) << c.what << ", " << SPECS[i].name;
        }
    }
}

TEST(PresetValuesFor, ANameOnlyPresetGivesDefaults) {
    // A preset with only a name line takes every default.
    const Preset p = parse_ok("name =\n");
    EXPECT_EQ(p.values_for(SPECS), (std::vector<float>{25, 1, -6, 0}));
}

TEST(PresetCapture, TakesOneEntryPerSpecInTableOrder) {
    // Bypass has no default_value set in SPECS, so the 0 expected for it below is its spec's
    // default.
    const std::array<float, 3> plain{40, 6, 1.5f};  // one short: Bypass takes its default
    const Preset p = Preset::capture("Now", SPECS, plain);
    EXPECT_EQ(p.name, "Now");
    expect_same_values(p.values, {{1, 40}, {2, 6}, {12, 1.5f}, {9, 0}}, "capture");
    // capture fills in only the name and the values.
    EXPECT_FALSE(p.product || p.version || p.category || p.author || p.comment);
}

// ---------------------------------------------------------------- versions

TEST(MajorMinor, ReadsMajorMinorPatchTexts) {
    using MM = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    const std::vector<std::pair<std::string_view, MM>> cases = {
        {"0.3.0", MM{{0, 3}}},
        {"1.2.3-beta", MM{{1, 2}}},
        {"1.2.3.4", MM{{1, 2}}},
        {"1-2+3", MM{{1, 2}}},
        {"1.2.3.", MM{{1, 2}}},
        {"  10.20.30\n", MM{{10, 20}}},
        {"18446744073709551615.0.0", MM{{18446744073709551615u, 0}}},
        {"18446744073709551616.0.0", std::nullopt},
        {"1.2", std::nullopt},
        {"1..3", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"1.2.x", std::nullopt},
        {"1.2.3x", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1. 2.3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(lithograph::major_minor(text), want) << text;
}

TEST(AppVersionAccepts, AcceptsOnlyTheSameProductAndMinorVersion) {
    const AppVersion app{"Kestrel", "0.3.0"};
    using O = std::optional<std::string_view>;
    struct Case {
        O product;
        O version;
        std::string_view error;  // empty: accepted
    };
    // The product is compared case-insensitively after trimming, and a missing product is
    // accepted. The major and minor versions must match, while the patch may differ. A product
    // mismatch is reported before the version. A missing version is reported as 0.1.0.
    const std::vector<Case> cases = {
        {"Kestrel", "0.3.0", ""},
        {"KESTREL", "0.3.9", ""},
        {" kestrel\t", " 0.3.12-beta ", ""},
        {std::nullopt, "0.3.1", ""},
        {"Other", "0.3.0", "it is a Other preset, not Kestrel"},
        {" Kestrel Pro ", "0.3.0", "it is a Kestrel Pro preset, not Kestrel"},
        {"Other", "junk", "it is a Other preset, not Kestrel"},
        {"Kestrel", "0.3", "its version \u201C0.3\u201D isn't major.minor.patch"},
        {std::nullopt, "  ", "its version \u201C\u201D isn't major.minor.patch"},
        {"Kestrel", std::nullopt,
         "it was made by Kestrel 0.1.0; this is 0.3.0, which reads 0.3.x"},
        {std::nullopt, "0.2.1", "it was made by Kestrel 0.2.1; this is 0.3.0, which reads 0.3.x"},
        {"kestrel", " 1.3.0 ", "it was made by Kestrel 1.3.0; this is 0.3.0, which reads 0.3.x"},
    };
    for (const auto& c : cases) {
        // An empty expected error means the pair must be accepted.
        const auto r = app.accepts(c.product, c.version);
        const std::string what = std::string(c.product.value_or("(none)")) + " / " +
                                 std::string(c.version.value_or("(none)"));
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << what << ": " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << what;
            EXPECT_EQ(r.error(), c.error) << what;
        }
    }
}

TEST(AppVersionAccepts, TakesTheFieldsOfAReadPreset) {
    const AppVersion app{"Kestrel", "0.3.0"};
    const Preset p = parse_ok("product = kestrel\nversion = 0.3.4\nname = x\n");
    // The optional fields of a parsed preset can be passed straight in.
    EXPECT_TRUE(app.accepts(p.product, p.version).ok());
}

TEST(AppVersionAccepts, ABuildWithoutAReadableVersionRefusesEverything) {
    // "dev" is not major.minor.patch, so the build refuses every preset, and the message leaves
    // out the "which reads" part.
    const auto r = AppVersion{"Kestrel", "dev"}.accepts("Kestrel", "0.3.0");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "it was made by Kestrel 0.3.0; this is dev");
}

// ---------------------------------------------------------------- text helpers

TEST(OneLine, FoldsLinesIntoOne) {
    // Line breaks and the blanks around them fold into one space, and the ends are trimmed. Blanks
    // inside a line stay as they are. U+2028 does not cut the line. A bad byte becomes a
    // replacement character.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"plain", "plain"},
        {"  a \n\n  b  ", "a b"},
        {"a\r\nb\rc", "a b c"},
        {"\n\r\n  \n", ""},
        {"", ""},
        {"\u00A0a  b\u3000", "a  b"},  // inner blanks stay
        {"x\u2028y", "x\u2028y"},      // only line feeds and carriage returns cut
        {"bad\xFF", "bad\uFFFD"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(lithograph::one_line(in), want) << in;
}

TEST(Utf8ReplaceInvalid, ReplacesEachMaximalIllFormedPart) {
    // Each maximal ill-formed part becomes one U+FFFD: a truncated sequence gives one, while
    // overlong, surrogate and out-of-range forms give one per byte.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"plain ✓ text", "plain ✓ text"},
        {"a\xFF" "b", "a\uFFFD" "b"},
        {"\xE2\x82", "\uFFFD"},                        // truncated: one character
        {"\xE2\x82x", "\uFFFDx"},
        {"\xF0\x9F\x98", "\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},                  // overlong lead, stray byte
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},        // surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80\x80", "\uFFFD\uFFFD"},
    };
    for (const auto& [in, want] : cases) {
        const std::string got = lithograph::utf8_replace_invalid(in);
        EXPECT_EQ(got, want) << in;
        EXPECT_TRUE(lithograph::valid_utf8(got));
    }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtTheEnds) {
    // Trims ASCII white space and Unicode spaces such as U+00A0 and U+3000 at the ends. The zero
    // width space is kept, and so is a lone \xA0 byte.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {" \t\r\n\v\fa b\f\v\n\r\t ", "a b"},
        {"\u00A0\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x\u3000", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
        {"\xA0x", "\xA0x"},                   // a stray byte, not U+00A0
        {"   ", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(lithograph::trim_white_space(in), want) << in;
}

}  // namespace
