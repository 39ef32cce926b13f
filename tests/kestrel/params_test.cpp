/*
 * Checks the kestrel parameter table against a fixed expected layout and exercises each entry's
 * conversions between value, text and knob position. EXPECTED holds one Row per table index in
 * table order, and the first test compares the two tables field by field. Later tests reach
 * entries through the named index constants and check label lists, the purely logarithmic mapping
 * of Width and Decay, format-then-parse round trips over every entry, and particular texts. Every
 * test only reads PARAMS, so they need no order among themselves.
 */
#include "kestrel/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kestrel::PARAMS;
using lithograph::ParamKind;
using lithograph::ParamScale;

// One expected entry: labels is how many labels the entry reports, which is zero for every
// Continuous entry.
struct Row {
    std::uint32_t id;
    std::string_view name;
    std::string_view unit;
    ParamKind::Tag kind;
    std::size_t labels;
    float min, max, default_value;
    ParamScale::Tag scale;
    unsigned decimals;
};

using K = ParamKind::Tag;
using S = ParamScale::Tag;

// The published table, one row per index. Ids and order are part of saved
// projects and presets, so any change here is a compatibility break.
const std::vector<Row> EXPECTED = {
    {1, "A Amount", "%", K::Continuous, 0, 0, 100, 25, S::Linear, 0},
    {2, "A Multiplier", "", K::Choice, 8, 0, 7, 1, S::Linear, 0},
    {3, "A Divisor", "", K::Choice, 8, 0, 7, 0, S::Linear, 0},
    {4, "B Amount", "%", K::Continuous, 0, 0, 100, 25, S::Linear, 0},
    {5, "B Multiplier", "", K::Choice, 8, 0, 7, 2, S::Linear, 0},
    {6, "B Divisor", "", K::Choice, 8, 0, 7, 1, S::Linear, 0},
    {7, "Width", "cents", K::Continuous, 0, 10, 200, 50, S::Log, 0},
    {8, "Resonance", "%", K::Continuous, 0, 0, 100, 0, S::Linear, 0},
    {9, "Focus", "%", K::Continuous, 0, 0, 100, 0, S::Linear, 0},
    {10, "Mix", "%", K::Continuous, 0, 0, 100, 100, S::Linear, 0},
    {12, "Threshold", "dB", K::Continuous, 0, 0, 30, 6, S::Linear, 1},
    {13, "Tone", "dB/oct", K::Continuous, 0, -6, 6, 0, S::Centred, 1},
    {14, "Grid", "", K::Choice, 3, 0, 2, 1, S::Linear, 0},
    {15, "Speed", "%", K::Continuous, 0, 0, 100, 80, S::Linear, 0},
    {16, "Dry Cut", "", K::Toggle, 2, 0, 1, 0, S::Linear, 0},
    {17, "Mode", "", K::Choice, 2, 0, 1, 0, S::Linear, 0},
    {18, "Decay", "s", K::Continuous, 0, 0.15f, 30, 0.15f, S::Log, 2},
    {19, "Latch", "", K::Toggle, 2, 0, 1, 0, S::Linear, 0},
};

// Both tables are walked by index, so a dropped or reordered entry fails at the first shifted
// index; the ASSERT on the sizes stops the loop before it can index past the shorter table.
TEST(KestrelParams, TableMatchesThePublishedLayout) {
    ASSERT_EQ(PARAMS.size(), EXPECTED.size());
    for (std::size_t i = 0; i < PARAMS.size(); ++i) {
        const auto& p = PARAMS[i];
        const auto& e = EXPECTED[i];
        SCOPED_TRACE(std::string(e.name));
        EXPECT_EQ(p.id, e.id);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.unit, e.unit);
        EXPECT_EQ(p.kind.tag, e.kind);
        EXPECT_EQ(p.labels().size(), e.labels);
        EXPECT_EQ(p.min, e.min);
        EXPECT_EQ(p.max, e.max);
        EXPECT_EQ(p.default_value, e.default_value);
        EXPECT_EQ(p.scale.tag, e.scale);
        EXPECT_EQ(p.decimals, e.decimals);
        // Every entry is automatable and none has its own display conversion.
        EXPECT_TRUE(p.automatable);
        EXPECT_EQ(p.to_display, nullptr);
        EXPECT_EQ(p.from_display, nullptr);
        // Only Decay has texts of its own.
        EXPECT_EQ(p.format_text != nullptr, e.id == 18);
        EXPECT_EQ(p.parse_text != nullptr, e.id == 18);
    }
}

// Index and id differ, because ids skip 11: from Threshold on, an entry's index is its id minus 2.
TEST(KestrelParams, IndicesNameTheirEntries) {
    EXPECT_EQ(PARAMS[kestrel::A_AMOUNT].name, "A Amount");
    EXPECT_EQ(PARAMS[kestrel::WIDTH].name, "Width");
    EXPECT_EQ(PARAMS[kestrel::THRESHOLD].name, "Threshold");
    EXPECT_EQ(PARAMS[kestrel::MODE].name, "Mode");
    EXPECT_EQ(kestrel::PARAM_COUNT, PARAMS.size());
}

TEST(KestrelParams, Labels) {
    // The four ratio choices label positions 0 to 7 as "1" to "8", so a value reads as its label
    // minus one.
    const std::vector<std::string_view> ratio{"1", "2", "3", "4", "5", "6", "7", "8"};
    for (const auto i : {kestrel::A_MULTIPLIER, kestrel::A_DIVISOR, kestrel::B_MULTIPLIER,
                         kestrel::B_DIVISOR}) {
        const auto l = PARAMS[i].labels();
        EXPECT_EQ(std::vector<std::string_view>(l.begin(), l.end()), ratio) << PARAMS[i].name;
    }
    const auto label_list = [](std::size_t i) {
        const auto l = PARAMS[i].labels();
        return std::vector<std::string_view>(l.begin(), l.end());
    };
    EXPECT_EQ(label_list(kestrel::GRID), (std::vector<std::string_view>{"LIN", "IRR", "TET"}));
    EXPECT_EQ(label_list(kestrel::MODE), (std::vector<std::string_view>{"Mono", "Stereo"}));
    EXPECT_EQ(label_list(kestrel::DRY_CUT), (std::vector<std::string_view>{"Off", "On"}));
    // Labels match regardless of case: "irr" is the second Grid label, value 1.
    EXPECT_EQ(PARAMS[kestrel::GRID].parse("irr"), std::optional<float>(1.0f));
}

TEST(KestrelParams, WidthIsPurelyLogarithmic) {
    const auto& w = PARAMS[kestrel::WIDTH];
    // The mid is the geometric mean of the range, sqrt(10 × 200) ≈ 44.72, which is exactly what
    // position 0.5 maps to.
    EXPECT_EQ(w.scale.mid, static_cast<float>(std::sqrt(2000.0)));
    EXPECT_FLOAT_EQ(w.denormalize(0.0f), 10.0f);
    EXPECT_NEAR(w.denormalize(0.5f), 44.72136f, 1e-4f);
    EXPECT_FLOAT_EQ(w.denormalize(1.0f), 200.0f);
    // One slope throughout: equal steps in n are equal ratios in cents.
    const float ratio = w.denormalize(0.1f) / w.denormalize(0.0f);
    for (const float n : {0.3f, 0.55f, 0.9f}) {
        EXPECT_NEAR(w.denormalize(n + 0.1f) / w.denormalize(n), ratio, 1e-4f) << n;
    }
    // A position is log(v/min)/log(max/min): 50 cents gives ln 5 / ln 20 ≈ 0.537.
    EXPECT_NEAR(w.normalize(50.0f), std::log(5.0) / std::log(20.0), 1e-6);
    EXPECT_EQ(w.format(w.default_value), "50 cents");
}

TEST(KestrelParams, FormatThenParseGivesTheValueBack) {
    for (const auto& p : PARAMS) {
        SCOPED_TRACE(std::string(p.name));
        std::vector<float> values{p.min, p.default_value, p.max};
        // Values on the text's own grid also survive the round trip.
        for (const float n : {0.13f, 0.5f, 0.77f}) {
            const float v = p.denormalize(n);
            // Decimal places set the step: 2 decimals gives 0.01, so Decay at position 0.5 (about
            // 2.121 s) rounds to 2.12 first.
            const float step = std::pow(10.0f, -static_cast<float>(p.decimals));
            // Parsing the formatted text puts the value on the precision the text really shows,
            // which for Decay can be coarser than its decimals, as "2.5 s" shows.
            values.push_back(*p.parse(p.format(std::round(v / step) * step)));
        }
        for (const float v : values) {
            const std::string text = p.format(v);
            // The round trip must give exactly the same float back, with no tolerance.
            EXPECT_EQ(p.parse(text), std::optional<float>(v)) << text;
        }
    }
}

TEST(KestrelParams, TextsOfSomeValues) {
    EXPECT_EQ(PARAMS[kestrel::A_AMOUNT].format(25.0f), "25 %");
    EXPECT_EQ(PARAMS[kestrel::THRESHOLD].format(6.0f), "6.0 dB");
    // Rounding keeps the sign, so a small negative shows as "-0.0".
    EXPECT_EQ(PARAMS[kestrel::TONE].format(-0.04f), "-0.0 dB/oct");
    EXPECT_EQ(PARAMS[kestrel::A_MULTIPLIER].format(1.0f), "2");
    EXPECT_EQ(PARAMS[kestrel::GRID].format(2.0f), "TET");
    EXPECT_EQ(PARAMS[kestrel::MODE].format(1.0f), "Stereo");
    EXPECT_EQ(PARAMS[kestrel::DRY_CUT].format(0.0f), "Off");
    // Choice labels are read before numbers: "3" is the third label, value 2.
    EXPECT_EQ(PARAMS[kestrel::B_DIVISOR].parse("3"), std::optional<float>(2.0f));
}

TEST(KestrelParams, DecayReadsInSecondsAndFreezesAtTheTop) {
    const auto& d = PARAMS[kestrel::DECAY];
    // Below the top the number of decimals depends on the size, two below 1 s and one from 2.5 s;
    // values at or above 30 read Freeze and 0 reads as the 0.15 s floor.
    const std::pair<float, std::string_view> shown[] = {
        {0.15f, "0.15 s"}, {0.5f, "0.50 s"}, {2.5f, "2.5 s"}, {12.34f, "12.3 s"},
        // Just short of the top reads as a time that is not the top.
        {29.97f, "29.9 s"}, {30.0f, "Freeze"}, {1000.0f, "Freeze"}, {0.0f, "0.15 s"}};
    for (const auto& [value, text] : shown) EXPECT_EQ(d.format(value), text) << value;

    // Parsing takes ms, spaces, a missing unit and a leading plus, and reads freeze in any case;
    // values outside the range are clamped, but other units, empty text, a bare unit, a negative
    // number, a malformed number and nan give no value.
    const std::pair<std::string_view, std::optional<float>> read[] = {
        {"2.5 s", 2.5f},     {"2500 ms", 2.5f},   {" 2.5s ", 2.5f},    {"2.5", 2.5f},
        {"freeze", 30.0f},   {"FREEZE", 30.0f},   {"+4 s", 4.0f},      {"0.01 s", 0.15f},
        {"100 s", 30.0f},    {"2.5 min", std::nullopt}, {"", std::nullopt}, {"s", std::nullopt},
        {"-2 s", std::nullopt}, {"1.2.3 s", std::nullopt}, {"nan", std::nullopt}};
    for (const auto& [text, value] : read) EXPECT_EQ(d.parse(text), value) << text;

    // Purely logarithmic: the middle of the knob is the geometric mean.
    EXPECT_NEAR(d.denormalize(0.5f), std::sqrt(0.15f * 30.0f), 1e-5f);
}

}  // namespace
