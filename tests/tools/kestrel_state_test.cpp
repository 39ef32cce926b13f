// The command-line host's `state` commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using ::testing::HasSubstr;
using tools_test::kestrel;

std::string temp(const char* name) {
    return ::testing::TempDir() + "kestrel-" + std::to_string(::getpid()) + "-" + name;
}

TEST(KestrelState, SavedValuesShowAgain) {
    const std::string file = temp("a.state");
    const auto saved = kestrel("state save '" + file + "' --plugin '" KESTREL_CLAP_PATH
                               "' --set 'Mix=40' --set 'Grid=TET' --set 'width=100 cents'");
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_THAT(saved.out, HasSubstr("(156 bytes)"));
    const auto shown = kestrel("state show '" + file + "' --json --plugin '" KESTREL_CLAP_PATH "'");
    ASSERT_EQ(shown.code, 0) << shown.err;
    const auto j = nlohmann::json::parse(shown.out);
    EXPECT_EQ(j["version"], 3);
    EXPECT_EQ(j["zoom"], 1.0);
    ASSERT_EQ(j["values"].size(), 17u);
    EXPECT_EQ(j["values"][9]["text"], "40 %");
    EXPECT_EQ(j["values"][12]["text"], "TET");
    EXPECT_EQ(j["values"][6]["value"], 100.0);
    std::remove(file.c_str());
}

TEST(KestrelState, RefusalsNameTheProblemAndLeaveNoFile) {
    const std::string bad = temp("bad.state");
    std::ofstream(bad, std::ios::binary) << std::string("LTHG\x04\x00\x00\x00\x00\x00\x00\x00", 12);
    const std::string none = temp("none.state");
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"state show '" + bad + "'", "state version 4 is newer than this build supports (3)"},
        {"state show /nonexistent/x.state", "cannot read /nonexistent/x.state"},
        {"state save '" + none + "' --set 'Mix=abc'", "\"abc\" is not a value Mix can take"},
        {"state save '" + none + "' --set 'Nothing=1'", "no parameter named \"Nothing\""},
        {"state save /nonexistent/dir/x.state", "cannot write /nonexistent/dir/x.state"},
        {"state frob", "state needs save or show"},
    };
    for (const auto& c : cases) {
        const auto r = kestrel(c.args + " --plugin '" KESTREL_CLAP_PATH "'");
        EXPECT_NE(r.code, 0) << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
    }
    EXPECT_NE(::access(none.c_str(), F_OK), 0);
    std::remove(bad.c_str());
}

}  // namespace
