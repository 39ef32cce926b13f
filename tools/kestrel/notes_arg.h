#pragma once
// --notes and --midi for the commands that run Kestrel: the notes they play
// into its note port, as MIDI messages timed in seconds.
#include <span>
#include <string>
#include <vector>

#include "demo.h"
#include "host/midi_file.h"

namespace kestrel_cli {

// A Standard MIDI File is a few kilobytes; even a long piece with dense
// controller data stays far below this.
inline constexpr std::size_t MIDI_FILE_LIMIT = std::size_t{16} << 20;

// --notes "C3,E3,G3": the keys named; a UsageError naming the bad note.
std::vector<int> note_keys(const std::string& text);

// The MIDI file at `path`; a HostError naming the file and why it cannot be
// read when it is missing, not a regular file, too big or not a Standard
// MIDI File the reader takes.
kestrel_host::MidiFile read_midi_file(const std::string& path);

// The demonstration's chords: each struck at its start and released at its
// end.
std::vector<kestrel_host::MidiMessage> chord_messages(std::span<const DemoChord> chords);

}  // namespace kestrel_cli
