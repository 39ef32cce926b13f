// The command-line host's `info` command, run as a user would run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using ::testing::HasSubstr;
using tools_test::kestrel;
using tools_test::Outcome;

// Runs the tool's info command on the built plug-in; it must succeed with nothing on stderr, and
// its text report must contain each fact below.
TEST(KestrelInfo, ShowsDescriptorPortsAndTheParameters) {
    const Outcome r = kestrel("info '" KESTREL_CLAP_PATH "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The note-ports part is matched with its newlines and indentation, so the layout of that
    // block is fixed as well as its content.
    for (const char* part : {"Kestrel 0.3.0 by Marrow Labs", "labs.marrow.kestrel",
                             "audio-effect, filter", "clap.audio-ports", "clap.params",
                             "\"main\"  stereo, 2 channels, main, in-place pair 0",
                             "Note ports\n  in  0 \"notes\"  CLAP, MIDI; prefers CLAP\n  out none\n",
                             "0 samples", "Parameters (18)", "A Amount", "Width", "50 cents", "Dry Cut", "Mode",
                             "Latch"}) {
        EXPECT_THAT(r.out, HasSubstr(part));
    }
}

// The whole of stdout must parse as JSON, so nothing else may be printed with --json.
TEST(KestrelInfo, JsonCarriesTheSameFacts) {
    const Outcome r = kestrel("info --json '" KESTREL_CLAP_PATH "'");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["descriptor"]["id"], "labs.marrow.kestrel");
    EXPECT_EQ(j["descriptor"]["features"], nlohmann::json({"audio-effect", "filter"}));
    EXPECT_EQ(j["audio_ports"]["inputs"].size(), 1u);
    EXPECT_EQ(j["audio_ports"]["outputs"][0]["channels"], 2);
    EXPECT_EQ(j["latency"], 0);
    EXPECT_EQ(j["note_ports"]["inputs"], nlohmann::json::parse(R"([{"id": 0, "name": "notes",
        "dialects": ["CLAP", "MIDI"], "preferred_dialect": "CLAP"}])"));
    EXPECT_EQ(j["note_ports"]["outputs"], nlohmann::json::array());
    ASSERT_EQ(j["params"].size(), 18u);
    // Ids 1 to 19 without 11, in table order.
    std::vector<int> ids;
    for (const auto& p : j["params"]) ids.push_back(p["id"]);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(j["params"][0]["name"], "A Amount");
    EXPECT_EQ(j["params"][0]["default_text"], "25 %");
    // Index 12 is id 14 and index 14 is id 16, because id 11 is skipped.
    EXPECT_EQ(j["params"][12]["default_text"], "IRR");
    EXPECT_EQ(j["params"][14]["default_text"], "Off");
}

TEST(KestrelInfo, ListsTheExtensionsAHostsPresetBrowserAndControllersUse) {
    const Outcome r = kestrel("info --json '" KESTREL_CLAP_PATH "'");
    ASSERT_EQ(r.code, 0) << r.err;
    // get throws if "extensions" is missing or is not an array of strings.
    const auto extensions = nlohmann::json::parse(r.out)["extensions"].get<std::vector<std::string>>();
    // Each once, by its current id.
    for (const char* id : {"clap.preset-load/2", "clap.state-context/2", "clap.tail", "clap.remote-controls/2",
                           "clap.state", "clap.params"}) {
        // Counting exactly one also fails if an id is listed twice.
        EXPECT_EQ(std::count(extensions.begin(), extensions.end(), id), 1) << id;
    }
    // Draft ids and the unversioned remote-controls id must not be listed at all.
    for (const char* draft : {"clap.preset-load.draft/2", "clap.remote-controls.draft/2", "clap.remote-controls"})
        EXPECT_EQ(std::count(extensions.begin(), extensions.end(), draft), 0) << draft;
    const Outcome text = kestrel("info '" KESTREL_CLAP_PATH "'");
    EXPECT_THAT(text.out, HasSubstr("clap.preset-load/2"));
}

TEST(KestrelInfo, DefaultPathFallsBackToTheBuildTree) {
    // With an empty HOME nothing is installed, so the build tree's plug-in is used.
    const std::string home = ::testing::TempDir() + "kestrel-home";
    // The second argument goes in front of the command; here it points HOME at a folder that the
    // test never creates.
    const Outcome r = kestrel("info", "HOME='" + home + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(KESTREL_CLAP_PATH));
}

// `name` names each instantiated case through the generator lambda, `args` is the command line,
// and `message` is the text stderr must contain.
struct BadInput {
    const char* name;
    std::string args;
    const char* message;
};

class KestrelInfoRefuses : public ::testing::TestWithParam<BadInput> {};

// Every refusal fails with a non-zero code, prints nothing to stdout, and writes exactly one line
// to stderr.
TEST_P(KestrelInfoRefuses, WithOneClearLineAndAFailureCode) {
    const Outcome r = kestrel(GetParam().args);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, KestrelInfoRefuses,
    ::testing::Values(
        BadInput{"MissingFile", "info /nonexistent/Kestrel.clap", "no such file: /nonexistent"},
        BadInput{"Directory", "info /tmp", "not a plug-in file"},
        BadInput{"NotALibrary", "info /etc/passwd", "cannot load /etc/passwd"},
        BadInput{"NoEntry", "info '" KESTREL_FIXTURES_DIR "/fixture_no_entry.clap'",
                 "not a CLAP plug-in (no clap_entry)"},
        BadInput{"EmptyFactory", "info '" KESTREL_FIXTURES_DIR "/fixture_empty_factory.clap'",
                 "offers no plug-in factory"},
        BadInput{"UnknownOption", "info --frobnicate", "unknown option --frobnicate"},
        BadInput{"UnknownCommand", "frobnicate", "unknown command"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
