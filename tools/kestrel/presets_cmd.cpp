// kestrel presets: the user presets Kestrel keeps, from a terminal, on the
// same preset folder the plug-in uses. Listing, importing preset and
// library files, and exporting everything as one library, for backups,
// sharing and batch imports without a DAW.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "kestrel/plugin.h"
#include "lithograph/editor/library.h"
#include "lithograph/editor/preset_session.h"
#include "lithograph/model/utf8.h"
#include "lithograph/native/presets.h"

namespace kestrel_cli {

namespace {

using namespace lithograph;

std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One file checked and read, ready to go into the store.
struct Incoming {
    std::string path;
    Library library;
};

// The file as a library: a library file as it is, a preset file as a
// library of that one preset in the root, so that both go in by the same
// never-overwrite rule. Else why it is refused.
Result<Library> read_import(const std::string& path, const AppVersion& app) {
    using R = Result<Library>;
    const std::string name = file_name_of(path);
    if (!is_import_file(name)) return R::fail("not a .preset or .presetbank file");
    Result<std::string> text = read_text_file(path);
    if (!text) return R::fail(text.error());
    if (is_library(*text)) {
        Result<Library> library = parse_library(*text);
        if (!library) return library;
        if (const Status ok = app.accepts(library->product, library->version); !ok) return R::fail(ok.error());
        return library;
    }
    Result<Preset> preset = Preset::parse(*text);
    if (!preset) return R::fail(preset.error());
    if (const Status ok = app.accepts(preset->product, preset->version); !ok) return R::fail(ok.error());
    // The name line names it; a preset without one takes its file's name.
    std::string preset_name = trim_white_space(preset->name).empty() ? name.substr(0, name.rfind('.')) : preset->name;
    Library single;
    single.product = app.name;
    single.version = app.version;
    single.presets.emplace_back(PresetPath(std::nullopt, std::move(preset_name)), std::move(*text));
    return single;
}

int list(const DirStore& store) {
    std::cout << "Presets in " << store.root() << "\n";
    if (const auto problem = store.problem()) std::cout << "(" << *problem << ")\n";
    std::size_t count = 0;
    for (const Folder& folder : store.tree()) {
        std::cout << folder.name.value_or("Uncategorised") << "\n";
        for (const std::string& name : folder.presets) std::cout << "  " << name << "\n";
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
        Result<Library> library = read_import(path, app);
        if (!library) {
            std::cerr << "kestrel presets: " << path << ": Couldn't import: " << library.error() << "\n";
            refused = true;
            continue;
        }
        incoming.push_back({path, std::move(*library)});
    }
    if (refused) {
        std::cerr << "kestrel presets: nothing was imported\n";
        return 1;
    }
    for (const Incoming& in : incoming) {
        const LibraryImport result = import_library(store, in.library, app);
        std::cout << in.path << ": " << result.summary() << "\n";
        for (const std::string& skipped : result.skipped) std::cout << "  " << skipped << "\n";
    }
    return 0;
}

int export_all(const DirStore& store, const std::string& out, const AppVersion& app) {
    const auto [text, count] = export_library(store, app);
    // Written beside its final name and renamed over it, so an existing
    // backup is never left half overwritten.
    const std::string temp = out + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        std::perror(("kestrel presets: " + out).c_str());
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), out.c_str()) != 0) {
        std::perror(("kestrel presets: " + out).c_str());
        std::remove(temp.c_str());
        return 1;
    }
    std::cout << "Exported " << count << (count == 1 ? " preset" : " presets") << " to " << out << "\n";
    return 0;
}

}  // namespace

int cmd_presets(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError("presets: say list, import FILE... or export OUT.presetbank");
    const lithograph::PluginInfo& info = kestrel::KESTREL.info();
    const AppVersion app{info.name, info.version};
    std::optional<DirStore> store = DirStore::default_for(info.vendor, info.name);
    if (!store) {
        std::cerr << "kestrel presets: no preset folder: neither XDG_DATA_HOME (an absolute path) nor HOME is set\n";
        return 1;
    }
    const std::string& what = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (what == "list") {
        if (!rest.empty()) throw UsageError("presets list takes no arguments");
        return list(*store);
    }
    if (what == "import") {
        if (rest.empty()) throw UsageError("presets import: name one or more .preset or .presetbank files");
        return import(*store, rest, app);
    }
    if (what == "export") {
        if (rest.size() != 1) throw UsageError("presets export: name one output file, e.g. backup.presetbank");
        return export_all(*store, rest[0], app);
    }
    throw UsageError("presets: unknown action \"" + what + "\" (list, import or export)");
}

}  // namespace kestrel_cli
