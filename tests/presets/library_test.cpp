/*
 * Tests the preset library text format and its functions. is_library recognises the header line.
 * parse_library splits a text into head fields, folder declarations and per-preset sections, or
 * reports the first fault with its line number. export_library writes a store's tree as such a
 * text, and import_library puts a parsed Library into a store, numbering clashing names and
 * skipping what it can't take with a message for each. The round trip runs export, parse and
 * import into MemoryStore copies, whose unreadable and refuse_changes members cause read and write
 * failures.
 */
#include "lithograph/presets/library.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/memory_store.h"

namespace {

using lithograph::AppVersion;
using lithograph::Folder;
using lithograph::FolderEntry;
using lithograph::Library;
using lithograph::LibraryImport;
using lithograph::MemoryStore;
using lithograph::PresetPath;
using lithograph::export_library;
using lithograph::folder_index;
using lithograph::import_library;
using lithograph::is_library;
using lithograph::parse_library;

// Supplies the product and version written into exported heads and checked against each imported
// preset.
const AppVersion APP{"Kestrel", "0.3.0"};

// A preset text the preset reader accepts, made by this build.
std::string preset(std::string_view name, std::string_view version = "0.3.0") {
    // The version defaults to APP's, so the text passes the import's version check; another
    // version makes it fail.
    return "# lithograph preset\nformat = 1\nproduct = Kestrel\nversion = " + std::string(version) +
           "\nname = " + std::string(name) + "\np1 = 25  # A Amount\n";
}

// A failed parse is recorded and an empty Library returned, so the test goes on to its later
// checks.
Library parse_ok(std::string_view text) {
    auto r = parse_library(text);
    EXPECT_TRUE(r.ok()) << "text: " << text << "\nerror: " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : Library{};
}

std::string head(std::string_view rest = "") {
    return "# lithograph preset library\nlibrary = 1\n" + std::string(rest);
}

// root has no folder at all, while in with an empty string names a folder called "", which the
// parser gives for [/Loose].
PresetPath root(std::string name) { return PresetPath(std::nullopt, std::move(name)); }
PresetPath in(std::string folder, std::string name) { return PresetPath(std::move(folder), std::move(name)); }

// ---------------------------------------------------------------- the header

TEST(LibraryHeader, IsTheFirstNonBlankLine) {
    struct Case {
        std::string_view text;
        bool library;
    };
    // The header may follow blank lines and carry surrounding blanks, including a carriage return,
    // but its words must match exactly, with one space after the hash.
    const std::vector<Case> cases = {
        {"# lithograph preset library\n", true},
        {"\n \t\r\n  # lithograph preset library  \r\nname = x", true},
        {"# lithograph preset library", true},
        {"", false},
        {"\n  \n\t\n", false},
        // A single preset's header is not a library's.
        {"# lithograph preset\nname = x\n", false},
        {"# lithograph preset library extra\n", false},
        {"#lithograph preset library\n", false},
        {"library = 1\n# lithograph preset library\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_library(c.text), c.library) << "text: " << c.text;
}

// ---------------------------------------------------------------- reading

TEST(LibraryParse, ReportsTheFirstFault) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Faults are checked in order: the header, then a library line in the head before any section,
    // then its value. Only the number 1 is accepted, and the rejected value is quoted as written,
    // even when empty or too large for 32 bits.
    const std::vector<Case> cases = {
        {"", "not a preset library (its first line isn't \"# lithograph preset library\")"},
        {"# lithograph preset\nname = x\n",
         "not a preset library (its first line isn't \"# lithograph preset library\")"},
        {"# lithograph preset library\n", "no `library = ...` line"},
        {"# lithograph preset library\nproduct = Kestrel\n[A]\nlibrary = 1\n", "no `library = ...` line"},
        {"# lithograph preset library\n\nlibrary = 2\n",
         "line 3: preset library version \"2\" is not supported (this build reads version 1)"},
        {head("library = -1\n"),
         "line 3: preset library version \"-1\" is not supported (this build reads version 1)"},
        {head("library = 4294967297\n"),
         "line 3: preset library version \"4294967297\" is not supported (this build reads version 1)"},
        {head("library =\n"), "line 3: preset library version \"\" is not supported (this build reads version 1)"},
        // Lines are counted from 1, blank ones and the header included.
        {"\n# lithograph preset library\nlibrary = 1\n\n  hello there  # a comment\n",
         "line 5: expected `library = 1` or a `[folder/name]` section, found \"hello there\""},
        {head("Library = 1\n"),
         "line 3: expected `library = 1` or a `[folder/name]` section, found \"Library = 1\""},
        {head("= 1\n"), "line 3: expected `library = 1` or a `[folder/name]` section, found \"= 1\""},
        {head("name = x\n"), "line 3: expected `library = 1` or a `[folder/name]` section, found \"name = x\""},
        // Blanks before the bracket make an ordinary line.
        {head(" [A]\n"), "line 3: expected `library = 1` or a `[folder/name]` section, found \"[A]\""},
        // After a folder declaration the lines are head lines again.
        {head("[Drafts/]\nstray words\n"),
         "line 4: expected `library = 1` or a `[folder/name]` section, found \"stray words\""},
    };
    // Every case must fail, and the message is compared whole, line number included.
    for (const Case& c : cases) {
        const auto r = parse_library(c.text);
        ASSERT_FALSE(r.ok()) << "text: " << c.text;
        EXPECT_EQ(r.error(), c.message) << "text: " << c.text;
    }
}

// Comments after a hash are cut from values, a later head line overrides an earlier one, CRLF
// endings are accepted, and the value +1 is accepted.
TEST(LibraryParse, ReadsTheHead) {
    const Library lib = parse_ok(
        "  # lithograph preset library  \r\n"
        "library = +1\r\n"
        "product = Other  # not part of the value\n"
        "product = Kestrel # the later line wins\n"
        "version = 0.3.0\n");
    EXPECT_EQ(lib.product, "Kestrel");
    EXPECT_EQ(lib.version, "0.3.0");
    EXPECT_TRUE(lib.presets.empty());
    EXPECT_TRUE(lib.folders.empty());

    EXPECT_TRUE(parse_library(head()).ok());
    EXPECT_TRUE(parse_library("# lithograph preset library\nlibrary = 01").ok());
    // Without product or version lines those fields stay empty rather than defaulting.
    const Library bare = parse_ok(head());
    EXPECT_EQ(bare.product, std::nullopt);
    EXPECT_EQ(bare.version, std::nullopt);
}

// A section line starts with a bracket in the first column. A preset section takes the lines after
// it verbatim, even a library line or an indented bracket. A name ending in a slash declares a
// folder, after which lines belong to the head again, as product = Late shows.
TEST(LibraryParse, SplitsSectionsIntoPathsAndTexts) {
    const Library lib = parse_ok(head(
        "[Soft]\n"
        "\n"
        "name = Soft\n"
        "library = 1\n"      // a preset's line, not the head's
        "# kept verbatim\n"
        "  [Indented]  \n"   // not a section line
        "\n\n"
        "[Drafts/]   \n"
        "product = Late\n"   // head again after a declaration
        "[]\n"
        "[Pads/Warm] \t\n"
        "name = Warm\r\n"
        "[a/b/c]\n"
        "[/Loose]\n"
        "[Empty]\n"
        "[/]\n"
        "[Soft]\n"
        "x\n"
        "\n"));
    // [/] declares a folder with an empty name, kept after Drafts in the order written.
    EXPECT_EQ(lib.folders, (std::vector<std::string>{"Drafts", ""}));
    EXPECT_EQ(lib.product, "Late");
    // Each text loses its leading blank lines and trailing blanks and ends with one line feed: an
    // empty section gives "\n". The path splits at its first slash only, so a/b/c is folder a and
    // name b/c, and a repeated [Soft] stays a second entry.
    const std::vector<std::pair<PresetPath, std::string>> want = {
        {root("Soft"), "name = Soft\nlibrary = 1\n# kept verbatim\n  [Indented]  \n"},
        {in("Pads", "Warm"), "name = Warm\n"},
        // The name keeps any further "/".
        {in("a", "b/c"), "\n"},
        {in("", "Loose"), "\n"},
        {root("Empty"), "\n"},
        {root("Soft"), "x\n"},
    };
    EXPECT_EQ(lib.presets, want);
}

TEST(LibraryParse, KeepsPathsAsWrittenAndReadsIllFormedBytesAsReplacements) {
    // Spaces around the folder and name are kept for the import to handle; each ill-formed byte
    // sequence becomes one replacement character in texts, folder names and head values alike.
    const Library lib = parse_ok(head("[ Pads / Warm ]\nname = \xff\n[\xc3/]\nversion = 0.\xe2\x82\n"));
    ASSERT_EQ(lib.presets.size(), 1u);
    EXPECT_EQ(lib.presets[0].first, in(" Pads ", " Warm "));
    EXPECT_EQ(lib.presets[0].second, "name = \uFFFD\n");
    EXPECT_EQ(lib.folders, std::vector<std::string>{"\uFFFD"});
    EXPECT_EQ(lib.version, "0.\uFFFD");
    // Messages quote what was found in well-formed text as well.
    const auto r = parse_library(head("x\xff = 1\n"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "line 3: expected `library = 1` or a `[folder/name]` section, found \"x\uFFFD = 1\"");
}

// ---------------------------------------------------------------- writing

TEST(LibraryExport, WritesTheStoreInTreeOrder) {
    // The text starts with the header and library line, then product and version. Presets follow
    // in the store's tree order, root ones first, and an empty folder is written as a [Name/]
    // declaration. Each preset's trailing blanks, carriage return included, are trimmed to one
    // line feed.
    MemoryStore store;
    ASSERT_TRUE(store.write(in("Pads", "Warm"), "name = Warm\n\n  \t\n").ok());
    ASSERT_TRUE(store.add_folder("Drafts").ok());
    ASSERT_TRUE(store.write(root("Soft"), "name = Soft \r\n").ok());

    const auto [text, count] = export_library(store, APP);
    EXPECT_EQ(text,
              "# lithograph preset library\n"
              "library = 1\n"
              "product = Kestrel\n"
              "version = 0.3.0\n"
              "\n[Soft]\nname = Soft\n"
              "\n[Drafts/]\n"
              "\n[Pads/Warm]\nname = Warm\n");
    // Only presets are counted; the Drafts declaration is not.
    EXPECT_EQ(count, 2u);

    // Without an app the head has no product or version line.
    const auto [bare, n] = export_library(MemoryStore{}, std::nullopt);
    EXPECT_EQ(bare, "# lithograph preset library\nlibrary = 1\n");
    EXPECT_EQ(n, 0u);
}

// An unreadable preset is left out of both the text and the count, and the export goes on with the
// rest.
TEST(LibraryExport, LeavesOutPresetsThatCannotBeRead) {
    MemoryStore store;
    ASSERT_TRUE(store.write(root("A"), "name = A\n").ok());
    ASSERT_TRUE(store.write(root("B"), "name = B\n").ok());
    store.unreadable.insert("A");
    const auto [text, count] = export_library(store, std::nullopt);
    EXPECT_EQ(text, "# lithograph preset library\nlibrary = 1\n\n[B]\nname = B\n");
    EXPECT_EQ(count, 1u);
}

// The tree with every preset's text, to compare two stores.
std::vector<std::pair<Folder, std::vector<std::string>>> snapshot(const MemoryStore& store) {
    std::vector<std::pair<Folder, std::vector<std::string>>> out;
    for (const Folder& f : store.tree()) {
        std::vector<std::string> texts;
        for (const std::string& n : f.presets) texts.push_back(store.read(PresetPath(f.name, n)).value_or("?"));
        out.emplace_back(f, std::move(texts));
    }
    return out;
}

TEST(LibraryRoundTrip, ExportThenImportRebuildsTheStore) {
    MemoryStore source;
    ASSERT_TRUE(source.write(root("Soft"), preset("Soft")).ok());
    ASSERT_TRUE(source.write(root("Airy"), preset("Airy") + "\n\n   \n").ok());
    ASSERT_TRUE(source.write(in("Pads", "Warm"), preset("Warm")).ok());
    ASSERT_TRUE(source.write(in("Pads", "Wide #2"), "\n\n" + preset("Wide #2")).ok());
    ASSERT_TRUE(source.write(in("Ämter", "Über"), preset("Über")).ok());
    ASSERT_TRUE(source.add_folder("Drafts").ok());
    // Saved with CRLF line endings: carried with them.
    ASSERT_TRUE(source.write(root("Crlf"), "# lithograph preset\r\nformat = 1\r\nproduct = Kestrel\r\n"
                                           "version = 0.3.0\r\nname = Crlf\r\n").ok());

    const auto [text, count] = export_library(source, APP);
    // Six presets: the Drafts folder is exported too but holds none.
    EXPECT_EQ(count, 6u);
    const Library lib = parse_ok(text);
    EXPECT_EQ(lib.folders, std::vector<std::string>{"Drafts"});
    EXPECT_EQ(lib.product, "Kestrel");
    EXPECT_EQ(lib.version, "0.3.0");

    MemoryStore copy;
    const LibraryImport report = import_library(copy, lib, APP);
    // An empty target has no clashing names, so nothing is renamed.
    EXPECT_EQ(report.imported, 6u);
    EXPECT_EQ(report.renamed, 0u);
    EXPECT_TRUE(report.skipped.empty()) << report.summary();

    // Same tree; each text with its leading line feeds and trailing white
    // space replaced by one line feed.
    auto want = snapshot(source);
    for (auto& [folder, texts] : want)
        for (std::string& t : texts) {
            // The expected texts are normalised as the export does: leading line feeds removed,
            // trailing blanks cut, one line feed added. Carriage returns inside the CRLF preset
            // survive; only the last line's is cut.
            t.erase(0, t.find_first_not_of('\n'));
            t.erase(t.find_last_not_of(" \t\r\n") + 1);
            t += '\n';
        }
    EXPECT_EQ(snapshot(copy), want);
    // And the copy exports as the same library.
    EXPECT_EQ(parse_ok(export_library(copy, APP).first), lib);
}

// ---------------------------------------------------------------- importing

TEST(LibraryImport, NumbersTakenNamesAndNeverOverwrites) {
    // Clashes are found ignoring letter case, and existing presets are never overwritten. Bass is
    // taken, so it becomes Bass 2. For BASS, Bass 2 and bass 3 are both taken, so it becomes BASS
    // 4, keeping its own capitals. [ Lead ] is stored as Lead. lead then clashes and becomes lead
    // 2. pads matches the existing Pads folder, where Warm 2 is free.
    MemoryStore store;
    ASSERT_TRUE(store.write(root("Bass"), "original").ok());
    ASSERT_TRUE(store.write(root("bass 3"), "original 3").ok());
    ASSERT_TRUE(store.write(in("Pads", "Warm"), "original warm").ok());

    const Library lib = parse_ok(head(
        "[Bass]\n" + preset("Bass") +     // taken: Bass 2
        "[BASS]\n" + preset("BASS") +     // Bass 2 now taken, bass 3 too: BASS 4
        "[ Lead ]\n" + preset("Lead") +   // stored trimmed
        "[lead]\n" + preset("lead") +     // lead 2
        "[pads/Warm]\n" + preset("Warm")  // lands in Pads as Warm 2
        ));
    const LibraryImport report = import_library(store, lib, APP);
    EXPECT_EQ(report.imported, 5u);
    EXPECT_EQ(report.renamed, 4u);
    EXPECT_TRUE(report.skipped.empty()) << report.summary();

    const std::vector<Folder> want = {
        {std::nullopt, {"Bass", "Bass 2", "bass 3", "BASS 4", "Lead", "lead 2"}},
        {"Pads", {"Warm", "Warm 2"}},
    };
    EXPECT_EQ(store.tree(), want);
    EXPECT_EQ(store.read(root("Bass")), "original");
    EXPECT_EQ(store.read(root("bass 3")), "original 3");
    EXPECT_EQ(store.read(in("Pads", "Warm")), "original warm");
    // The text is written unchanged: its own name line is not rewritten.
    EXPECT_EQ(store.read(root("BASS 4")), preset("BASS"));
    EXPECT_EQ(store.read(in("Pads", "Warm 2")), preset("Warm"));
}

// On the first import only the second root Bass clashes, since Keys/Bass is in another folder. On
// the second import all three clash: root ones go on to Bass 3 and Bass 4 and the Keys one becomes
// Bass 2.
TEST(LibraryImport, TheSameLibraryTwiceRenamesEveryPreset) {
    const Library lib = parse_ok(head("[Bass]\n" + preset("Bass") + "[Keys/Bass]\n" + preset("Bass") +
                                      "[Bass]\n" + preset("Bass again")));
    MemoryStore store;
    const LibraryImport first = import_library(store, lib, APP);
    EXPECT_EQ(first.imported, 3u);
    EXPECT_EQ(first.renamed, 1u);  // the second [Bass] of the same library
    const LibraryImport second = import_library(store, lib, APP);
    EXPECT_EQ(second.imported, 3u);
    EXPECT_EQ(second.renamed, 3u);
    const std::vector<Folder> want = {
        {std::nullopt, {"Bass", "Bass 2", "Bass 3", "Bass 4"}},
        {"Keys", {"Bass", "Bass 2"}},
    };
    EXPECT_EQ(store.tree(), want);
}

TEST(LibraryImport, SkipsWhatCannotBeImportedWithItsMessage) {
    struct Case {
        std::string sections;
        std::string message;
    };
    // Each message starts with the section path as written, in curly quotes. The name after the
    // first slash is checked before the folder, so /etc/passwd fails on its name. A folder of only
    // blanks counts as empty, and the root's name is reserved in any letter case. Faults found in
    // a preset's text carry line numbers counted within its section. Failing folder declarations
    // are prefixed with folder.
    const std::vector<Case> cases = {
        // Names that would leave the preset folder never reach the store.
        {"[../Evil]\n" + preset("x"), "“../Evil”: \"..\" can't be a folder name (no / \\ : or leading dot)"},
        {"[Pads/../../Evil]\n" + preset("x"),
         "“Pads/../../Evil”: \"../../Evil\" can't be a preset name (no / \\ : or leading dot)"},
        {"[/etc/passwd]\n" + preset("x"),
         "“/etc/passwd”: \"etc/passwd\" can't be a preset name (no / \\ : or leading dot)"},
        {"[..]\n" + preset("x"), "“..”: \"..\" can't be a preset name (no / \\ : or leading dot)"},
        {"[/Warm]\n" + preset("x"), "“/Warm”: a folder needs a name"},
        {"[ \t/Warm]\n" + preset("x"), "“ \t/Warm”: a folder needs a name"},
        {"[a\\b]\n" + preset("x"), "“a\\b”: \"a\\b\" can't be a preset name (no / \\ : or leading dot)"},
        {"[C:]\n" + preset("x"), "“C:”: \"C:\" can't be a preset name (no / \\ : or leading dot)"},
        {"[bell\x07]\n" + preset("x"),
         "“bell\x07”: \"bell\x07\" can't be a preset name (no / \\ : or leading dot)"},
        {"[uncategorised/Soft]\n" + preset("x"), "“uncategorised/Soft”: \"uncategorised\" is the root's name; choose another"},
        {"[   ]\n" + preset("x"), "“   ”: a preset needs a name"},
        {"[Broken]\nname = x\nwhat\n", "“Broken”: line 2: expected `key = value`, found \"what\""},
        {"[Empty]\n", "“Empty”: no `name = ...` line"},
        {"[Pads/Old]\n" + preset("Old", "0.2.1"),
         "“Pads/Old”: it was made by Kestrel 0.2.1; this is 0.3.0, which reads 0.3.x"},
        {"[Other]\nproduct = Osprey\nname = Other\n", "“Other”: it is a Osprey preset, not Kestrel"},
        {"[/]\n", "folder “”: a folder needs a name"},
        {"[../]\n", "folder “..”: \"..\" can't be a folder name (no / \\ : or leading dot)"},
        {"[UNCATEGORISED/]\n", "folder “UNCATEGORISED”: \"UNCATEGORISED\" is the root's name; choose another"},
    };
    for (const Case& c : cases) {
        MemoryStore store;
        const LibraryImport report = import_library(store, parse_ok(head(c.sections)), APP);
        EXPECT_EQ(report.imported, 0u) << c.sections;
        EXPECT_EQ(report.skipped, std::vector<std::string>{c.message}) << c.sections;
        // A tree with only the empty root shows that a skipped section writes nothing, not even a
        // folder.
        EXPECT_EQ(store.tree(), std::vector<Folder>{Folder{}}) << c.sections;
    }
}

// Without an app the 0.2.0 preset is accepted. [drafts/] matches Drafts ignoring case, so one
// folder results. [Bad/] makes an empty folder, and the .B failure doesn't stop Drafts/C from
// being imported.
TEST(LibraryImport, GoesOnPastFailuresAndChecksVersionsOnlyWithAnApp) {
    const Library lib = parse_ok(head("[Drafts/]\n[drafts/]\n[Bad/]\n[A]\n" + preset("A", "0.2.0") + "[.B]\n" +
                                      preset("B") + "[Drafts/C]\n" + preset("C")));
    MemoryStore store;
    LibraryImport report = import_library(store, lib, std::nullopt);
    EXPECT_EQ(report.imported, 2u);
    EXPECT_EQ(report.skipped,
              std::vector<std::string>{"“.B”: \".B\" can't be a preset name (no / \\ : or leading dot)"});
    const std::vector<Folder> want = {{std::nullopt, {"A"}}, {"Bad", {}}, {"Drafts", {"C"}}};
    EXPECT_EQ(store.tree(), want);

    // A store that refuses every change: each folder and preset is reported.
    MemoryStore locked;
    // Every folder and preset write fails with this message, and each failure is listed in section
    // order.
    locked.refuse_changes = "the disk is full";
    report = import_library(locked, parse_ok(head("[Drafts/]\n[A]\n" + preset("A") + "[Pads/B]\n" + preset("B"))),
                            APP);
    EXPECT_EQ(report.imported, 0u);
    EXPECT_EQ(report.skipped, (std::vector<std::string>{"folder “Drafts”: the disk is full",
                                                        "“A”: the disk is full", "“Pads/B”: the disk is full"}));
}

// The table lists the known folders with their lowercased preset names. Lookups trim the name and
// ignore letter case. An unknown folder is created in the store and appended to the table with no
// names, so a later lookup in another case finds the new entry.
TEST(LibraryImport, FolderIndexMatchesFoldersInAnyLetterCase) {
    MemoryStore store;
    ASSERT_TRUE(store.add_folder("Pads").ok());
    std::vector<FolderEntry> table = {{std::nullopt, {}}, {"Pads", {"warm"}}};

    EXPECT_EQ(folder_index(store, table, std::nullopt).value(), 0u);
    EXPECT_EQ(folder_index(store, table, std::string("  PADS ")).value(), 1u);
    const auto keys = folder_index(store, table, std::string(" Keys "));
    ASSERT_TRUE(keys.ok());
    EXPECT_EQ(*keys, 2u);
    EXPECT_EQ(table[2].name, "Keys");
    EXPECT_TRUE(table[2].lower_names.empty());
    EXPECT_EQ(store.tree().size(), 3u);
    EXPECT_EQ(folder_index(store, table, std::string("keys")).value(), 2u);
    EXPECT_EQ(folder_index(store, table, std::string("a/b")).error(),
              "\"a/b\" can't be a folder name (no / \\ : or leading dot)");

    // Without a root entry, root presets have nowhere safe to go.
    std::vector<FolderEntry> rootless = {{"Pads", {}}};
    EXPECT_FALSE(folder_index(store, rootless, std::nullopt).ok());
    std::vector<FolderEntry> none;
    EXPECT_FALSE(folder_index(store, none, std::nullopt).ok());
}

// ---------------------------------------------------------------- the report

TEST(LibraryImport, SummarySaysWhatHappened) {
    struct Case {
        LibraryImport report;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{}, 0, 0}, "Imported 0 presets"},
        {{{}, 1, 0}, "Imported 1 preset"},
        {{{}, 1, 1}, "Imported 1 preset (1 renamed)"},
        {{{}, 12, 0}, "Imported 12 presets"},
        {{{"“A”: a preset needs a name"}, 0, 0}, "Imported 0 presets (1 skipped: “A”: a preset needs a name)"},
        {{{"“Pads/Warm”: it was made by Kestrel 0.2.1; this is 0.3.0, which reads 0.3.x", "“B”: x"}, 3, 1},
         "Imported 3 presets (1 renamed, 2 skipped: “Pads/Warm”: it was made by Kestrel 0.2.1; this is 0.3.0, "
         "which reads 0.3.x)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.report.summary(), c.text);
}

}  // namespace
