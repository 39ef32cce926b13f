// kestrel snapshot: the editor's picture as a PNG.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fixtures/scratch.h"
#include "run_tool.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tools_test::bytes_of;
using tools_test::FifoReader;
using tools_test::Folder;
using tools_test::kestrel;
using tools_test::put_bytes;

// Builds a path in GoogleTest's temporary directory, tagged with the process id so concurrent runs
// of this binary pick different names; nothing is created here, and each test removes what it
// made.
std::string temp(const std::string& name) {
    return ::testing::TempDir() + "kestrel-" + std::to_string(::getpid()) + "-" + name;
}

// Width, height, bit depth and colour type from a PNG's header.
struct PngHeader {
    // Zero until read: a file that is missing or shorter than its header reads as 0 by 0, because
    // the header is taken from a zeroed buffer.
    std::uint32_t w = 0, h = 0;
    int depth = 0, type = -1;
};
// Copies at most the first 26 bytes into a zeroed buffer, so an empty or short file gives zeros
// instead of reading past its end. In a PNG the 8-byte signature is followed by the IHDR chunk's
// 4-byte length and 4-byte type. That puts the width at offset 16, the height at 20, the bit depth
// at 24 and the colour type at 25. The signature itself is not checked.
PngHeader header_of_bytes(const std::string& bytes) {
    unsigned char b[26] = {};
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), sizeof b), b);
    // Reads four bytes most significant first, as PNG stores them: 00 00 03 E8 gives 1000.
    auto be = [&](int at) {
        return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
    };
    return {be(16), be(20), b[24], b[25]};
}
PngHeader header_of(const std::string& path) { return header_of_bytes(bytes_of(path)); }

TEST(KestrelSnapshot, RendersTheEditorAtZoomTimesScale) {
    const struct {
        std::string args;
        std::uint32_t w, h;
    } cases[] = {
        {"", 1000, 330},
        {" --zoom 2", 2000, 660},
        {" --zoom 1.25 --scale 2", 2500, 825},
        {" --zoom 0.75 --set 'Mix=40' --set 'Grid=TET'", 750, 248},
    };
    for (const auto& c : cases) {
        const std::string out = temp("editor.png");
        // The path is wrapped in single quotes so it stays one word of the command line.
        const auto r = kestrel("snapshot '" + out + "'" + c.args);
        ASSERT_EQ(r.code, 0) << c.args << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr(out));
        const PngHeader h = header_of(out);
        EXPECT_EQ(h.w, c.w) << c.args;
        EXPECT_EQ(h.h, c.h) << c.args;
        EXPECT_EQ(h.depth, 8);
        // Every case reuses one path, so removing it keeps a later case from reading an earlier
        // case's picture.
        std::remove(out.c_str());
    }
}

TEST(KestrelSnapshot, RunsTheEffectOverAnInputFile) {
    const std::string src = temp("snap-src.wav"), dry = temp("snap-src.dry.wav"), out = temp("snap.png");
    // render also leaves a dry file beside its output, named with .dry before the extension; the
    // snapshot below reads that file as its input.
    ASSERT_EQ(kestrel("render '" + src + "' --plugin '" KESTREL_CLAP_PATH "'").code, 0);
    const auto r = kestrel("snapshot '" + out + "' '" + dry + "' --set 'Resonance=70'");
    ASSERT_EQ(r.code, 0) << r.err;
    // An input file does not change the picture's size: it is still 1000 wide at the default zoom.
    EXPECT_EQ(header_of(out).w, 1000u);
    for (const auto& p : {src, dry, out}) std::remove(p.c_str());
}

// A preset's values and name show: the picture differs from the default's,
// and from the same preset with a knob turned.
TEST(KestrelSnapshot, ShowsAPreset) {
    const std::string data = temp("snap-data");
    std::filesystem::create_directories(data + "/Kestrel/presets");
    // The preset lives under XDG_DATA_HOME in Kestrel/presets and holds one key = value per line:
    // a name and two values keyed p7 and p14.
    std::ofstream(data + "/Kestrel/presets/Wide.preset") << "name = Wide\np7 = 200\np14 = 0\n";
    const std::string env = "XDG_DATA_HOME='" + data + "'";
    const std::string plain = temp("snap-plain.png"), wide = temp("snap-wide.png"), turned = temp("snap-turned.png");
    // The default picture is taken under the same environment, so the preset is the only
    // difference between the first two pictures.
    ASSERT_EQ(kestrel("snapshot '" + plain + "'", env).code, 0);
    const auto r = kestrel("snapshot '" + wide + "' --preset Wide", env);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(kestrel("snapshot '" + turned + "' --preset Wide --set 'Mix=20'", env).code, 0);
    EXPECT_NE(bytes_of(plain), bytes_of(wide));
    EXPECT_NE(bytes_of(wide), bytes_of(turned));
    std::filesystem::remove_all(data);
    for (const auto& p : {plain, wide, turned}) std::remove(p.c_str());
}

// Notes held from the start steer what the scope shows: the picture differs
// from the demonstration's own, over the demonstration and over a file.
TEST(KestrelSnapshot, ShowsANoteChordSteering) {
    Folder d("snap-notes");
    ASSERT_EQ(kestrel("render '" + (d / "src.wav") + "' --plugin '" KESTREL_CLAP_PATH "'").code, 0);
    // Runs twice: first with no input, over the tool's own demonstration, then over the dry file
    // made by render.
    for (const std::string& in : {std::string(), " '" + (d / "src.dry.wav") + "'"}) {
        ASSERT_EQ(kestrel("snapshot '" + (d / "plain.png") + "'" + in).code, 0) << in;
        const auto r = kestrel("snapshot '" + (d / "chord.png") + "'" + in + " --notes 'D4,F#4,B4'");
        ASSERT_EQ(r.code, 0) << in << ": " << r.err;
        EXPECT_EQ(header_of(d / "chord.png").w, 1000u) << in;
        EXPECT_NE(bytes_of(d / "plain.png"), bytes_of(d / "chord.png")) << in;
    }
}

TEST(KestrelSnapshot, BadArgumentsAreOneClearLineAndNoFile) {
    const std::string junk = temp("snap-junk.state");
    std::ofstream(junk) << "not a state";
    const std::string out = temp("never.png");
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"--zoom 3", "--zoom takes one of the editor's zoom steps (0.75, 1, 1.25, 1.5, 2), not \"3\""},
        {"--zoom big", "--zoom takes one of the editor's zoom steps"},
        {"--scale 0", "--scale takes a number from 0.5 to 4, not \"0\""},
        {"--scale nan", "--scale takes a number from 0.5 to 4, not \"nan\""},
        {"--set 'Nothing=1'", "no parameter named \"Nothing\""},
        {"--set 'Mix=loud'", "\"loud\" is not a value Mix can take"},
        {"--state '" + junk + "'", "invalid state (details on stderr)"},
        {"/nonexistent/in.wav", "no such file: /nonexistent/in.wav"},
        {"--frobnicate", "unknown option --frobnicate"},
        {"--preset 'No Such Sound'", "there is no preset named “No Such Sound”"},
        {"--notes 'C4,X4'", "--notes: \"X4\" is not a note"},
    };
    for (const auto& c : cases) {
        const auto r = kestrel("snapshot '" + out + "' " + c.args);
        EXPECT_NE(r.code, 0) << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
        // After a refusal, neither the picture nor a leftover OUT.part may exist.
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << c.args;
        EXPECT_NE(::access((out + ".part").c_str(), F_OK), 0) << c.args;
    }
    const auto none = kestrel("snapshot");
    // A missing output path is a usage error with exit code 2, while the cases above only require
    // a nonzero code.
    EXPECT_EQ(none.code, 2);
    EXPECT_THAT(none.err, HasSubstr("an output file is needed"));
    const auto dir = kestrel("snapshot /nonexistent/dir/out.png");
    EXPECT_THAT(dir.err, HasSubstr("cannot write /nonexistent/dir/out.png"));
    std::remove(junk.c_str());
}

TEST(KestrelSnapshot, ReplacesOnlyThePictureAtOut) {
    Folder d("snap-replaces");
    // A link: the file it names gets the picture, the link stays; someone's
    // OUT.part is theirs, not a temporary file of ours.
    put_bytes(d / "target.png", "old");
    // The link's target is relative, so it names target.png in the same folder.
    ASSERT_EQ(::symlink("target.png", (d / "link.png").c_str()), 0);
    // A file already at the name OUT.part must come through untouched.
    put_bytes(d / "link.png.part", "someone's");
    const auto r = kestrel("snapshot '" + (d / "link.png") + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat((d / "link.png").c_str(), &st), 0);
    // lstat does not follow the link, so this checks that the link itself was not replaced by a
    // regular file.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(header_of(d / "target.png").w, 1000u);
    EXPECT_EQ(bytes_of(d / "link.png.part"), "someone's");
    // No file beyond the three made above is left behind.
    EXPECT_THAT(d.names(), ElementsAre("link.png", "link.png.part", "target.png"));
}

TEST(KestrelSnapshot, StreamsThePictureIntoAPipe) {
    Folder d("snap-pipe");
    const std::string fifo = d / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is set up before the tool runs, and finish() hands back everything that came
    // through the pipe.
    FifoReader reader(fifo);
    const auto r = kestrel("snapshot '" + fifo + "'");
    const std::string png = reader.finish();
    ASSERT_EQ(r.code, 0) << r.err;
    const PngHeader h = header_of_bytes(png);
    EXPECT_EQ(h.w, 1000u);
    EXPECT_EQ(h.h, 330u);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    // The FIFO is still a FIFO: the picture went through it rather than a new file taking its
    // name.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_THAT(d.names(), ElementsAre("fifo"));
}

TEST(KestrelSnapshot, OutputsThatCannotTakeThePictureAreRefused) {
    Folder d("snap-cannot");
    const std::string input = d / "in.wav";
    // The WAV written here is the input for the case that also names it as the output.
    ASSERT_TRUE(tools_test::write_sine(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const std::string audio = bytes_of(input);
    std::filesystem::create_directory(d / "folder.png");
    // This FIFO has no reader, so the tool must report it rather than wait for one.
    ASSERT_EQ(::mkfifo((d / "unread").c_str(), 0600), 0);
    // The folder's listing before the runs; every refused case must leave it exactly as it was.
    const auto names = d.names();
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"'" + (d / "folder.png") + "'", "cannot write " + (d / "folder.png") + ": Is a directory"},
        {"'" + (d / "unread") + "'", "cannot write " + (d / "unread") + ": nothing is reading from the pipe"},
        {"'" + input + "' '" + input + "'",
         "cannot write " + input + ": it is the same file as the input " + input},
    };
    for (const auto& c : cases) {
        const auto r = kestrel("snapshot " + c.args);
        // These refusals exit with 1, unlike the usage error's 2.
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(d.names(), names) << c.args;
    }
    EXPECT_EQ(bytes_of(input), audio);
    // Nothing was written into the directory named folder.png.
    EXPECT_TRUE(std::filesystem::is_empty(d / "folder.png"));
}

}  // namespace
