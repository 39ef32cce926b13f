// The command-line host's `state` commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_tool.h"
#include "support/byte_writer.h"
#include "support/small_disk.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tools_test::kestrel;
using tools_test::slurp;

// Named as in the snapshot tests: GoogleTest's temporary directory, the process id, then the name;
// nothing is created here.
std::string temp(const char* name) {
    return ::testing::TempDir() + "kestrel-" + std::to_string(::getpid()) + "-" + name;
}

// A value may be given with its unit, as in 'width=100 cents'; show later reports the raw value
// 100.0 at index 6.
TEST(KestrelState, SavedValuesShowAgain) {
    const std::string file = temp("a.state");
    const auto saved = kestrel("state save '" + file + "' --plugin '" KESTREL_CLAP_PATH
                               "' --set 'Mix=40' --set 'Grid=TET' --set 'width=100 cents'");
    ASSERT_EQ(saved.code, 0) << saved.err;
    // The summary gives the saved size, and this set of values comes to exactly 164 bytes.
    EXPECT_THAT(saved.out, HasSubstr("(164 bytes)"));
    const auto shown = kestrel("state show '" + file + "' --json --plugin '" KESTREL_CLAP_PATH "'");
    ASSERT_EQ(shown.code, 0) << shown.err;
    const auto j = nlohmann::json::parse(shown.out);
    // Version 3 is the newest this build reads, the same number quoted in the refusal of version 4
    // below.
    EXPECT_EQ(j["version"], 3);
    EXPECT_EQ(j["zoom"], 1.0);
    // There is one entry for each parameter, 18 in all, read here by index.
    ASSERT_EQ(j["values"].size(), 18u);
    EXPECT_EQ(j["values"][9]["text"], "40 %");
    EXPECT_EQ(j["values"][12]["text"], "TET");
    EXPECT_EQ(j["values"][6]["value"], 100.0);
    std::remove(file.c_str());
}

TEST(KestrelState, RefusalsNameTheProblemAndLeaveNoFile) {
    const std::string bad = temp("bad.state");
    // A 12-byte header whose version is 4, as the expected message shows, which is one past what
    // this build supports.
    std::ofstream(bad, std::ios::binary) << std::string("LTHG\x04\x00\x00\x00\x00\x00\x00\x00", 12);
    const std::string none = temp("none.state");
    const std::string zero = temp("zero.state");
    std::ofstream(zero, std::ios::binary) << std::string("LTHG\x00\x00\x00\x00\x00\x00\x00\x00", 12);
    const std::string fifo = temp("fifo.state");
    // A FIFO with no writer: opening it to read would block, so it must be refused as not a
    // regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = temp("huge.state");
    std::ofstream(huge, std::ios::binary) << "LTHG";
    // resize_file pads the file with zero bytes up to one byte over 1 MiB, the limit named in the
    // refusal.
    std::filesystem::resize_file(huge, (std::size_t{1} << 20) + 1);
    const std::string folder = temp("folder.state");
    // A directory as the save target; afterwards it must still be a directory.
    std::filesystem::create_directory(folder);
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
        {"state show '" + zero + "'", "state version 0 does not exist (the state is damaged)"},
        // Neither waits for a writer that never comes nor reads without end.
        {"state show '" + fifo + "'", "not a regular file"},
        {"state show /dev/zero", "cannot read /dev/zero: not a regular file"},
        {"state show '" + huge + "'", "the file is larger than 1 MiB"},
        {"state save '" + folder + "'", "Is a directory"},
        // Read as 1 followed by a unit, it would quietly set the maximum.
        {"state save '" + none + "' --set 'Mix=1e400'", "an exponent is not read"},
    };
    for (const auto& c : cases) {
        // Every command gets the plug-in path appended.
        const auto r = kestrel(c.args + " --plugin '" KESTREL_CLAP_PATH "'");
        EXPECT_NE(r.code, 0) << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
    }
    // None of the failed saves created none.state.
    EXPECT_NE(::access(none.c_str(), F_OK), 0);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    for (const std::string& f : {bad, zero, fifo, huge, folder}) std::filesystem::remove(f);
}

TEST(KestrelState, ASaveOnAFullDiskKeepsTheOldState) {
    test_support::SmallDisk disk(64);
    // The test is skipped, with the reason, where the small disk cannot be set up.
    if (!disk.mounted()) GTEST_SKIP() << "no full disk to test on: " << disk.why_not();
    const std::string file = disk.path() + "/song.state";
    const auto good = kestrel("state save '" + file + "' --set Mix=40 --plugin '" KESTREL_CLAP_PATH "'");
    ASSERT_EQ(good.code, 0) << good.err;
    const std::string before = slurp(file);
    {
        // Fill every block that is left.
        std::ofstream filler(disk.path() + "/filler", std::ios::binary);
        // Writes 4096-byte blocks until the stream fails, which happens once the disk has no room
        // left; the stream closes at the end of the enclosing block.
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    const auto full = kestrel("state save '" + file + "' --set Mix=80 --plugin '" KESTREL_CLAP_PATH "'");
    EXPECT_EQ(full.code, 1);
    // The save fails with the system's error text for a full disk.
    EXPECT_THAT(full.err, HasSubstr("cannot write " + file + ": No space left on device"));
    // No success summary is printed when the save fails.
    EXPECT_THAT(full.out, Not(HasSubstr("Saved")));
    // The earlier state survives byte for byte; the failed save did not truncate it.
    EXPECT_EQ(slurp(file), before);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(disk.path())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    // Only the filler and the original state are left, so the failed save left no other file in
    // the folder.
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "song.state"}));
}

TEST(KestrelState, ASaveGoesWhereALinkPointsAndThroughADevice) {
    const std::string target = temp("target.state");
    const std::string link = temp("link.state");
    std::ofstream(target) << "old";
    // The link is made first; the save must write into target rather than replace the link.
    std::filesystem::create_symlink(target, link);
    const auto linked = kestrel("state save '" + link + "' --plugin '" KESTREL_CLAP_PATH "'");
    ASSERT_EQ(linked.code, 0) << linked.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // The old text in target has been replaced by a state that starts with LTHG.
    EXPECT_EQ(slurp(target).substr(0, 4), "LTHG");
    const auto device = kestrel("state save /dev/null --plugin '" KESTREL_CLAP_PATH "'");
    EXPECT_EQ(device.code, 0) << device.err;
    // Saving to /dev/null succeeds and leaves it a character device.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    // Into a pipe the state is the whole output; the summary stays off it.
    const std::string piped = temp("piped.state");
    // Runs the tool through the shell with stderr dropped and stdout piped through cat into a
    // file.
    const std::string cmd = "'" KESTREL_TOOL_PATH "' state save /dev/stdout --plugin '" KESTREL_CLAP_PATH
                            "' 2>/dev/null | cat >'" + piped + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Both saves use default values, so the piped bytes must equal the file saved through the
    // link, with no summary text mixed in.
    EXPECT_EQ(slurp(piped), slurp(target));
    std::filesystem::remove(piped);
    std::filesystem::remove(link);
    std::filesystem::remove(target);
}

TEST(KestrelState, ShowSaysWhatThePluginWillUseAndEscapesWhatTheFileHolds) {
    // Width (id 7) stored at 1 cent, below its range; a setting holding a
    // terminal control sequence.
    test_support::ByteWriter w;
    w.raw("LTHG").u32(3).u32(1).u32(7).f32(1.0f).f32(1.0f).u32(1).text("skin").text("\x1b]0;owned\x07" "dark");
    const std::string file = temp("crafted.state");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(w.b.data()), w.b.size());
    const auto shown = kestrel("state show '" + file + "' --plugin '" KESTREL_CLAP_PATH "'");
    ASSERT_EQ(shown.code, 0) << shown.err;
    // show reports a stored value that lies outside the range, together with the value the plug-in
    // will use instead: 1 cent is used as 10 cents.
    EXPECT_THAT(shown.out, HasSubstr("outside 10 cents to 200 cents: used as 10 cents"));
    // Control bytes are printed as \xHH escapes in uppercase hex, so ESC appears as \x1B and BEL
    // as \x07.
    EXPECT_THAT(shown.out, HasSubstr("skin = \\x1B]0;owned\\x07dark"));
    // No raw escape byte reaches the output.
    EXPECT_THAT(shown.out, Not(HasSubstr("\x1b")));
    std::filesystem::remove(file);
}

}  // namespace
