// Fuzz target for the preset library reader and the import behind it.
//
// Any bytes may arrive as a library (an imported file, a drop), so the
// reader must never crash, and whatever it accepts must import into a store
// and come back unchanged through export and a second import: the second
// store holds the same tree, each text as the export carries it (trailing
// white space and leading line feeds gone, one final line feed; a line's
// own carriage return kept), with nothing skipped or renamed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lithograph/presets/library.h"
#include "lithograph/model/utf8.h"
#include "tests/support/memory_store.h"

namespace {

using lithograph::Library;
using lithograph::LibraryImport;
using lithograph::MemoryStore;

void check(bool ok) {
    if (!ok) std::abort();
}

const lithograph::AppVersion APP{"Kestrel", "0.3.0"};

// A stored text as the exporter writes it and the reader gives it back.
std::string as_exported(std::string_view stored) {
    const std::string_view t = lithograph::trim_white_space_end(stored);
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = t.find('\n', start);
        std::string_view line = t.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += line;
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
    }
    const std::size_t first = out.find_first_not_of('\n');
    if (first == std::string::npos) return "\n";
    out.erase(out.find_last_not_of('\n') + 1);
    return out.substr(first) + "\n";
}

bool well_formed(const Library& lib) {
    for (const std::string& f : lib.folders)
        if (!lithograph::valid_utf8(f)) return false;
    for (const auto& [path, text] : lib.presets) {
        if (!lithograph::valid_utf8(path.text()) || !lithograph::valid_utf8(text)) return false;
        if (text.empty() || text.back() != '\n' || (text.size() > 1 && text.front() == '\n')) return false;
    }
    return lithograph::valid_utf8(lib.product.value_or("")) && lithograph::valid_utf8(lib.version.value_or(""));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto parsed = lithograph::parse_library(input);
    if (!parsed.ok()) {
        // Messages are shown to the user as they are.
        check(!parsed.error().empty() && lithograph::valid_utf8(parsed.error()));
        return 0;
    }
    const Library& lib = parsed.value();
    check(well_formed(lib));

    MemoryStore store;
    const LibraryImport report = lithograph::import_library(store, lib, std::nullopt);
    std::size_t preset_skips = 0, folder_skips = 0;
    for (const std::string& s : report.skipped) {
        check(lithograph::valid_utf8(s));
        (s.starts_with("folder \u201C") ? folder_skips : preset_skips) += 1;
    }
    check(folder_skips <= lib.folders.size());
    check(report.imported + preset_skips == lib.presets.size());
    check(report.renamed <= report.imported);
    check(lithograph::valid_utf8(report.summary()));

    // Checking versions only ever skips more.
    MemoryStore checked;
    check(lithograph::import_library(checked, lib, APP).imported <= report.imported);

    // The store as an export and a reader should see it.
    std::size_t stored = 0;
    Library want;
    want.product = APP.name;
    want.version = APP.version;
    std::map<std::string, MemoryStore::Texts> normalised;
    for (const lithograph::Folder& f : store.tree()) {
        auto& texts = normalised[f.name.value_or("")];
        if (f.presets.empty() && f.name) want.folders.push_back(*f.name);
        for (const std::string& name : f.presets) {
            const auto text = store.read(lithograph::PresetPath(f.name, name));
            check(text.has_value());
            texts[name] = as_exported(*text);
            want.presets.emplace_back(lithograph::PresetPath(f.name, name), texts[name]);
            ++stored;
        }
    }
    // Nothing was overwritten: every import is a preset of its own.
    check(stored == report.imported);

    const auto [text, count] = lithograph::export_library(store, APP);
    check(count == stored);
    const auto again = lithograph::parse_library(text);
    check(again.ok());
    check(again.value() == want);

    MemoryStore copy;
    const LibraryImport second = lithograph::import_library(copy, again.value(), std::nullopt);
    check(second.skipped.empty() && second.renamed == 0 && second.imported == stored);
    check(copy.contents() == normalised);
    // The export of the copy reads back as the same library.
    const auto third = lithograph::parse_library(lithograph::export_library(copy, APP).first);
    check(third.ok() && third.value() == want);
    return 0;
}
