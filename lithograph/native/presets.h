#pragma once
// The user presets on disk: one text file per preset in a root folder or in
// one level of named folders below it.
//
//     R/N.preset          a preset in the root ("Uncategorised")
//     R/F/N.preset        a preset in the folder F
//     D/.N.preset.*.tmp   the file being written, renamed over D/N.preset
//                         (a fresh name each time, so writers never meet)
//
// Every change works relative to directory descriptors opened without
// following symbolic links below the root, so no name and no link planted in
// the folders can make the store change anything outside the root.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lithograph/presets/presets.h"
#include "lithograph/files/fd.h"
#include "lithograph/model/result.h"

namespace lithograph {

class DirStore final : public PresetStore {
public:
    explicit DirStore(std::string root) : root_(std::move(root)) {}

    // The store of a product under the user's data folder:
    // $XDG_DATA_HOME/{product}/presets when that variable is an absolute
    // path, else $HOME/.local/share/{product}/presets; none when neither
    // gives a folder. The vendor is not part of the path.
    static std::optional<DirStore> default_for(std::string_view vendor, std::string_view product);

    const std::string& root() const { return root_; }
    // Creates the root with its missing parents, as the first write would;
    // answers its path with every link resolved.
    Result<std::string> prepare_root() const;

    std::vector<Folder> tree() const override;
    std::optional<std::string> read(const PresetPath& path) const override;
    Status write(const PresetPath& path, std::string_view text) override;
    Result<bool> create(const PresetPath& path, std::string_view text) override;
    Status can_hold(const PresetPath& path) const override;
    // Why the root cannot be listed (it exists but cannot be opened, or it
    // is no folder); none when it can, or does not exist yet.
    std::optional<std::string> problem() const override;
    Status remove(const PresetPath& path) override;
    Status add_folder(std::string_view name) override;
    Status rename_folder(std::string_view from, std::string_view to) override;
    Status remove_folder(std::string_view name) override;
    Status rename(const PresetPath& path, std::string_view new_name) override;
    Status move_to(const PresetPath& path, const std::optional<std::string>& folder) override;

private:
    // The open directory for a checked path, its folder made when missing.
    Result<Fd> folder_for(const PresetPath& checked);

    std::string root_;
};

// The preset root for these environment values (null: unset), as
// DirStore::default_for finds it.
std::optional<std::string> preset_root_for(const char* xdg_data_home, const char* home, std::string_view product);

}  // namespace lithograph
