// What the held notes give the note grid: the pedal, all notes off, Latch,
// the bend, and keys or velocities a controller should never send.
#include "kestrel/notes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using kestrel::HeldNotes;

// One bit per pitch class, counted up from C at bit 0, so A is bit 9.
constexpr std::uint16_t C = 1u << 0, E = 1u << 4, G = 1u << 7, A = 1u << 9;

// Each case replays its steps on a new HeldNotes and then reads the result with Latch both off and
// on.
TEST(HeldNotes, WhatSteersAfterEachPlayedSequence) {
    using Step = std::function<void(HeldNotes&)>;
    // Steps are closures, so a case can mix keys, the pedal and direct calls such as a velocity-0
    // note-on; on() always plays at velocity 0.8.
    auto on = [](int key) -> Step { return [key](HeldNotes& n) { n.note_on(key, 0.8); }; };
    auto off = [](int key) -> Step { return [key](HeldNotes& n) { n.note_off(key); }; };
    auto pedal = [](bool down) -> Step { return [down](HeldNotes& n) { n.sustain(down); }; };
    const Step all_off = [](HeldNotes& n) { n.all_off(); };
    const Step release_all = [](HeldNotes& n) { n.release_all(); };
    struct Case {
        std::string what;
        std::vector<Step> steps;
        // 0 here also means steering(false) must be false; any other value means it must be true.
        std::uint16_t unlatched;  // the classes that steer with Latch off (0: nothing steers)
        std::uint16_t latched;    // and with Latch on
    };
    const std::vector<Case> cases = {
        {"a triad held", {on(60), on(64), on(67)}, C | E | G, C | E | G},
        {"the same classes in other octaves", {on(48), on(76), on(91)}, C | E | G, C | E | G},
        {"a triad released", {on(60), on(64), on(67), off(64), off(60), off(67)}, 0, C | E | G},
        {"a new note after a latched chord starts a new one",
         {on(60), on(64), off(60), off(64), on(69)}, A, A},
        {"the pedal keeps released keys", {pedal(true), on(60), off(60), on(64), off(64)}, C | E, C | E},
        {"lifting the pedal lets them go", {pedal(true), on(60), off(60), pedal(false)}, 0, C},
        {"a key held through the pedal's lift stays", {pedal(true), on(60), on(64), off(60), pedal(false)}, E, E},
        {"all notes off clears held, sustained and latched",
         {pedal(true), on(60), on(64), off(60), all_off}, 0, 0},
        {"a note-on of velocity 0 is a note-off",
         {on(60), on(67), [](HeldNotes& n) { n.note_on(67, 0.0); }}, C, C},
        {"a note-off for a key never held changes nothing", {on(60), off(61), off(200)}, C, C},
        {"keys outside 0 to 127 are ignored",
         {[](HeldNotes& n) { n.note_on(128, 1.0); }, [](HeldNotes& n) { n.note_on(-1, 1.0); }}, 0, 0},
        {"every key released at once keeps the chord for Latch", {on(60), on(64), release_all}, 0, C | E},
        {"every key released at once under the pedal", {pedal(true), on(60), release_all}, C, C},
        {"nothing played", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so no held, sustained or latched state carries over from one
        // case to the next.
        HeldNotes notes;
        for (const Step& s : c.steps) s(notes);
        EXPECT_EQ(notes.steering(false), c.unlatched != 0);
        EXPECT_EQ(notes.classes(false), c.unlatched);
        EXPECT_EQ(notes.steering(true), c.latched != 0);
        EXPECT_EQ(notes.classes(true), c.latched);
    }
}

TEST(HeldNotes, PitchBendSpansTwoSemitones) {
    HeldNotes notes;
    // A new HeldNotes starts with no bend.
    EXPECT_EQ(notes.bend_semitones(), 0.0);
    const struct {
        std::uint32_t value;
        double semitones;
    } cases[] = {{8192, 0.0}, {0, -2.0}, {16383, 2.0 * 8191.0 / 8192.0}, {12288, 1.0}, {99999, 2.0 * 8191.0 / 8192.0}};
    for (const auto& c : cases) {
        // The same object is reused for every case, so each bend replaces the one before it.
        notes.bend(c.value);
        EXPECT_DOUBLE_EQ(notes.bend_semitones(), c.semitones) << c.value;
    }
}

}  // namespace
