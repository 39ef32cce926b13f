#pragma once
// The editor state's record of presets: which one is current, whether it was
// changed since, where it lives, the flash text that reports the last preset
// operation, and the handles the session works through (the store, the
// factory list, the import and export service). The operations on it are the
// editor state's (editor_state.h), implemented in preset_session.cpp.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lithograph/core/geom.h"
#include "lithograph/editor/preset_io.h"
#include "lithograph/editor/presets.h"
#include "lithograph/model/preset.h"
#include "lithograph/model/result.h"

namespace lithograph {

namespace preset_place {
// A factory preset of this group.
struct Factory {
    std::string group;
    friend bool operator==(const Factory&, const Factory&) = default;
};
// A user preset in this folder (absent: the store's root).
struct User {
    std::optional<std::string> folder;
    friend bool operator==(const User&, const User&) = default;
};
}  // namespace preset_place
using PresetPlace = std::variant<preset_place::Factory, preset_place::User>;

struct PresetSession {
    // Absent after Init, shown as "Init".
    std::optional<std::string> name;
    // A short message shown instead of the name.
    std::optional<std::string> flash;
    // The parameters changed since the current preset was loaded or saved.
    bool modified = false;
    // The loaded preset's comment, written again on the next save.
    std::optional<std::string> comment;
    // Absent when the current preset lives nowhere (Init, random, imported).
    std::optional<PresetPlace> place;
    std::optional<SharedStore> store;
    std::vector<FactoryPreset> factory;
    std::shared_ptr<PresetIo> io;
    AppVersion app;
    // The random generator's state.
    std::uint64_t rng = 0;
    // True while a preset's values are being applied, so that applying one
    // does not mark it modified.
    bool loading = false;
};

// A random preset's seed: below 2^25, written as five characters of the
// Crockford base-32 alphabet, most significant first.
inline constexpr std::uint32_t SEED_LIMIT = 1u << 25;
std::string seed_text(std::uint32_t seed);

// Where the preset browser (and the Save As dialog opened without it) sits
// on an editor of this size: at most 520 × 320, 8 units clear of each
// edge, centred on whole units.
Rect browser_rect(float width, float height);


}  // namespace lithograph
