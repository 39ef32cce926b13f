// What the host plays into a note input: chords named on a command line,
// and MIDI messages put on their samples whatever blocks the audio is cut
// into.
#include "host/note_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using kestrel_host::InputEvents;
using kestrel_host::MidiMessage;
using kestrel_host::NoteSchedule;
using kestrel_host::parse_note_names;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

TEST(NoteNames, ReadScientificPitchAndKeyNumbers) {
    const struct {
        const char* text;
        std::vector<int> keys;
    } cases[] = {
        {"C4", {60}},
        {"c4", {60}},
        {"A4", {69}},
        {"C-1", {0}},
        {"G9", {127}},
        {"C#3", {49}},
        {"Db3", {49}},
        {"bb3", {58}},
        {"B3", {59}},
        // Spelt across the octave line: the octave is the letter's.
        {"Cb4", {59}},
        {"B#3", {60}},
        {"A0", {21}},
        {"60", {60}},
        {"0", {0}},
        {"127", {127}},
        {"060", {60}},
        {"C3,E3,G3", {48, 52, 55}},
        {"  A2 , C4,E4 ", {45, 60, 64}},
        {"E3,E3", {52, 52}},
        {"45,c4,64", {45, 60, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parse_note_names(c.text);
        ASSERT_TRUE(std::holds_alternative<std::vector<int>>(r)) << std::get<std::string>(r);
        EXPECT_EQ(std::get<std::vector<int>>(r), c.keys);
    }
}

TEST(NoteNames, RefuseNamingTheItemThatIsWrong) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "no notes given"},
        {"  ", "no notes given"},
        {"H3", "\"H3\" is not a note"},
        {"C", "\"C\" is not a note"},
        {"C3,E,G3", "\"E\" is not a note"},
        {"C10", "\"C10\" is not a note"},
        {"C-2", "\"C-2\" is not a note"},
        {"C-0", "\"C-0\" is not a note"},
        {"C##3", "\"C##3\" is not a note"},
        {"C 3", "\"C 3\" is not a note"},
        {"C3;E3", "\"C3;E3\" is not a note"},
        {"C♯3", "is not a note"},
        {"-5", "\"-5\" is not a note"},
        {"G#9", "\"G#9\" is past MIDI's keys"},
        {"Cb-1", "\"Cb-1\" is past MIDI's keys"},
        {"128", "\"128\" is past MIDI's keys"},
        {"99999999999", "\"99999999999\" is past MIDI's keys"},
        {"C3,,E3", "an empty note in \"C3,,E3\""},
        {"C3,", "an empty note"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parse_note_names(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_THAT(std::get<std::string>(r), HasSubstr(c.says));
    }
}

// One event as the plug-in sees it, on the sample of the whole stretch
// (the block's start plus the event's time).
struct Seen {
    std::uint64_t sample;
    std::uint16_t type;
    std::int32_t note_id = 0;
    std::int16_t port = 0, channel = 0, key = 0;
    double velocity = 0.0;
    std::uint8_t midi[3] = {};

    friend bool operator==(const Seen& a, const Seen& b) {
        return a.sample == b.sample && a.type == b.type && a.note_id == b.note_id && a.port == b.port &&
               a.channel == b.channel && a.key == b.key && a.velocity == b.velocity &&
               std::memcmp(a.midi, b.midi, 3) == 0;
    }
    friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
        return os << "{sample " << s.sample << ", type " << s.type << ", channel " << s.channel << ", key " << s.key
                  << ", velocity " << s.velocity << ", midi " << int{s.midi[0]} << " " << int{s.midi[1]} << " "
                  << int{s.midi[2]} << "}";
    }
};

Seen seen(std::uint64_t start, const clap_event_header_t* e) {
    Seen s{start + e->time, e->type};
    EXPECT_EQ(e->space_id, CLAP_CORE_EVENT_SPACE_ID);
    if (e->type == CLAP_EVENT_MIDI) {
        const auto* m = reinterpret_cast<const clap_event_midi_t*>(e);
        s.port = static_cast<std::int16_t>(m->port_index);
        std::memcpy(s.midi, m->data, 3);
    } else {
        const auto* n = reinterpret_cast<const clap_event_note_t*>(e);
        s.note_id = n->note_id;
        s.port = n->port_index;
        s.channel = n->channel;
        s.key = n->key;
        s.velocity = n->velocity;
    }
    return s;
}

// Plays `frames` samples in blocks of the given sizes (cycled), checking
// that each block's events lie inside it and come in time order.
std::vector<Seen> play(const NoteSchedule& schedule, std::uint64_t frames, const std::vector<std::uint32_t>& sizes) {
    std::vector<Seen> out;
    InputEvents events;
    std::size_t k = 0;
    for (std::uint64_t at = 0; at < frames; ++k) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(sizes[k % sizes.size()], frames - at));
        events.clear();
        schedule.add_block(at, n, events);
        std::uint32_t last = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_LT(events.at(i)->time, n);
            EXPECT_GE(events.at(i)->time, last);
            last = events.at(i)->time;
            out.push_back(seen(at, events.at(i)));
        }
        at += n;
    }
    return out;
}

Seen note(std::uint64_t sample, std::uint16_t type, std::int16_t channel, std::int16_t key, double velocity) {
    return {sample, type, -1, 0, channel, key, velocity, {}};
}
Seen midi(std::uint64_t sample, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return {sample, CLAP_EVENT_MIDI, 0, 0, 0, 0, 0.0, {a, b, c}};
}

TEST(NoteSchedule, PutsEachMessageOnItsSampleWhateverTheBlocks) {
    constexpr double RATE = 48000;
    constexpr std::uint64_t FRAMES = 48000;
    const std::vector<MidiMessage> messages = {
        {-0.25, 0x90, 40, 127},       // before the start: on the first sample
        {0.0, 0x90, 60, 100},
        {0.0, 0x92, 64, 50},          // at the same time, kept in order, on its channel
        {0.0, 0xC0, 5, 0},            // a program change: not for the note input
        {0.1, 0xB0, 7, 100},          // a volume controller: not for it either
        {0.1, 0xB0, 64, 127},         // sustain pedal down
        {0.25, 0x80, 60, 64},         // note-off with a release velocity
        {0.25, 0x90, 64, 0},          // note-on of velocity 0: a note-off (channel 1, not 3)
        {0.5, 0xE0, 0x00, 0x60},      // pitch bend
        {0.5 + 0.4 / RATE, 0x90, 67, 1},  // rounds down to sample 24000
        {0.5 + 0.6 / RATE, 0x90, 69, 1},  // rounds up to sample 24001
        {0.75, 0xBF, 123, 0},         // all notes off, channel 16
        {(FRAMES - 1) / RATE, 0x90, 72, 127},  // the last sample
        {1.0, 0x90, 74, 127},         // the end: not played
        {30.0, 0x80, 72, 0},
    };
    const std::vector<Seen> expected = {
        note(0, CLAP_EVENT_NOTE_ON, 0, 40, 1.0),
        note(0, CLAP_EVENT_NOTE_ON, 0, 60, 100 / 127.0),
        note(0, CLAP_EVENT_NOTE_ON, 2, 64, 50 / 127.0),
        midi(4800, 0xB0, 64, 127),
        note(12000, CLAP_EVENT_NOTE_OFF, 0, 60, 64 / 127.0),
        note(12000, CLAP_EVENT_NOTE_OFF, 0, 64, 0.0),
        midi(24000, 0xE0, 0x00, 0x60),
        note(24000, CLAP_EVENT_NOTE_ON, 0, 67, 1 / 127.0),
        note(24001, CLAP_EVENT_NOTE_ON, 0, 69, 1 / 127.0),
        midi(36000, 0xBF, 123, 0),
        note(47999, CLAP_EVENT_NOTE_ON, 0, 72, 1.0),
    };
    const NoteSchedule schedule(messages, RATE, FRAMES);
    EXPECT_EQ(schedule.messages().size(), expected.size());
    std::mt19937 rng(5);
    std::vector<std::uint32_t> random;
    for (int i = 0; i < 500; ++i) random.push_back(1 + rng() % 2048);
    const std::vector<std::vector<std::uint32_t>> blockings = {
        {1}, {7}, {64}, {256}, {4800}, {12000}, {24001}, {48000}, {100000}, {1, 4799, 2, 7198}, random};
    for (const auto& sizes : blockings) {
        SCOPED_TRACE("first block " + std::to_string(sizes[0]) + " of " + std::to_string(sizes.size()));
        EXPECT_THAT(play(schedule, FRAMES, sizes), ElementsAreArray(expected));
    }
}

TEST(NoteSchedule, AnyStretchCanBeAskedForAgain) {
    // A host that loops asks for the same samples again: the schedule
    // answers from the start of each block, not from where it last was.
    const std::vector<MidiMessage> messages = {{0.0, 0x90, 60, 127}, {0.5, 0x80, 60, 0}};
    const NoteSchedule schedule(messages, 1000, 1000);
    for (int pass = 0; pass < 2; ++pass) {
        InputEvents events;
        schedule.add_block(400, 200, events);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events.at(0)->time, 100u);
        EXPECT_EQ(events.at(0)->type, CLAP_EVENT_NOTE_OFF);
    }
    InputEvents none;
    schedule.add_block(600, 400, none);
    EXPECT_EQ(none.size(), 0u);
}

TEST(NoteSchedule, ChordOnStrikesEveryKeyAtOneTime) {
    const std::vector<int> keys = {48, 52, 55};
    EXPECT_THAT(kestrel_host::chord_on(keys, 1.5),
                ElementsAreArray({MidiMessage{1.5, 0x90, 48, 100}, MidiMessage{1.5, 0x90, 52, 100},
                                  MidiMessage{1.5, 0x90, 55, 100}}));
}

TEST(InputEvents, SortByTimeKeepsTheOrderOfEventsAtOneTime) {
    InputEvents events;
    events.add_param(9, 1, 0.0);
    events.add_note(3, CLAP_EVENT_NOTE_ON, 0, 0, 60, 1.0);
    events.add_param(3, 2, 0.0);
    events.add_midi(0, 0, 0xB0, 64, 0);
    events.add_note(3, CLAP_EVENT_NOTE_OFF, 0, 0, 61, 0.0);
    events.sort_by_time();
    std::vector<std::pair<std::uint32_t, std::uint16_t>> order;
    for (std::size_t i = 0; i < events.size(); ++i) order.emplace_back(events.at(i)->time, events.at(i)->type);
    EXPECT_THAT(order, ElementsAreArray({std::pair<std::uint32_t, std::uint16_t>{0, CLAP_EVENT_MIDI},
                                         {3, CLAP_EVENT_NOTE_ON},
                                         {3, CLAP_EVENT_PARAM_VALUE},
                                         {3, CLAP_EVENT_NOTE_OFF},
                                         {9, CLAP_EVENT_PARAM_VALUE}}));
    // The events themselves move with their times, intact.
    const auto* off = reinterpret_cast<const clap_event_note_t*>(events.at(3));
    EXPECT_EQ(off->key, 61);
}

}  // namespace
