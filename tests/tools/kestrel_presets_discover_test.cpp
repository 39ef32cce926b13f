// `kestrel presets discover`: what a DAW's preset browser finds through the
// built plug-in's preset-discovery factory, with a user preset folder of
// the test's own (XDG_DATA_HOME pointed at a temporary directory).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tools_test::kestrel;
using tools_test::Outcome;

// Builds one preset file's text: fixed header lines, the name, then any extra key lines, then a
// single p10 line. `extra` must end each of its lines with a newline, as the author and comment
// lines passed below do.
std::string preset(const std::string& name, const std::string& extra = "") {
    return "# lithograph preset\nformat = 1\nproduct = Kestrel\nversion = 0.3.0\nname = " + name + "\n" + extra +
           "p10 = 50\n";
}

// Creates any missing parent folders first, so a nested path such as Pads/Warm.preset can be
// written in one call.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The factory presets' load keys, from the source tree the plug-in was
// built from.
std::vector<std::string> factory_keys() {
    // Reads GROUPS line by line. Each non-empty line that names an existing folder adds one
    // "group/stem" key per .preset file in it. The list stays empty when KESTREL_PRESETS_DIR is
    // not defined or GROUPS can't be opened, since getline then fails at once.
    std::vector<std::string> keys;
#ifdef KESTREL_PRESETS_DIR
    const fs::path dir = KESTREL_PRESETS_DIR;
    std::ifstream groups(dir / "GROUPS");
    for (std::string group; std::getline(groups, group);) {
        if (group.empty() || !fs::is_directory(dir / group)) continue;
        for (const auto& e : fs::directory_iterator(dir / group))
            if (e.path().extension() == ".preset") keys.push_back(group + "/" + e.path().stem().string());
    }
#endif
    return keys;
}

class KestrelDiscover : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in the string in place, so each test gets a fresh folder. The
    // user store gets three presets: one at its root with author and comment lines, one in the
    // Pads subfolder, and a library holding one preset under the section Keys/Bright.
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "kestrel-discover-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        user = dir + "/data/Kestrel/presets";
        write(user + "/Root One.preset", preset("Root One", "author = Ada\ncomment = Up top\n"));
        write(user + "/Pads/Warm.preset", preset("Warm"));
        write(user + "/Bank.presetbank", "# lithograph preset library\nlibrary = 1\nproduct = Kestrel\nversion = 0.3.0\n\n"
                                         "[Keys/Bright]\n" + preset("Bright"));
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // XDG_DATA_HOME is set to the temporary data folder, so the tool finds the user store SetUp
    // filled. Passing other args lets a test change the plug-in path.
    Outcome discover(const std::string& args = "--plugin '" KESTREL_CLAP_PATH "'") {
        return kestrel("presets discover " + args, "XDG_DATA_HOME='" + dir + "/data'");
    }

    std::string dir, user;
};

TEST_F(KestrelDiscover, ListsTheLocationsAndEveryPreset) {
    const Outcome r = discover();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // canonical resolves symlinks in the temporary path, and the expected lines are built from the
    // resolved path.
    const std::string root = fs::canonical(user).string();
    for (const std::string& part :
         {std::string("Provider  Kestrel presets  (labs.marrow.kestrel.presets, Marrow Labs)"),
          std::string(".preset      Kestrel preset"), std::string(".presetbank  Kestrel preset library"),
          "file    user     Kestrel user presets  " + root,
          // Each user preset with where it is, its key and its category.
          "    Root One\n      location     2 " + root + "/Root One.preset\n      creator      Ada\n"
          "      description  Up top\n      flags        user\n      plug-in      clap:labs.marrow.kestrel\n",
          "    Warm\n      location     2 " + root + "/Pads/Warm.preset\n      categories   Pads\n",
          "    Bright\n      location     2 " + root + "/Bank.presetbank\n      load key     Keys/Bright\n"
          "      categories   Keys\n"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << "missing:\n" << part;
    }
    // The count in the heading is the factory presets plus the 3 user presets from SetUp. For
    // example, 12 factory keys make "Presets (15)".
    const std::vector<std::string> keys = factory_keys();
    const auto has = [&](const std::string& part) { return r.out.find(part) != std::string::npos; };
    EXPECT_TRUE(has("Presets (" + std::to_string(keys.size() + 3) + ")"));
    // With no factory presets in the source tree, no factory location may be listed at all.
    // Otherwise that location and every factory key must appear.
    if (keys.empty()) {
        EXPECT_FALSE(has("plugin  factory"));
    } else {
        EXPECT_TRUE(has("1  plugin  factory  Kestrel factory presets\n"));
        for (const std::string& key : keys) EXPECT_TRUE(has("      load key     " + key + "\n")) << key;
    }
}

// A file that can't be read as a preset makes the exit code 1 and is named on stderr, while the
// readable presets are still listed on stdout.
TEST_F(KestrelDiscover, ABrokenPresetIsReportedAndTheRestListed) {
    write(user + "/Pads/Broken.preset", "this is no preset\n");
    const Outcome r = discover();
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("Broken.preset"));
    EXPECT_THAT(r.out, HasSubstr("    Warm\n"));
}

struct BadArgs {
    const char* name;
    std::string args;
    int code;
    const char* message;
};

class KestrelDiscoverRefuses : public ::testing::TestWithParam<BadArgs> {};

// Every bad invocation must fail before anything reaches stdout, with exactly one newline on
// stderr, that is, a single line of error.
TEST_P(KestrelDiscoverRefuses, WithOneClearLine) {
    const Outcome r = kestrel("presets discover " + GetParam().args);
    EXPECT_EQ(r.code, GetParam().code);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Usage mistakes exit with 2 and load failures with 1. The final lambda turns each case's name
// field into the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    Args, KestrelDiscoverRefuses,
    ::testing::Values(BadArgs{"MissingPlugin", "--plugin /nonexistent/Kestrel.clap", 1, "no such file"},
                      BadArgs{"NoDiscoveryFactory", "--plugin '" KESTREL_FIXTURES_DIR "/fixture_empty_factory.clap'",
                              1, "no preset-discovery factory"},
                      BadArgs{"PluginWithoutPath", "--plugin", 2, "--plugin needs a PATH"},
                      BadArgs{"StrayArgument", "somewhere", 2, "takes no arguments"},
                      BadArgs{"UnknownOption", "--json", 2, "unknown option --json"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
