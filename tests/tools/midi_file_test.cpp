// Reading Standard MIDI Files: the tempo map, the merge of tracks, running
// status and SMPTE time, and the refusal of damaged or hostile files.
#include "host/midi_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kestrel_host::MidiFile;
using kestrel_host::MidiMessage;
using kestrel_host::read_midi;
using Bytes = std::vector<std::uint8_t>;

// Splits v into n bytes, most significant first: be(6, 4) gives 00 00 00 06, the header's length.
Bytes be(std::uint32_t v, int n) {
    Bytes b;
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An MThd chunk: its length of 6, then the format, the track count and the time division, two
// bytes each.
Bytes header(int format, int tracks, int division) {
    return cat({{'M', 'T', 'h', 'd'}, be(6, 4), be(format, 2), be(tracks, 2), be(division, 2)});
}

// An MTrk chunk whose length field is the size of events.
Bytes track(const Bytes& events) { return cat({{'M', 'T', 'r', 'k'}, be(static_cast<std::uint32_t>(events.size()), 4), events}); }

// Delta time 0, then the end-of-track meta event.
const Bytes END = {0x00, 0xFF, 0x2F, 0x00};
// Tempo 1 000 000 µs a quarter: 60 beats per minute.
const Bytes SLOW = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};

// Fails the test with the reader's message but still returns an empty MidiFile, so the caller's
// expectations fail instead of std::get throwing.
MidiFile ok(const Bytes& bytes) {
    auto r = read_midi(bytes);
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
    return std::holds_alternative<MidiFile>(r) ? std::get<MidiFile>(r) : MidiFile{};
}

TEST(MidiFile, Format0WithTempoChangesAndRunningStatus) {
    // 96 ticks a quarter. A note at 0 at 120 bpm, a second one by running
    // status at tick 96 (0.5 s), where the tempo halves; the release at
    // tick 192 falls 1 s later.
    const Bytes events = cat({{0x00, 0x90, 60, 100},
                              {0x60, 62, 90},
                              {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40},
                              {0x60, 60, 0},  // running status carried past the tempo event
                              {0x00, 0xE0, 0x00, 0x60},  // pitch bend
                              END});
    // A note-on of velocity 0 stays a 0x90 message, and neither the tempo event nor the end of
    // track appears among the messages.
    const MidiFile f = ok(cat({header(0, 1, 96), track(events)}));
    EXPECT_EQ(f.format, 0);
    EXPECT_EQ(f.tracks, 1);
    EXPECT_THAT(f.messages, ::testing::ElementsAre(MidiMessage{0.0, 0x90, 60, 100}, MidiMessage{0.5, 0x90, 62, 90},
                                                   MidiMessage{1.5, 0x90, 60, 0}, MidiMessage{1.5, 0xE0, 0x00, 0x60}));
    // The length is the time of the end of track, which comes at delta 0 after the bend: 1.5 s.
    EXPECT_DOUBLE_EQ(f.length_seconds, 1.5);
}

TEST(MidiFile, Format1MergesTracksUnderTheTempoTrack) {
    const Bytes tempo = cat({SLOW, END});
    // The delta 0x81 0x40 is a variable-length number, 1 × 128 + 64 = 192 ticks; at 60 bpm and 96
    // ticks a quarter that is 2 s.
    const Bytes a = cat({{0x81, 0x40, 0x90, 64, 90}, {0x00, 0xB0, 64, 127}, END});  // tick 192
    const Bytes b = cat({{0x81, 0x40, 0x91, 67, 80}, {0x60, 0xC1, 5}, END});           // ticks 192, 288
    const MidiFile f = ok(cat({header(1, 3, 96), track(tempo), track(a), track(b)}));
    EXPECT_EQ(f.tracks, 3);
    // At 2 s, track a's two events come before track b's. The program change has one data byte and
    // reports 0 as its second; 288 ticks is 3 s.
    EXPECT_THAT(f.messages, ::testing::ElementsAre(MidiMessage{2.0, 0x90, 64, 90}, MidiMessage{2.0, 0xB0, 64, 127},
                                                   MidiMessage{2.0, 0x91, 67, 80}, MidiMessage{3.0, 0xC1, 5, 0}));
}

TEST(MidiFile, SmpteTimeIgnoresTheTempo) {
    // 25 frames a second, 40 ticks a frame: a tick is 1 ms.
    const int division = (256 - 25) << 8 | 40;
    // 0x83 0x68 is 3 × 128 + 104 = 488 ticks, so 0.488 s whatever tempo SLOW sets.
    const Bytes events = cat({SLOW, {0x83, 0x68, 0x80, 60, 0}, END});  // tick 488
    const MidiFile f = ok(cat({header(0, 1, division), track(events)}));
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_NEAR(f.messages[0].seconds, 0.488, 1e-12);
}

TEST(MidiFile, SkipsSystemExclusiveMetaTextAndForeignChunks) {
    const Bytes events = cat({{0x00, 0xF0, 0x03, 0x7E, 0x09, 0xF7},
                              {0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd'},
                              {0x00, 0x90, 48, 70},
                              END});
    // An unknown chunk type with a 2-byte body, placed before the track; it is skipped by its
    // length.
    const Bytes foreign = {'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2};
    const MidiFile f = ok(cat({header(0, 1, 480), foreign, track(events)}));
    // Only the note-on becomes a message; the system exclusive and the text meta event are
    // dropped.
    EXPECT_THAT(f.messages, ::testing::ElementsAre(MidiMessage{0.0, 0x90, 48, 70}));
}

TEST(MidiFile, RefusesDamagedAndHostileFilesWithTheReason) {
    const Bytes good = cat({{0x00, 0x90, 60, 100}, END});
    struct Case {
        const char* what;
        Bytes bytes;
        const char* reason;
    };
    // In the five-byte time, every 0x81 keeps the continuation bit set, so a fifth length byte
    // would be needed. The last sysex declares 127 bytes in a track that holds only one.
    const Case cases[] = {
        {"empty", {}, "is not a Standard MIDI File"},
        {"a WAV file", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0}, "is not a Standard MIDI File"},
        {"format 2", cat({header(2, 1, 96), track(good)}), "format 2"},
        {"format 0 with two tracks", cat({header(0, 2, 96), track(good), track(good)}), "format 0 but holds 2"},
        {"no track", header(1, 0, 96), "holds no track"},
        {"fewer tracks than declared", cat({header(1, 3, 96), track(good)}), "declares 3 tracks and holds 1"},
        {"a chunk longer than the file", cat({header(0, 1, 96), {'M', 'T', 'r', 'k'}, be(100, 4), good}), "cut short"},
        {"an event cut in two", cat({header(0, 1, 96), track({0x00, 0x90, 60})}), "ends in the middle of an event"},
        {"a five-byte time", cat({header(0, 1, 96), track({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1})}),
         "longer than four bytes"},
        {"data without a status", cat({header(0, 1, 96), track({0x00, 60, 100})}), "data byte where an event"},
        // System exclusive ends running status.
        {"running status after system exclusive",
         cat({header(0, 1, 96), track({0x00, 0x90, 60, 1, 0x00, 0xF0, 0x01, 0xF7, 0x00, 62, 1})}),
         "data byte where an event"},
        {"a status inside an event", cat({header(0, 1, 96), track({0x00, 0x90, 60, 0x90})}), "status byte inside"},
        {"a short tempo", cat({header(0, 1, 96), track({0x00, 0xFF, 0x51, 0x02, 1, 2})}), "tempo event of 2 bytes"},
        {"a tempo of 0", cat({header(0, 1, 96), track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0})}), "tempo of 0"},
        {"a clock message", cat({header(0, 1, 96), track({0x00, 0xF8})}), "system message (0xF8)"},
        {"division 0", cat({header(0, 1, 0), track(good)}), "time division of 0"},
        {"a sysex longer than its track", cat({header(0, 1, 96), track({0x00, 0xF0, 0x7F, 1})}),
         "ends in the middle of an event"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = read_midi(c.bytes);
        // Asserted first, so std::get below cannot throw on a file that parsed.
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_THAT(std::get<std::string>(r), ::testing::HasSubstr(c.reason));
    }
}

}  // namespace
