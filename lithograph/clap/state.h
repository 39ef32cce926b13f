#pragma once
// The plug-in state as the host saves it in its project: every parameter's
// plain value by CLAP id, the editor zoom and the editor's settings pairs.
// Little-endian, no padding; this build writes version 3 and reads 1 to 3.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lithograph/clap/param_ids.h"
#include "lithograph/model/param.h"

namespace lithograph {

inline constexpr std::uint32_t STATE_VERSION = 3;
inline constexpr char STATE_MAGIC[4] = {'L', 'T', 'H', 'G'};

using SettingPair = std::pair<std::string, std::string>;

struct DecodeError {
    enum class Kind : std::uint8_t { BadMagic, UnsupportedVersion, Truncated };
    Kind kind;
    std::uint32_t version = 0;  // for UnsupportedVersion

    std::string message() const;
    bool operator==(const DecodeError&) const = default;
};

struct DecodedState {
    std::vector<std::pair<std::uint32_t, float>> values;  // (parameter index, plain value)
    std::optional<float> zoom;                           // already a zoom step
    std::vector<SettingPair> pairs;
};

std::vector<std::uint8_t> encode(std::span<const ParamSpec> specs, std::span<const float> values,
                                 std::span<const SettingPair> pairs, float zoom);

std::variant<DecodedState, DecodeError> decode(std::span<const std::uint8_t> bytes,
                                               const ParamIds& ids);

// The settings pairs starting at offset (a count, then the pairs).
std::variant<std::vector<SettingPair>, DecodeError> decode_ui(std::span<const std::uint8_t> bytes,
                                                              std::size_t offset);

// Text cut to at most max bytes, ending on a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t max);

}  // namespace lithograph
