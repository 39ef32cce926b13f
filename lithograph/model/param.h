#pragma once
// The static description of one parameter and its value conversions.
//
// A plain value is in the parameter's own unit (percent, cents, a choice
// index); the normalised value 0..1 is what knobs and drags move. Products
// declare their parameters as a constexpr array of these records.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lithograph {

// An id with every bit set means "no id": a table holding one is refused.
inline constexpr std::uint32_t NO_PARAM_ID = 0xFFFFFFFFu;

struct ParamKind {
    enum class Tag : std::uint8_t { Continuous, Choice, Toggle };
    Tag tag = Tag::Continuous;
    // Choice: the label of each value. Toggle: empty, or the labels of 0 and 1.
    std::span<const std::string_view> labels{};

    static constexpr ParamKind continuous() { return {}; }
    static constexpr ParamKind choice(std::span<const std::string_view> l) {
        return {Tag::Choice, l};
    }
    static constexpr ParamKind toggle() { return {Tag::Toggle, {}}; }
    static constexpr ParamKind toggle(std::span<const std::string_view, 2> l) {
        return {Tag::Toggle, l};
    }

    // Choice and Toggle carry whole-number plain values.
    constexpr bool stepped() const { return tag != Tag::Continuous; }
};

struct ParamScale {
    enum class Tag : std::uint8_t { Linear, Centred, Log, Bipolar };
    Tag tag = Tag::Linear;
    // Log: the plain value at normalised 0.5. Bipolar: the plain value at 0.75.
    float mid = 0.0f;

    static constexpr ParamScale linear() { return {}; }
    static constexpr ParamScale centred() { return {Tag::Centred, 0.0f}; }
    static constexpr ParamScale log(float m) { return {Tag::Log, m}; }
    static constexpr ParamScale bipolar(float m) { return {Tag::Bipolar, m}; }
};

struct ParamSpec {
    std::uint32_t id = NO_PARAM_ID;
    std::string_view name{};
    std::string_view unit{};
    ParamKind kind{};
    ParamScale scale{};
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f;
    std::uint8_t decimals = 0;
    bool automatable = true;
    // Optional mapping of a plain value to the number shown, and back.
    float (*to_display)(float) = nullptr;
    float (*from_display)(float) = nullptr;
    // Optional text of a plain value (given clamped) and its reading, for a
    // parameter whose text a unit and a fixed number of decimals cannot say
    // (a duration shown in seconds whose top position reads "Freeze"). When
    // set they replace the number-and-unit text; parse still clamps.
    std::string (*format_text)(float) = nullptr;
    std::optional<float> (*parse_text)(std::string_view) = nullptr;

    // x limited to [min, max], rounded for a stepped kind; NaN stays NaN.
    float clamp(float x) const;
    float normalize(float x) const;
    float denormalize(float n) const;
    std::string format(float x) const;
    std::optional<float> parse(std::string_view text) const;

    // The labels that format and parse use: a toggle without its own reads
    // "Off" and "On".
    std::span<const std::string_view> labels() const;
};

// Nearest whole number, halves away from zero.
float round_half_away(float x);

}  // namespace lithograph
