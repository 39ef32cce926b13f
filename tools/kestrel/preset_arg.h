#pragma once
// --preset NAME for the commands that run Kestrel: the factory or user
// preset NAME names, found the way the editor lists them.
#include <string>
#include <vector>

#include "host/session.h"
#include "lithograph/presets/preset_session.h"

namespace kestrel_cli {

struct NamedPreset {
    lithograph::PresetEntry entry;
    std::string text;
};

// The first preset, factory ones first, whose name is NAME, or whose
// "{group}/{name}" or "{folder}/{name}" is (a user preset in the root is
// "Uncategorised/{name}"). Throws HostError naming what went wrong.
NamedPreset find_preset(const std::string& name);

// The preset's value of every parameter, as a host sends them.
std::vector<kestrel_host::Assignment> preset_values(const NamedPreset& preset);

}  // namespace kestrel_cli
