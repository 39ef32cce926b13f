#pragma once
// What a host plays into a plug-in's note input: chords named on a command
// line, and MIDI messages (from a file, or made up) put on the samples of
// the audio they go with, whatever blocks the host cuts that audio into.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "events.h"
#include "midi_file.h"

namespace kestrel_host {

// Keys named in scientific pitch, where C4 is MIDI key 60 (middle C) and A4
// is 440 Hz: a letter A to G in either case, an optional # or b, then an
// octave from -1 to 9 ("C3", "f#4", "Bb-1"); or a MIDI key number ("60").
// Separated by commas, with optional spaces: "C3, E3, G3". Answers the keys
// in the order given, or why the text is refused, naming the item that is
// wrong.
std::variant<std::vector<int>, std::string> parse_note_names(std::string_view text);

// Note-ons of these keys (velocity 100 of 127, channel 1) at `seconds`: a
// chord struck there and held.
std::vector<MidiMessage> chord_on(std::span<const int> keys, double seconds = 0.0);

// Whether a note port that reads notes the way Kestrel's does takes the
// message: note on and off, the sustain pedal (CC 64), all notes off
// (CC 123) and pitch bend. Other controllers, program changes and pressure
// mean nothing to it.
bool note_port_reads(const MidiMessage& m);

// A message put on the sample it falls on.
struct ScheduledMessage {
    std::uint64_t sample = 0;
    MidiMessage message;

    friend bool operator==(const ScheduledMessage&, const ScheduledMessage&) = default;
};

// Messages on their samples, for a stretch of audio `frames` samples long at
// `rate`: a message at t seconds goes on sample round(t × rate) (a time
// before the start on the first sample). Those the port does not read, and
// those on or past the end of the audio, are left out; the others keep their
// order (a chord's notes at one time stay in the order they were given).
class NoteSchedule {
public:
    NoteSchedule() = default;
    NoteSchedule(std::span<const MidiMessage> messages, double rate, std::uint64_t frames);

    bool empty() const { return messages_.empty(); }
    const std::vector<ScheduledMessage>& messages() const { return messages_; }

    // Adds the messages on samples start .. start + frames - 1 to `events`
    // at their offsets in that block, on note port 0: note on and off as
    // CLAP note events (velocity data2 / 127, the message's channel), the
    // rest as MIDI.
    void add_block(std::uint64_t start, std::uint32_t frames, InputEvents& events) const;

private:
    std::vector<ScheduledMessage> messages_;  // by sample
};

}  // namespace kestrel_host
