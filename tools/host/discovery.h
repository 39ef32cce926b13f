#pragma once
// The host's side of preset discovery, as a DAW's preset browser indexes a
// plug-in library: every provider of the library's preset-discovery factory
// is made and initialised, what it declares (file types, locations, sound
// packs) is recorded, and every location is read for its presets: the
// plug-in's own location directly, a file location by walking its folder
// for files of the declared types and asking for each file's metadata.
// Breaches of the discovery contract that the indexer can see are recorded
// rather than thrown, so a checker can report them all.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace kestrel_host {

struct DeclaredFiletype {
    std::string name;
    std::string description;
    // Without the dot; empty matches every file.
    std::string extension;
};

struct DeclaredLocation {
    std::uint32_t flags = 0;
    std::string name;
    std::uint32_t kind = 0;
    // A FILE location's path; none for the plug-in's own.
    std::optional<std::string> location;
};

struct DeclaredSoundpack {
    std::uint32_t flags = 0;
    std::string id, name, description, homepage_url, vendor, image_path;
    std::uint64_t release_timestamp = 0;
};

// One preset as the provider described it.
struct DiscoveredPreset {
    // Index into the provider's locations.
    std::size_t location = 0;
    // The file get_metadata was asked about; none in the plug-in's location.
    std::optional<std::string> file;
    // None when the provider passed a null name.
    std::optional<std::string> name;
    std::optional<std::string> load_key;
    // (abi, id) pairs.
    std::vector<std::pair<std::string, std::string>> plugin_ids;
    std::optional<std::string> soundpack;
    // None: inherited from the location.
    std::optional<std::uint32_t> flags;
    std::vector<std::string> creators;
    std::optional<std::string> description;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> timestamps;
    std::vector<std::string> features;
    std::vector<std::pair<std::string, std::string>> extra_info;
};

// What the provider reported through the receiver's on_error.
struct DiscoveryError {
    std::size_t location = 0;
    std::optional<std::string> file;
    std::int32_t os_error = 0;
    std::string message;
};

struct ProviderCrawl {
    std::string id, name, vendor;
    clap_version_t clap_version{};
    bool created = false;
    bool initialised = false;
    std::vector<DeclaredFiletype> filetypes;
    std::vector<DeclaredLocation> locations;
    std::vector<DeclaredSoundpack> soundpacks;
    std::vector<DiscoveredPreset> presets;
    std::vector<DiscoveryError> errors;
    // get_metadata calls that answered false: (location index, file).
    std::vector<std::pair<std::size_t, std::optional<std::string>>> failed_reads;
    // What the indexer found wrong in the provider's answers.
    std::vector<std::string> problems;
};

struct DiscoveryReport {
    // The factory id the library answered.
    std::string factory_id;
    std::vector<ProviderCrawl> providers;
};

// The library's preset-discovery factory by the CLAP 1.2 id, else by the
// draft id (and which one answered); null when it has neither.
const clap_preset_discovery_factory_t* discovery_factory(const PluginLibrary& library,
                                                         std::string* answered_id = nullptr);

// Crawls every provider of the library's factory; throws HostError when the
// library has no preset-discovery factory.
DiscoveryReport crawl_presets(const PluginLibrary& library);

// The files a FILE location holds for these file types: the location itself
// when it is a file, else every regular file below the folder whose
// extension is declared (every file when a type declares none), hidden
// names and linked folders left out, in path order.
std::vector<std::string> location_files(const std::string& location, const std::vector<DeclaredFiletype>& types);

// "factory user demo favorite" for the flags set, "-" for none.
std::string discovery_flag_names(std::uint32_t flags);

}  // namespace kestrel_host
