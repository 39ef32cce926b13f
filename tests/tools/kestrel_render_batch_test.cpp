// The command-line host rendering many files at once, and what it shows
// while a render runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/scratch.h"
#include "run_tool.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tools_test::Folder;
using tools_test::kestrel;
using tools_test::put_bytes;
using tools_test::samples_of;

// The leading space lets it be appended directly after the other arguments.
const std::string PLUGIN = " --plugin '" KESTREL_CLAP_PATH "'";

// A short mono or stereo 16-bit WAV: a sine of its own pitch, with a knock
// at the start so the resonators have something to ring on.
bool write_tone(const std::string& path, int k) {
    // k picks the format: multiples of 3 get 44 100 Hz and the rest 48 000 Hz, even k is mono and
    // odd k stereo. So k = 0 is 44.1 kHz mono and k = 1 is 48 kHz stereo. The pitch is 110 × (k +
    // 1) Hz, from 110 Hz for k = 0 to 2200 Hz for k = 19.
    SF_INFO fi{};
    fi.samplerate = k % 3 == 0 ? 44100 : 48000;
    fi.channels = k % 2 == 0 ? 1 : 2;
    fi.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &fi);
    if (!f) return false;
    // A quarter second: 11 025 frames at 44.1 kHz, 12 000 at 48 kHz.
    const std::size_t frames = static_cast<std::size_t>(fi.samplerate) / 4;
    std::vector<float> s(frames * static_cast<std::size_t>(fi.channels));
    // The first 64 frames add 0.4 to the 0.15 sine, so samples peak at 0.55 and stay within full
    // scale.
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < fi.channels; ++c)
            s[i * static_cast<std::size_t>(fi.channels) + static_cast<std::size_t>(c)] =
                (i < 64 ? 0.4f : 0.0f) +
                0.15f * std::sin(2.0f * 3.14159265f * (110.0f * static_cast<float>(k + 1)) * static_cast<float>(i) /
                                static_cast<float>(fi.samplerate));
    // The function succeeds only if every frame was written and the file closed cleanly. It closes
    // the file even when the write fell short.
    const bool wrote = sf_writef_float(f, s.data(), static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames);
    return sf_close(f) == 0 && wrote;
}

constexpr int FILES = 20;
const std::string SETTINGS = " --set 'Mix=70' --set 'Decay=0.5 s' --set 'Threshold=0'";

// The batch runs two jobs at a time and must give exactly the samples that a separate single-file
// render of each input gives. Running renders in parallel must therefore change no file's output.
TEST(KestrelRenderBatch, RendersEveryFileAsASingleRenderWould) {
    Folder in("batch-in"), out("batch-out"), single("batch-single");
    std::string inputs;
    std::vector<std::string> expected;
    for (int k = 0; k < FILES; ++k) {
        const std::string name = "tone" + std::to_string(k);
        ASSERT_TRUE(write_tone(in / (name + ".wav"), k));
        inputs += " '" + (in / (name + ".wav")) + "'";
        expected.push_back(name + ".flac");
    }
    // names() is compared in order, so the expected list is sorted the same way: tone1.flac,
    // tone10.flac … tone19.flac, then tone2.flac.
    std::sort(expected.begin(), expected.end());

    const auto r = kestrel("render --out-dir '" + (out / "") + "' --ext flac --jobs 2" + inputs + SETTINGS + PLUGIN);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Rendered 20 of 20 files into"));
    EXPECT_THAT(r.err, IsEmpty()) << "nothing but results when stderr is not a terminal";
    ASSERT_THAT(out.names(), ElementsAreArray(expected));
    for (int k = 0; k < FILES; ++k) {
        const std::string name = "tone" + std::to_string(k);
        const auto one = kestrel("render '" + (in / (name + ".wav")) + "' '" + (single / (name + ".flac")) + "'" +
                                 SETTINGS + PLUGIN);
        ASSERT_EQ(one.code, 0) << one.err;
        const std::vector<float> batch = samples_of(out / (name + ".flac"));
        EXPECT_FALSE(batch.empty()) << name;
        // This is exact float equality, not a tolerance: the batch output must match the single
        // render sample for sample.
        EXPECT_EQ(batch, samples_of(single / (name + ".flac"))) << name;
        EXPECT_THAT(r.out, HasSubstr(name + ".wav \u2192 " + (out / (name + ".flac")))) << name;
    }
}

// Input 7 holds text, not audio. That file alone fails, the other 19 are written, and the run
// exits with 1.
TEST(KestrelRenderBatch, AFileThatFailsIsReportedAndTheOthersAreRendered) {
    Folder in("batch-broken-in"), out("batch-broken-out");
    std::string inputs;
    for (int k = 0; k < FILES; ++k) {
        const std::string path = in / ("f" + std::to_string(k) + ".wav");
        if (k == 7) {
            put_bytes(path, "not audio at all");
        } else {
            ASSERT_TRUE(write_tone(path, k));
        }
        inputs += " '" + path + "'";
    }
    const auto r = kestrel("render --out-dir '" + (out / "") + "' --jobs 2" + inputs + SETTINGS + PLUGIN);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(out.names().size(), static_cast<std::size_t>(FILES - 1));
    // Without --ext each output keeps its input's name and extension, so this rules out any output
    // for the unreadable input.
    EXPECT_THAT(out.names(), Not(::testing::Contains("f7.wav")));
    EXPECT_THAT(r.out, HasSubstr("Rendered 19 of 20 files into"));
    EXPECT_THAT(r.err, HasSubstr("1 file failed:\n  " + (in / "f7.wav") + ": cannot read " + (in / "f7.wav") +
                                 ": not an audio file libsndfile can read"));
    // Nothing half-written is left behind.
    for (const std::string& name : out.names()) EXPECT_THAT(name, Not(HasSubstr(".part"))) << name;
}

// Both inputs are called x.wav but sit in different folders, so the second maps to the first's
// output path. It is refused with both paths named and exit code 1, and only the first's output is
// written.
TEST(KestrelRenderBatch, TwoInputsOfOneNameDoNotShareAnOutput) {
    Folder a("batch-same-a"), b("batch-same-b"), out("batch-same-out");
    ASSERT_TRUE(write_tone(a / "x.wav", 1));
    ASSERT_TRUE(write_tone(b / "x.wav", 2));
    const auto r = kestrel("render --out-dir '" + (out / "") + "' '" + (a / "x.wav") + "' '" + (b / "x.wav") + "'" +
                           PLUGIN);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr((b / "x.wav") + ": its output " + (out / "x.wav") + " would replace " + (a / "x.wav")));
    EXPECT_THAT(out.names(), ElementsAreArray({"x.wav"}));
}

// Each case is a mistake that would apply to every input, so it must be caught before any render
// starts. The output folder is checked to stay empty after every case. Problems with folders,
// formats or presets exit with 1, and misused options exit with 2.
TEST(KestrelRenderBatch, MistakesEveryFileWouldMakeAreRefusedBeforeAnyRender) {
    Folder in("batch-mistakes-in"), out("batch-mistakes-out");
    ASSERT_TRUE(write_tone(in / "a.wav", 1));
    const std::string a = " '" + (in / "a.wav") + "'";
    const std::string dir = " --out-dir '" + (out / "") + "'";
    const struct {
        std::string args;
        int code;
        std::string message;
    } cases[] = {
        {" --out-dir '" + (out / "missing") + "'" + a, 1, "cannot write into " + (out / "missing")},
        {" --out-dir '" + (in / "a.wav") + "'" + a, 1, "not a folder"},
        {dir + " --ext xyz" + a, 1, "libsndfile cannot write .xyz files"},
        {dir + " --ext flac --float" + a, 1, "as 32-bit float: a FLAC file holds only whole-number samples"},
        {dir + " --preset 'No Such Preset'" + a, 1, "No Such Preset"},
        {dir, 2, "--out-dir needs the input files to render"},
        {" --ext flac" + a + " '" + (out / "o.wav") + "'", 2, "--ext and --jobs go with --out-dir"},
        {dir + " --jobs 0" + a, 2, "--jobs"},
    };
    for (const auto& c : cases) {
        const auto r = kestrel("render" + c.args + PLUGIN);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
        EXPECT_THAT(out.names(), IsEmpty()) << c.args;
    }
}

// A render long enough to show progress on a terminal: a frozen ring held
// for minutes, in one-sample blocks (a few seconds' work), at a low rate so the file stays small.
std::string long_render(const Folder& d) {
    // The input is 8000 samples at 8000 Hz, one second. --tail 800 adds 800 s, which gives the
    // "801.0 s of audio" checked below: 6 408 000 one-sample blocks.
    SF_INFO fi{};
    fi.samplerate = 8000;
    fi.channels = 1;
    fi.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open((d / "in.wav").c_str(), SFM_WRITE, &fi);
    // An empty string tells the caller that the input couldn't be written. Every caller asserts on
    // it.
    if (!f) return {};
    std::vector<float> s(8000);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * i / 8000.0f);
    sf_writef_float(f, s.data(), 8000);
    sf_close(f);
    return "render '" + (d / "in.wav") + "' '" + (d / "out.wav") +
           "' --block 1 --set 'Decay=Freeze' --set 'Resonance=50' --tail 800" + PLUGIN;
}

TEST(KestrelRenderProgress, ShowsOnATerminalAndNowhereElse) {
    Folder d("progress");
    const std::string command = long_render(d);
    ASSERT_FALSE(command.empty());

    // stderr is a file: the render says only what it wrote.
    const auto start = std::chrono::steady_clock::now();
    const auto plain = kestrel(command);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_THAT(plain.err, IsEmpty());
    EXPECT_THAT(plain.out, HasSubstr("Output: "));

    // On a terminal (script(1) gives the program one) the same render keeps
    // a line up to date. Only a render that takes a while shows it, so the
    // line is looked for only when this one did.
    if (took < 2.2) GTEST_SKIP() << "the render took " << took << " s here, too short to show progress";
    put_bytes(d / "render.sh", "exec '" KESTREL_TOOL_PATH "' " + command + "\n");
    // script -q -e -c runs the command under a pseudo-terminal and returns the command's exit
    // status. Its own log goes to /dev/null, so what the terminal showed is captured through the
    // redirected output.
    const std::string shell = "script -qec \"sh '" + (d / "render.sh") + "'\" /dev/null >'" + (d / "tty.txt") +
                              "' 2>&1 </dev/null";
    if (std::system(shell.c_str()) != 0) GTEST_SKIP() << "script(1) cannot run here";
    const std::string tty = tools_test::slurp(d / "tty.txt");
    // "\r\033[K" moves back to the start of the line and clears it, which is how the progress line
    // is redrawn in place.
    EXPECT_THAT(tty, HasSubstr("\r\033[Krendering in.wav: "));
    EXPECT_THAT(tty, HasSubstr("real time"));
    EXPECT_THAT(tty, HasSubstr("rendered in.wav: 801.0 s of audio in "));
}

}  // namespace

namespace {

// Runs the tool with `args` and sends it SIGTERM after `delay` seconds, as
// a user's kill or a closing terminal would; what it printed and its code.
tools_test::Outcome run_and_stop(const Folder& d, const std::string& args, const std::string& delay) {
    const std::string out = d / "stop.out", err = d / "stop.err", code = d / "stop.code";
    // The tool runs in the background. After the delay it gets SIGTERM, and wait $pid yields its
    // exit status, which is written to the code file.
    const std::string script = "'" KESTREL_TOOL_PATH "' " + args + " >'" + out + "' 2>'" + err + "' & pid=$!; sleep " +
                               delay + "; kill -TERM $pid; wait $pid; echo $? >'" + code + "'";
    put_bytes(d / "stop.sh", script);
    std::system(("sh '" + (d / "stop.sh") + "'").c_str());
    // "0" is prepended so that an empty code file reads as 0: for example, "143\n" becomes
    // "0143\n", which stoi reads as 143.
    tools_test::Outcome r{std::stoi("0" + tools_test::slurp(code)), tools_test::slurp(out), tools_test::slurp(err)};
    // The helper files are removed so the caller's names() check sees only what the tool itself
    // left.
    for (const std::string& f : {out, err, code, d / "stop.sh"}) std::remove(f.c_str());
    return r;
}

// The ten delays from 0 to 0.3 s stop the tool at different stages. After each stop the exit code
// must be nonzero and the folder must hold only in.wav.
TEST(KestrelRenderStop, ARenderStoppedAtAnyMomentLeavesNothingBehind) {
    Folder d("stop-one");
    const std::string command = long_render(d);
    ASSERT_FALSE(command.empty());
    // Whenever the stop comes (while the plug-in loads, or mid-render), OUT
    // never appears and no temporary file stays.
    for (const char* delay : {"0", "0.005", "0.01", "0.015", "0.02", "0.025", "0.03", "0.04", "0.06", "0.3"}) {
        const auto r = run_and_stop(d, command, delay);
        EXPECT_NE(r.code, 0) << delay;
        EXPECT_THAT(d.names(), ElementsAreArray({"in.wav"})) << delay << " s: " << r.err;
    }
}

// Four copies of the one-second input, each with a 600 s frozen tail, render two at a time. A stop
// after 0.5 s comes before any of them finishes, so all 4 must be reported as not rendered, with
// exit 1 and without the word "failed".
TEST(KestrelRenderStop, AStoppedBatchSaysWhatWasNotRenderedAndLeavesOnlyWholeFiles) {
    Folder in("stop-batch-in"), out("stop-batch-out");
    const std::string one = long_render(in);
    ASSERT_FALSE(one.empty());
    std::string inputs;
    for (int k = 0; k < 4; ++k) {
        std::filesystem::copy_file(in / "in.wav", in / ("long" + std::to_string(k) + ".wav"));
        inputs += " '" + (in / ("long" + std::to_string(k) + ".wav")) + "'";
    }
    const auto r = run_and_stop(out, "render --out-dir '" + (out / "") + "' --jobs 2" + inputs +
                                         " --block 1 --set 'Decay=Freeze' --set 'Resonance=50' --tail 600" + PLUGIN,
                                "0.5");
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("interrupted: 4 files were not rendered"));
    EXPECT_THAT(r.err, Not(HasSubstr("failed")));
    EXPECT_THAT(r.out, HasSubstr("Rendered 0 of 4 files into"));
    // rfind('.', 0) finds a dot only at the very start of the name, so no hidden file may be left,
    // while whole outputs are allowed.
    for (const std::string& name : out.names()) EXPECT_EQ(name.rfind('.', 0), std::string::npos) << name;
}

TEST(KestrelRenderBatch, PathsThatLookLikeOptionsAreStillPaths) {
    Folder d("dashes");
    std::filesystem::create_directory(d / "-out");
    ASSERT_TRUE(write_tone(d / "-a.wav", 1));
    // The second argument makes the tool run after a cd into the folder, so both paths are
    // relative. -out is taken as the value of --out-dir, and the ./ prefix keeps -a.wav from being
    // read as an option.
    const auto r = kestrel("render --out-dir -out ./-a.wav" + PLUGIN, "cd '" + (d / "") + "' &&");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(d / "-out")) written.push_back(e.path().filename().string());
    EXPECT_THAT(written, ElementsAreArray({"-a.wav"}));
}

}  // namespace
