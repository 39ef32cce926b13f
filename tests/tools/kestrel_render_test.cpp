// The command-line host's offline renderer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "run_tool.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tools_test::kestrel;

std::string temp(const std::string& name) {
    return ::testing::TempDir() + "kestrel-" + std::to_string(::getpid()) + "-" + name;
}

// The samples only: a float WAV's header carries a time stamp.
std::vector<float> samples_of(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> s(static_cast<std::size_t>(info.frames) * info.channels);
    sf_readf_float(f, s.data(), info.frames);
    sf_close(f);
    return s;
}

SF_INFO info_of(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f) sf_close(f);
    return info;
}

const std::string PLUGIN = " --plugin '" KESTREL_CLAP_PATH "'";

TEST(KestrelRender, TheDemonstrationWritesItsInputAndOutput) {
    const std::string out = temp("demo.wav");
    const auto r = kestrel("render '" + out + "'" + PLUGIN);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string dry = temp("demo.dry.wav");
    EXPECT_THAT(r.out, HasSubstr(dry));
    EXPECT_THAT(r.out, HasSubstr(out));
    const SF_INFO a = info_of(dry), b = info_of(out);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.samplerate, 48000);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_GT(b.frames, 48000);
    std::remove(out.c_str());
    std::remove(dry.c_str());
}

TEST(KestrelRender, KeepsTheInputFormatAndChannels) {
    const std::string dry = temp("src.dry.wav");
    ASSERT_EQ(kestrel("render '" + temp("src.wav") + "'" + PLUGIN).code, 0);
    // A mono 16-bit FLAC made from the demonstration.
    SF_INFO in_info{};
    SNDFILE* in = sf_open(dry.c_str(), SFM_READ, &in_info);
    ASSERT_NE(in, nullptr);
    std::vector<float> stereo(static_cast<std::size_t>(in_info.frames) * 2);
    sf_readf_float(in, stereo.data(), in_info.frames);
    sf_close(in);
    std::vector<float> mono(static_cast<std::size_t>(in_info.frames));
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    const std::string flac = temp("mono.flac");
    SF_INFO fi{};
    fi.samplerate = 44100;
    fi.channels = 1;
    fi.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(flac.c_str(), SFM_WRITE, &fi);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, mono.data(), static_cast<sf_count_t>(mono.size()));
    sf_close(f);

    const std::string out = temp("mono-out.flac");
    const auto r = kestrel("render '" + flac + "' '" + out + "' --random 3 --set 'Mix=50'" + PLUGIN);
    ASSERT_EQ(r.code, 0) << r.err;
    const SF_INFO o = info_of(out);
    EXPECT_EQ(o.channels, 1);
    EXPECT_EQ(o.samplerate, 44100);
    EXPECT_EQ(o.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(o.frames, static_cast<sf_count_t>(mono.size()));
    for (const auto& p : {dry, temp("src.wav"), flac, out}) std::remove(p.c_str());
}

// The demonstration's dry input, brought to a peak of `peak`, written as
// `format`.
std::string loud_demo(const std::string& name, int format, float peak) {
    const std::string src = temp(name + ".src.wav"), dry = temp(name + ".src.dry.wav");
    if (kestrel("render '" + src + "'" + PLUGIN).code != 0) return {};
    std::vector<float> s = samples_of(dry);
    float top = 0.0f;
    for (float v : s) top = std::max(top, std::fabs(v));
    for (float& v : s) v *= peak / top;
    std::remove(src.c_str());
    std::remove(dry.c_str());
    const std::string path = temp(name);
    SF_INFO fi{};
    fi.samplerate = 48000;
    fi.channels = 2;
    fi.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &fi);
    if (!f) return {};
    sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size() / 2));
    sf_close(f);
    return path;
}

std::size_t past_full_scale(const std::vector<float>& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](float v) { return std::fabs(v) > 1.0f; }));
}

TEST(KestrelRender, SaysHowManySamplesAWholeNumberFormatClippedAndFloatKeepsThem) {
    const std::string in = loud_demo("loud16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.99f);
    ASSERT_FALSE(in.empty());
    const std::string sets = " --set 'Resonance=85' --set 'Mix=100'";

    const std::string as_float = temp("loud-float.wav");
    const auto f = kestrel("render '" + in + "' '" + as_float + "'" + sets + " --float" + PLUGIN);
    ASSERT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(info_of(as_float).format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_THAT(f.err, Not(HasSubstr("clipped")));
    const std::size_t over = past_full_scale(samples_of(as_float));
    ASSERT_GT(over, 0u) << "this input should drive the effect past full scale";

    const std::string as_pcm = temp("loud-16.wav");
    const auto p = kestrel("render '" + in + "' '" + as_pcm + "'" + sets + PLUGIN);
    ASSERT_EQ(p.code, 0) << p.err;
    EXPECT_EQ(info_of(as_pcm).format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_THAT(p.err, HasSubstr("warning: " + std::to_string(over) +
                                 " samples went past full scale and were clipped in the 16-bit output"));
    EXPECT_THAT(p.err, HasSubstr("--float"));

    // A quiet setting clips nothing and says nothing.
    const auto q = kestrel("render '" + in + "' '" + as_pcm + "' --set 'Mix=0'" + PLUGIN);
    ASSERT_EQ(q.code, 0) << q.err;
    EXPECT_THAT(q.err, Not(HasSubstr("clipped")));
    for (const auto& path : {in, as_float, as_pcm}) std::remove(path.c_str());
}

TEST(KestrelRender, FloatIntoAFileTypeWithoutFloatIsRefusedBeforeRendering) {
    const std::string in = loud_demo("quiet.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.5f);
    ASSERT_FALSE(in.empty());
    const std::string out = temp("never.flac");
    const auto r = kestrel("render '" + in + "' '" + out + "' --float" + PLUGIN);
    EXPECT_NE(r.code, 0);
    EXPECT_THAT(r.err, HasSubstr("cannot write " + out + " as 32-bit float"));
    EXPECT_THAT(r.err, Not(HasSubstr("rendered")));
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
    std::remove(in.c_str());
}

TEST(KestrelRender, ASavedStateRendersLikeTheSameValuesSet) {
    const std::string src = temp("st.wav"), dry = temp("st.dry.wav");
    ASSERT_EQ(kestrel("render '" + src + "'" + PLUGIN).code, 0);
    const std::string state = temp("values.state");
    const std::string sets = " --set 'Mix=40' --set 'Width=100 cents' --set 'Grid=TET' --set 'Resonance=60'";
    ASSERT_EQ(kestrel("state save '" + state + "'" + sets + PLUGIN).code, 0);
    const std::string by_state = temp("by-state.wav"), by_set = temp("by-set.wav");
    ASSERT_EQ(kestrel("render '" + dry + "' '" + by_state + "' --state '" + state + "'" + PLUGIN).code, 0);
    ASSERT_EQ(kestrel("render '" + dry + "' '" + by_set + "'" + sets + PLUGIN).code, 0);
    const auto a = samples_of(by_state), b = samples_of(by_set);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "the renders differ";
    for (const auto& p : {src, dry, state, by_state, by_set}) std::remove(p.c_str());
}

TEST(KestrelRender, BadInputIsOneClearLineAndNoFile) {
    const std::string junk = temp("junk.wav");
    std::ofstream(junk) << "not audio";
    const std::string out = temp("never.wav");
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"render /nonexistent/in.wav '" + out + "'", "no such file: /nonexistent/in.wav"},
        {"render '" + junk + "' '" + out + "'", "cannot read"},
        {"render '" + out + "' --set 'Nothing=1'", "no parameter named \"Nothing\""},
        {"render '" + out + "' --set 'Mix=loud'", "\"loud\" is not a value Mix can take"},
        {"render '" + out + "' --block 0", "--block takes a whole number from 1 to 16384"},
        {"render '" + out + "' --state /nonexistent/s.state", "cannot read /nonexistent/s.state"},
        {"render '" + out + "' --state '" + junk + "'", "invalid state (details on stderr)"},
        {"render /nonexistent/dir/out.wav", "cannot write /nonexistent/dir/out.wav"},
    };
    for (const auto& c : cases) {
        const auto r = kestrel(c.args + PLUGIN);
        EXPECT_NE(r.code, 0) << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << c.args;
        EXPECT_NE(::access((out + ".part").c_str(), F_OK), 0) << c.args;
    }
    std::remove(junk.c_str());
}

}  // namespace
