// kestrel presets: the user presets Kestrel keeps, from a terminal, on the
// same preset folder the plug-in uses. Listing, importing preset and
// library files, and exporting everything as one library, for backups,
// sharing and batch imports without a DAW; and what a DAW's preset browser
// finds through the plug-in's preset-discovery factory.
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "host/discovery.h"
#include "host/host.h"
#include "kestrel/plugin.h"
#include "lithograph/presets/library.h"
#include "lithograph/presets/preset_session.h"
#include "lithograph/model/utf8.h"
#include "lithograph/native/preset_io.h"
#include "lithograph/native/presets.h"

namespace kestrel_cli {

namespace {

using namespace lithograph;

// One file checked and read, ready to go into the store.
struct Incoming {
    std::string path;
    Library library;
};


// Every entry of the library as the import will take it, so that a file
// with any entry the import would skip is refused whole, before anything
// is written.
Status check_entries(const Library& library, const AppVersion& app, const DirStore& store) {
    for (const std::string& folder : library.folders) {
        auto fail = [&](const std::string& message) { return Status::fail("folder " + curly_quoted(folder) + ": " + message); };
        const auto ok = valid_folder_name(folder);
        if (!ok) return fail(ok.error());
        // A folder is checked with a stand-in preset name.
        if (const Status holds = store.can_hold(PresetPath(*ok, "x")); !holds) return fail(holds.error());
    }
    for (const auto& [path, text] : library.presets) {
        auto fail = [&](const std::string& message) { return Status::fail(curly_quoted(path.text()) + ": " + message); };
        if (const auto ok = valid_path(path); !ok) return fail(ok.error());
        // What the file system cannot hold (a name too long for it, a
        // folder name taken by a file or a link) is found before anything
        // is written.
        if (const Status holds = store.can_hold(path); !holds) return fail(holds.error());
        const Result<Preset> preset = Preset::parse(text);
        if (!preset) return fail(preset.error());
        if (const Status ok = app.accepts(preset->product, preset->version); !ok) return fail(ok.error());
    }
    return ok_status();
}

// The file as a library: a library file as it is, a preset file as a
// library of that one preset in the root, so that both go in by the same
// never-overwrite rule. Else why it is refused.
Result<Library> read_import(const std::string& path, const AppVersion& app, const DirStore& store) {
    using R = Result<Library>;
    const std::string name = shown_file_name(path);
    if (!is_import_file(name)) return R::fail("not a .preset or .presetbank file");
    Result<std::string> text = read_text_file(path);
    if (!text) return R::fail(text.error());
    Library library;
    if (is_library(*text)) {
        Result<Library> parsed = parse_library(*text);
        if (!parsed) return parsed;
        if (const Status ok = app.accepts(parsed->product, parsed->version); !ok) return R::fail(ok.error());
        library = std::move(*parsed);
    } else {
        Result<Preset> preset = Preset::parse(*text);
        if (!preset) return R::fail(preset.error());
        // The name line names it; a preset without one takes its file's name.
        std::string preset_name =
            trim_white_space(preset->name).empty() ? name.substr(0, name.rfind('.')) : preset->name;
        library.product = app.name;
        library.version = app.version;
        library.presets.emplace_back(PresetPath(std::nullopt, std::move(preset_name)), std::move(*text));
    }
    if (const Status ok = check_entries(library, app, store); !ok) return R::fail(ok.error());
    return library;
}

// Control characters (a file name or a file can hold any) would otherwise
// steer the terminal.
std::string printable(std::string_view text) { return escape_controls(text); }

int list(const DirStore& store) {
    // A root that exists but cannot be read is not an empty store.
    if (const auto problem = store.problem()) {
        std::cerr << "kestrel presets: cannot list the presets: " << printable(*problem) << "\n";
        return 1;
    }
    std::cout << "Presets in " << printable(store.root()) << "\n";
    std::size_t count = 0;
    for (const Folder& folder : store.tree()) {
        std::cout << (folder.name ? printable(*folder.name) : std::string(lithograph::ROOT_NAME)) << "\n";
        for (const std::string& name : folder.presets) std::cout << "  " << printable(name) << "\n";
        if (folder.presets.empty()) std::cout << "  (empty)\n";
        count += folder.presets.size();
    }
    std::cout << count << (count == 1 ? " preset\n" : " presets\n");
    return 0;
}

int import(DirStore& store, const std::vector<std::string>& files, const AppVersion& app) {
    // Every file is read and checked before anything is written, so a
    // refused file leaves the store exactly as it was.
    std::vector<Incoming> incoming;
    bool refused = false;
    for (const std::string& path : files) {
        Result<Library> library = read_import(path, app, store);
        if (!library) {
            std::cerr << "kestrel presets: " << printable(path) << ": Couldn't import: " << printable(library.error()) << "\n";
            refused = true;
            continue;
        }
        incoming.push_back({path, std::move(*library)});
    }
    if (refused) {
        std::cerr << "kestrel presets: nothing was imported\n";
        return 1;
    }
    // Entries were checked, so what is still skipped is the store failing
    // (a full disk, no permission): said, and the exit says so too.
    bool skipped_any = false;
    for (const Incoming& in : incoming) {
        const LibraryImport result = import_library(store, in.library, app);
        std::cout << printable(in.path) << ": " << printable(result.summary()) << "\n";
        for (const std::string& skipped : result.skipped)
            std::cerr << "kestrel presets: " << printable(in.path) << ": " << printable(skipped) << "\n";
        skipped_any = skipped_any || !result.skipped.empty();
    }
    return skipped_any ? 1 : 0;
}

int export_all(const DirStore& store, const std::string& out, const AppVersion& app) {
    if (const auto problem = store.problem()) {
        std::cerr << "kestrel presets: cannot export the presets: " << printable(*problem) << "\n";
        return 1;
    }
    std::vector<std::string> left_out;
    const auto [text, count] = export_library(store, app, &left_out);
    // A backup that quietly lacks presets the list shows is worse than none.
    if (!left_out.empty()) {
        for (const std::string& why : left_out) std::cerr << "kestrel presets: " << printable(why) << "\n";
        std::cerr << "kestrel presets: nothing was exported: " << left_out.size()
                  << (left_out.size() == 1 ? " preset" : " presets") << " cannot be (rename or remove "
                  << (left_out.size() == 1 ? "it" : "them") << " in " << printable(store.root()) << ")\n";
        return 1;
    }
    if (count == 0) {
        std::cerr << "kestrel presets: No user presets to export\n";
        return 1;
    }
    if (text.size() > IMPORT_LIMIT) {
        std::cerr << "kestrel presets: nothing was exported: the library would be larger than "
                  << size_text(IMPORT_LIMIT) << ", more than an import reads\n";
        return 1;
    }
    // Through a temporary file, flushed and renamed over the old one, so an
    // existing backup is never left half overwritten.
    if (const Status written = write_text_file(out, text); !written) {
        std::cerr << "kestrel presets: " << printable(out) << ": Couldn't export: " << written.error() << "\n";
        return 1;
    }
    // Into /dev/stdout or a pipe the library is the output: the summary
    // goes to stderr rather than into it.
    (is_stream(out) ? std::cerr : std::cout)
        << "Exported " << count << (count == 1 ? " preset" : " presets") << " to " << printable(out) << "\n";
    return 0;
}

std::string location_kind(std::uint32_t kind) {
    if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) return "plugin";
    if (kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE) return "file";
    return "kind " + std::to_string(kind);
}

// "1 (plugin)" or "2 /path/to/file": which location (and file) a preset or
// an error came from.
std::string origin(const kestrel_host::ProviderCrawl& p, std::size_t location, const std::optional<std::string>& file) {
    std::string out = std::to_string(location + 1);
    if (file) return out + " " + printable(*file);
    if (location < p.locations.size()) out += " (" + location_kind(p.locations[location].kind) + ")";
    return out;
}

// The text padded with blanks to `width` characters.
std::string padded(std::string text, std::size_t width) {
    std::size_t chars = 0;
    for (const unsigned char c : text) chars += (c & 0xC0) != 0x80;
    if (chars < width) text.append(width - chars, ' ');
    return text;
}

void print_provider(const kestrel_host::ProviderCrawl& p) {
    std::cout << "Provider  " << printable(p.name) << "  (" << printable(p.id)
              << (p.vendor.empty() ? "" : ", " + printable(p.vendor)) << ")\n";
    std::cout << "  File types\n";
    if (p.filetypes.empty()) std::cout << "    none\n";
    for (const auto& t : p.filetypes)
        std::cout << "    " << padded(t.extension.empty() ? std::string("(any)") : "." + printable(t.extension), 13)
                  << printable(t.name) << (t.description.empty() ? "" : " - " + printable(t.description)) << "\n";
    std::cout << "  Locations\n";
    if (p.locations.empty()) std::cout << "    none\n";
    for (std::size_t i = 0; i < p.locations.size(); ++i) {
        const auto& l = p.locations[i];
        std::cout << "    " << i + 1 << "  " << padded(location_kind(l.kind), 8)
                  << padded(kestrel_host::discovery_flag_names(l.flags), 9) << printable(l.name)
                  << (l.location ? "  " + printable(*l.location) : "") << "\n";
    }
    for (const auto& s : p.soundpacks)
        std::cout << "  Sound pack  " << printable(s.name) << "  (" << printable(s.id) << ")\n";
    std::cout << "  Presets (" << p.presets.size() << ")\n";
    for (const auto& preset : p.presets) {
        std::cout << "    " << (preset.name ? printable(*preset.name) : std::string("(no name)")) << "\n";
        auto line = [](const char* label, const std::string& value) {
            std::cout << "      " << label << std::string(13 - std::string_view(label).size(), ' ') << value << "\n";
        };
        line("location", origin(p, preset.location, preset.file));
        if (preset.load_key) line("load key", printable(*preset.load_key));
        std::string categories;
        for (const auto& f : preset.features) categories += (categories.empty() ? "" : ", ") + printable(f);
        if (!categories.empty()) line("categories", categories);
        for (const auto& c : preset.creators) line("creator", printable(c));
        if (preset.description) line("description", printable(*preset.description));
        if (preset.flags) line("flags", kestrel_host::discovery_flag_names(*preset.flags));
        std::string plugins;
        for (const auto& [abi, id] : preset.plugin_ids)
            plugins += (plugins.empty() ? "" : ", ") + printable(abi) + ":" + printable(id);
        if (!plugins.empty()) line("plug-in", plugins);
    }
}

// What a DAW's preset browser finds: the plug-in is loaded as a host loads
// it, and its preset-discovery factory crawled.
int discover(const std::vector<std::string>& args) {
    std::string path;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--plugin") {
            if (i + 1 >= args.size()) throw UsageError("--plugin needs a PATH");
            if (!path.empty()) throw UsageError("more than one --plugin given");
            path = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-') {
            throw UsageError("unknown option " + args[i]);
        } else {
            throw UsageError("presets discover takes no arguments but --plugin PATH");
        }
    }
    if (path.empty()) path = default_plugin_path();
    kestrel_host::PluginLibrary library(path);
    const kestrel_host::DiscoveryReport report = kestrel_host::crawl_presets(library);
    std::cout << "Preset discovery in " << printable(path) << " (" << report.factory_id << ")\n";
    bool faults = false;
    for (const auto& p : report.providers) {
        std::cout << "\n";
        print_provider(p);
        for (const auto& e : p.errors) {
            std::cerr << "kestrel presets: " << printable(p.id) << ": " << origin(p, e.location, e.file) << ": "
                      << printable(e.message) << "\n";
            faults = true;
        }
        for (const auto& problem : p.problems) {
            std::cerr << "kestrel presets: " << printable(p.id) << ": " << printable(problem) << "\n";
            faults = true;
        }
        for (const auto& [location, file] : p.failed_reads) {
            std::cerr << "kestrel presets: " << printable(p.id) << ": reading " << origin(p, location, file)
                      << " failed\n";
            faults = true;
        }
    }
    if (report.providers.empty()) std::cout << "\nNo preset providers\n";
    return faults ? 1 : 0;
}

}  // namespace

int cmd_presets(const std::vector<std::string>& args) {
    if (args.empty())
        throw UsageError("presets: say list, import FILE..., export OUT.presetbank or discover [--plugin PATH]");
    const std::string& what = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (what == "discover") return discover(rest);
    if (what == "list" && !rest.empty()) throw UsageError("presets list takes no arguments");
    if (what == "import" && rest.empty()) throw UsageError("presets import: name one or more .preset or .presetbank files");
    if (what == "export" && rest.size() != 1) throw UsageError("presets export: name one output file, e.g. backup.presetbank");
    if (what != "list" && what != "import" && what != "export")
        throw UsageError("presets: unknown action \"" + what + "\" (list, import, export or discover)");

    const lithograph::PluginInfo& info = kestrel::KESTREL.info();
    const AppVersion app{info.name, info.version};
    std::optional<DirStore> store = DirStore::default_for(info.vendor, info.name);
    if (!store) {
        std::cerr << "kestrel presets: no preset folder: set HOME (or XDG_DATA_HOME) to an absolute path\n";
        return 1;
    }
    if (what == "list") return list(*store);
    if (what == "import") return import(*store, rest, app);
    return export_all(*store, rest[0], app);
}

}  // namespace kestrel_cli
