// How host events read as notes: both dialects, CLAP's wildcards, and what
// a careless or hostile host may send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/events.h"
#include "lithograph/clap/processor.h"

namespace {

using lithograph::NoteEvent;
using lithograph::read_note_event;
using Kind = NoteEvent::Kind;

// One event as a host lays it out, made by the host library.
struct Raw {
    // The 8-byte alignment lets the bytes be read through a clap_event_header_t pointer. The
    // buffer starts zeroed, so any bytes past a copied event read as 0.
    alignas(8) unsigned char bytes[64]{};
    const clap_event_header_t* header() const { return reinterpret_cast<const clap_event_header_t*>(bytes); }
};

// Copies the first event by the size its header states, up to 64 bytes, so the Raw stays valid
// after the InputEvents is gone.
Raw first_of(const kestrel_host::InputEvents& in) {
    const clap_event_header_t* e = in.clap()->get(in.clap(), 0);
    Raw r;
    std::memcpy(r.bytes, e, std::min<std::size_t>(e->size, sizeof r.bytes));
    return r;
}

// Builds the note event through the host library, at time 0.
Raw note(std::uint16_t type, std::int16_t port, std::int16_t channel, std::int16_t key, double velocity = 0.5) {
    kestrel_host::InputEvents in;
    in.add_note(0, type, port, channel, key, velocity);
    return first_of(in);
}

// A three-byte MIDI event. It is on port 0 unless the case names another.
Raw midi(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::uint16_t port = 0) {
    kestrel_host::InputEvents in;
    in.add_midi(0, port, status, d1, d2);
    return first_of(in);
}

// Edits the header of a copy of the event. This is how a short size or a foreign space id is
// staged on an otherwise valid event.
template <typename F>
Raw altered(Raw r, F f) {
    f(*reinterpret_cast<clap_event_header_t*>(r.bytes));
    return r;
}

// Compares both sides as text so a failing case prints every field. An empty optional prints as
// "none".
std::string show(const std::optional<NoteEvent>& e) {
    if (!e) return "none";
    return "kind " + std::to_string(static_cast<int>(e->kind)) + " key " + std::to_string(e->key) + " down " +
           std::to_string(e->down) + " velocity " + std::to_string(e->velocity) + " bend " + std::to_string(e->bend);
}

// Fields that are not named keep their defaults. An expected note on therefore has no bend and
// down is false.
NoteEvent on(int key, double velocity) { return {.kind = Kind::On, .key = static_cast<std::uint8_t>(key), .velocity = velocity}; }
NoteEvent off(int key) { return {.kind = Kind::Off, .key = static_cast<std::uint8_t>(key)}; }

// The cases show which values are refused. A key must be 0 to 127, a channel 0 to 15, and a port
// 0. A -1 wildcard is accepted only on an off or a choke. Any other value, and any other event
// type or space, gives nothing.
TEST(ReadNoteEvent, BothDialectsAndWhatIsRefused) {
    // A NaN velocity must come out as 0, not as NaN.
    const double NaN = std::nan("");
    struct Case {
        std::string what;
        Raw event;
        std::optional<NoteEvent> expected;
    };
    // Worked MIDI values from the cases. Velocity is divided by 127, so 64 gives about 0.504.
    // Sustain is down from 64 and up at 63. Bend is d1 + 128 × d2, so (0, 64) gives 8192 and (127,
    // 127) gives 16383.
    const std::vector<Case> cases = {
        // CLAP notes.
        {"clap note on", note(CLAP_EVENT_NOTE_ON, 0, 3, 60, 0.5), on(60, 0.5)},
        {"clap note off", note(CLAP_EVENT_NOTE_OFF, 0, 3, 60), off(60)},
        {"clap choke", note(CLAP_EVENT_NOTE_CHOKE, 0, 0, 127), off(127)},
        {"clap off on every port and channel", note(CLAP_EVENT_NOTE_OFF, -1, -1, 64), off(64)},
        {"clap off of every key", note(CLAP_EVENT_NOTE_OFF, 0, 0, -1), NoteEvent{.kind = Kind::OffAll}},
        {"clap choke of every key", note(CLAP_EVENT_NOTE_CHOKE, -1, -1, -1), NoteEvent{.kind = Kind::OffAll}},
        {"velocity above 1 is 1", note(CLAP_EVENT_NOTE_ON, 0, 0, 60, 7.0), on(60, 1.0)},
        {"velocity 0", note(CLAP_EVENT_NOTE_ON, 0, 0, 60, 0.0), on(60, 0.0)},
        {"velocity NaN is 0", note(CLAP_EVENT_NOTE_ON, 0, 0, 60, NaN), on(60, 0.0)},
        {"key 128", note(CLAP_EVENT_NOTE_ON, 0, 0, 128), std::nullopt},
        {"key -1 on", note(CLAP_EVENT_NOTE_ON, 0, 0, -1), std::nullopt},
        {"key -2 off", note(CLAP_EVENT_NOTE_OFF, 0, 0, -2), std::nullopt},
        {"channel 16", note(CLAP_EVENT_NOTE_ON, 0, 16, 60), std::nullopt},
        {"channel -1 on", note(CLAP_EVENT_NOTE_ON, 0, -1, 60), std::nullopt},
        {"channel -2 off", note(CLAP_EVENT_NOTE_OFF, 0, -2, 60), std::nullopt},
        {"port 1", note(CLAP_EVENT_NOTE_ON, 1, 0, 60), std::nullopt},
        {"port 1 off", note(CLAP_EVENT_NOTE_OFF, 1, 0, 60), std::nullopt},
        {"port -1 on", note(CLAP_EVENT_NOTE_ON, -1, 0, 60), std::nullopt},
        {"note expression", note(CLAP_EVENT_NOTE_EXPRESSION, 0, 0, 60), std::nullopt},
        {"note end (an output event)", note(CLAP_EVENT_NOTE_END, 0, 0, 60), std::nullopt},
        {"a header too short for a note",
         altered(note(CLAP_EVENT_NOTE_ON, 0, 0, 60), [](clap_event_header_t& h) { h.size = sizeof h; }), std::nullopt},
        {"another event space",
         altered(note(CLAP_EVENT_NOTE_ON, 0, 0, 60), [](clap_event_header_t& h) { h.space_id = 7; }), std::nullopt},
        // MIDI.
        {"midi note on", midi(0x90, 60, 127), on(60, 1.0)},
        {"midi note on, channel 16", midi(0x9F, 61, 64), on(61, 64 / 127.0)},
        {"midi note on of velocity 0 is an off", midi(0x93, 60, 0), off(60)},
        {"midi note off", midi(0x80, 60, 40), off(60)},
        {"sustain down", midi(0xB0, 64, 64), NoteEvent{.kind = Kind::Sustain, .down = true}},
        {"sustain up", midi(0xB5, 64, 63), NoteEvent{.kind = Kind::Sustain, .down = false}},
        {"all notes off", midi(0xB0, 123, 0), NoteEvent{.kind = Kind::AllOff}},
        {"another controller", midi(0xB0, 1, 100), std::nullopt},
        {"bend centre", midi(0xE0, 0, 64), NoteEvent{.kind = Kind::Bend, .bend = 8192}},
        {"bend top", midi(0xE2, 127, 127), NoteEvent{.kind = Kind::Bend, .bend = 16383}},
        {"bend bottom", midi(0xE0, 0, 0), NoteEvent{.kind = Kind::Bend, .bend = 0}},
        {"program change", midi(0xC0, 5, 0), std::nullopt},
        {"a data byte with its top bit", midi(0x90, 200, 100), std::nullopt},
        {"a velocity with its top bit", midi(0x90, 60, 0x80), std::nullopt},
        {"a data byte where the status goes", midi(0x40, 60, 100), std::nullopt},
        {"system message", midi(0xF8, 0, 0), std::nullopt},
        {"midi on port 1", midi(0x90, 60, 100, 1), std::nullopt},
        {"a header too short for midi",
         altered(midi(0x90, 60, 100), [](clap_event_header_t& h) { h.size = sizeof h; }), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reads the header from the copied bytes, so the size and space checks see exactly what
        // the case staged.
        const auto got = read_note_event(c.event.header());
        EXPECT_EQ(show(got), show(c.expected));
    }
    // A null header reads as no event.
    EXPECT_FALSE(read_note_event(nullptr));
}

}  // namespace
