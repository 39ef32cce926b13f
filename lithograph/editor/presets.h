#pragma once
// The preset session's record of what is loaded: name, comment, where it came
// from and whether it was changed since. The commands that load, step, save
// and import presets grow on this.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lithograph/editor/preset_store.h"

namespace lithograph {

namespace preset_place {
struct Factory {
    std::string name;
    bool operator==(const Factory&) const = default;
};
struct User {
    std::string path;  // empty: a user place without a path
    bool operator==(const User&) const = default;
};
}  // namespace preset_place
using PresetPlace = std::variant<preset_place::Factory, preset_place::User>;

struct PresetSession {
    std::string name;
    std::string comment;
    std::optional<PresetPlace> place;
    bool modified = false;
    // True while a preset's values are being applied, so that applying one
    // does not mark it modified.
    bool applying = false;
    // The names of the product's factory presets.
    std::vector<std::string> factory;
    std::unique_ptr<PresetStore> store;
};

}  // namespace lithograph
