// The preset store on a real temporary folder: the layout on disk, the
// listing rules and order, the name rules, and that nothing outside the
// root is ever changed, whatever the names or the links found there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "lithograph/native/presets.h"

namespace {

namespace fs = std::filesystem;
using lithograph::DirStore;
using lithograph::Folder;
using lithograph::PresetPath;
using lithograph::Status;

// Writes a file as raw bytes, creating its folders first, so tests can set up the disk without
// going through the store.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Reads a whole file as raw bytes, for comparing contents.
std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every entry below a folder, links not followed, as sorted relative paths.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    // recursive_directory_iterator does not follow directory links by default, so a link out of a
    // folder appears as one entry and nothing beyond it is listed.
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
    // Sorting makes the comparison independent of directory order.
    std::sort(out.begin(), out.end());
    return out;
}

class DirStoreTest : public ::testing::Test {
protected:
    // mkdtemp makes a fresh folder for each test, and canonical resolves any links in its path so
    // the paths expected in messages match. The preset root sits two levels below it and is not
    // created here, so tests can check when the store creates it.
    void SetUp() override {
        char tmpl[] = "/tmp/kestrel-store-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        base = fs::canonical(tmpl);
        root = base / "data" / "presets";
    }
    // Removes the temporary folder and everything the test made in it.
    void TearDown() override { fs::remove_all(base); }

    // Gives a new store over the same root on each call; all state lives on disk.
    DirStore store() const { return DirStore(root.string()); }

    fs::path base, root;
};

// No folder means the root.
PresetPath at(const char* name) { return PresetPath(std::nullopt, name); }
PresetPath at(const char* folder, const char* name) { return PresetPath(std::string(folder), name); }

// Preset and folder names are trimmed of blanks, so " Pad " is stored as Pad.preset. tree lists
// the root first, then each folder with its preset names, and removing a missing preset names it
// with its folder.
TEST_F(DirStoreTest, WritesReadsAndListsPresetsInTheRootAndInFolders) {
    DirStore s = store();
    ASSERT_TRUE(s.write(at(" Pad "), "pad text"));
    ASSERT_TRUE(s.write(at("Pads", "Warm"), "warm text"));  // the folder is created
    EXPECT_EQ(get(root / "Pad.preset"), "pad text");
    EXPECT_EQ(get(root / "Pads" / "Warm.preset"), "warm text");
    // No temporary file is left behind.
    EXPECT_EQ(listing(root), (std::vector<std::string>{"Pad.preset", "Pads", "Pads/Warm.preset"}));

    ASSERT_TRUE(s.write(at("Pad"), "new text"));
    EXPECT_EQ(s.read(at("Pad")), "new text");
    EXPECT_EQ(s.read(at(" Pads ", "Warm")), "warm text");
    EXPECT_TRUE(s.exists(at("Pads", "Warm")));
    EXPECT_FALSE(s.exists(at("Warm")));
    EXPECT_EQ(s.tree(), (std::vector<Folder>{{std::nullopt, {"Pad"}}, {"Pads", {"Warm"}}}));

    ASSERT_TRUE(s.remove(at("Pad")));
    EXPECT_FALSE(fs::exists(root / "Pad.preset"));
    EXPECT_EQ(s.remove(at("Pad")).error(), "no preset \"Pad\"");
    EXPECT_EQ(s.remove(at("Pads", "Cold")).error(), "no preset \"Pads/Cold\"");
}

// Only names ending in exactly ".preset", not starting with a dot, and naming a file or a link to
// one are listed; dangling links are not. Names sort ignoring case, capitals first on ties: A, a,
// B, b. Folders are one level deep; hidden ones, the root's own name and folder links are left
// out, while empty folders and a directory called Odd.preset are shown.
TEST_F(DirStoreTest, ListsOnlyPresetFilesAndRealFoldersInNameOrder) {
    for (const char* f : {"b", "A", "a", "B"}) put(root / (std::string(f) + ".preset"), "x");
    for (const char* f : {"Pad.PRESET", ".Pad.preset", "Pad.preset.tmp", "Pad.txt", ".preset", "\xff\xfe.preset"})
        put(root / f, "x");
    fs::create_directories(root / "Odd.preset");  // a directory is not a preset
    put(base / "elsewhere" / "Linked.preset", "x");
    fs::create_symlink(base / "elsewhere" / "Linked.preset", root / "Link.preset");  // a link to a file counts
    fs::create_symlink(root / "Missing.preset", root / "Dangling.preset");
    put(root / "zeta" / "One.preset", "x");
    put(root / "Alpha" / "Two.preset", "x");
    put(root / "Alpha" / "Deeper" / "Three.preset", "x");  // below a folder: ignored
    fs::create_directories(root / ".cfg");
    fs::create_directories(root / "uncategorised");
    fs::create_directories(root / "Empty");
    fs::create_directory_symlink(root / "Alpha", root / "AlphaLink");

    EXPECT_EQ(store().tree(), (std::vector<Folder>{{std::nullopt, {"A", "a", "B", "b", "Link"}},
                                                   {"Alpha", {"Two"}},
                                                   {"Empty", {}},
                                                   {"Odd.preset", {}},
                                                   {"zeta", {"One"}}}));
}

// A missing root gives a tree with just an empty root, and reading does not create it. A file that
// is not text, a FIFO, a directory, a name with a slash, or a missing name each read as nothing.
TEST_F(DirStoreTest, ReadingNeverCreatesAndFindsNothingUnusable) {
    DirStore s = store();
    EXPECT_EQ(s.tree(), (std::vector<Folder>{{std::nullopt, {}}}));
    EXPECT_FALSE(s.read(at("Pad")));
    EXPECT_FALSE(fs::exists(root));

    put(root / "Binary.preset", "\xc3\x28 not utf-8");
    ASSERT_EQ(::mkfifo((root / "Fifo.preset").c_str(), 0600), 0);  // must not block
    fs::create_directories(root / "Dir.preset");
    put(root / "Good.preset", "text");
    EXPECT_FALSE(s.read(at("Binary")));
    EXPECT_FALSE(s.read(at("Fifo")));
    EXPECT_FALSE(s.read(at("Dir")));
    EXPECT_FALSE(s.read(at("a/b")));
    EXPECT_FALSE(s.read(at("Missing")));
    EXPECT_EQ(s.read(at("Good")), "text");
}

// Each bad name fails with its message and the root is still absent, so the checks come before any
// folder is created. Names are trimmed before checking, and the root's name is matched ignoring
// case.
TEST_F(DirStoreTest, BadNamesAreRefusedBeforeAnythingIsTouched) {
    const struct {
        PresetPath path;
        std::string message;
    } cases[] = {
        {at("a/b"), "\"a/b\" can't be a preset name (no / \\ : or leading dot)"},
        {at("a:b"), "\"a:b\" can't be a preset name (no / \\ : or leading dot)"},
        {at(" .hidden"), "\".hidden\" can't be a preset name (no / \\ : or leading dot)"},
        {at(""), "a preset needs a name"},
        {at("  "), "a preset needs a name"},
        {at("UNCATEGORISED", "Pad"), "\"UNCATEGORISED\" is the root's name; choose another"},
        {at("..", "Pad"), "\"..\" can't be a folder name (no / \\ : or leading dot)"},
    };
    DirStore s = store();
    for (const auto& c : cases) {
        const Status st = s.write(c.path, "x");
        ASSERT_FALSE(st) << c.path.text();
        EXPECT_EQ(st.error(), c.message);
    }
    EXPECT_FALSE(fs::exists(root));
}

// Names that try to leave the root, and links that lead out of it: every
// operation fails and nothing outside the root changes.
TEST_F(DirStoreTest, NothingOutsideTheRootIsEverChanged) {
    const fs::path outside = base / "outside";
    put(outside / "Victim.preset", "victim");
    put(outside / "Sub" / "Keep.preset", "keep");
    put(root / "Pad.preset", "pad");
    put(root / "Real" / "In.preset", "in");
    fs::create_directory_symlink(outside, root / "Link");
    fs::create_symlink(outside / "Victim.preset", root / "Evil.preset");
    fs::create_symlink(outside / "Victim.preset", root / ".Pad.preset.tmp");
    fs::create_directory_symlink(outside, root / "Real" / "Out");

    using Op = std::function<Status(DirStore&)>;
    const struct {
        const char* what;
        Op op;
        bool succeeds;
    } cases[] = {
        {"write in ..", [](DirStore& s) { return s.write(at("..", "Victim"), "x"); }, false},
        {"write ../name", [](DirStore& s) { return s.write(at("../outside/Victim"), "x"); }, false},
        {"write absolute", [](DirStore& s) { return s.write(at("/tmp/Victim"), "x"); }, false},
        {"write NUL", [](DirStore& s) { return s.write(PresetPath(std::nullopt, std::string("Pad\0x", 5)), "x"); },
         false},
        {"write via linked folder", [](DirStore& s) { return s.write(at("Link", "Victim"), "x"); }, false},
        {"remove via linked folder", [](DirStore& s) { return s.remove(at("Link", "Victim")); }, false},
        {"remove ../", [](DirStore& s) { return s.remove(at("../outside/Victim")); }, false},
        {"add ../", [](DirStore& s) { return s.add_folder("../outside/New"); }, false},
        {"remove folder ..", [](DirStore& s) { return s.remove_folder(".."); }, false},
        {"remove folder ../outside", [](DirStore& s) { return s.remove_folder("../outside"); }, false},
        {"remove linked folder", [](DirStore& s) { return s.remove_folder("Link"); }, false},
        {"rename linked folder", [](DirStore& s) { return s.rename_folder("Link", "Mine"); }, false},
        {"rename folder ..", [](DirStore& s) { return s.rename_folder("..", "Mine"); }, false},
        {"rename to ../", [](DirStore& s) { return s.rename(at("Pad"), "../outside/Pad"); }, false},
        {"move into ..", [](DirStore& s) { return s.move_to(at("Pad"), std::string("..")); }, false},
        {"move into linked folder", [](DirStore& s) { return s.move_to(at("Pad"), std::string("Link")); }, false},
        {"move out of linked folder", [](DirStore& s) { return s.move_to(at("Link", "Victim"), std::nullopt); },
         false},
        // A link in the folders is the thing removed or replaced, never
        // what it points at.
        {"remove a linked preset", [](DirStore& s) { return s.remove(at("Evil")); }, true},
        {"write over a planted temporary link", [](DirStore& s) { return s.write(at("Pad"), "new pad"); }, true},
        {"remove a folder holding a link", [](DirStore& s) { return s.remove_folder("Real"); }, true},
    };
    DirStore s = store();
    // The outside listing is taken once, before any case runs.
    const auto before = listing(outside);
    for (const auto& c : cases) {
        EXPECT_EQ(bool(c.op(s)), c.succeeds) << c.what;
        EXPECT_EQ(listing(outside), before) << c.what;
        EXPECT_EQ(get(outside / "Victim.preset"), "victim") << c.what;
        EXPECT_EQ(get(outside / "Sub" / "Keep.preset"), "keep") << c.what;
    }
    // The planted link under the old temporary name is left alone: writes
    // use a fresh name each time and never remove what they did not make.
    EXPECT_EQ(listing(base), (std::vector<std::string>{"data", "data/presets", "data/presets/.Pad.preset.tmp",
                                                       "data/presets/Link",
                                                       "data/presets/Pad.preset", "outside", "outside/Sub",
                                                       "outside/Sub/Keep.preset", "outside/Victim.preset"}));
    // The last successful write replaced the preset inside the root.
    EXPECT_EQ(get(root / "Pad.preset"), "new pad");
}

// A write through a folder link is refused with the link's full path. remove_folder and move_to
// treat the link as no folder at all, while add_folder still finds the name taken.
TEST_F(DirStoreTest, LinkedFoldersAreNamedInTheirMessages) {
    put(base / "outside" / "Victim.preset", "victim");
    put(root / "Pad.preset", "pad");
    fs::create_directory_symlink(base / "outside", root / "Link");
    DirStore s = store();
    EXPECT_EQ(s.write(at("Link", "X"), "x").error(),
              (root / "Link").string() + " is outside the preset folder " + root.string());
    EXPECT_EQ(s.remove_folder("Link").error(), "\"Link\" is not a folder");
    EXPECT_EQ(s.move_to(at("Pad"), std::string("Link")).error(), "\"Link\" is not a folder");
    EXPECT_EQ(s.add_folder("Link").error(), "a folder called \"Link\" already exists");
}

// The write goes to a fresh temporary name and is then renamed into place, so a directory at the
// old fixed temporary name neither blocks it nor is touched.
TEST_F(DirStoreTest, AFailedWriteLeavesTheOldPresetAndNoTemporaryFile) {
    DirStore s = store();
    ASSERT_TRUE(s.write(at("Pad"), "old"));
    // Something squatting on the old fixed temporary name neither blocks a
    // write nor is removed by one.
    put(root / ".Pad.preset.tmp" / "x", "x");
    ASSERT_TRUE(s.write(at("Pad"), "new"));
    EXPECT_EQ(get(root / "Pad.preset"), "new");
    EXPECT_EQ(get(root / ".Pad.preset.tmp" / "x"), "x");

    // A failing rename takes its temporary file with it.
    put(root / "Dir.preset" / "x", "x");
    const auto before = listing(root);
    // Renaming onto a directory fails with the system's message, and the listing is unchanged, so
    // the temporary file is gone too.
    EXPECT_EQ(s.write(at("Dir"), "new").error(), (root / "Dir.preset").string() + ": Is a directory");
    EXPECT_EQ(listing(root), before);
}

// add_folder creates the root and its missing parents. When the root's parent is a plain file, the
// first write fails with the path and the system's message.
TEST_F(DirStoreTest, TheRootIsCreatedOnTheFirstChangeOrItsFailureSaid) {
    ASSERT_TRUE(store().add_folder("Pads"));
    EXPECT_TRUE(fs::is_directory(root / "Pads"));

    put(base / "file", "x");
    DirStore blocked((base / "file" / "presets").string());
    EXPECT_EQ(blocked.write(at("Pad"), "x").error(), (base / "file" / "presets").string() + ": Not a directory");
}

// Renaming to its own trimmed name succeeds without change, and a change of case alone is a real
// rename. Moving a preset into the folder it is already in succeeds. A move that would overwrite
// fails and leaves the existing preset as it was.
TEST_F(DirStoreTest, RenamesAndMovesPresets) {
    DirStore s = store();
    ASSERT_TRUE(s.write(at("Pad"), "pad"));
    ASSERT_TRUE(s.write(at("Pads", "Warm"), "warm"));
    ASSERT_TRUE(s.write(at("Pads", "Cold"), "cold"));

    EXPECT_TRUE(s.rename(at("Pad"), " Pad "));  // its own name: nothing happens
    EXPECT_EQ(s.rename(at("Pads", "Warm"), "Cold").error(), "a preset called \"Pads/Cold\" already exists");
    EXPECT_EQ(s.rename(at("Gone"), "Other").error(), "no preset \"Gone\"");
    EXPECT_EQ(s.rename(at("Pad"), "a:b").error(), "\"a:b\" can't be a preset name (no / \\ : or leading dot)");
    ASSERT_TRUE(s.rename(at("Pad"), "PAD"));
    EXPECT_EQ(s.read(at("PAD")), "pad");
    EXPECT_FALSE(s.exists(at("Pad")));

    EXPECT_EQ(s.move_to(at("PAD"), std::string("Nope")).error(), "no folder \"Nope\"");
    ASSERT_TRUE(s.move_to(at("PAD"), std::string("Pads")));
    ASSERT_TRUE(s.move_to(at("Pads", "Warm"), std::nullopt));
    EXPECT_EQ(s.move_to(at("Pads", "PAD"), std::string("Pads")).ok(), true);
    EXPECT_EQ(s.tree(), (std::vector<Folder>{{std::nullopt, {"Warm"}}, {"Pads", {"Cold", "PAD"}}}));
    ASSERT_TRUE(s.write(at("Cold"), "root cold"));
    EXPECT_EQ(s.move_to(at("Cold"), std::string("Pads")).error(), "a preset called \"Pads/Cold\" already exists");
    EXPECT_EQ(get(root / "Pads" / "Cold.preset"), "cold");
}

// Folder names are trimmed and checked ignoring case against the root's name, and renaming a
// folder to its own name succeeds. remove_folder deletes a folder with everything in it, including
// non-preset files and subfolders.
TEST_F(DirStoreTest, AddsRenamesAndRemovesFolders) {
    DirStore s = store();
    ASSERT_TRUE(s.add_folder(" Pads "));
    EXPECT_EQ(s.add_folder("Pads").error(), "a folder called \"Pads\" already exists");
    EXPECT_EQ(s.add_folder("uncategorised").error(), "\"uncategorised\" is the root's name; choose another");
    ASSERT_TRUE(s.write(at("Pads", "Warm"), "warm"));

    EXPECT_TRUE(s.rename_folder("Pads", "Pads"));
    ASSERT_TRUE(s.add_folder("Keys"));
    EXPECT_EQ(s.rename_folder("Pads", "Keys").error(), "a folder called \"Keys\" already exists");
    EXPECT_EQ(s.rename_folder("Nope", "Other").error(), "no folder \"Nope\"");
    put(root / "Plain", "x");
    EXPECT_EQ(s.rename_folder("Plain", "Other").error(), "\"Plain\" is not a folder");
    ASSERT_TRUE(s.rename_folder("Pads", "Soft Pads"));
    EXPECT_EQ(s.read(at("Soft Pads", "Warm")), "warm");

    put(root / "Soft Pads" / "Deeper" / "x.txt", "x");
    ASSERT_TRUE(s.remove_folder("Soft Pads"));
    EXPECT_FALSE(fs::exists(root / "Soft Pads"));
    EXPECT_EQ(s.remove_folder("Soft Pads").error(), "no folder \"Soft Pads\"");
    EXPECT_EQ(s.tree(), (std::vector<Folder>{{std::nullopt, {}}, {"Keys", {}}}));
}

// The first free name is the bare base, then the base with 2, 3 and so on. "new folder 2" counts
// as taken even though its case differs, so the next one is 3.
TEST_F(DirStoreTest, CreateFolderTakesTheFirstFreeNumber) {
    DirStore s = store();
    auto first = s.create_folder();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "New Folder");
    ASSERT_TRUE(s.add_folder("new folder 2"));
    auto third = s.create_folder();
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, "New Folder 3");
    EXPECT_TRUE(fs::is_directory(root / "New Folder 3"));
}

// An absolute XDG_DATA_HOME gives its path plus the app name and presets, with no doubled slash.
// When it is unset, empty or relative, an absolute HOME with .local/share is used instead. With
// neither absolute there is no root.
TEST(PresetRoot, FromTheEnvironment) {
    const struct {
        const char* xdg;
        const char* home;
        std::optional<std::string> root;
    } cases[] = {
        {"/tmp/x", "/home/u", "/tmp/x/Kestrel/presets"},
        {"/tmp/x/", nullptr, "/tmp/x/Kestrel/presets"},
        {nullptr, "/home/u", "/home/u/.local/share/Kestrel/presets"},
        {"", "/home/u", "/home/u/.local/share/Kestrel/presets"},
        {"relative/x", "/home/u/", "/home/u/.local/share/Kestrel/presets"},
        {nullptr, nullptr, std::nullopt},
        {"", "", std::nullopt},
        {"relative", "also/relative", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lithograph::preset_root_for(c.xdg, c.home, "Kestrel"), c.root)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

// The variable is restored before the assertions, so a failing ASSERT cannot leave it changed for
// later tests. The vendor name, the first argument, does not appear in the path.
TEST(PresetRoot, DefaultStoreReadsTheEnvironmentAndLeavesOutTheVendor) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/tmp/x", 1);
    const auto store = DirStore::default_for("Marrow Labs", "Kestrel");
    if (saved)
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->root(), "/tmp/x/Kestrel/presets");
}

}  // namespace
