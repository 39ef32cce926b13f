#pragma once
// Preset libraries: one text file carrying many user presets and folders,
// each preset's text carried verbatim in a "[folder/name]" section:
//
//     # lithograph preset library
//     library = 1
//     product = Kestrel
//     version = 0.3.0
//
//     [Soft]
//     ...Soft's preset text...
//
//     [Drafts/]
//
//     [Pads/Warm]
//     ...Warm's preset text...
//
// A section line is one that starts with "[" and ends with "]" (blanks after
// it allowed); every line after a preset's section line, up to the next one,
// is that preset's text. "[folder/]" declares a folder without presets.
//
// Exporting writes the whole store; importing adds every preset to the
// store without ever overwriting one (a taken name gets a number).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lithograph/presets/presets.h"
#include "lithograph/presets/preset.h"
#include "lithograph/model/result.h"

namespace lithograph {

// The library format version written, and the only one read.
inline constexpr std::uint32_t LIBRARY_FORMAT = 1;
// The first non-blank line of every library.
inline constexpr std::string_view LIBRARY_HEADER = "# lithograph preset library";

struct Library {
    // Folders declared by empty-folder sections, as written, in file order.
    std::vector<std::string> folders;
    // (path as written, that preset's text) in file order. The text is the
    // section's lines joined by line feeds, without line feeds at either
    // end, plus one final line feed.
    std::vector<std::pair<PresetPath, std::string>> presets;
    // From the head's "product" and "version" lines (the last of each).
    std::optional<std::string> product;
    std::optional<std::string> version;

    friend bool operator==(const Library&, const Library&) = default;
};

struct LibraryImport {
    // One message per declared folder or preset that was not imported.
    std::vector<std::string> skipped;
    std::size_t imported = 0;
    // Presets written under a numbered name because theirs was taken.
    std::size_t renamed = 0;

    // "Imported 3 presets (1 renamed, 2 skipped: …)".
    std::string summary() const;
};

// Whether the first non-blank line is the library header.
bool is_library(std::string_view text);
// The library, or the first fault's message (naming its line). Ill-formed
// UTF-8 is read as U+FFFD, so every text of the result is well-formed.
Result<Library> parse_library(std::string_view text);
// The store as one library text, with how many presets were written. With
// an app, the head names it. A listed preset that cannot be read is left
// out, and said in `left_out` ("“name”: why") when it is given.
std::pair<std::string, std::size_t> export_library(const PresetStore& store, const std::optional<AppVersion>& app,
                                                   std::vector<std::string>* left_out = nullptr);
// Writes every preset of the library into the store, never over an existing
// one; with an app, presets of another product or version are skipped. Never
// stops early: whatever fails is skipped with its message.
LibraryImport import_library(PresetStore& store, const Library& library, const std::optional<AppVersion>& app);

// One folder of the store as import_library sees it: its name (absent for
// the root) and the lower-case forms of its presets' names.
struct FolderEntry {
    std::optional<std::string> name;
    std::set<std::string> lower_names;
};
// The table entry for `folder` (absent: the root, which the table must
// hold), adding the folder to the store and the table when no entry matches
// in any letter case.
Result<std::size_t> folder_index(PresetStore& store, std::vector<FolderEntry>& table,
                                 const std::optional<std::string>& folder);

}  // namespace lithograph
