#pragma once
// Presets: one snapshot of every parameter's plain value, with a name and a
// few descriptive texts, and the one text form they are saved, copied and
// bundled in.
//
// The text is line-based and meant to be edited by hand:
//
//     # lithograph preset
//     format = 1
//     product = Kestrel
//     version = 0.3.0
//     name = Glass Bells
//     p1 = 25  # A Amount
//     p2 = 1  # A Multiplier: 2
//
// Parameters are named by their stable CLAP id ("p" and the id), never by
// their position, so a preset survives the table being reordered or grown.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lithograph/model/param.h"
#include "lithograph/model/result.h"

namespace lithograph {

// The format number written in the "format" line, and the only one read.
inline constexpr std::uint32_t PRESET_FORMAT = 1;

// One parameter's plain value, by the parameter's id.
struct PresetValue {
    std::uint32_t id = 0;
    float value = 0.0f;

    bool operator==(const PresetValue&) const = default;
};

struct Preset {
    // Always present in a read preset, possibly empty.
    std::string name;
    // In file order. May name ids no parameter has, repeat an id or leave
    // parameters out; values_for sorts that out.
    std::vector<PresetValue> values;
    std::optional<std::string> product;
    std::optional<std::string> version;
    std::optional<std::string> category;
    std::optional<std::string> author;
    std::optional<std::string> comment;

    // One entry per ParamSpec, in table order: its id and plain[i], its
    // current plain value (a spec past the end of plain gets its default).
    // The optional texts are left absent for the caller to fill.
    static Preset capture(std::string name, std::span<const ParamSpec> specs,
                          std::span<const float> plain);

    // The preset's text. Every text field is folded onto one line; an empty
    // optional text is left out. Entries of known parameters carry a note
    // with the parameter's name (and, for stepped ones, the value's label).
    std::string to_text(std::span<const ParamSpec> specs) const;

    // Reads a preset text, stopping at the first fault, whose message names
    // its line. Ill-formed UTF-8 is read as U+FFFD, so every text of the
    // result is well-formed.
    static Result<Preset> parse(std::string_view text);

    // One plain value per ParamSpec, in table order: the first entry with
    // its id limited to its range (rounded for stepped kinds), or
    // its default when there is none or the entry is not a number.
    std::vector<float> values_for(std::span<const ParamSpec> specs) const;

    bool operator==(const Preset&) const = default;
};

// The running plug-in's name and version, against which presets from
// outside (imports, drops, library entries) are checked.
struct AppVersion {
    std::string name;
    std::string version;

    // Accepts a preset of this product (or of no stated product) whose
    // version has this build's major and minor numbers. A preset without a
    // version counts as 0.1.0.
    Status accepts(std::optional<std::string_view> product,
                   std::optional<std::string_view> version) const;
};

// A preset compiled into the plug-in, listed under a factory group.
struct FactoryPreset {
    std::string group;
    std::string name;
    std::string text;
};

// The major and minor numbers of a "major.minor.patch" text ("-" and "+"
// also separate; anything after the patch number is ignored), or nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> major_minor(std::string_view text);

// The text folded onto one line: cut at every line feed and carriage return,
// each piece trimmed of white space, empty pieces dropped, the rest joined
// by one blank. Ill-formed UTF-8 becomes U+FFFD.
std::string one_line(std::string_view text);

}  // namespace lithograph
