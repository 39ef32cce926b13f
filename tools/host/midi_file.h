#pragma once
// Standard MIDI Files (formats 0 and 1), read into one time-ordered list of
// channel messages with their times in seconds, the tempo map applied, so
// that a host can play them into a note port sample by sample. The reader
// takes any bytes: a truncated or hostile file is refused with its reason.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kestrel_host {

// One channel message: note off/on, key pressure, control change, program
// change, channel pressure or pitch bend.
struct MidiMessage {
    double seconds = 0.0;  // from the start of the file
    std::uint8_t status = 0;  // 0x80 to 0xEF: kind in the high nibble, channel in the low
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;  // 0 for the one-byte kinds (program change, channel pressure)

    friend bool operator==(const MidiMessage&, const MidiMessage&) = default;
};

struct MidiFile {
    int format = 0;
    int tracks = 0;
    // Every track's messages merged, in time order; messages at the same
    // time keep the order of their tracks, then their order in the track.
    std::vector<MidiMessage> messages;
    // When the last event of any track (an end-of-track mark included) falls.
    double length_seconds = 0.0;
};

// More messages than this are refused: far more than any piece holds, and a
// bound on what a hostile file can make the reader keep.
inline constexpr std::size_t MIDI_MESSAGE_LIMIT = 1'000'000;

// The file, or why it cannot be read (a sentence without a subject, e.g.
// "is not a Standard MIDI File (it does not begin with MThd)").
std::variant<MidiFile, std::string> read_midi(std::span<const std::uint8_t> bytes);

}  // namespace kestrel_host
