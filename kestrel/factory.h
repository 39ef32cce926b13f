#pragma once
// The factory presets: the sounds that ship with Kestrel, compiled into the
// plug-in from the text files under kestrel/presets (one folder per group).
// They are read-only; the browser lists them above the user's own.
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "lithograph/presets/preset.h"

namespace kestrel {

// One factory preset as compiled in: its group (the folder), its name (the
// file name) and its preset text.
struct FactoryText {
    std::string_view group;
    std::string_view name;
    std::string_view text;
};

// Every factory preset, groups in the browser's order, names sorted within
// a group.
std::span<const FactoryText> factory_texts();

// The same as the framework's factory list.
std::vector<lithograph::FactoryPreset> factory_presets();

}  // namespace kestrel
