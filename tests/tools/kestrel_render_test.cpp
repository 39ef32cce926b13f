// The command-line host's offline renderer.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "fixtures/scratch.h"
#include "run_tool.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tools_test::bytes_of;
using tools_test::FifoReader;
using tools_test::Folder;
using tools_test::kestrel;
using tools_test::put_bytes;
using tools_test::samples_of;
using tools_test::SECOND;
using tools_test::write_sine;

std::string temp(const std::string& name) {
    return ::testing::TempDir() + "kestrel-" + std::to_string(::getpid()) + "-" + name;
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
    EXPECT_GT(a.frames, 48000);
    // The output goes on past the dry input while the rings die away.
    EXPECT_GE(b.frames, a.frames);
    EXPECT_LE(b.frames, a.frames + 30 * 48000);
    std::remove(out.c_str());
    std::remove(dry.c_str());
}

TEST(KestrelRender, KeepsTheInputFormatAndChannels) {
    const std::string dry = temp("src.dry.wav");
    // Renders the demonstration only to get its dry input, src.dry.wav, which then becomes the
    // source of a mono FLAC.
    ASSERT_EQ(kestrel("render '" + temp("src.wav") + "'" + PLUGIN).code, 0);
    // A mono 16-bit FLAC made from the demonstration.
    SF_INFO in_info{};
    SNDFILE* in = sf_open(dry.c_str(), SFM_READ, &in_info);
    ASSERT_NE(in, nullptr);
    // The demonstration's dry file is read as interleaved stereo, so the buffer holds two samples
    // per frame.
    std::vector<float> stereo(static_cast<std::size_t>(in_info.frames) * 2);
    sf_readf_float(in, stereo.data(), in_info.frames);
    sf_close(in);
    std::vector<float> mono(static_cast<std::size_t>(in_info.frames));
    // Each mono sample is the mean of its left and right samples, so it can be no louder than the
    // louder of the two.
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    const std::string flac = temp("mono.flac");
    SF_INFO fi{};
    // 44100 differs from the demonstration's 48000, so a matching output rate shows the rate was
    // kept from the input.
    fi.samplerate = 44100;
    fi.channels = 1;
    fi.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(flac.c_str(), SFM_WRITE, &fi);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, mono.data(), static_cast<sf_count_t>(mono.size()));
    sf_close(f);

    const std::string out = temp("mono-out.flac");
    // --tail 0 stops the output where the input stops, which lets the frame count below be
    // compared exactly with the input's.
    const auto r = kestrel("render '" + flac + "' '" + out + "' --random 3 --set 'Mix=50' --tail 0" + PLUGIN);
    ASSERT_EQ(r.code, 0) << r.err;
    const SF_INFO o = info_of(out);
    EXPECT_EQ(o.channels, 1);
    EXPECT_EQ(o.samplerate, 44100);
    EXPECT_EQ(o.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(o.frames, static_cast<sf_count_t>(mono.size()));
    // The demonstration wrote both src.wav and its dry file, so both are removed along with the
    // files made here.
    for (const auto& p : {dry, temp("src.wav"), flac, out}) std::remove(p.c_str());
}

// The demonstration's plucked strings (its first six seconds, before the
// drums), brought to a peak of `peak`, written as `format`.
std::string loud_demo(const std::string& name, int format, float peak) {
    // Rendering `src` also writes `dry` beside it; only the dry plucked strings are used, and both
    // files are removed once read.
    const std::string src = temp(name + ".src.wav"), dry = temp(name + ".src.dry.wav");
    // An empty path signals failure; every caller asserts that the result is not empty before
    // going on.
    if (kestrel("render '" + src + "'" + PLUGIN).code != 0) return {};
    std::vector<float> s = samples_of(dry);
    // 2 * 6 * 48000 interleaved samples are six seconds of stereo at 48000 Hz. A shorter input is
    // kept whole.
    s.resize(std::min<std::size_t>(s.size(), 2 * 6 * 48000));
    float top = 0.0f;
    for (float v : s) top = std::max(top, std::fabs(v));
    // Scales every sample by peak / top. For example, with a loudest sample of 0.4 and a peak of
    // 0.99, each sample is multiplied by 2.475.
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
    // sf_writef_float counts frames, so the interleaved sample count is halved.
    sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size() / 2));
    sf_close(f);
    return path;
}

std::size_t past_full_scale(const std::vector<float>& s) {
    // Counts samples whose magnitude is above 1.0. Only a float file can hold these; a
    // whole-number format has to clip them.
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](float v) { return std::fabs(v) > 1.0f; }));
}

// The float render is made first to count the samples past full scale. The 16-bit render of the
// same settings must then report exactly that count.
TEST(KestrelRender, SaysHowManySamplesAWholeNumberFormatClippedAndFloatKeepsThem) {
    const std::string in = loud_demo("loud16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.99f);
    ASSERT_FALSE(in.empty());
    // Full wet mix and high resonance, chosen so that a 0.99 peak input is pushed past full scale.
    const std::string sets = " --set 'Resonance=85' --set 'Mix=100'";

    const std::string as_float = temp("loud-float.wav");
    const auto f = kestrel("render '" + in + "' '" + as_float + "'" + sets + " --float" + PLUGIN);
    ASSERT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(info_of(as_float).format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_THAT(f.err, Not(HasSubstr("clipped")));
    const std::size_t over = past_full_scale(samples_of(as_float));
    // Without any samples past full scale, the warning check below would prove nothing, so the
    // test stops here.
    ASSERT_GT(over, 0u) << "this input should drive the effect past full scale";

    const std::string as_pcm = temp("loud-16.wav");
    const auto p = kestrel("render '" + in + "' '" + as_pcm + "'" + sets + PLUGIN);
    ASSERT_EQ(p.code, 0) << p.err;
    EXPECT_EQ(info_of(as_pcm).format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The count in the warning must equal the float file's count. For example, if the float file
    // holds 1234 samples above 1.0, the warning must say 1234.
    EXPECT_THAT(p.err, HasSubstr("warning: " + std::to_string(over) +
                                 " samples went past full scale and were clipped in the 16-bit output"));
    // The warning also names --float as the way to keep those samples.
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
    // FLAC was the input's type, and the output also ends in .flac. --float asks for a sample
    // format FLAC cannot hold.
    const auto r = kestrel("render '" + in + "' '" + out + "' --float" + PLUGIN);
    EXPECT_NE(r.code, 0);
    EXPECT_THAT(r.err, HasSubstr("cannot write " + out + " as 32-bit float"));
    // The absence of "rendered" shows the refusal came before any render summary. The access check
    // shows no output file was made.
    EXPECT_THAT(r.err, Not(HasSubstr("rendered")));
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
    std::remove(in.c_str());
}

TEST(KestrelRender, ASavedStateRendersLikeTheSameValuesSet) {
    const std::string src = temp("st.wav"), dry = temp("st.dry.wav");
    ASSERT_EQ(kestrel("render '" + src + "'" + PLUGIN).code, 0);
    const std::string state = temp("values.state");
    const std::string sets = " --set 'Mix=40' --set 'Width=100 cents' --set 'Grid=TET' --set 'Resonance=60'";
    // state save writes the values given by --set to a file; nothing is rendered.
    ASSERT_EQ(kestrel("state save '" + state + "'" + sets + PLUGIN).code, 0);
    const std::string by_state = temp("by-state.wav"), by_set = temp("by-set.wav");
    // `dry` is the demonstration input the first render wrote beside `src`.
    ASSERT_EQ(kestrel("render '" + dry + "' '" + by_state + "' --state '" + state + "'" + PLUGIN).code, 0);
    ASSERT_EQ(kestrel("render '" + dry + "' '" + by_set + "'" + sets + PLUGIN).code, 0);
    const auto a = samples_of(by_state), b = samples_of(by_set);
    ASSERT_FALSE(a.empty());
    // The samples are compared exactly, with no tolerance, so both renders must be deterministic
    // and use identical values.
    EXPECT_TRUE(a == b) << "the renders differ";
    for (const auto& p : {src, dry, state, by_state, by_set}) std::remove(p.c_str());
}

// A user preset, named alone or with its folder, renders like the values
// it holds set one by one, and --set changes what it says; a name that
// is no preset is refused before anything is written.
TEST(KestrelRender, APresetRendersLikeItsValuesSet) {
    const std::string data = temp("preset-data");
    // The preset sits in a subfolder, Mine, so it can be found both by its bare name and by its
    // folder and name.
    std::filesystem::create_directories(data + "/Kestrel/presets/Mine");
    // The preset stores four numbered parameters. The test expects them to render just as the four
    // --set options below do.
    std::ofstream(data + "/Kestrel/presets/Mine/Bright Ring.preset")
        << "name = Bright Ring\np10 = 40\np7 = 100\np14 = 2\np8 = 60\n";
    // The second argument to kestrel is put in front of the command; here it sets the data folder
    // where presets are looked up.
    const std::string env = "XDG_DATA_HOME='" + data + "'";
    const std::string src = temp("pr.wav"), dry = temp("pr.dry.wav");
    ASSERT_EQ(kestrel("render '" + src + "'" + PLUGIN).code, 0);
    const std::string sets = " --set 'Mix=40' --set 'Width=100 cents' --set 'Grid=TET' --set 'Resonance=60'";
    const std::string by_set = temp("pr-set.wav");
    ASSERT_EQ(kestrel("render '" + dry + "' '" + by_set + "'" + sets + PLUGIN).code, 0);
    const auto expected = samples_of(by_set);
    ASSERT_FALSE(expected.empty());
    // Each spelling of the preset's name must give samples equal to those of the --set render.
    for (const std::string name : {"Bright Ring", "Mine/Bright Ring"}) {
        SCOPED_TRACE(name);
        const std::string out = temp("pr-preset.wav");
        const auto r = kestrel("render '" + dry + "' '" + out + "' --preset '" + name + "'" + PLUGIN, env);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(samples_of(out) == expected) << "the renders differ";
        std::remove(out.c_str());
    }
    const std::string changed = temp("pr-changed.wav");
    // A --set given after --preset must override the preset's value, so these samples must differ
    // from the expected ones.
    ASSERT_EQ(kestrel("render '" + dry + "' '" + changed + "' --preset 'Bright Ring' --set 'Mix=100'" + PLUGIN, env).code, 0);
    EXPECT_FALSE(samples_of(changed) == expected) << "--set did not change the preset's Mix";

    const std::string never = temp("pr-never.wav");
    const auto r = kestrel("render '" + dry + "' '" + never + "' --preset 'No Such Sound'" + PLUGIN, env);
    // An unknown preset gives exit code 1, and the message quotes the name in curly quotes.
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("no preset named “No Such Sound”"));
    EXPECT_FALSE(std::filesystem::exists(never));
    std::filesystem::remove_all(data);
    for (const auto& p : {src, dry, by_set, changed}) std::remove(p.c_str());
}

TEST(KestrelRender, BadInputIsOneClearLineAndNoFile) {
    const std::string junk = temp("junk.wav");
    // A file named .wav that holds plain text, used both as unreadable audio and as an unreadable
    // state file.
    std::ofstream(junk) << "not audio";
    const std::string out = temp("never.wav");
    // Each case pairs command arguments with a substring the error text must contain.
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
    // A bare output path starts a demonstration render, so these cases also show that errors stop
    // that mode.
    for (const auto& c : cases) {
        const auto r = kestrel(c.args + PLUGIN);
        EXPECT_NE(r.code, 0) << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
        // Neither the output nor its .part temporary may exist afterwards, whichever check failed.
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << c.args;
        EXPECT_NE(::access((out + ".part").c_str(), F_OK), 0) << c.args;
    }
    std::remove(junk.c_str());
}

// Assumes stereo: the interleaved sample count is halved to get frames.
std::size_t frames_of(const std::string& path) { return samples_of(path).size() / 2; }

// Sets the size of a WAV's data chunk.
void claim_wav_data(std::string& wav, std::uint32_t size) {
    // The search starts at byte 12, past the RIFF header, and finds the first "data" chunk id. Its
    // size field is the four bytes after it.
    const std::size_t at = wav.find("data", 12);
    ASSERT_NE(at, std::string::npos);
    // Writes the size little-endian. For example, 0x40000000 becomes the bytes 00 00 00 40.
    for (int i = 0; i < 4; ++i) wav[at + 4 + i] = static_cast<char>(size >> (8 * i));
}

// Sets the total of samples in a FLAC's STREAMINFO: its last 36 bits in the
// eight bytes after the sample rate's start.
void claim_flac_frames(std::string& flac, std::uint64_t frames) {
    ASSERT_EQ(flac.substr(0, 4), "fLaC");
    std::uint64_t v = 0;
    // Reads eight bytes big-endian, starting at offset 18.
    for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(flac[18 + i]);
    // Keeps the top 28 bits and replaces the low 36 with `frames`. A value wider than 36 bits
    // would spill into the kept fields, so callers pass at most (1 << 36) - 1.
    v = (v & ~((std::uint64_t{1} << 36) - 1)) | frames;
    // Writes the eight bytes back big-endian, least significant byte last.
    for (int i = 7; i >= 0; --i, v >>= 8) flac[18 + i] = static_cast<char>(v & 0xFF);
}

// An input made for a case, and what refusing it must say.
struct Refusal {
    // Path of the damaged or unusual input that the render is given.
    std::string input;
    // Substring the render's standard error must contain.
    std::string message;
};

// A 16-bit file of the type cut after half its bytes; its refusal names the
// frames left, as libsndfile counts them.
Refusal cut_in_half(const std::string& p, int type) {
    // write_sine's default length is the 48000 frames that the message below expects the header to
    // promise.
    EXPECT_TRUE(write_sine(p, type | SF_FORMAT_PCM_16));
    // Keeps the header and the first part of the data; the header's frame count is left unchanged.
    put_bytes(p, bytes_of(p).substr(0, bytes_of(p).size() / 2));
    // The frames left are counted by decoding the cut file, so the expected message uses whatever
    // libsndfile reads back rather than a figure worked out by hand.
    return Refusal{p, p + " is truncated: the header promises 48000 frames, the data holds " +
                          std::to_string(frames_of(p))};
}

TEST(KestrelRender, DamagedInputIsRefusedWithItsReasonAndWritesNothing) {
    Folder in("damaged-in"), out("damaged-out");
    // Each case makes its input in `in` and says what the refusal must say.
    const struct {
        const char* what;
        // Each input is made lazily, just before its own render, inside the loop.
        std::function<Refusal()> make;
    } cases[] = {
        {"a FLAC with bytes flipped in the middle",
         [&] {
             const std::string p = in / "flipped.flac";
             EXPECT_TRUE(write_sine(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
             std::string b = bytes_of(p);
             // Inverts 100 bytes starting at the middle of the file, inside the encoded audio.
             for (std::size_t i = b.size() / 2; i < b.size() / 2 + 100; ++i) b[i] = static_cast<char>(~b[i]);
             put_bytes(p, b);
             // The message is matched only up to "past", so the position it names goes unchecked.
             return Refusal{p, p + " is damaged or truncated: its audio cannot be decoded past"};
         }},
        {"a FLAC cut in half",
         [&] {
             const std::string p = in / "cut.flac";
             EXPECT_TRUE(write_sine(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
             put_bytes(p, bytes_of(p).substr(0, bytes_of(p).size() / 2));
             return Refusal{p, p + " is damaged or truncated"};
         }},
        // libsndfile reads what is left of these without a word.
        {"a WAV cut in half", [&] { return cut_in_half(in / "cut.wav", SF_FORMAT_WAV); }},
        {"an RF64 cut in half", [&] { return cut_in_half(in / "cut.rf64", SF_FORMAT_RF64); }},
        {"an AIFF cut in half", [&] { return cut_in_half(in / "cut.aiff", SF_FORMAT_AIFF); }},
        {"a WAV claiming a gigabyte of data",
         [&] {
             const std::string p = in / "claims.wav";
             EXPECT_TRUE(write_sine(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
             std::string b = bytes_of(p);
             // 0x40000000 bytes, at 4 bytes per 16-bit stereo frame, promise 268435456 frames,
             // while the data still holds 48000.
             claim_wav_data(b, 0x40000000);
             put_bytes(p, b);
             return Refusal{p, p + " is truncated: the header promises 268435456 frames, the data holds 48000"};
         }},
        {"a FLAC claiming the most frames its header holds",
         [&] {
             const std::string p = in / "claims.flac";
             EXPECT_TRUE(write_sine(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
             std::string b = bytes_of(p);
             // All 36 bits set gives 68719476735, the largest total the field can state.
             claim_flac_frames(b, (std::uint64_t{1} << 36) - 1);
             put_bytes(p, b);
             return Refusal{p, p + " is truncated: the header promises 68719476735 frames, the data holds 48000"};
         }},
        {"text",
         [&] {
             const std::string p = in / "text.wav";
             put_bytes(p, "not audio");
             return Refusal{p, "cannot read " + p + ": not an audio file libsndfile can read (WAV, FLAC, AIFF, OGG…)"};
         }},
        {"a WAV whose sample rate is 0",
         [&] {
             const std::string p = in / "no-rate.wav";
             EXPECT_TRUE(write_sine(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
             std::string b = bytes_of(p);
             // Zeroes the four bytes at offset 24, which the case describes as the sample rate.
             b.replace(24, 4, std::string(4, '\0'));
             put_bytes(p, b);
             return Refusal{p, "cannot read " + p + ": its header is damaged or incomplete"};
         }},
        {"a folder",
         [&] {
             const std::string p = in / "folder.wav";
             // A directory whose name ends in .wav, so the file type alone cannot reject it.
             std::filesystem::create_directory(p);
             return Refusal{p, "cannot read " + p + ": Is a directory"};
         }},
        {"a FIFO nobody writes to",
         [&] {
             const std::string p = in / "fifo.wav";
             // No writer ever opens this FIFO, so the render must reject it as not a regular file
             // instead of waiting on it.
             EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
             return Refusal{p, "cannot read " + p + ": not a regular file"};
         }},
    };
    for (const auto& c : cases) {
        // The case's input is made here, right before it is rendered.
        const Refusal expect = c.make();
        // Bounded, so a reader that waits on the FIFO fails the case instead
        // of stalling the suite.
        const auto r = kestrel("render '" + expect.input + "' '" + (out / "out.wav") + "'" + PLUGIN, "timeout 120");
        // Exit code 1 is required for every damaged input, and the error text goes with the
        // failure message.
        EXPECT_EQ(r.code, 1) << c.what << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr(expect.message)) << c.what;
        // libsndfile's own texts ("Internal error : SF_INFO struct
        // incomplete.") and the C++ library's never reach the user.
        EXPECT_THAT(r.err, Not(HasSubstr("rror :"))) << c.what;
        EXPECT_THAT(r.err, Not(HasSubstr("SF_INFO"))) << c.what;
        EXPECT_THAT(r.err, Not(HasSubstr("std::"))) << c.what;
        // The output folder must stay empty, with neither out.wav nor a temporary left behind.
        EXPECT_THAT(out.names(), IsEmpty()) << c.what;
        // Emptied between cases, so a leftover from one case cannot fail the next.
        out.clear();
    }
}

TEST(KestrelRender, InputOfUnstatedLengthIsReadToItsEnd) {
    Folder in("unstated-in"), out("unstated-out");
    const struct {
        const char* what;
        std::function<std::string()> make;
    } cases[] = {
        // A streaming encoder's FLAC: STREAMINFO's total is 0, unknown.
        {"a FLAC sox wrote into a pipe",
         [&] {
             const std::string p = in / "streamed.flac";
             // sox writes to standard output through cat, so it cannot seek back to fill in the
             // length. The EXPECT_EQ also fails if sox is not available.
             EXPECT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 -t flac - synth 1 sine 440 2>/dev/null | cat > '" + p +
                                    "'")
                                       .c_str()),
                       0);
             return p;
         }},
        {"a WAV sox wrote into a pipe",
         [&] {
             const std::string p = in / "streamed.wav";
             EXPECT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 -t wav - synth 1 sine 440 2>/dev/null | cat > '" + p +
                                    "'")
                                       .c_str()),
                       0);
             return p;
         }},
        {"a WAV whose data size is the largest there is",
         [&] {
             const std::string p = in / "largest.wav";
             EXPECT_TRUE(write_sine(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
             std::string b = bytes_of(p);
             // 0xFFFFFFFF is the largest size a 32-bit data field can state, more than the file
             // holds.
             claim_wav_data(b, 0xFFFFFFFF);
             put_bytes(p, b);
             return p;
         }},
    };
    for (const auto& c : cases) {
        const std::string input = c.make();
        // This checks the premise: libsndfile must itself decode exactly one SECOND of frames from
        // each input.
        ASSERT_EQ(frames_of(input), static_cast<std::size_t>(SECOND)) << c.what;
        const std::string o = out / "out.wav";
        // --tail 0 keeps the output the same length as what was read, so a read that stopped early
        // would show as too few frames.
        const auto r = kestrel("render '" + input + "' '" + o + "' --tail 0" + PLUGIN);
        ASSERT_EQ(r.code, 0) << c.what << ": " << r.err;
        EXPECT_EQ(frames_of(o), static_cast<std::size_t>(SECOND)) << c.what;
        std::remove(o.c_str());
    }
    // The streamed FLAC is opened once more to confirm libsndfile reports its length as unknown,
    // SF_COUNT_MAX.
    SF_INFO streamed{};
    SNDFILE* f = sf_open((in / "streamed.flac").c_str(), SFM_READ, &streamed);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(streamed.frames, SF_COUNT_MAX) << "sox stated the length: the FLAC case shows nothing";
}

TEST(KestrelRender, NeverRendersOverItsInput) {
    Folder d("same");
    const std::string input = d / "in.wav";
    ASSERT_TRUE(write_sine(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const std::string before = bytes_of(input);
    // A relative link target resolves inside the folder, so the link names the input.
    ASSERT_EQ(::symlink("in.wav", (d / "link.wav").c_str()), 0);
    // The hard link has its own name and path, so its refusal cannot rest on comparing paths.
    ASSERT_EQ(::link(input.c_str(), (d / "hard.wav").c_str()), 0);
    // The listing is taken after the links exist. Any file a refused render leaves behind then
    // changes it.
    const std::vector<std::string> names = d.names();
    for (const std::string& o : {input, d / "./in.wav", d / "link.wav", d / "hard.wav"}) {
        const auto r = kestrel("render '" + input + "' '" + o + "'" + PLUGIN);
        EXPECT_EQ(r.code, 1) << o;
        EXPECT_THAT(r.err, HasSubstr("cannot write " + o + ": it is the same file as the input " + input)) << o;
        EXPECT_EQ(bytes_of(input), before) << o;
        // An unchanged listing shows that no output or temporary file was left.
        EXPECT_EQ(d.names(), names) << o;
    }
    const std::string state = d / "values.state";
    ASSERT_EQ(kestrel("state save '" + state + "'" + PLUGIN).code, 0);
    // The output is the state file that --state reads, so that too must be refused.
    const auto r = kestrel("render '" + input + "' '" + state + "' --state '" + state + "'" + PLUGIN);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("it is the same file as the state file"));
}

bool is_link(const std::string& p) {
    struct stat st {};
    // lstat does not follow the link, so this tests the link itself.
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(KestrelRender, ReplacesOnlyTheFileAtOut) {
    Folder d("replaces");
    const std::string input = d / "in.wav";
    ASSERT_TRUE(write_sine(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // A link: the file it names gets the audio, the link stays.
    put_bytes(d / "target.wav", "old");
    ASSERT_EQ(::symlink("target.wav", (d / "link.wav").c_str()), 0);
    // The output path is a symlink to target.wav.
    const auto r = kestrel("render '" + input + "' '" + (d / "link.wav") + "' --tail 0" + PLUGIN);
    ASSERT_EQ(r.code, 0) << r.err;
    // The link must still be a link and not a regular file put in its place.
    EXPECT_TRUE(is_link(d / "link.wav"));
    // The audio lands in the file the link names.
    EXPECT_EQ(frames_of(d / "target.wav"), static_cast<std::size_t>(SECOND));
    // Someone's OUT.part is theirs, not a temporary file of ours.
    put_bytes(d / "out.wav.part", "someone's");
    // A file already named out.wav.part exists, and it must survive this render.
    const auto p = kestrel("render '" + input + "' '" + (d / "out.wav") + "' --tail 0" + PLUGIN);
    ASSERT_EQ(p.code, 0) << p.err;
    EXPECT_EQ(bytes_of(d / "out.wav.part"), "someone's");
    EXPECT_EQ(frames_of(d / "out.wav"), static_cast<std::size_t>(SECOND));
    // The exact listing shows no temporary file was left and nothing else was added.
    EXPECT_THAT(d.names(), ElementsAre("in.wav", "link.wav", "out.wav", "out.wav.part", "target.wav"));
}

TEST(KestrelRender, StreamsIntoAPipeWhenTheFormatCanBeStreamed) {
    Folder d("pipe");
    const std::string flac = d / "in.flac", wav = d / "in.wav", fifo = d / "fifo";
    ASSERT_TRUE(write_sine(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    ASSERT_TRUE(write_sine(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        // The reader holds the FIFO's read end while the render runs; finish gives what it
        // collected.
        FifoReader reader(fifo);
        const auto r = kestrel("render '" + flac + "' '" + fifo + "' --tail 0" + PLUGIN);
        const std::string got = reader.finish();
        ASSERT_EQ(r.code, 0) << r.err;
        // The piped bytes are saved to a file so they can be decoded and counted.
        put_bytes(d / "got.flac", got);
        EXPECT_EQ(frames_of(d / "got.flac"), static_cast<std::size_t>(SECOND));
    }
    {
        // A WAV's header is completed at the end, which a pipe cannot take.
        FifoReader reader(fifo);
        const auto r = kestrel("render '" + wav + "' '" + fifo + "'" + PLUGIN);
        // finish is called on failure too, so the reader is done before the checks.
        reader.finish();
        EXPECT_EQ(r.code, 1);
        EXPECT_THAT(r.err, HasSubstr("cannot write " + fifo + ": a WAV file cannot be written into a pipe"));
    }
    // The FIFO must still be a FIFO, not replaced by a regular file.
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_THAT(d.names(), ElementsAre("fifo", "got.flac", "in.flac", "in.wav"));
}

TEST(KestrelRender, OutputsThatCannotTakeTheFileAreRefusedBeforeRendering) {
    Folder d("cannot");
    const std::string input = d / "in.wav";
    ASSERT_TRUE(write_sine(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::filesystem::create_directory(d / "folder.wav");
    // A FIFO with no reader; the expected refusal says nothing is reading from the pipe.
    ASSERT_EQ(::mkfifo((d / "unread").c_str(), 0600), 0);
    const std::vector<std::string> names = d.names();
    const struct {
        std::string out;
        std::string message;
    } cases[] = {
        {d / "folder.wav", "cannot write " + (d / "folder.wav") + ": Is a directory"},
        {d / "unread", "cannot write " + (d / "unread") + ": nothing is reading from the pipe"},
        {d / "no/such/out.wav", "cannot write " + (d / "no/such/out.wav") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        const auto r = kestrel("render '" + input + "' '" + c.out + "'" + PLUGIN);
        EXPECT_EQ(r.code, 1) << c.out;
        // The absence of "rendered" shows the refusal came before rendering.
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(r.err, Not(HasSubstr("rendered")));
        // An unchanged listing means no output or temporary file appeared in the folder.
        EXPECT_EQ(d.names(), names) << c.out;
    }
    // The directory named as output must stay empty.
    EXPECT_TRUE(std::filesystem::is_empty(d / "folder.wav"));
}

TEST(KestrelRender, WritesThroughACharacterDevice) {
    Folder d("device");
    const std::string input = d / "in.wav", null = d / "null";
    ASSERT_TRUE(write_sine(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // A null device of our own, so that a fault replaces this one and not
    // the system's.
    if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno) << ")";
    // A folder on a file system mounted without devices refuses to open it.
    if (const int fd = ::open(null.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0)
        ::close(fd);
    else
        GTEST_SKIP() << "device nodes cannot be opened here (" << std::strerror(errno) << ")";
    // Output goes straight to the device. Afterwards the node must still be a character device,
    // with no file added beside it.
    const auto r = kestrel("render '" + input + "' '" + null + "'" + PLUGIN);
    EXPECT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_THAT(d.names(), ElementsAre("in.wav", "null"));
}

TEST(KestrelRender, AFullDiskGivesTheReasonAndLeavesNothing) {
    // Mounting needs root, so the test is skipped for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    Folder d("full");
    const std::string input = d / "in.wav", small = d / "small";
    // Two seconds of 16-bit stereo: 384 kB, six times what fits.
    ASSERT_TRUE(write_sine(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2 * SECOND));
    std::filesystem::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno) << ")";
    // Unmounts when the test ends, even after an early return. MNT_DETACH lets it succeed even if
    // the mount is still busy.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    const std::string out = small + "/out.wav";
    const auto r = kestrel("render '" + input + "' '" + out + "'" + PLUGIN);
    EXPECT_EQ(r.code, 1);
    // The disk-full error text is passed on in the refusal.
    EXPECT_THAT(r.err, HasSubstr("cannot write " + out + ": No space left on device"));
    // Nothing, partial or temporary, may remain on the full file system.
    EXPECT_TRUE(std::filesystem::is_empty(small));
}

}  // namespace

// A stereo float WAV: a sine of `seconds`, then `silence` seconds of zeros.
bool write_sine_then_silence(const std::string& path, double seconds, double silence) {
    // First writes the sine alone as a float WAV, then reads it back, pads it and writes it again
    // over the same path.
    if (!write_sine(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, static_cast<sf_count_t>(seconds * SECOND))) return false;
    std::vector<float> s = samples_of(path);
    // Adds silence * SECOND frames of zeros, two samples each. For example, 5 seconds adds 10 *
    // SECOND samples.
    s.resize(s.size() + static_cast<std::size_t>(silence * SECOND) * 2, 0.0f);
    SF_INFO fi{};
    fi.samplerate = 48000;
    fi.channels = 2;
    fi.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // Opening for writing replaces the sine-only file with the padded samples.
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &fi);
    if (!f) return false;
    const bool wrote = sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size() / 2)) ==
                       static_cast<sf_count_t>(s.size() / 2);
    // Succeeds only if every frame was written and the file closed without error.
    return sf_close(f) == 0 && wrote;
}

TEST(KestrelRender, OutsNameChoosesTheFileTypeAndTheInputsSamplesStay) {
    Folder d("types");
    ASSERT_TRUE(write_sine(d / "in16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(write_sine(d / "infloat.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const struct {
        std::string in, out, args;
        int format;
        std::string note;
    } cases[] = {
        {"in16.wav", "out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ""},
        {"in16.wav", "out.aiff", "", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ""},
        {"in16.wav", "out.AIF", "", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ""},
        {"in16.wav", "out.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS, ""},
        {"in16.wav", "out.flac", " --bits 24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
        {"in16.wav", "out.aiff", " --float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, ""},
        {"in16.wav", "out.wav", " --bits 32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, ""},
        {"infloat.wav", "out.aiff", " --bits 16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ""},
        // A name without an extension (a device, a pipe) keeps the input's.
        {"in16.wav", "out", "", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ""},
        // FLAC holds no float: the nearest it does, and the user is told.
        {"infloat.wav", "out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
         "note: a FLAC file cannot hold the input's 32-bit float samples; writing 24-bit"},
    };
    // The reference is the 16-bit input. The float input carries the same sine, within the
    // tolerance below.
    const std::vector<float> dry = samples_of(d / "in16.wav");
    for (const auto& c : cases) {
        const std::string what = c.in + " to " + c.out + c.args;
        // Mix at 0 and no tail make the output the input passed through, in the case's format.
        const auto r = kestrel("render '" + (d / c.in) + "' '" + (d / c.out) + "' --set 'Mix=0' --tail 0" + c.args +
                               PLUGIN);
        ASSERT_EQ(r.code, 0) << what << ": " << r.err;
        const SF_INFO info = info_of(d / c.out);
        EXPECT_EQ(info.format, c.format) << what;
        EXPECT_EQ(info.channels, 2) << what;
        if (c.note.empty()) {
            EXPECT_THAT(r.err, Not(HasSubstr("note:"))) << what;
        } else {
            EXPECT_THAT(r.err, HasSubstr(c.note)) << what;
        }
        // With Mix at 0 the input comes through: the file holds the sine.
        const std::vector<float> got = samples_of(d / c.out);
        // Vorbis is lossy and its length can differ, so only its sample count is checked, within 2
        // * 2048.
        if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) {
            EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(dry.size()), 2.0 * 2048) << what;
        } else {
            ASSERT_EQ(got.size(), dry.size()) << what;
            double worst = 0.0;
            for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double{got[i]} - dry[i]));
            // 1e-3 allows for 16-bit rounding but would catch a wrong or scaled signal.
            EXPECT_LT(worst, 1e-3) << what;
        }
        std::remove((d / c.out).c_str());
    }
}

TEST(KestrelRender, AFileTypeOrSampleFormatItCannotWriteIsRefusedBeforeRendering) {
    Folder d("refused-types");
    ASSERT_TRUE(write_sine(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const std::vector<std::string> before = d.names();
    const struct {
        std::string out, args;
        int code;
        std::string message;
    } cases[] = {
        {"out.xyz", "", 1, "cannot write " + (d / "out.xyz") + ": libsndfile cannot write .xyz files"},
        {"out.txt", "", 1, "cannot write " + (d / "out.txt") + ": libsndfile cannot write .txt files"},
        {"out.flac", " --float", 1, "cannot write " + (d / "out.flac") + " as 32-bit float: a FLAC file holds only"},
        {"out.flac", " --bits 32", 1,
         "cannot write " + (d / "out.flac") + " as 32-bit whole-number samples: a FLAC file cannot hold them"},
        {"out.ogg", " --bits 16", 1, "an Ogg Vorbis file has no sample format to choose"},
        {"out.wav", " --bits 20", 2, "--bits takes 16, 24 or 32"},
        {"out.wav", " --float --bits 16", 2, "give one of --float and --bits"},
        {"out.wav", " --tail -1", 2, "--tail takes seconds from 0 to 3600"},
    };
    for (const auto& c : cases) {
        const auto r = kestrel("render '" + (d / "in.wav") + "' '" + (d / c.out) + "'" + c.args + PLUGIN);
        // Code 1 means the output cannot be written. Code 2 means an option's value or combination
        // is invalid.
        EXPECT_EQ(r.code, c.code) << c.out << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.out << c.args;
        // The absence of "Output:" on standard output shows no render was reported.
        EXPECT_THAT(r.out, Not(HasSubstr("Output:"))) << c.out << c.args;
        // An unchanged listing shows no output or temporary file was made.
        EXPECT_EQ(d.names(), before) << c.out << c.args;
    }
}

// The samples of channel 0 from `from` on, `n` of them (fewer at the end).
std::vector<float> left_of(const std::vector<float>& stereo, std::size_t from, std::size_t n) {
    std::vector<float> l;
    // `from` and `n` count frames; channel 0 is every even sample, and the loop stops at the end
    // of the data.
    for (std::size_t i = from; i < from + n && 2 * i < stereo.size(); ++i) l.push_back(stereo[2 * i]);
    return l;
}

float loudest(const std::vector<float>& s) {
    float m = 0.0f;
    for (float v : s) m = std::max(m, std::fabs(v));
    return m;
}

TEST(KestrelRender, TheTailRingsOutAfterTheInputAndStopsByItself) {
    Folder d("tail");
    ASSERT_TRUE(write_sine(d / "sine.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    // The same sine followed by silence the plug-in hears as input.
    ASSERT_TRUE(write_sine_then_silence(d / "padded.wav", 1.0, 5.0));
    const std::string sets = " --set 'Decay=2 s' --set 'Resonance=50' --float";

    const auto r = kestrel("render '" + (d / "sine.wav") + "' '" + (d / "tail.wav") + "'" + sets + PLUGIN);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("with a tail of"));
    const auto p = kestrel("render '" + (d / "padded.wav") + "' '" + (d / "padded-out.wav") + "' --tail 0" + sets +
                           PLUGIN);
    ASSERT_EQ(p.code, 0) << p.err;
    const std::vector<float> tail = samples_of(d / "tail.wav"), padded = samples_of(d / "padded-out.wav");
    const std::size_t frames = tail.size() / 2;
    // Frames beyond the one-second input are the tail. For example, 2.2 * SECOND frames in all
    // give a tail of 1.2 seconds.
    const double tail_seconds = static_cast<double>(frames - SECOND) / SECOND;
    EXPECT_GT(tail_seconds, 1.0) << "a two-second decay rings for a good while";
    EXPECT_LT(tail_seconds, 2.6) << "the tail the plug-in reports is about the decay";
    // The tail is what the plug-in gives for silence after the sine, and
    // what comes after it is inaudible: nothing was cut off.
    ASSERT_LT(tail.size(), padded.size());
    // The tail render must be an exact prefix of the padded render, so the tail is the plug-in's
    // real output for silence.
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), padded.begin()));
    // Half a second after the input ends, channel 0 must still be above 1e-3.
    EXPECT_GT(loudest(left_of(tail, SECOND, SECOND / 2)), 1e-3f) << "the sine rings on after the input";
    // From the tail's end to the padded render's end, channel 0 stays below 3.2e-5, about -90 dB
    // of full scale.
    EXPECT_LT(loudest(left_of(padded, frames, 5 * SECOND)), 3.2e-5f);

    // --tail 0 stops with the input, as renders always did.
    const auto cut = kestrel("render '" + (d / "sine.wav") + "' '" + (d / "cut.wav") + "' --tail 0" + sets + PLUGIN);
    ASSERT_EQ(cut.code, 0) << cut.err;
    EXPECT_EQ(frames_of(d / "cut.wav"), static_cast<std::size_t>(SECOND));
    EXPECT_THAT(cut.out, Not(HasSubstr("with a tail")));
    // A shorter --tail caps it.
    const auto capped = kestrel("render '" + (d / "sine.wav") + "' '" + (d / "capped.wav") + "' --tail 0.5" + sets +
                                PLUGIN);
    ASSERT_EQ(capped.code, 0) << capped.err;
    // A 0.5-second cap gives one second of input plus half a second, SECOND * 3 / 2 frames.
    EXPECT_EQ(frames_of(d / "capped.wav"), static_cast<std::size_t>(SECOND * 3 / 2));
}

// Freeze never decays, so the render runs on to the --tail limit: 1 second of input plus 3 gives 4
// * SECOND frames.
TEST(KestrelRender, AFrozenRingRendersTheWholeTailLimit) {
    Folder d("freeze");
    ASSERT_TRUE(write_sine(d / "sine.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const auto r = kestrel("render '" + (d / "sine.wav") + "' '" + (d / "frozen.wav") +
                           "' --set 'Decay=Freeze' --set 'Resonance=50' --tail 3 --float" + PLUGIN);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<float> s = samples_of(d / "frozen.wav");
    ASSERT_EQ(s.size() / 2, static_cast<std::size_t>(4 * SECOND));
    // The last tenth of a second is still above 1e-3, so the render stopped at the limit and not
    // because the sound faded.
    EXPECT_GT(loudest(left_of(s, 4 * SECOND - SECOND / 10, SECOND / 10)), 1e-3f) << "still ringing at the limit";
}
