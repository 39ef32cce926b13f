#pragma once
// Presets as a host's own preset browser finds them: the preset-discovery
// factory, which lists the factory presets and the user's preset files
// without making an instance, and the reading of one preset file that the
// factory and the instance's preset-load extension share, so that every
// preset the browser lists loads under the name it was listed by.
//
// Locations and load keys:
//   the factory presets   PLUGIN, no location; key "{group}/{name}"
//   a preset file         FILE, its path; no key
//   a library file        FILE, its path; key "{folder}/{name}", or
//                         "{name}" for an entry in the library's root
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lithograph/clap/clap_ext.h"
#include "lithograph/clap/plugin.h"
#include "lithograph/model/result.h"
#include "lithograph/presets/preset.h"
#include "lithograph/presets/preset_session.h"

namespace lithograph {

// The extensions of the two file types, without their dots.
inline constexpr const char PRESET_FILE_EXTENSION[] = "preset";
inline constexpr const char LIBRARY_FILE_EXTENSION[] = "presetbank";

// The product's user preset folder as an absolute path without links, made
// with its parents when `create` is set; none when the user has no data
// folder, the product keeps no preset folder, or the folder cannot be made.
std::optional<std::string> user_preset_folder(const LithographPlugin& product, bool create);

// "{group}/{name}", the load key of a factory preset.
std::string factory_load_key(const FactoryPreset& preset);

// One preset of a preset file or library, as the browser lists it.
struct LocatedPreset {
    std::string name;
    // Only for a library's entries.
    std::optional<std::string> load_key;
    // The user folder (or the library's folder) it is filed under.
    std::optional<std::string> folder;
    // For a preset file of the user's store: where the store lists it, so
    // that it loads as that user preset.
    std::optional<PresetEntry> user_entry;
    // The preset, or why it cannot be loaded.
    Result<Preset> preset = Result<Preset>::fail("not read");
};

// Why a file could not be read at all; os_error is 0 when the system is not
// to blame.
struct LocationFault {
    std::int32_t os_error = 0;
    std::string message;
};

// Every preset of one file: one for a preset file, one per entry for a
// library. `user_root` is the user folder as user_preset_folder answers it.
// A preset that is not the store's own must be of this product and a
// version it reads, as an import must.
std::variant<std::vector<LocatedPreset>, LocationFault> read_preset_file(const std::string& path,
                                                                         const std::optional<std::string>& user_root,
                                                                         const AppVersion& app);

// The preset-discovery factory of one product, with its one provider.
class PresetDiscovery {
public:
    explicit PresetDiscovery(const LithographPlugin& product);
    PresetDiscovery(const PresetDiscovery&) = delete;
    PresetDiscovery& operator=(const PresetDiscovery&) = delete;

    const clap_preset_discovery_factory_t* factory() const { return &factory_.table; }
    const clap_preset_discovery_provider_descriptor_t* descriptor() const { return &descriptor_; }

private:
    struct Factory {
        clap_preset_discovery_factory_t table;  // first, so the host's pointer leads back here
        PresetDiscovery* owner;
    };
    static const PresetDiscovery& from(const clap_preset_discovery_factory_t* f);

    const LithographPlugin& product_;
    std::string id_;
    std::string name_;
    std::string vendor_;
    clap_preset_discovery_provider_descriptor_t descriptor_;
    Factory factory_;
};

}  // namespace lithograph
