// The command-line host's `presets` commands, on a preset folder of its own
// (XDG_DATA_HOME pointed at a temporary directory).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "run_tool.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tools_test::kestrel;
using tools_test::Outcome;
using tools_test::slurp;

std::string preset(const std::string& name, int mix, const std::string& product = "Kestrel") {
    return "# lithograph preset\nformat = 1\nproduct = " + product + "\nversion = 0.3.0\nname = " + name +
           "\np10 = " + std::to_string(mix) + "\n";
}

class KestrelPresets : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "kestrel-presets-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        data = dir + "/data";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    Outcome run(const std::string& args, const std::string& data_home) {
        return kestrel("presets " + args, "XDG_DATA_HOME='" + data_home + "'");
    }
    Outcome run(const std::string& args) { return run(args, data); }
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return "'" + path + "'";
    }

    std::string dir, data;
};

TEST_F(KestrelPresets, ImportListExportAndBackAgain) {
    const Outcome empty = run("list");
    ASSERT_EQ(empty.code, 0) << empty.err;
    EXPECT_THAT(empty.out, HasSubstr(data + "/Kestrel/presets"));
    EXPECT_THAT(empty.out, HasSubstr("0 presets"));
    const Outcome nothing = run("export '" + dir + "/none.presetbank'");
    EXPECT_EQ(nothing.code, 1);
    EXPECT_THAT(nothing.err, HasSubstr("No user presets to export"));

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
    EXPECT_EQ(slurp(bank).rfind("# lithograph preset library\n", 0), 0u);

    // The library brings both presets into another user's folder.
    const std::string elsewhere = dir + "/elsewhere";
    const Outcome again = run("import '" + bank + "'", elsewhere);
    ASSERT_EQ(again.code, 0) << again.err;
    const Outcome relisted = run("list", elsewhere);
    EXPECT_EQ(relisted.out.substr(relisted.out.find('\n')), listed.out.substr(listed.out.find('\n')));
}

TEST_F(KestrelPresets, ARefusedFileImportsNothing) {
    struct Case {
        const char* what;
        std::string bad;
        const char* message;
    };
    const Case cases[] = {
        {"not a preset file name", file("notes.txt", preset("Notes", 1)), "not a .preset or .presetbank file"},
        {"missing", "'" + dir + "/missing.preset'", "No such file or directory"},
        {"another product", file("Alien.preset", preset("Alien", 1, "Marmot")), "Marmot"},
        {"binary noise", file("noise.presetbank", std::string("\x00\xff\xfe junk", 9)), "Couldn't import"},
        {"a name no file can have", file("Slash.preset", preset("a/b", 1)), "\u201Ca/b\u201D"},
        {"a library holding another product's preset",
         file("mixed.presetbank", "# lithograph preset library\nlibrary = 1\nproduct = Kestrel\nversion = 0.3.0\n\n"
                                  "[Fine]\n" + preset("Fine", 3) + "\n[Alien]\n" + preset("Alien", 4, "Marmot")),
         "\u201CAlien\u201D: it is a Marmot preset"},
    };
    for (const Case& c : cases) {
        const Outcome r = run("import " + file("Good.preset", preset("Good", 50)) + " " + c.bad);
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.what;
        EXPECT_THAT(r.err, HasSubstr("nothing was imported")) << c.what;
        EXPECT_THAT(run("list").out, HasSubstr("0 presets")) << c.what;
    }
}

TEST_F(KestrelPresets, UsesTheSameFolderRuleAsThePlugin) {
    // A relative XDG_DATA_HOME is ignored in favour of HOME's .local/share.
    const Outcome r = kestrel("presets list", "XDG_DATA_HOME=relative/dir HOME='" + dir + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(dir + "/.local/share/Kestrel/presets"));
    EXPECT_THAT(r.out, Not(HasSubstr("relative/dir")));
    const Outcome usage = run("frobnicate");
    EXPECT_EQ(usage.code, 2);
}

}  // namespace
