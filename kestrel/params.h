#pragma once
// Kestrel's parameters. The position in PARAMS is the parameter index
// used by the engine's slots, the edit model and the bindings; the `id` field
// is the stable CLAP id that the host, saved state and presets see. Ids must
// never be reused or renumbered (there is no id 11).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lithograph/model/param.h"

namespace kestrel {

// Parameter indices, in table order.
enum ParamIndex : std::uint32_t {
    A_AMOUNT = 0,
    A_MULTIPLIER,
    A_DIVISOR,
    B_AMOUNT,
    B_MULTIPLIER,
    B_DIVISOR,
    WIDTH,
    RESONANCE,
    FOCUS,
    MIX,
    THRESHOLD,
    TONE,
    GRID,
    SPEED,
    DRY_CUT,
    MODE,
    DECAY,
    LATCH,
    PARAM_COUNT,
};

// Multipliers and divisors: value v stands for the whole number v + 1.
inline constexpr std::array<std::string_view, 8> RATIO_LABELS{"1", "2", "3", "4",
                                                              "5", "6", "7", "8"};
// The tuning grids, in the order the engine selects them.
inline constexpr std::array<std::string_view, 3> GRID_LABELS{"LIN", "IRR", "TET"};
inline constexpr std::array<std::string_view, 2> MODE_LABELS{"Mono", "Stereo"};

// The float nearest sqrt(2000), the geometric mean of Width's 10..200 cents,
// which makes Width's mapping a pure logarithm.
inline constexpr float WIDTH_MID = 44.721359549995796f;

// "Decay": how long a voice rings on after its partial has gone, in seconds,
// on a logarithmic scale whose mid value is the geometric mean of the range.
// The top of the range is no time but "Freeze": the voice rings on at its
// level. The bottom, 0.15 s, is the release the effect always had.
inline constexpr float DECAY_MIN = 0.15f;
inline constexpr float DECAY_MAX = 30.0f;
inline constexpr float DECAY_MID = 2.1213203435596424f;  // sqrt(0.15 × 30)

// Decay's texts: "0.15 s", "2.5 s", "Freeze"; read back from "2.5 s",
// "2500 ms", "2.5" (seconds) or "freeze".
std::string decay_text(float seconds);
std::optional<float> parse_decay(std::string_view text);

namespace detail {

using lithograph::ParamKind;
using lithograph::ParamScale;
using lithograph::ParamSpec;

constexpr ParamSpec percent(std::uint32_t id, std::string_view name, float default_value) {
    return {.id = id, .name = name, .unit = "%", .kind = ParamKind::continuous(),
            .scale = ParamScale::linear(), .min = 0.0f, .max = 100.0f,
            .default_value = default_value, .decimals = 0};
}

constexpr ParamSpec ratio(std::uint32_t id, std::string_view name, float default_value) {
    return {.id = id, .name = name, .unit = "", .kind = ParamKind::choice(RATIO_LABELS),
            .scale = ParamScale::linear(), .min = 0.0f, .max = 7.0f,
            .default_value = default_value, .decimals = 0};
}

}  // namespace detail

inline constexpr std::array<lithograph::ParamSpec, PARAM_COUNT> PARAMS{{
    detail::percent(1, "A Amount", 25.0f),
    detail::ratio(2, "A Multiplier", 1.0f),
    detail::ratio(3, "A Divisor", 0.0f),
    detail::percent(4, "B Amount", 25.0f),
    detail::ratio(5, "B Multiplier", 2.0f),
    detail::ratio(6, "B Divisor", 1.0f),
    {.id = 7, .name = "Width", .unit = "cents", .kind = lithograph::ParamKind::continuous(),
     .scale = lithograph::ParamScale::log(WIDTH_MID), .min = 10.0f, .max = 200.0f,
     .default_value = 50.0f, .decimals = 0},
    detail::percent(8, "Resonance", 0.0f),
    detail::percent(9, "Focus", 0.0f),
    detail::percent(10, "Mix", 100.0f),
    {.id = 12, .name = "Threshold", .unit = "dB", .kind = lithograph::ParamKind::continuous(),
     .scale = lithograph::ParamScale::linear(), .min = 0.0f, .max = 30.0f,
     .default_value = 6.0f, .decimals = 1},
    {.id = 13, .name = "Tone", .unit = "dB/oct", .kind = lithograph::ParamKind::continuous(),
     .scale = lithograph::ParamScale::centred(), .min = -6.0f, .max = 6.0f,
     .default_value = 0.0f, .decimals = 1},
    {.id = 14, .name = "Grid", .unit = "", .kind = lithograph::ParamKind::choice(GRID_LABELS),
     .scale = lithograph::ParamScale::linear(), .min = 0.0f, .max = 2.0f,
     .default_value = 1.0f, .decimals = 0},
    detail::percent(15, "Speed", 80.0f),
    {.id = 16, .name = "Dry Cut", .unit = "", .kind = lithograph::ParamKind::toggle(),
     .scale = lithograph::ParamScale::linear(), .min = 0.0f, .max = 1.0f,
     .default_value = 0.0f, .decimals = 0},
    {.id = 17, .name = "Mode", .unit = "", .kind = lithograph::ParamKind::choice(MODE_LABELS),
     .scale = lithograph::ParamScale::linear(), .min = 0.0f, .max = 1.0f,
     .default_value = 0.0f, .decimals = 0},
    // Added after the first sixteen, which keep their places and ids.
    {.id = 18, .name = "Decay", .unit = "s", .kind = lithograph::ParamKind::continuous(),
     .scale = lithograph::ParamScale::log(DECAY_MID), .min = DECAY_MIN, .max = DECAY_MAX,
     .default_value = DECAY_MIN, .decimals = 2, .format_text = decay_text, .parse_text = parse_decay},
    // With Latch on, the last chord played keeps steering the rings after
    // every key is up, until the next note starts a new one.
    {.id = 19, .name = "Latch", .unit = "", .kind = lithograph::ParamKind::toggle(),
     .scale = lithograph::ParamScale::linear(), .min = 0.0f, .max = 1.0f,
     .default_value = 0.0f, .decimals = 0},
}};

static_assert(PARAMS.size() == PARAM_COUNT);

namespace detail {

// The table's invariants, checked while compiling: every id set and unique,
// ranges ordered, defaults inside them.
constexpr bool table_is_sound() {
    for (std::size_t i = 0; i < PARAMS.size(); ++i) {
        const auto& p = PARAMS[i];
        if (p.id == lithograph::NO_PARAM_ID) return false;
        if (!(p.min <= p.max) || p.default_value < p.min || p.default_value > p.max) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (PARAMS[j].id == p.id) return false;
        }
    }
    return true;
}
static_assert(table_is_sound());

}  // namespace detail

}  // namespace kestrel
