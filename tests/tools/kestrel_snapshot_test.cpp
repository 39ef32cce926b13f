// kestrel snapshot: the editor's picture as a PNG.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "run_tool.h"

namespace {

using ::testing::HasSubstr;
using tools_test::kestrel;

std::string temp(const std::string& name) {
    return ::testing::TempDir() + "kestrel-" + std::to_string(::getpid()) + "-" + name;
}

// Width, height, bit depth and colour type from a PNG's header.
struct PngHeader {
    std::uint32_t w = 0, h = 0;
    int depth = 0, type = -1;
};
PngHeader header_of(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    unsigned char b[26] = {};
    f.read(reinterpret_cast<char*>(b), sizeof b);
    auto be = [&](int at) {
        return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
    };
    return {be(16), be(20), b[24], b[25]};
}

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
        const auto r = kestrel("snapshot '" + out + "'" + c.args);
        ASSERT_EQ(r.code, 0) << c.args << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr(out));
        const PngHeader h = header_of(out);
        EXPECT_EQ(h.w, c.w) << c.args;
        EXPECT_EQ(h.h, c.h) << c.args;
        EXPECT_EQ(h.depth, 8);
        std::remove(out.c_str());
    }
}

TEST(KestrelSnapshot, RunsTheEffectOverAnInputFile) {
    const std::string src = temp("snap-src.wav"), dry = temp("snap-src.dry.wav"), out = temp("snap.png");
    ASSERT_EQ(kestrel("render '" + src + "' --plugin '" KESTREL_CLAP_PATH "'").code, 0);
    const auto r = kestrel("snapshot '" + out + "' '" + dry + "' --set 'Resonance=70'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(header_of(out).w, 1000u);
    for (const auto& p : {src, dry, out}) std::remove(p.c_str());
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
    };
    for (const auto& c : cases) {
        const auto r = kestrel("snapshot '" + out + "' " + c.args);
        EXPECT_NE(r.code, 0) << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << c.args;
        EXPECT_NE(::access((out + ".part").c_str(), F_OK), 0) << c.args;
    }
    const auto none = kestrel("snapshot");
    EXPECT_EQ(none.code, 2);
    EXPECT_THAT(none.err, HasSubstr("an output file is needed"));
    const auto dir = kestrel("snapshot /nonexistent/dir/out.png");
    EXPECT_THAT(dir.err, HasSubstr("cannot write /nonexistent/dir/out.png"));
    std::remove(junk.c_str());
}

}  // namespace
