#pragma once
// The preset session of one plug-in instance: which preset is current,
// whether it was changed since, where it lives, the flash text that reports
// the last preset operation, and every operation on presets the editor
// offers (load, step, save, rename, move, delete, import, export, random).
// Each operation keeps the current preset's name and place true to the
// store (a rename, move or delete of the current preset follows it) and
// answers the message to show. The session reaches the parameters only
// through `PresetParams`; the browser, the preset field and the editor view
// only wire these operations to input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lithograph/core/input.h"
#include "lithograph/model/param.h"
#include "lithograph/model/result.h"
#include "lithograph/presets/preset.h"
#include "lithograph/presets/preset_io.h"
#include "lithograph/presets/presets.h"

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

// One preset as listed: its name and where it lives.
struct PresetEntry {
    std::string name;
    PresetPlace place;

    bool user() const { return std::holds_alternative<preset_place::User>(place); }
    // The user preset's path in the store; only for a user preset.
    PresetPath path() const { return PresetPath(std::get<preset_place::User>(place).folder, name); }
    friend bool operator==(const PresetEntry&, const PresetEntry&) = default;
};

// What the session needs of the parameters it saves and loads.
class PresetParams {
public:
    virtual ~PresetParams() = default;
    virtual std::span<const ParamSpec> specs() const = 0;
    virtual std::span<const float> values() const = 0;
    // Sets every value as one undo step that reaches the engine and the
    // host like any edit.
    virtual void set_all(const std::vector<float>& values) = 0;
};

// Editor settings kept with the plug-in's state, as (key, value) pairs.
using SettingPairs = std::vector<std::pair<std::string, std::string>>;

// A random preset's seed: below 2^25, written as five characters of the
// Crockford base-32 alphabet, most significant first.
inline constexpr std::uint32_t SEED_LIMIT = 1u << 25;
std::string seed_text(std::uint32_t seed);

// "Saved “{name}”": what every save says when it worked.
std::string saved_message(std::string_view name);

class PresetSession {
public:
    explicit PresetSession(PresetParams& params) : params_(&params) {}
    PresetSession(const PresetSession&) = delete;
    PresetSession& operator=(const PresetSession&) = delete;

    // ---- setup ----
    // The user store (kept as a shared store) and the factory presets.
    void set_store(std::unique_ptr<PresetStore> store, std::vector<FactoryPreset> factory = {});
    // A new handle on the shared store; none without a store.
    std::optional<SharedStore> store_handle() const { return store; }

    // ---- listing ----
    // Every preset: the factory list in its order, then the store's.
    std::vector<PresetEntry> entries() const;
    // The store's folders with the root first, even from a store whose
    // tree leaves it out: the root is where presets and selections fall
    // back to. Empty without a store.
    std::vector<Folder> folders() const;
    // The listed preset's text; none when it has gone or cannot be read.
    std::optional<std::string> text_of(const PresetEntry& entry) const;
    // Whether the entry is the current preset.
    bool is_current(const PresetEntry& entry) const { return place && *place == entry.place && name == entry.name; }

    // ---- the current preset ----
    // Makes the preset current as one undo step; the caller sets the place.
    void load(const Preset& preset);
    // Makes the listed preset current, under the name it is listed by, or
    // says why it cannot.
    Status load(const PresetEntry& entry);
    // Every parameter at its default; no name, no place.
    void init();
    // Loads the next (or previous) preset of the factory list and the store.
    Status step(bool forward);
    // The same, flashing why it could not.
    void step_and_flash(bool forward);
    void randomise();
    void randomise_seeded(std::uint32_t seed);
    // Mixes something that differs from run to run into the random
    // generator, so that each window's random presets differ.
    void stir(std::uint64_t entropy) { rng ^= entropy; }
    // The current state as a preset of this name.
    Preset capture(const std::string& preset_name) const;
    // (name or "Init", the current state's preset text).
    std::pair<std::string, std::string> current_text() const;
    // Notes an edit of the parameters: the current preset is then modified,
    // unless the edit is a preset being loaded.
    void edited() {
        if (!loading_) modified = true;
    }

    // ---- saving ----
    // Creates or replaces the user preset with the current state.
    Status write_user(const std::string& preset_name, const std::optional<std::string>& folder);
    // Saves the current state as a new user preset, never over one: when
    // the name was taken meanwhile (by another instance or program), the
    // next free "{name} 2", "{name} 3"… is used. Answers the name written.
    Result<std::string> create_user(const std::string& preset_name, const std::optional<std::string>& folder);
    // None when the current preset has no user place to be saved to.
    std::optional<Status> save_in_place();
    // Saves in place and flashes the outcome; false when the preset lives
    // nowhere it could be saved back to (the caller asks for a name).
    bool save_and_flash();

    // ---- changing the store; the current preset follows ----
    Status rename(const PresetEntry& entry, std::string_view new_name);
    // To the folder (absent: the root).
    Status move(const PresetEntry& entry, const std::optional<std::string>& folder);
    // "Deleted “…”", or why not. A deleted current preset keeps its name but
    // no longer lives anywhere to be saved back to.
    Result<std::string> remove(const PresetEntry& entry);
    Status rename_folder(const std::string& folder, std::string_view new_name);
    Result<std::string> remove_folder(const std::string& folder);
    // A new "New Folder…" folder's name.
    Result<std::string> create_folder();

    // ---- importing and exporting ----
    // Loads a preset read from outside (not written to the store); its name.
    Result<std::string> import_preset(std::string_view text);
    // Imports a preset or a library and flashes the outcome.
    void import_text(std::string_view text);
    // Something dropped on the editor: preset and library files are
    // imported (with a flash); whether the drop was taken.
    bool import_drop(const DropPayload& drop);
    // Every user preset as one library text, or why there is nothing worth
    // writing.
    Result<std::string> export_all() const;
    // Takes in what the import and export service finished since last
    // asked, flashing each outcome.
    void take_io_events();

    // ---- settings kept with the plug-in's state ----
    void write_settings(SettingPairs& pairs) const;
    // Forgets the current preset before a restore.
    void forget();
    // Takes a "preset.…" setting; false for any other key.
    bool read_setting(std::string_view key, const std::string& value);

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

private:
    // Loads and makes current what `text` holds, listed as `entry`.
    Status load_text(const PresetEntry& entry, const std::optional<std::string>& text);
    // Whether the current preset lives in this user folder.
    bool current_in(const std::string& folder) const;

    PresetParams* params_;
    // True while a preset's values are being applied, so that applying one
    // does not mark it modified.
    bool loading_ = false;
};

}  // namespace lithograph
