#include "lithograph/presets/library.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "lithograph/model/utf8.h"

namespace lithograph {

namespace {

// Calls f(line) for every line of the text: a line ends at a line feed, a
// carriage return just before it belongs to the ending, and a final line
// feed opens no further line. Stops early when f answers false.
template <class F>
void for_each_line(std::string_view text, F f) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!f(line)) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// An unsigned 32-bit number: an optional "+", then one or more ASCII digits,
// refusing anything that overflows.
std::optional<std::uint32_t> read_u32(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// The path between the brackets of a section line, or none when the line is
// not one. Blanks before the "[" make an ordinary line, so that a preset's
// indented text can never end its own section.
std::optional<std::string_view> section_path(std::string_view line) {
    line = trim_white_space_end(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return line.substr(1, line.size() - 2);
}

struct Section {
    PresetPath path;
    std::vector<std::string_view> lines;
};

void close(std::optional<Section>& open, Library& library) {
    if (!open) return;
    std::string text;
    for (std::size_t i = 0; i < open->lines.size(); ++i) {
        if (i) text += '\n';
        text += open->lines[i];
    }
    const std::size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos) {
        text.clear();
    } else {
        text.erase(text.find_last_not_of('\n') + 1);
        text.erase(0, first);
    }
    text += '\n';
    library.presets.emplace_back(std::move(open->path), std::move(text));
    open.reset();
}


}  // namespace

bool is_library(std::string_view text) {
    text = without_bom(text);
    bool found = false;
    for_each_line(text, [&](std::string_view line) {
        line = trim_white_space(line);
        if (line.empty()) return true;
        found = line == LIBRARY_HEADER;
        return false;
    });
    return found;
}

Result<Library> parse_library(std::string_view raw) {
    using R = Result<Library>;
    raw = without_bom(raw);
    if (!is_library(raw))
        return R::fail("not a preset library (its first line isn't \"" + std::string(LIBRARY_HEADER) + "\")");
    // Ill-formed bytes are read as U+FFFD, as the preset reader does: a name
    // that is not UTF-8 would be written as a file the store never lists, and
    // a text that is not UTF-8 as a preset the store cannot read back.
    const std::string text = utf8_replace_invalid(raw);

    Library library;
    std::optional<Section> open;
    bool seen_library = false;
    std::optional<std::string> fault;
    std::size_t number = 0;
    for_each_line(text, [&](std::string_view line) {
        ++number;
        if (const auto path = section_path(line)) {
            close(open, library);
            const std::size_t slash = path->find('/');
            std::optional<std::string> folder;
            std::string_view name = *path;
            if (slash != std::string_view::npos) {
                folder = std::string(path->substr(0, slash));
                name = path->substr(slash + 1);
            }
            if (!name.empty())
                open = Section{PresetPath(std::move(folder), std::string(name)), {}};
            else if (folder)
                library.folders.push_back(std::move(*folder));
            return true;
        }
        if (open) {
            open->lines.push_back(line);
            return true;
        }
        const std::string_view part = trim_white_space(line.substr(0, line.find('#')));
        if (part.empty()) return true;
        const std::string at = "line " + std::to_string(number) + ": ";
        const std::size_t eq = part.find('=');
        const std::string_view key = eq == std::string_view::npos ? "" : trim_white_space(part.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos ? "" : trim_white_space(part.substr(eq + 1));
        if (key == "product") {
            library.product = std::string(value);
        } else if (key == "version") {
            library.version = std::string(value);
        } else if (key == "library") {
            if (read_u32(value) != LIBRARY_FORMAT) {
                fault = at + "preset library version \"" + std::string(value) +
                        "\" is not supported (this build reads version " + std::to_string(LIBRARY_FORMAT) + ")";
                return false;
            }
            seen_library = true;
        } else {
            fault = at + "expected `library = 1` or a `[folder/name]` section, found \"" + std::string(part) + "\"";
            return false;
        }
        return true;
    });
    if (fault) return R::fail(std::move(*fault));
    close(open, library);
    if (!seen_library) return R::fail("no `library = ...` line");
    return library;
}

namespace {

// Appends a preset's text so that the reader gives it back as it is: the
// reader takes one carriage return before a line feed as part of the line
// ending, so a line that itself ends in one (a text saved with CRLF) is
// written with one more.
void append_lines(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
        out += text.substr(start, lf - start);
        if (lf > start && text[lf - 1] == '\r') out += '\r';
        out += '\n';
        start = lf + 1;
    }
    out += text.substr(start);
}

}  // namespace

std::pair<std::string, std::size_t> export_library(const PresetStore& store, const std::optional<AppVersion>& app,
                                                   std::vector<std::string>* left_out) {
    std::string out = std::string(LIBRARY_HEADER) + "\nlibrary = " + std::to_string(LIBRARY_FORMAT) + "\n";
    if (app) out += "product = " + app->name + "\nversion = " + app->version + "\n";
    std::size_t count = 0;
    for (const Folder& folder : store.tree()) {
        if (folder.presets.empty()) {
            // The root needs no declaring; an empty named folder would
            // otherwise be lost.
            if (folder.name) out += "\n[" + *folder.name + "/]\n";
            continue;
        }
        for (const std::string& name : folder.presets) {
            const PresetPath path(folder.name, name);
            const auto text = store.read(path);
            if (!text) {
                if (left_out) {
                    const auto checked = valid_path(path);
                    left_out->push_back(curly_quoted(path.text()) + ": " +
                                        (checked ? std::string("can't be read as UTF-8 text of at most 1 MiB")
                                                 : checked.error()));
                }
                continue;
            }
            out += "\n[" + path.text() + "]\n";
            append_lines(out, trim_white_space_end(*text));
            out += '\n';
            ++count;
        }
    }
    return {std::move(out), count};
}

Result<std::size_t> folder_index(PresetStore& store, std::vector<FolderEntry>& table,
                                 const std::optional<std::string>& folder) {
    using R = Result<std::size_t>;
    if (!folder) {
        for (std::size_t i = 0; i < table.size(); ++i)
            if (!table[i].name) return i;
        // Any other answer would send a root preset into a named folder, or
        // past the table's end, without knowing the root's names.
        return R::fail("the folder table has no root entry");
    }
    auto name = valid_folder_name(*folder);
    if (!name) return R::fail(name.error());
    const std::string lower = lower_unicode(*name);
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].name && lower_unicode(*table[i].name) == lower) return i;
    const Status added = store.add_folder(*name);
    if (!added) return R::fail(added.error());
    table.push_back(FolderEntry{std::move(*name), {}});
    return table.size() - 1;
}

LibraryImport import_library(PresetStore& store, const Library& library, const std::optional<AppVersion>& app) {
    std::vector<FolderEntry> table;
    for (const Folder& f : store.tree()) {
        FolderEntry entry{f.name, {}};
        for (const std::string& n : f.presets) entry.lower_names.insert(lower_unicode(n));
        table.push_back(std::move(entry));
    }
    if (std::none_of(table.begin(), table.end(), [](const FolderEntry& e) { return !e.name; }))
        table.insert(table.begin(), FolderEntry{});

    LibraryImport report;
    // Every entry is checked, against the file system too, before anything
    // is written: a name it cannot hold is skipped up front rather than
    // failing halfway through the import.
    for (const std::string& folder : library.folders) {
        const auto name = valid_folder_name(folder);
        // A folder is checked with a stand-in preset name.
        const Status holds = name ? store.can_hold(PresetPath(*name, "x")) : Status::fail(name.error());
        if (!holds) {
            report.skipped.push_back("folder " + curly_quoted(folder) + ": " + holds.error());
            continue;
        }
        if (const auto index = folder_index(store, table, folder); !index)
            report.skipped.push_back("folder " + curly_quoted(folder) + ": " + index.error());
    }

    struct Accepted {
        PresetPath path;
        const std::string* text;
    };
    std::vector<Accepted> accepted;
    for (const auto& [path, text] : library.presets) {
        auto skip = [&](const std::string& message) {
            report.skipped.push_back(curly_quoted(path.text()) + ": " + message);
        };
        // The name's own fault first, then the folder's.
        const auto name = valid_name(path.name);
        if (!name) {
            skip(name.error());
            continue;
        }
        const auto checked = valid_path(path);
        if (!checked) {
            skip(checked.error());
            continue;
        }
        const auto preset = Preset::parse(text);
        if (!preset) {
            skip(preset.error());
            continue;
        }
        if (app) {
            const Status ok = app->accepts(preset->product, preset->version);
            if (!ok) {
                skip(ok.error());
                continue;
            }
        }
        if (const Status holds = store.can_hold(*checked); !holds) {
            skip(holds.error());
            continue;
        }
        accepted.push_back({*checked, &text});
    }

    for (const Accepted& a : accepted) {
        auto skip = [&](const std::string& message) {
            report.skipped.push_back(curly_quoted(a.path.text()) + ": " + message);
        };
        const auto index = folder_index(store, table, a.path.folder);
        if (!index) {
            skip(index.error());
            continue;
        }
        FolderEntry& entry = table[*index];
        auto taken = [&](const std::string& candidate) { return entry.lower_names.count(lower_unicode(candidate)) > 0; };
        // A name free in the listing may still be taken by the time it is
        // written (another import running at once): creating never replaces,
        // and a taken name moves on to the next number.
        std::optional<std::string> written;
        std::optional<std::string> failure;
        std::string candidate = a.path.name;
        for (std::size_t n = 2; !written && !failure; ++n) {
            if (!taken(candidate)) {
                const Result<bool> made = store.create(PresetPath(entry.name, candidate), *a.text);
                if (!made)
                    failure = made.error();
                else if (*made)
                    written = candidate;
                entry.lower_names.insert(lower_unicode(candidate));
            }
            if (!written) candidate = a.path.name + " " + std::to_string(n);
        }
        if (failure) {
            skip(*failure);
            continue;
        }
        ++report.imported;
        if (*written != a.path.name) ++report.renamed;
    }
    return report;
}

std::string LibraryImport::summary() const {
    std::string out = "Imported " + std::to_string(imported) + " preset" + (imported == 1 ? "" : "s");
    std::vector<std::string> notes;
    if (renamed) notes.push_back(std::to_string(renamed) + " renamed");
    if (!skipped.empty()) notes.push_back(std::to_string(skipped.size()) + " skipped: " + skipped.front());
    if (!notes.empty()) {
        out += " (";
        for (std::size_t i = 0; i < notes.size(); ++i) out += (i ? ", " : "") + notes[i];
        out += ")";
    }
    return out;
}

}  // namespace lithograph
