#pragma once
// User presets: the store interface through which everything reads and
// changes them, the rules for preset and folder names, the order names are
// listed in, and the shared handle the session gives out. The file-system
// store lives with the platform code (lithograph/native).
//
// A preset lives either in the store's root (shown as "Uncategorised") or in
// one level of named folders.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lithograph/model/result.h"

namespace lithograph {

// Where a user preset lives.
struct PresetPath {
    std::string name;
    // Absent: the root.
    std::optional<std::string> folder;

    PresetPath() = default;
    PresetPath(std::optional<std::string> folder_name, std::string preset_name)
        : name(std::move(preset_name)), folder(std::move(folder_name)) {}

    // "{folder}/{name}", or the name alone in the root.
    std::string text() const;

    friend bool operator==(const PresetPath&, const PresetPath&) = default;
};

// One entry of the store's tree.
struct Folder {
    // Absent for the root.
    std::optional<std::string> name;
    // Sorted by sort_names.
    std::vector<std::string> presets;

    friend bool operator==(const Folder&, const Folder&) = default;
};

class PresetStore {
public:
    virtual ~PresetStore() = default;

    // The root first, then every named folder in name order. Never fails:
    // what cannot be read is listed as empty.
    virtual std::vector<Folder> tree() const = 0;
    // The preset file's text; absent when the path is not valid, the file is
    // missing or unreadable, or it is not UTF-8.
    virtual std::optional<std::string> read(const PresetPath& path) const = 0;
    // Creates or replaces the preset; never asks whether one exists.
    virtual Status write(const PresetPath& path, std::string_view text) = 0;
    // Creates the preset only where no file of its name exists, even one
    // made by another program after the caller looked: true when written,
    // false when the name was taken (nothing written).
    virtual Result<bool> create(const PresetPath& path, std::string_view text);
    // Whether a preset could be written at the path: its names fit the
    // file system and its folder is a folder or free. Imports ask this of
    // every entry before writing any.
    virtual Status can_hold(const PresetPath& path) const;
    virtual Status remove(const PresetPath& path) = 0;
    virtual Status add_folder(std::string_view name) = 0;
    virtual Status rename_folder(std::string_view from, std::string_view to) = 0;
    // Removes the folder with everything in it.
    virtual Status remove_folder(std::string_view name) = 0;
    // Why the store cannot be used, for the browser to show; none normally.
    virtual std::optional<std::string> problem() const { return std::nullopt; }
    bool exists(const PresetPath& path) const { return read(path).has_value(); }
    // Same folder, new name.
    virtual Status rename(const PresetPath& path, std::string_view new_name) = 0;
    // Same name, new folder (absent: the root).
    virtual Status move_to(const PresetPath& path, const std::optional<std::string>& folder) = 0;
    // Creates "New Folder" (or "New Folder 2", 3…, the first whose
    // lower-case form is free) and answers its name.
    Result<std::string> create_folder();
};

// What the store's root is called wherever it is shown; no folder may take
// this name.
inline constexpr std::string_view ROOT_NAME = "Uncategorised";

// The trimmed name, or why it cannot name a preset.
Result<std::string> valid_name(std::string_view name);
// The trimmed name, or why it cannot name a folder.
Result<std::string> valid_folder_name(std::string_view name);
// Both parts checked and trimmed, the folder first.
Result<PresetPath> valid_path(const PresetPath& path);
// Whether a dropped file of this name is imported (".preset" or
// ".presetbank", in any letter case).
bool is_import_file(std::string_view file_name);
// The store's listing order: by lower-case form (Unicode), then by the exact
// bytes.
void sort_names(std::vector<std::string>& names);

// A shared, reference-counted handle on one store, itself a store. It is
// used on one thread; a change asked for while the store is being used
// further up the same call (a re-entrant call) is refused, and a read during
// a change finds nothing.
class SharedStore final : public PresetStore {
public:
    explicit SharedStore(std::unique_ptr<PresetStore> store);

    std::vector<Folder> tree() const override;
    std::optional<std::string> read(const PresetPath& path) const override;
    Status write(const PresetPath& path, std::string_view text) override;
    Result<bool> create(const PresetPath& path, std::string_view text) override;
    Status can_hold(const PresetPath& path) const override;
    Status remove(const PresetPath& path) override;
    Status add_folder(std::string_view name) override;
    Status rename_folder(std::string_view from, std::string_view to) override;
    Status remove_folder(std::string_view name) override;
    std::optional<std::string> problem() const override;
    Status rename(const PresetPath& path, std::string_view new_name) override;
    Status move_to(const PresetPath& path, const std::optional<std::string>& folder) override;

    // How many handles share the store.
    long handles() const { return cell_.use_count(); }

private:
    struct Cell {
        std::unique_ptr<PresetStore> store;
        // > 0: that many reads under way; -1: a change under way.
        int borrows = 0;
    };
    class Shared;
    class Exclusive;
    std::shared_ptr<Cell> cell_;
};

}  // namespace lithograph
