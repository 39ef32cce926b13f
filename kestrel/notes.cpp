/*
 * Tracks held and pedal-sustained MIDI keys as two 128-key sets and folds them into a 12-bit
 * pitch-class mask. Each note-on adds its class to chord_ until no key sounds; settle then moves
 * chord_ to latched_, which classes returns only with latch on and nothing sounding. The next
 * note-on after that silence clears both.
 */
#include "kestrel/notes.h"

namespace kestrel {

namespace {

bool valid(int key) { return key >= 0 && key < 128; }

}  // namespace

void HeldNotes::note_on(int key, double velocity) {
    if (!valid(key)) return;
    if (!(velocity > 0.0)) {
        note_off(key);
        return;
    }
    // The first key after all were up starts a new chord, replacing a
    // latched one.
    if (sounding_.none()) {
        chord_ = 0;
        latched_ = 0;
    }
    down_.set(static_cast<std::size_t>(key));
    sounding_.set(static_cast<std::size_t>(key));
    // Key 61 is class 1, so bit 1 (value 2) is set.
    chord_ = static_cast<std::uint16_t>(chord_ | 1u << (key % 12));
}

void HeldNotes::note_off(int key) {
    if (!valid(key)) return;
    down_.reset(static_cast<std::size_t>(key));
    if (!pedal_) sounding_.reset(static_cast<std::size_t>(key));
    settle();
}

void HeldNotes::release_all() {
    down_.reset();
    if (!pedal_) sounding_.reset();
    settle();
}

void HeldNotes::sustain(bool down) {
    pedal_ = down;
    if (!down) {
        // Lifting the pedal keeps only keys still physically down.
        sounding_ = down_;
        settle();
    }
}

void HeldNotes::all_off() {
    down_.reset();
    sounding_.reset();
    chord_ = 0;
    latched_ = 0;
}

void HeldNotes::bend(std::uint32_t value) {
    if (value > 16383) value = 16383;
    // 16383 gives 8191/8192 × 2 ≈ 1.9998 semitones, just short of +2; 0 gives exactly −2.
    bend_ = (static_cast<double>(value) - 8192.0) / 8192.0 * BEND_RANGE;
}

std::uint16_t HeldNotes::classes(bool latch) const {
    if (sounding_.any()) return classes_of(sounding_);
    return latch ? latched_ : 0;
}

std::uint16_t HeldNotes::classes_of(const std::bitset<128>& keys) const {
    std::uint16_t c = 0;
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (keys[k]) c = static_cast<std::uint16_t>(c | 1u << (k % 12));
    return c;
}

void HeldNotes::settle() {
    // With chord_ already moved, a later settle leaves latched_ as it is.
    if (sounding_.none() && chord_ != 0) {
        latched_ = chord_;
        chord_ = 0;
    }
}

}  // namespace kestrel
