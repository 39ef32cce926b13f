/*
 * Carries out the plug-in's preset-load extension: the host names a location kind, a location and
 * a load key, and the matching preset is loaded into the editor's preset session. Factory presets
 * are matched by factory_load_key. Files go through read_preset_file, the same reader the
 * discovery provider uses, so every key and name the browser listed resolves here. The outcome
 * goes to the host's preset-load on_error or loaded, or to the log when the host gives no
 * on_error. A load may also ask the host for a parameter flush.
 */
#include "lithograph/clap/preset_load.h"

#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include <clap/ext/params.h>

#include "lithograph/clap/callback.h"
#include "lithograph/clap/preset_discovery.h"
#include "lithograph/model/utf8.h"

namespace lithograph {
namespace {

struct LoadFault {
    std::int32_t os_error = 0;
    std::string message;
};

template <class T>
const T* host_extension(const clap_host_t* host, const char* id) {
    // A null host or get_extension gives null.
    if (!host || !host->get_extension) return nullptr;
    return static_cast<const T*>(host->get_extension(host, id));
}

const clap_host_preset_load_t* host_preset_load(const clap_host_t* host) {
    // The current id is tried first, then the compat id.
    if (const auto* e = host_extension<clap_host_preset_load_t>(host, CLAP_EXT_PRESET_LOAD)) return e;
    return host_extension<clap_host_preset_load_t>(host, CLAP_EXT_PRESET_LOAD_COMPAT);
}

// An engaged result means failure; nullopt means the load went through.
std::optional<LoadFault> fault(std::string message, std::int32_t os_error = 0) {
    return LoadFault{os_error, std::move(message)};
}

std::optional<LoadFault> load_factory(PresetSession& session, const char* key) {
    // A null or empty key fails with EINVAL before any search.
    if (!key || !*key) return fault("a factory preset is named by its load key, \"group/name\"", EINVAL);
    for (const FactoryPreset& f : session.factory) {
        // The first factory preset whose key matches loads as that factory entry. For example
        // "Bass/Sub" matches group "Bass", name "Sub".
        if (factory_load_key(f) != key) continue;
        if (const Status loaded = session.load(PresetEntry{f.name, preset_place::Factory{f.group}}); !loaded)
            return fault(loaded.error());
        return std::nullopt;
    }
    return fault("no factory preset " + curly_quoted(escape_controls(key)));
}

std::optional<LoadFault> load_file(const LithographPlugin& product, PresetSession& session, const char* location,
                                   const char* key) {
    if (!location || !*location) return fault("a file location needs a path", EINVAL);
    const std::string path(location);
    const std::string shown = escape_controls(path);
    // The user folder is looked for, not made: a file in it exists only
    // once the folder does.
    auto read = read_preset_file(path, user_preset_folder(product, false), session.app);
    if (const auto* f = std::get_if<LocationFault>(&read)) return fault(f->message, f->os_error);
    const auto& presets = std::get<std::vector<LocatedPreset>>(read);

    const bool keyed = key && *key;
    const LocatedPreset* found = nullptr;
    for (const LocatedPreset& p : presets) {
        // Without a key, only a preset with no load key matches, which is a plain preset file.
        // With a key, a library entry with that same key matches.
        if (keyed ? p.load_key == std::string_view(key) : !p.load_key) {
            found = &p;
            break;
        }
    }
    if (!found) {
        // The three messages separate these cases: no key given for a library, a key given for a
        // single preset, and a key the library does not hold.
        if (!keyed) return fault(shown + " is a preset library: its presets are named by their load keys");
        if (presets.size() == 1 && !presets.front().load_key)
            return fault(shown + " is a single preset, not a library holding " + curly_quoted(escape_controls(key)));
        return fault(shown + " holds no preset " + curly_quoted(escape_controls(key)));
    }
    if (!found->preset) return fault(shown + ": " + found->preset.error());

    // A preset of the user's store loads as that user preset, so the
    // editor can save it back in place.
    if (found->user_entry && session.store && session.store->exists(found->user_entry->path())) {
        if (const Status loaded = session.load(*found->user_entry); !loaded) return fault(loaded.error());
        return std::nullopt;
    }
    // Anything else is imported: loaded under the name the browser listed,
    // living nowhere it could be saved back to.
    Preset preset = *found->preset;
    preset.name = found->name;
    session.load(preset);
    // With no place, the loaded preset is not tied to any file or store entry.
    session.place.reset();
    return std::nullopt;
}

bool from_location(const clap_plugin_t* p, uint32_t kind, const char* location, const char* key) {
    return guarded(p, false, [&](Instance& self) {
        if (!require_init(self, "preset load from location")) return false;
        MainThread& main = *self.main();
        std::optional<LoadFault> failed;
        try {
            // try_borrow fails while the editor state is already borrowed, which is reported as
            // EBUSY.
            auto editor = main.editor.try_borrow();
            if (!editor) {
                failed = fault("the editor state is busy", EBUSY);
            } else {
                // Pending editor work is pumped before the load, and the pumped count is added to
                // the main thread's tally.
                main.pumped += editor->pump();
                PresetSession& session = editor->presets();
                if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
                    failed = load_factory(session, key);
                } else if (kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE) {
                    failed = load_file(self.product(), session, location, key);
                } else {
                    failed = fault("unknown location kind " + std::to_string(kind), EINVAL);
                }
            }
        } catch (const std::exception& e) {
            // Exceptions become a fault, so the host still hears of the failure.
            failed = fault(std::string("internal error: ") + e.what());
        }

        const clap_host_t* host = main.host;
        const clap_host_preset_load_t* told = host_preset_load(host);
        if (failed) {
            if (told && told->on_error) {
                told->on_error(host, kind, location, key, failed->os_error, failed->message.c_str());
            } else {
                self.log().error("could not load the preset: " + failed->message);
            }
            return false;
        }
        // The load went out as edits: the host collects them at the next
        // block, or in a flush it is asked for.
        if (auto editor = main.editor.try_borrow()) {
            const auto* params = host_extension<clap_host_params_t>(host, CLAP_EXT_PARAMS);
            // A flush is asked for only when the editor has one pending, no block is being
            // processed, and the host offers request_flush.
            if (editor->take_pending_host_flush() && !self.shared()->processing.load(std::memory_order_relaxed) &&
                params && params->request_flush)
                params->request_flush(host);
        }
        if (told && told->loaded) told->loaded(host, kind, location, key);
        return true;
    });
}

}  // namespace

// The extension's one entry point.
const clap_plugin_preset_load_t PRESET_LOAD_EXTENSION = {from_location};

}  // namespace lithograph
