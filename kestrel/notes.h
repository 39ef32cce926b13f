#pragma once
// The notes a player holds, as the note grid needs them: which pitch
// classes sound (held keys, and keys the sustain pedal keeps), the pitch
// bend, and, with Latch on, the last chord kept after every key is up
// until the next note starts a new one. Fixed-size state: every operation
// runs on the audio thread and allocates nothing.
#include <bitset>
#include <cstdint>

namespace kestrel {

class HeldNotes {
public:
    // The range a pitch-bend message spans, either way.
    static constexpr double BEND_RANGE = 2.0;  // semitones

    // Keys outside 0 .. 127 are ignored. A note-on of velocity 0 is a
    // note-off, as MIDI has it.
    void note_on(int key, double velocity);
    void note_off(int key);
    // Every key up, as if each were released (the pedal still keeps them).
    void release_all();
    // While the pedal is down, released keys keep sounding; lifting it
    // lets them go.
    void sustain(bool down);
    // All notes off: every key and every sustained key goes, the latched
    // chord too.
    void all_off();
    // A 14-bit pitch-bend value, 8192 the centre.
    void bend(std::uint32_t value);

    // Whether notes steer the grid now: a key is down or sustained, or,
    // with `latch`, a chord is kept.
    bool steering(bool latch) const { return sounding_.any() || (latch && latched_ != 0); }
    // The pitch classes of what steers (bit c for class c, C = 0).
    std::uint16_t classes(bool latch) const;
    double bend_semitones() const { return bend_; }

private:
    std::uint16_t classes_of(const std::bitset<128>& keys) const;
    // Called whenever a key stops sounding.
    void settle();

    std::bitset<128> down_;       // keys held
    std::bitset<128> sounding_;   // held or kept by the pedal
    bool pedal_ = false;
    // The classes played since the keys were last all up: the chord that
    // Latch keeps once they are.
    std::uint16_t chord_ = 0;
    std::uint16_t latched_ = 0;
    double bend_ = 0.0;
};

}  // namespace kestrel
