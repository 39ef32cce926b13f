/*
 * Resolves the --preset NAME argument by searching the presets built into Kestrel first and then
 * the user preset store, stopping at the first match. A match gives the preset's entry and its
 * text. preset_values then parses that text and returns one Assignment per parameter, in the order
 * Kestrel lists its parameters. Any failure is thrown as a HostError that quotes the name asked
 * for.
 */
#include "preset_arg.h"

#include "host/host.h"
#include "kestrel/plugin.h"

namespace kestrel_cli {

namespace {

using kestrel_host::HostError;
using lithograph::PresetEntry;

// A factory preset's place is its group. A user preset's place is its folder, or ROOT_NAME when it
// has none.
std::string place_name(const PresetEntry& e) {
    if (const auto* f = std::get_if<lithograph::preset_place::Factory>(&e.place)) return f->group;
    return std::get<lithograph::preset_place::User>(e.place).folder.value_or(std::string(lithograph::ROOT_NAME));
}

}  // namespace

// Every factory preset is checked before the store is opened, so a factory preset shadows a user
// preset with the same name or path.
NamedPreset find_preset(const std::string& name) {
    const auto factory = kestrel::KESTREL.factory_presets();
    for (const lithograph::FactoryPreset& f : factory) {
        if (f.name == name || f.group + "/" + f.name == name)
            return {{f.name, lithograph::preset_place::Factory{f.group}}, f.text};
    }
    // When there is no store, only factory presets can match, and the search ends with the
    // not-found error.
    const auto store = kestrel::KESTREL.preset_store();
    if (store) {
        for (const lithograph::Folder& folder : store->tree()) {
            for (const std::string& preset : folder.presets) {
                PresetEntry e{preset, lithograph::preset_place::User{folder.name}};
                // Matches either the bare preset name or "{place}/{name}", with the place built by
                // place_name.
                if (preset != name && place_name(e) + "/" + preset != name) continue;
                // An unreadable match throws at once rather than going on to a later preset with
                // the same name.
                auto text = store->read(e.path());
                if (!text) throw HostError("the preset “" + name + "” could not be read");
                return {std::move(e), std::move(*text)};
            }
        }
    }
    throw HostError("there is no preset named “" + name + "” (`kestrel presets list` lists them)");
}

std::vector<kestrel_host::Assignment> preset_values(const NamedPreset& preset) {
    const auto parsed = lithograph::Preset::parse(preset.text);
    if (!parsed) throw HostError("the preset “" + preset.entry.name + "”: " + parsed.error());
    const auto specs = kestrel::KESTREL.params();
    // values_for yields one value per spec, index for index, so values[i] belongs to specs[i].
    const std::vector<float> values = parsed->values_for(specs);
    std::vector<kestrel_host::Assignment> out;
    for (std::size_t i = 0; i < specs.size(); ++i)
        out.push_back({specs[i].id, std::string(specs[i].name), static_cast<double>(values[i])});
    return out;
}

}  // namespace kestrel_cli
