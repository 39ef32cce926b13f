// Notes from the command line: `kestrel render --midi / --notes`, and the
// demonstration's own chords, played into the plug-in's note input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fixtures/scratch.h"
#include "run_tool.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tools_test::Folder;
using tools_test::kestrel;
using tools_test::put_bytes;
using tools_test::samples_of;

const std::string PLUGIN = " --plugin '" KESTREL_CLAP_PATH "'";

// Two seconds of stereo white noise at 48 kHz: no pitch of its own, so
// whatever rings in it rings where the notes say.
void write_noise(const std::string& path) {
    SF_INFO fi{};
    fi.samplerate = 48000;
    fi.channels = 2;
    fi.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> s(2 * 96000);
    for (float& v : s) v = noise(rng);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &fi);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, s.data(), 96000);
    sf_close(f);
}

// A format-0 Standard MIDI File at 60 beats a minute and 1000 ticks a
// beat, so that a tick is a millisecond: (milliseconds, message bytes), in
// time order.
struct Timed {
    std::uint32_t ms;
    std::vector<std::uint8_t> bytes;
};
std::string smf(const std::vector<Timed>& events) {
    std::string track = {'\x00', '\xFF', '\x51', '\x03', '\x0F', '\x42', '\x40'};
    std::uint32_t now = 0;
    for (const Timed& e : events) {
        std::uint32_t delta = e.ms - now;
        now = e.ms;
        std::string vlq(1, static_cast<char>(delta & 0x7F));
        while (delta >>= 7) vlq.insert(vlq.begin(), static_cast<char>(0x80 | (delta & 0x7F)));
        track += vlq;
        for (std::uint8_t b : e.bytes) track += static_cast<char>(b);
    }
    track += std::string{'\x00', '\xFF', '\x2F', '\x00'};
    auto be = [](std::uint32_t v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
        return s;
    };
    return "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(1000, 2) + "MTrk" +
           be(static_cast<std::uint32_t>(track.size()), 4) + track;
}

// A chord struck at 0.502 s (sample 24096), bent at 1 s, released at 1.5 s:
// its first sample is not on a block boundary of any size the tests use.
const std::vector<Timed> CHORD = {{502, {0x90, 60, 100}},  {502, {0x90, 64, 100}},  {502, {0x90, 67, 100}},
                                  {1000, {0xE0, 0, 0x50}}, {1500, {0x80, 60, 0}},   {1500, {0x80, 64, 0}},
                                  {1500, {0x80, 67, 0}}};
constexpr std::size_t CHORD_SAMPLE = 24096;

// Renders IN (the demonstration when empty) to OUT with `args`; the
// samples, or nothing when it failed.
std::vector<float> render(const std::string& in, const std::string& out, const std::string& args) {
    const auto r = kestrel("render " + (in.empty() ? "" : "'" + in + "' ") + "'" + out + "'" + args + PLUGIN);
    EXPECT_EQ(r.code, 0) << args << ": " << r.err;
    return samples_of(out);
}

TEST(KestrelNotes, AMidiFileSteersTheRingsFromItsSampleOnInAnyBlocks) {
    Folder d("notes-midi");
    write_noise(d / "noise.wav");
    put_bytes(d / "chord.mid", smf(CHORD));
    // Low enough a threshold that noise makes peaks to ring on.
    const std::string sets = " --set 'Threshold=0' --set 'Decay=1 s' --tail 0";
    const auto plain = render(d / "noise.wav", d / "plain.wav", sets);
    const auto steered = render(d / "noise.wav", d / "steered.wav", sets + " --midi '" + (d / "chord.mid") + "'");
    ASSERT_EQ(plain.size(), steered.size());
    ASSERT_EQ(plain.size(), 2u * 96000);
    // Nothing changes before the chord's sample, and it changes what rings.
    const std::size_t at = 2 * CHORD_SAMPLE;
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + at, steered.begin())) << "a note came early";
    EXPECT_FALSE(std::equal(plain.begin() + at, plain.end(), steered.begin() + at)) << "the notes changed nothing";
    // Block sizes that cut the stretch differently, and the host's random
    // blocks (no --set there, so no automation to tell them apart).
    for (const std::string blocks : {" --block 1", " --block 100", " --block 1000", " --block 16384"}) {
        EXPECT_TRUE(render(d / "noise.wav", d / "again.wav", sets + blocks + " --midi '" + (d / "chord.mid") + "'") ==
                    steered)
            << blocks;
    }
    const std::string unset = " --midi '" + (d / "chord.mid") + "'";
    const auto fixed = render(d / "noise.wav", d / "fixed.wav", unset);
    for (const std::string seed : {"1", "9"})
        EXPECT_TRUE(render(d / "noise.wav", d / "random.wav", unset + " --random " + seed) == fixed) << seed;
}

TEST(KestrelNotes, HeldNotesAreTheSameChordStruckAtTheStart) {
    Folder d("notes-held");
    write_noise(d / "noise.wav");
    put_bytes(d / "start.mid", smf({{0, {0x90, 60, 100}}, {0, {0x90, 64, 100}}, {0, {0x90, 67, 100}}}));
    const std::string sets = " --set 'Threshold=0' --set 'Decay=1 s' --tail 0";
    const auto plain = render(d / "noise.wav", d / "plain.wav", sets);
    const auto from_file = render(d / "noise.wav", d / "file.wav", sets + " --midi '" + (d / "start.mid") + "'");
    EXPECT_FALSE(from_file == plain);
    for (const std::string notes : {"C4,E4,G4", "c4, e4, g4", "60,64,67", "B#3,Fb4,G4"})
        EXPECT_TRUE(render(d / "noise.wav", d / "held.wav", sets + " --notes '" + notes + "'") == from_file) << notes;
    // Both together: the held chord, then the file's, on top.
    const auto both = render(d / "noise.wav", d / "both.wav",
                             sets + " --notes 'A3' --midi '" + (d / "start.mid") + "'");
    EXPECT_FALSE(both == from_file);
}

TEST(KestrelNotes, AFileWithNothingForTheNoteInputWarnsAndRendersWithout) {
    Folder d("notes-nothing");
    write_noise(d / "noise.wav");
    const auto plain = render(d / "noise.wav", d / "plain.wav", "");
    const struct {
        const char* what;
        std::vector<Timed> events;
        const char* warning;
    } cases[] = {
        {"a program change and a volume", {{0, {0xC0, 5}}, {10, {0xB0, 7, 90}}}, "holds no note"},
        {"notes after the end",
         {{2500, {0x90, 60, 100}}, {3000, {0x80, 60, 0}}},
         "only after the input's end (2.00 s)"},
    };
    for (const auto& c : cases) {
        put_bytes(d / "empty.mid", smf(c.events));
        const auto r = kestrel("render '" + (d / "noise.wav") + "' '" + (d / "out.wav") + "' --midi '" +
                               (d / "empty.mid") + "'" + PLUGIN);
        ASSERT_EQ(r.code, 0) << c.what << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr("warning: " + (d / "empty.mid") + " ")) << c.what;
        EXPECT_THAT(r.err, HasSubstr(c.warning)) << c.what;
        EXPECT_TRUE(samples_of(d / "out.wav") == plain) << c.what;
    }
}

TEST(KestrelNotes, AMidiFileThatCannotBePlayedIsOneLineAndNoFile) {
    Folder in("notes-bad-in"), out("notes-bad-out");
    write_noise(in / "noise.wav");
    const std::string good = smf(CHORD);
    put_bytes(in / "text.mid", "not a MIDI file");
    // The track's last event cut in two, its length in the header made to
    // match.
    std::string cut = good.substr(0, good.size() - 9);
    cut[21] = static_cast<char>(cut[21] - 9);
    put_bytes(in / "cut.mid", cut);
    // A track that claims more bytes than the file holds.
    std::string claims = good;
    claims[18] = '\x10';
    put_bytes(in / "claims.mid", claims);
    std::filesystem::create_directory(in / "folder.mid");
    ASSERT_EQ(::mkfifo((in / "fifo.mid").c_str(), 0600), 0);
    {
        // Sparse: past the limit without writing 17 MiB.
        std::ofstream(in / "huge.mid") << good;
        std::filesystem::resize_file(in / "huge.mid", std::uintmax_t{17} << 20);
    }
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {in / "missing.mid", "cannot read " + (in / "missing.mid") + ": No such file or directory"},
        {in / "folder.mid", "cannot read " + (in / "folder.mid") + ": Is a directory"},
        {in / "fifo.mid", "cannot read " + (in / "fifo.mid") + ": not a regular file"},
        {in / "huge.mid", "cannot read " + (in / "huge.mid") + ": the file is larger than 16 MiB"},
        {in / "text.mid", in / "text.mid" + " is not a Standard MIDI File"},
        {in / "cut.mid", in / "cut.mid" + " is damaged: track 1 ends in the middle of an event"},
        {in / "claims.mid", in / "claims.mid" + " is cut short"},
    };
    for (const auto& c : cases) {
        // With IN and without (the demonstration, which writes its dry
        // input too): nothing is written either way.
        for (const std::string& input : {"'" + (in / "noise.wav") + "' ", std::string()}) {
            const auto r = kestrel("render " + input + "'" + (out / "out.wav") + "' --midi '" + c.file + "'" + PLUGIN,
                                   "timeout 120");
            EXPECT_EQ(r.code, 1) << c.file << ": " << r.err;
            EXPECT_THAT(r.err, HasSubstr(c.message)) << c.file;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_THAT(r.out, IsEmpty()) << c.file;
            EXPECT_THAT(out.names(), IsEmpty()) << c.file;
            out.clear();
        }
    }
}

TEST(KestrelNotes, BadNoteNamesAreAUsageError) {
    Folder d("notes-usage");
    write_noise(d / "noise.wav");
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"render '" + (d / "noise.wav") + "' '" + (d / "out.wav") + "' --notes 'C4,H4'" + PLUGIN,
         "--notes: \"H4\" is not a note"},
        {"render '" + (d / "out.wav") + "' --notes 'G#9,A9'" + PLUGIN, "--notes: \"G#9\" is past MIDI's keys"},
        {"render '" + (d / "out.wav") + "' --notes 'C4,,E4'" + PLUGIN, "an empty note"},
        {"render '" + (d / "out.wav") + "'" + PLUGIN + " --notes", "--notes needs notes"},
        {"render '" + (d / "out.wav") + "'" + PLUGIN + " --midi", "--midi needs a FILE.mid"},
        {"snapshot '" + (d / "out.png") + "' --notes 'C4 E4'", "--notes: \"C4 E4\" is not a note"},
    };
    const auto names = d.names();
    for (const auto& c : cases) {
        const auto r = kestrel(c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
        EXPECT_THAT(r.err, HasSubstr("try kestrel --help")) << c.args;
        EXPECT_EQ(d.names(), names) << c.args;
    }
}

TEST(KestrelNotes, TheDemonstrationPlaysItsChordsOnTheSameSamplesInAnyBlocks) {
    Folder d("notes-demo");
    const auto r = kestrel("render '" + (d / "demo.wav") + "'" + PLUGIN);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("The drum loop from 6.0 s plays with Threshold=0"));
    const auto demo = samples_of(d / "demo.wav");
    ASSERT_FALSE(demo.empty());
    for (const std::string blocks : {" --block 100", " --random 4"}) {
        const auto again = kestrel("render '" + (d / "again.wav") + "'" + blocks + PLUGIN);
        ASSERT_EQ(again.code, 0) << again.err;
        EXPECT_TRUE(samples_of(d / "again.wav") == demo) << blocks;
    }
    // Other chords from 6 s on, instead of its own: the drums ring
    // elsewhere, the strings before them sound as they did.
    const std::size_t drums = 2 * 6 * 48000;
    ASSERT_GT(demo.size(), drums);
    put_bytes(d / "other.mid", smf({{6000, {0x90, 62, 100}}, {6000, {0x90, 66, 100}}}));
    const auto other = render("", d / "other.wav", " --midi '" + (d / "other.mid") + "'");
    ASSERT_EQ(other.size(), demo.size());
    EXPECT_TRUE(std::equal(demo.begin(), demo.begin() + drums, other.begin()));
    EXPECT_FALSE(std::equal(demo.begin() + drums, demo.end(), other.begin() + drums));
}

TEST(KestrelNotes, ValuesChosenHereLeaveOutTheDemonstrationsOwnSettings) {
    Folder d("notes-settings");
    ASSERT_EQ(kestrel("render '" + (d / "demo.wav") + "'" + PLUGIN).code, 0);
    const auto demo = samples_of(d / "demo.wav");
    // Mix is at its default: only the drum loop's settings differ.
    const auto r = kestrel("render '" + (d / "set.wav") + "' --set 'Mix=100'" + PLUGIN);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("The drum loop")));
    const auto set = samples_of(d / "set.wav");
    const std::size_t drums = 2 * 6 * 48000;
    ASSERT_EQ(set.size(), demo.size());
    EXPECT_TRUE(std::equal(demo.begin(), demo.begin() + drums, set.begin()));
    EXPECT_FALSE(std::equal(demo.begin() + drums, demo.end(), set.begin() + drums));
}

}  // namespace
