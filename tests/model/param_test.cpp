/*
 * Tests the parameter description: clamping and rounding of stepped kinds, the mapping to and from
 * a 0..1 range under linear, log, bipolar and centred scales, turning values into display text,
 * and reading text back. The specs below cover a percentage, a decibel level, a bare number,
 * choices with and without enough labels, toggles with default and with their own labels, and a
 * gain shown through display functions. Format and parse are tested as a pair, and for every step
 * of a stepped spec, format followed by parse must give back the same value.
 */
#include "lithograph/model/param.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using lithograph::ParamKind;
using lithograph::ParamScale;
using lithograph::ParamSpec;

// Non-finite inputs used to probe clamp, normalize and format.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

constexpr std::array<std::string_view, 8> DIGITS{"1", "2", "3", "4", "5", "6", "7", "8"};
constexpr std::array<std::string_view, 3> GRID{"LIN", "IRR", "TET"};
constexpr std::array<std::string_view, 2> BYPASS{"Active", "Bypassed"};

constexpr ParamSpec PERCENT{.id = 1, .name = "Amount", .unit = "%", .min = 0, .max = 100,
                            .default_value = 25, .decimals = 0};
constexpr ParamSpec DB{.id = 2, .name = "Level", .unit = "dB", .min = -24, .max = 24,
                       .decimals = 1};
constexpr ParamSpec BARE{.id = 3, .name = "Bare", .min = -1000, .max = 1000, .decimals = 0};
// Labels are indexed by the value, so the value 2 shows "3".
constexpr ParamSpec DIGIT_CHOICE{.id = 4, .name = "Digit", .kind = ParamKind::choice(DIGITS),
                                 .min = 0, .max = 7};
constexpr ParamSpec GRID_CHOICE{.id = 5, .name = "Grid", .kind = ParamKind::choice(GRID),
                                .min = 0, .max = 2, .default_value = 1};
// A toggle with no labels of its own shows Off and On.
constexpr ParamSpec SWITCH{.id = 6, .name = "Switch", .kind = ParamKind::toggle(), .min = 0,
                           .max = 1};
constexpr ParamSpec BYPASS_TOGGLE{.id = 7, .name = "Bypass", .kind = ParamKind::toggle(BYPASS),
                                  .min = 0, .max = 1};
// A choice whose range reaches past its labels.
constexpr ParamSpec SHORT_CHOICE{.id = 8, .name = "Short", .kind = ParamKind::choice(GRID),
                                 .min = 0, .max = 5, .decimals = 1};

// Plain value is a linear gain 0..4, shown in decibels.
float gain_to_db(float g) { return 20.0f * std::log10(g); }
// Inverse of gain_to_db: gain 1 is 0 dB, gain 4 is about 12.04 dB, and gain 0 is minus infinity
// dB.
float db_to_gain(float d) { return std::pow(10.0f, d / 20.0f); }
// The stored value is the linear gain, clamped to 0..4, while format and parse work in decibels
// through these two functions.
const ParamSpec GAIN{.id = 9, .name = "Gain", .unit = "dB", .min = 0, .max = 4, .decimals = 1,
                     .to_display = gain_to_db, .from_display = db_to_gain};

// 0.49999997f is the largest float below 0.5 and must give 0. 8388609 is 2^23 + 1, a size at which
// every float is whole, so it must come back unchanged.
TEST(RoundHalfAway, HalvesGoAwayFromZero) {
    const std::vector<std::pair<float, float>> cases = {
        {2.5f, 3.0f},   {-2.5f, -3.0f}, {0.5f, 1.0f},         {-0.5f, -1.0f},
        {2.4f, 2.0f},   {-2.6f, -3.0f}, {0.49999997f, 0.0f},  {8388609.0f, 8388609.0f},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lithograph::round_half_away(in), out) << in;
}

// Clamp keeps NaN as NaN and limits the infinities to the range ends. Only choice and toggle
// values are rounded, half away from zero, so PERCENT keeps 33.3 and SWITCH turns 0.5 into 1.
TEST(ParamClamp, LimitsAndRoundsSteppedKinds) {
    EXPECT_EQ(PERCENT.clamp(1000.0f), 100.0f);
    EXPECT_EQ(PERCENT.clamp(-1.0f), 0.0f);
    EXPECT_EQ(PERCENT.clamp(33.3f), 33.3f);
    EXPECT_EQ(PERCENT.clamp(INF), 100.0f);
    EXPECT_EQ(PERCENT.clamp(-INF), 0.0f);
    EXPECT_TRUE(std::isnan(PERCENT.clamp(NaN)));
    EXPECT_TRUE(std::isnan(DIGIT_CHOICE.clamp(NaN)));
    EXPECT_EQ(DIGIT_CHOICE.clamp(2.5f), 3.0f);
    EXPECT_EQ(DIGIT_CHOICE.clamp(2.49f), 2.0f);
    EXPECT_EQ(DIGIT_CHOICE.clamp(99.0f), 7.0f);
    EXPECT_EQ(SWITCH.clamp(0.5f), 1.0f);
}

// normalize clamps its result into 0..1 and denormalize clamps its input, so 150 gives 1 and 2
// gives 100. For DIGIT_CHOICE over 0..7, 2.4 rounds to 2, giving 2/7.
TEST(ParamNormalize, LinearAndStepped) {
    EXPECT_FLOAT_EQ(PERCENT.normalize(25.0f), 0.25f);
    EXPECT_EQ(PERCENT.normalize(-50.0f), 0.0f);
    EXPECT_EQ(PERCENT.normalize(150.0f), 1.0f);
    EXPECT_FLOAT_EQ(DB.normalize(0.0f), 0.5f);
    // A stepped value is rounded before mapping.
    EXPECT_FLOAT_EQ(DIGIT_CHOICE.normalize(2.4f), 2.0f / 7.0f);
    EXPECT_FLOAT_EQ(DIGIT_CHOICE.denormalize(0.5f), 4.0f);  // 3.5 rounds up
    EXPECT_FLOAT_EQ(PERCENT.denormalize(0.3f), 30.0f);
    EXPECT_EQ(PERCENT.denormalize(2.0f), 100.0f);
    EXPECT_EQ(PERCENT.denormalize(-1.0f), 0.0f);
}

// With min equal to max there is no span to divide by: normalize gives 0 for every input, NaN
// included, and denormalize gives the one value.
TEST(ParamNormalize, EmptyRangeIsZero) {
    constexpr ParamSpec fixed{.min = 5, .max = 5, .default_value = 5};
    constexpr ParamSpec fixed_log{.scale = ParamScale::log(10.0f), .min = 5, .max = 5};
    for (const float x : {-1.0f, 5.0f, 100.0f, NaN}) {
        EXPECT_EQ(fixed.normalize(x), 0.0f) << x;
        EXPECT_EQ(fixed_log.normalize(x), 0.0f) << x;
    }
    EXPECT_EQ(fixed.denormalize(0.7f), 5.0f);
    EXPECT_EQ(fixed_log.denormalize(0.7f), 5.0f);
}

// A scale, plus points it must pass through in both directions.
struct CurveCase {
    const char* what;
    ParamSpec spec;
    std::vector<std::pair<float, float>> points;  // normalised -> plain
};

// Known points of each curve, then agreement of the two directions across
// the range: a mismatch between normalize and denormalize makes a knob jump
// when it is grabbed.
TEST(ParamNormalize, CurvesHitTheirPointsAndInvert) {
    // The argument of log is the plain value at normalised 0.5. For 20..20000 with 1000 there,
    // each half is geometric: 0.25 gives sqrt(20 × 1000) = 20√50, and 0.75 gives sqrt(1000 ×
    // 20000) = 1000√20. A mid of 5 on 0..10 sits at the middle and stays linear. bipolar(6) puts
    // -6 and 6 at 0.25 and 0.75, while bipolar(15) falls back to linear, giving 12 at 0.75.
    const std::vector<CurveCase> cases = {
        {"pure log, mid not central", {.scale = ParamScale::log(1000.0f), .min = 20, .max = 20000},
         {{0.0f, 20.0f}, {0.5f, 1000.0f}, {1.0f, 20000.0f},
          {0.25f, 20.0f * std::sqrt(50.0f)}, {0.75f, 1000.0f * std::sqrt(20.0f)}}},
        {"skewed log from 0", {.scale = ParamScale::log(1.0f), .min = 0, .max = 10},
         {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 10.0f}}},
        {"skewed log bending the other way", {.scale = ParamScale::log(7.0f), .min = 0, .max = 10},
         {{0.0f, 0.0f}, {0.5f, 7.0f}, {1.0f, 10.0f}}},
        {"log with mid at the middle stays linear",
         {.scale = ParamScale::log(5.0f), .min = 0, .max = 10},
         {{0.0f, 0.0f}, {0.5f, 5.0f}, {0.25f, 2.5f}, {1.0f, 10.0f}}},
        {"bipolar", {.scale = ParamScale::bipolar(6.0f), .min = -24, .max = 24},
         {{0.0f, -24.0f}, {0.25f, -6.0f}, {0.5f, 0.0f}, {0.75f, 6.0f}, {1.0f, 24.0f}}},
        {"bipolar with mid too high is linear",
         {.scale = ParamScale::bipolar(15.0f), .min = -24, .max = 24},
         {{0.0f, -24.0f}, {0.5f, 0.0f}, {0.75f, 12.0f}, {1.0f, 24.0f}}},
        {"centred maps like linear", {.scale = ParamScale::centred(), .min = -6, .max = 6},
         {{0.0f, -6.0f}, {0.5f, 0.0f}, {0.75f, 3.0f}, {1.0f, 6.0f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [n, plain] : c.points) {
            // The tolerance grows with the size of the value, so 20000 may be off by 0.2.
            EXPECT_NEAR(c.spec.denormalize(n), plain, 1e-5f * std::max(1.0f, std::fabs(plain)))
                << "n=" << n;
            EXPECT_NEAR(c.spec.normalize(plain), n, 1e-5f) << "plain=" << plain;
        }
        float previous = -INF;
        // Checks 101 evenly spaced points: every result is finite, inside the range, never
        // decreasing, and maps back to its own n.
        for (int i = 0; i <= 100; ++i) {
            const float n = static_cast<float>(i) / 100.0f;
            const float v = c.spec.denormalize(n);
            ASSERT_TRUE(std::isfinite(v)) << "n=" << n;
            EXPECT_GE(v, c.spec.min);
            EXPECT_LE(v, c.spec.max);
            EXPECT_GE(v, previous) << "not monotonic at n=" << n;
            previous = v;
            EXPECT_NEAR(c.spec.normalize(v), n, 1e-5f) << "n=" << n << " v=" << v;
        }
    }
}

// The normalised positions of x and -x mirror around 0.5, and 0.5 maps exactly to 0.
TEST(ParamNormalize, BipolarIsSymmetricAboutZero) {
    constexpr ParamSpec spec{.scale = ParamScale::bipolar(6.0f), .min = -24, .max = 24};
    for (const float x : {0.5f, 3.0f, 6.0f, 17.0f}) {
        EXPECT_FLOAT_EQ(spec.normalize(x), 1.0f - spec.normalize(-x)) << x;
    }
    EXPECT_EQ(spec.denormalize(0.5f), 0.0f);
}

struct FormatCase {
    const ParamSpec* spec;
    float value;
    std::string text;
};

// The unit follows after one space, and no unit means no suffix. Stepped kinds clamp and round
// first: 7.6 becomes 7 and shows "8", and -3 becomes 0 and shows "1". SHORT_CHOICE has three
// labels over 0..5, so 4.0 has no label and is shown with one decimal. GAIN clamps 100 to 4 before
// converting, giving 12.0 dB.
TEST(ParamFormat, Texts) {
    constexpr ParamSpec plain0{.min = -10, .max = 10, .decimals = 0};
    constexpr ParamSpec plain1{.min = -10, .max = 10, .decimals = 1};
    constexpr ParamSpec plain2{.min = -10, .max = 10, .decimals = 2};
    const std::vector<FormatCase> cases = {
        {&PERCENT, 25.0f, "25 %"},
        {&DB, 6.0f, "6.0 dB"},
        {&BARE, 42.0f, "42"},
        // Rounding uses the exact binary value, and an exact tie goes to even.
        {&plain0, 0.5f, "0"},
        {&plain0, 1.5f, "2"},
        {&plain0, 2.5f, "2"},
        {&plain0, -2.5f, "-2"},
        {&plain2, 0.125f, "0.12"},
        {&plain2, 0.375f, "0.38"},
        {&plain1, 0.15f, "0.2"},   // 0.15f is slightly above 0.15
        {&plain1, 0.35f, "0.3"},   // 0.35f is slightly below 0.35
        // A negative value that rounds to zero keeps its sign, as does -0.
        {&DB, -0.04f, "-0.0 dB"},
        {&plain0, -0.0f, "-0"},
        {&DB, 0.04f, "0.0 dB"},
        // Without display functions the number shown is not clamped.
        {&PERCENT, 150.0f, "150 %"},
        {&PERCENT, NaN, "nan %"},
        {&PERCENT, INF, "inf %"},
        {&PERCENT, -INF, "-inf %"},
        // Stepped kinds show the label of the clamped, rounded value.
        {&DIGIT_CHOICE, 2.4f, "3"},
        {&DIGIT_CHOICE, 7.6f, "8"},
        {&DIGIT_CHOICE, -3.0f, "1"},
        {&GRID_CHOICE, 1.0f, "IRR"},
        {&SWITCH, 0.0f, "Off"},
        {&SWITCH, 1.0f, "On"},
        {&SWITCH, 0.5f, "On"},
        {&BYPASS_TOGGLE, 1.0f, "Bypassed"},
        // A stepped value without a label falls back to the number as given.
        {&SHORT_CHOICE, 4.0f, "4.0"},
        {&SHORT_CHOICE, 3.4f, "3.4"},
        {&DIGIT_CHOICE, NaN, "nan"},
        // A display mapping applies to the clamped value.
        {&GAIN, 1.0f, "0.0 dB"},
        {&GAIN, 0.0f, "-inf dB"},
        {&GAIN, 100.0f, "12.0 dB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.spec->format(c.value), c.text) << c.spec->name << " " << c.value;
    }
}

// With 255 decimals the text is never cut short: -FLT_MAX gives a sign, 39 integer digits, a point
// and 255 decimals, and denorm_min shows its first digits after 44 zeros.
TEST(ParamFormat, ManyDecimalsAtTheEndsOfTheFloatRange) {
    constexpr ParamSpec wide{.min = -INF, .max = INF, .decimals = 255};
    const std::string big = wide.format(-std::numeric_limits<float>::max());
    EXPECT_EQ(big.size(), 1u + 39u + 1u + 255u);
    EXPECT_EQ(big.substr(0, 10), "-340282346");
    const std::string tiny = wide.format(std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(tiny.substr(0, 48), "0.0000000000000000000000000000000000000000000014");
}

// An empty value means the text must be refused.
struct ParseCase {
    const ParamSpec* spec;
    std::string_view text;
    std::optional<float> value;
};

// The leading run stops at the first other character, so "1e3" reads 1 and "%75" finds no number,
// and a run with two points is refused. Numbers beyond the float range are refused while tiny ones
// round to 0, and nan and inf are refused without a display mapping. Labels are tried first: " 5 "
// is the label "5", value 4, while "9" matches no label and is clamped to 7. BYPASS_TOGGLE has its
// own labels, so "on" is refused. GAIN reads "-inf dB" as gain 0, and "40 dB" as gain 100, clamped
// to 4.
TEST(ParamParse, Texts) {
    const std::vector<ParseCase> cases = {
        // The number is the leading run of sign, digits and points.
        {&PERCENT, "75 %", 75.0f},
        {&PERCENT, "75%", 75.0f},
        {&PERCENT, " +75", 75.0f},
        {&PERCENT, "75.0abc", 75.0f},
        {&PERCENT, "\t75\n", 75.0f},
        {&PERCENT, "1e3", 1.0f},
        {&PERCENT, ".5", 0.5f},
        {&PERCENT, "5.", 5.0f},
        {&PERCENT, "-0", 0.0f},
        {&BARE, "-.5", -0.5f},
        {&BARE, "-12.25 units", -12.25f},
        {&BARE, "0.000000000000000000000000000000000000000000000000000001", 0.0f},
        {&BARE, "abc", std::nullopt},
        {&BARE, "", std::nullopt},
        {&BARE, "   ", std::nullopt},
        {&PERCENT, "%75", std::nullopt},
        {&BARE, "1.2.3", std::nullopt},
        {&BARE, "+", std::nullopt},
        {&BARE, "-", std::nullopt},
        {&BARE, ".", std::nullopt},
        {&BARE, "+-5", std::nullopt},
        {&BARE, "nan", std::nullopt},
        {&BARE, "inf", std::nullopt},
        {&BARE, "-inf", std::nullopt},
        {&BARE, "1000000000000000000000000000000000000000000000", std::nullopt},
        // The result is clamped, and rounded for stepped kinds.
        {&PERCENT, "1000", 100.0f},
        {&PERCENT, "-5", 0.0f},
        {&DB, "-6.5 dB", -6.5f},
        // Unicode white space around the text.
        {&PERCENT, "\u00A075\u3000", 75.0f},
        {&PERCENT, "\u2003\u202F42", 42.0f},
        {&PERCENT, "\u200B42", std::nullopt},  // zero-width space is not white space
        // Labels match whole and ignoring ASCII case; otherwise the number.
        {&DIGIT_CHOICE, " 5 ", 4.0f},
        {&DIGIT_CHOICE, "5.7", 6.0f},
        {&DIGIT_CHOICE, "9", 7.0f},
        {&GRID_CHOICE, "irr", 1.0f},
        {&GRID_CHOICE, "Tet", 2.0f},
        {&GRID_CHOICE, "\u00A0lin\u2028", 0.0f},
        {&GRID_CHOICE, "LINE", std::nullopt},
        {&GRID_CHOICE, "1", 1.0f},
        {&SWITCH, "on", 1.0f},
        {&SWITCH, "ON", 1.0f},
        {&SWITCH, "1", 1.0f},
        {&SWITCH, "Off", 0.0f},
        {&SWITCH, "0.4", 0.0f},
        {&SWITCH, "0.5", 1.0f},
        {&SWITCH, "onward", std::nullopt},
        {&BYPASS_TOGGLE, "bypassed", 1.0f},
        {&BYPASS_TOGGLE, "on", std::nullopt},
        // A display mapping reads the shown number, including infinity.
        {&GAIN, "0.0 dB", 1.0f},
        {&GAIN, "-inf dB", 0.0f},
        {&GAIN, "-INF", 0.0f},
        {&GAIN, "+inf", std::nullopt},  // maps to an infinite gain
        {&GAIN, "inf", std::nullopt},
        {&GAIN, "40 dB", 4.0f},
    };
    // The presence check is an ASSERT, so the value is read only when both sides hold one.
    for (const auto& c : cases) {
        const auto got = c.spec->parse(c.text);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.spec->name << " '" << c.text << "'";
        if (got) {
            EXPECT_FLOAT_EQ(*got, *c.value) << c.spec->name << " '" << c.text << "'";
        }
    }
}

TEST(ParamParse, MalformedUtf8AroundTheTextIsNotWhiteSpace) {
    // Truncated or stray bytes must neither crash nor be trimmed away.
    EXPECT_FALSE(GRID_CHOICE.parse("irr\xE2\x80").has_value());
    EXPECT_FALSE(GRID_CHOICE.parse("\x80irr").has_value());
    // The trailing lone byte ends the number run, so 12 is still read.
    EXPECT_EQ(PERCENT.parse("12\xC2"), std::optional<float>(12.0f));
}

// Each step of each stepped spec must survive format followed by parse, so every label parses back
// to the value that produced it.
TEST(ParamParse, LabelsComeBackThroughFormat) {
    for (const ParamSpec* spec : {&DIGIT_CHOICE, &GRID_CHOICE, &SWITCH, &BYPASS_TOGGLE}) {
        for (float v = spec->min; v <= spec->max; v += 1.0f) {
            EXPECT_EQ(spec->parse(spec->format(v)), std::optional<float>(v))
                << spec->name << " " << v;
        }
    }
}

// labels gives the default pair for a toggle that has none of its own, and an empty list for a
// plain number.
TEST(ParamLabels, ToggleWithoutItsOwnReadsOffOn) {
    const auto defaults = SWITCH.labels();
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[0], "Off");
    EXPECT_EQ(defaults[1], "On");
    EXPECT_EQ(BYPASS_TOGGLE.labels()[1], "Bypassed");
    EXPECT_EQ(GRID_CHOICE.labels().size(), 3u);
    EXPECT_TRUE(PERCENT.labels().empty());
}

}  // namespace
