// The command-line host's `presets` commands, on a preset folder of its own
// (XDG_DATA_HOME pointed at a temporary directory).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tools_test::kestrel;
using tools_test::Outcome;
using tools_test::slurp;

// The mix value and the product line vary here, so a test can tell presets apart by their p10 line
// or make a preset belong to another product.
std::string preset(const std::string& name, int mix, const std::string& product = "Kestrel") {
    return "# lithograph preset\nformat = 1\nproduct = " + product + "\nversion = 0.3.0\nname = " + name +
           "\np10 = " + std::to_string(mix) + "\n";
}

// A library of these "folder/name" (or "name") presets.
std::string library(const std::vector<std::string>& paths, int mix = 1) {
    // Each path becomes a bracketed section header followed by a whole preset named after the part
    // past the first slash. For a plain name such as "Bank", find returns npos and npos + 1 wraps
    // to 0, so the whole name is kept.
    std::string out = "# lithograph preset library\nlibrary = 1\nproduct = Kestrel\nversion = 0.3.0\n";
    for (const std::string& p : paths) out += "\n[" + p + "]\n" + preset(p.substr(p.find('/') + 1), mix);
    return out;
}

class KestrelPresets : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "kestrel-presets-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        data = dir + "/data";
    }
    // A shell rm -rf of the whole temporary folder, which also removes stores of other data homes
    // placed inside it, such as "elsewhere".
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Runs a presets subcommand with XDG_DATA_HOME set to the given folder. The one-argument
    // overload uses this test's own data folder.
    Outcome run(const std::string& args, const std::string& data_home) {
        return kestrel("presets " + args, "XDG_DATA_HOME='" + data_home + "'");
    }
    Outcome run(const std::string& args) { return run(args, data); }
    // Writes the content into the temporary folder and returns the path already single-quoted,
    // ready to be spliced into a command line.
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return "'" + path + "'";
    }

    std::string dir, data;
};

TEST_F(KestrelPresets, ImportListExportAndBackAgain) {
    // An empty store still lists its folder and "0 presets", but exporting it fails with 1 rather
    // than writing an empty library.
    const Outcome empty = run("list");
    ASSERT_EQ(empty.code, 0) << empty.err;
    EXPECT_THAT(empty.out, HasSubstr(data + "/Kestrel/presets"));
    EXPECT_THAT(empty.out, HasSubstr("0 presets"));
    const Outcome nothing = run("export '" + dir + "/none.presetbank'");
    EXPECT_EQ(nothing.code, 1);
    EXPECT_THAT(nothing.err, HasSubstr("No user presets to export"));

    // Two files holding the same preset name both import. The listing then shows Glass twice, so a
    // name that is already taken is kept alongside rather than replaced.
    const Outcome imported = run("import " + file("Glass.preset", preset("Glass", 40)) + " " +
                                 file("other.preset", preset("Glass", 60)));
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_THAT(imported.out, HasSubstr("Imported"));

    const Outcome listed = run("list");
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("Uncategorised\n  Glass\n  Glass"));
    EXPECT_THAT(listed.out, HasSubstr("2 presets"));

    const std::string bank = dir + "/all.presetbank";
    const Outcome exported = run("export '" + bank + "'");
    ASSERT_EQ(exported.code, 0) << exported.err;
    EXPECT_THAT(exported.out, HasSubstr("Exported 2 presets"));
    // rfind starting at position 0 only matches at the very beginning, so this checks that the
    // library starts with its header line.
    EXPECT_EQ(slurp(bank).rfind("# lithograph preset library\n", 0), 0u);

    // The library brings both presets into another user's folder.
    const std::string elsewhere = dir + "/elsewhere";
    const Outcome again = run("import '" + bank + "'", elsewhere);
    ASSERT_EQ(again.code, 0) << again.err;
    const Outcome relisted = run("list", elsewhere);
    // The first line is left out of the comparison because the two stores sit in different
    // folders. Everything after it, the categories, names and count, must be identical.
    EXPECT_EQ(relisted.out.substr(relisted.out.find('\n')), listed.out.substr(listed.out.find('\n')));
}

TEST_F(KestrelPresets, ARefusedFileImportsNothing) {
    struct Case {
        const char* what;
        std::string bad;
        const char* message;
    };
    // Each case imports one good file together with one bad one. The whole import must fail with
    // 1, name the problem, say that nothing was imported and leave the store empty, so the good
    // file isn't kept either. The binary case passes the length 9 because the string's first byte
    // is NUL, which would otherwise end it at once. 250 n's plus ".preset" make a 257-byte name,
    // over the 255-byte limit of common Linux file systems.
    const Case cases[] = {
        {"not a preset file name", file("notes.txt", preset("Notes", 1)), "not a .preset or .presetbank file"},
        {"missing", "'" + dir + "/missing.preset'", "No such file or directory"},
        {"another product", file("Alien.preset", preset("Alien", 1, "Marmot")), "Marmot"},
        {"binary noise", file("noise.presetbank", std::string("\x00\xff\xfe junk", 9)), "Couldn't import"},
        {"a name no file can have", file("Slash.preset", preset("a/b", 1)), "\u201Ca/b\u201D"},
        {"a name too long for the file system", file("Long.preset", preset(std::string(250, 'n'), 1)),
         "is too long a name for this file system"},
        {"a folder that is a link", file("linked.presetbank", library({"Pads/Warm"})), "\"Pads\" is not a folder"},
        {"a library holding another product's preset",
         file("mixed.presetbank", "# lithograph preset library\nlibrary = 1\nproduct = Kestrel\nversion = 0.3.0\n\n"
                                  "[Fine]\n" + preset("Fine", 3) + "\n[Alien]\n" + preset("Alien", 4, "Marmot")),
         "\u201CAlien\u201D: it is a Marmot preset"},
    };
    // A folder name taken by a link to a folder outside the store.
    std::filesystem::create_directories(data + "/Kestrel/presets");
    std::filesystem::create_directories(dir + "/outside");
    // Pads in the store is a symlink to a folder outside it. The library case imports into Pads
    // and must be refused, and the final check confirms that nothing landed in "outside".
    std::filesystem::create_directory_symlink(dir + "/outside", data + "/Kestrel/presets/Pads");
    for (const Case& c : cases) {
        const Outcome r = run("import " + file("Good.preset", preset("Good", 50)) + " " + c.bad);
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.what;
        EXPECT_THAT(r.err, HasSubstr("nothing was imported")) << c.what;
        // The store is checked after every case, so anything left over from one case would also
        // fail the next.
        EXPECT_THAT(run("list").out, HasSubstr("0 presets")) << c.what;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/outside"));
}

TEST_F(KestrelPresets, UsesTheSameFolderRuleAsThePlugin) {
    // A relative XDG_DATA_HOME is ignored in favour of HOME's .local/share.
    const Outcome r = kestrel("presets list", "XDG_DATA_HOME=relative/dir HOME='" + dir + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(dir + "/.local/share/Kestrel/presets"));
    EXPECT_THAT(r.out, Not(HasSubstr("relative/dir")));
    // An unknown subcommand gives the usage exit code 2.
    const Outcome usage = run("frobnicate");
    EXPECT_EQ(usage.code, 2);
}

// Both libraries use the same 400 names, so every name collides between the two imports. The test
// passes only if neither process replaces a file the other wrote: 800 .preset files, 400 with p10
// = 10 from a and 400 with p10 = 20 from b.
TEST_F(KestrelPresets, TwoImportsAtOnceKeepEveryPreset) {
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) names.push_back("Preset " + std::to_string(i));
    const std::string a = file("a.presetbank", library(names, 10));
    const std::string b = file("b.presetbank", library(names, 20));
    const std::string env = "XDG_DATA_HOME='" + data + "' ";
    const std::string tool = "'" KESTREL_TOOL_PATH "'";
    // Both imports are started in the background with & inside one subshell, and wait holds the
    // subshell until both end. Each one's output goes to its own file.
    const std::string cmd = "(" + env + tool + " presets import " + a + " >'" + dir + "/a.out' 2>&1 & " + env + tool +
                            " presets import " + b + " >'" + dir + "/b.out' 2>&1 & wait)";
    // system returns the subshell's status, which is that of the final wait with no operands, so
    // this checks only that the shell ran. The imports' own success is judged from their output
    // files.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Each says what it did, and did it: nothing of either was overwritten.
    EXPECT_THAT(slurp(dir + "/a.out"), HasSubstr("Imported 400 presets"));
    EXPECT_THAT(slurp(dir + "/b.out"), HasSubstr("Imported 400 presets"));
    EXPECT_THAT(run("list").out, HasSubstr("\n800 presets\n"));
    int tens = 0, twenties = 0;
    for (const auto& e : std::filesystem::directory_iterator(data + "/Kestrel/presets")) {
        // Everything at the store's top level must be a .preset file: no subfolders and no
        // leftover files from either import.
        ASSERT_EQ(e.path().extension(), ".preset") << e.path();
        const std::string text = slurp(e.path().string());
        // The bool from each comparison adds 1 or 0 to the count.
        tens += text.find("p10 = 10\n") != std::string::npos;
        twenties += text.find("p10 = 20\n") != std::string::npos;
    }
    EXPECT_EQ(tens, 400);
    EXPECT_EQ(twenties, 400);
}

// The files are written straight into the store, bypassing import, so names that import would
// refuse can exist: one containing a colon, and one whose name holds a byte that is not valid
// UTF-8.
TEST_F(KestrelPresets, ExportHoldsEveryListedPresetOrRefusesNamingTheRest) {
    const std::string root = data + "/Kestrel/presets";
    std::filesystem::create_directories(root);
    std::ofstream(root + "/Good.preset") << preset("Good", 1);
    std::ofstream(root + "/a:b.preset") << preset("a:b", 2);
    std::ofstream(root + "/Latin1.preset") << preset("Caf\xe9", 3);
    const Outcome listed = run("list");
    // list still counts all three presets. Only export refuses, naming each unusable preset and
    // writing no library file at all.
    EXPECT_THAT(listed.out, HasSubstr("3 presets"));
    const std::string bank = dir + "/backup.presetbank";
    const Outcome refused = run("export '" + bank + "'");
    EXPECT_EQ(refused.code, 1);
    EXPECT_THAT(refused.err, HasSubstr("\u201Ca:b\u201D: \"a:b\" can't be a preset name"));
    EXPECT_THAT(refused.err, HasSubstr("\u201CLatin1\u201D: can't be read as UTF-8 text"));
    EXPECT_THAT(refused.err, HasSubstr("nothing was exported: 2 presets cannot be"));
    EXPECT_FALSE(std::filesystem::exists(bank));

    std::filesystem::remove(root + "/a:b.preset");
    std::filesystem::remove(root + "/Latin1.preset");
    // With the two unusable presets removed, the export succeeds and uses the singular "1 preset".
    const Outcome exported = run("export '" + bank + "'");
    EXPECT_EQ(exported.code, 0) << exported.err;
    EXPECT_THAT(exported.out, HasSubstr("Exported 1 preset to"));

    // Into a pipe the library is the whole output; the summary stays off it.
    const std::string piped = dir + "/piped.presetbank";
    // The export goes to /dev/stdout with stderr sent to a file. The summary must stay on stderr,
    // so the piped bytes must equal the library exported to a file before.
    const std::string cmd = "XDG_DATA_HOME='" + data + "' '" KESTREL_TOOL_PATH "' presets export /dev/stdout 2>'" + dir +
                            "/piped.err' | cat >'" + piped + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(piped), slurp(bank));
    EXPECT_THAT(slurp(dir + "/piped.err"), HasSubstr("Exported 1 preset to /dev/stdout"));
}

TEST_F(KestrelPresets, AVeryLargeStoreExportsToALibraryThatImports) {
    // 20 000 presets of a realistic size (a full parameter set and a
    // comment), written straight into the folder.
    const std::string root = data + "/Kestrel/presets";
    std::filesystem::create_directories(root);
    std::string body;
    // Each "pN = 0.123456" line is 14 or 15 bytes, about 246 bytes for all 17. The comment line
    // adds 1611 bytes and the header about 93 more, so each file is near 1.95 KB.
    for (int p = 1; p <= 17; ++p) body += "p" + std::to_string(p) + " = 0.123456\n";
    body += "comment = " + std::string(1600, 'c') + "\n";
    for (int i = 0; i < 20000; ++i) {
        const std::string name = "Preset " + std::to_string(i);
        std::ofstream(root + "/" + name + ".preset") << preset(name, 1) << body;
    }
    const std::string bank = dir + "/all.presetbank";
    const Outcome exported = run("export '" + bank + "'");
    ASSERT_EQ(exported.code, 0) << exported.err;
    EXPECT_THAT(exported.out, HasSubstr("Exported 20000 presets"));
    // 32 << 20 is 33 554 432 bytes (32 MiB). 20 000 presets of about 1.95 KB come to roughly 39
    // MB, so a library under this bound has lost content.
    EXPECT_GT(std::filesystem::file_size(bank), std::uintmax_t{32} << 20);

    // Into a store in memory where there is one: 20 000 flushed writes on a
    // disk would only slow the test.
    const std::string elsewhere =
        (std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm") : dir) + "/kestrel-large-" +
        std::to_string(::getpid());
    const Outcome imported = run("import '" + bank + "'", elsewhere);
    // The store is removed before the assertions, so a failing ASSERT doesn't leave 20 000 files
    // behind.
    std::filesystem::remove_all(elsewhere);
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_THAT(imported.out, HasSubstr("Imported 20000 presets"));
}

TEST_F(KestrelPresets, WhatTheFolderOrTheFilesHoldIsShownSafely) {
    // A store whose root cannot be listed is not an empty store.
    std::filesystem::create_directories(data + "/Kestrel");
    // A regular file sits where the store folder belongs. list must fail with 1 and name the path
    // and the system's error, rather than report 0 presets.
    std::ofstream(data + "/Kestrel/presets") << "a file where the folder should be";
    const Outcome unreachable = run("list");
    EXPECT_EQ(unreachable.code, 1);
    EXPECT_THAT(unreachable.err, HasSubstr("cannot list the presets: " + data + "/Kestrel/presets: Not a directory"));
    std::filesystem::remove(data + "/Kestrel/presets");

    // Files saved with a byte-order mark import like any other.
    const Outcome bom = run("import " + file("Bom.preset", "\xEF\xBB\xBF" + preset("Bom", 1)) + " " +
                            file("Bom.presetbank", "\xEF\xBB\xBF" + library({"Bank"})));
    EXPECT_EQ(bom.code, 0) << bom.err;
    EXPECT_THAT(run("list").out, HasSubstr("  Bank\n  Bom\n"));

    // Terminal control sequences from a file reach the terminal escaped.
    const Outcome steer = run("import " + file("Steer.preset", "\x1b]0;owned\x07" + std::string("\n") + preset("x", 1)));
    EXPECT_EQ(steer.code, 1);
    EXPECT_THAT(steer.err, Not(HasSubstr("\x1b")));
    EXPECT_THAT(steer.err, Not(HasSubstr("\x07")));
}

}  // namespace
