// The command-line host's `params` command: how a host presents each
// parameter, and reading values from text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using ::testing::HasSubstr;
using tools_test::kestrel;

// The --json output is read as an array with one object per parameter and indexed by position, so
// adding or reordering a parameter shifts j[6], j[11] and the rest. Enum and toggle parameters
// give their choice text, such as TET or On, as the maximum text.
TEST(KestrelParams, ShowsMinimumDefaultAndMaximumTexts) {
    const auto r = kestrel("params --json '" KESTREL_CLAP_PATH "'");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 18u);
    const auto& width = j[6];
    EXPECT_EQ(width["name"], "Width");
    EXPECT_EQ(width["min_text"], "10 cents");
    EXPECT_EQ(width["default_text"], "50 cents");
    EXPECT_EQ(width["max_text"], "200 cents");
    EXPECT_EQ(j[11]["min_text"], "-6.0 dB/oct");
    EXPECT_EQ(j[12]["max_text"], "TET");
    EXPECT_EQ(j[14]["max_text"], "On");
    EXPECT_EQ(j[16]["min_text"], "0.15 s");
    EXPECT_EQ(j[16]["max_text"], "Freeze");
    EXPECT_EQ(j[17]["name"], "Latch");
    EXPECT_EQ(j[17]["default_text"], "Off");

    // Without --json the same texts appear as a table row: the name, then the minimum, default and
    // maximum texts padded into columns. The exact spacing is part of what is checked.
    const auto text = kestrel("params '" KESTREL_CLAP_PATH "'");
    ASSERT_EQ(text.code, 0);
    EXPECT_THAT(text.out, HasSubstr("Tone          -6.0 dB/oct  0.0 dB/oct  6.0 dB/oct"));
}

// Each --parse prints the stored number and the text it reads back as. 'grid=tet' shows that the
// name matches without regard to case and that the text 'tet' selects the choice stored as 2.
// Mix=150 comes back as 100.
TEST(KestrelParams, ParsesValuesAsTheHostWould) {
    const auto r = kestrel("params '" KESTREL_CLAP_PATH "' --parse 'Width=100 cents' --parse "
                           "'grid=tet' --parse 'Mix=150'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Width = 100  (shown as \"100 cents\")\n"
              "Grid = 2  (shown as \"TET\")\n"
              "Mix = 100  (shown as \"100 %\")\n");
}

// Unknown names and unreadable values exit with 1, and malformed --parse arguments exit with 2. In
// every case stdout stays empty and stderr carries the reason.
TEST(KestrelParams, RefusesWhatItCannotRead) {
    const struct {
        const char* args;
        const char* message;
        int code;
    } cases[] = {
        {"--parse 'Wdth=1'", "no parameter named \"Wdth\"", 1},
        {"--parse 'Mix=abc'", "\"abc\" is not a value Mix can take", 1},
        {"--parse 'Mix'", "--parse takes \"Name=text\"", 2},
        {"--parse", "--parse needs a \"Name=text\" argument", 2},
    };
    for (const auto& c : cases) {
        const auto r = kestrel(std::string("params '" KESTREL_CLAP_PATH "' ") + c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
    }
}

}  // namespace
