#include "notes_arg.h"

#include "commands.h"
#include "host/host.h"
#include "host/note_input.h"
#include "lithograph/files/files.h"

namespace kestrel_cli {

std::vector<int> note_keys(const std::string& text) {
    auto keys = kestrel_host::parse_note_names(text);
    if (auto* why = std::get_if<std::string>(&keys)) throw UsageError("--notes: " + *why);
    return std::get<std::vector<int>>(std::move(keys));
}

kestrel_host::MidiFile read_midi_file(const std::string& path) {
    using kestrel_host::HostError;
    // Refused rather than waited on: a FIFO or a device given by mistake.
    const auto bytes = lithograph::read_file(path, MIDI_FILE_LIMIT);
    if (!bytes) throw HostError("cannot read " + path + ": " + bytes.error());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    auto midi = kestrel_host::read_midi(std::span<const std::uint8_t>(data, bytes->size()));
    if (const auto* why = std::get_if<std::string>(&midi)) {
        // The reader's reasons have the file as their subject ("is cut
        // short…"), or one of its tracks.
        if (why->starts_with("track ")) throw HostError(path + " is damaged: " + *why);
        throw HostError(path + " " + *why);
    }
    return std::get<kestrel_host::MidiFile>(std::move(midi));
}

std::vector<kestrel_host::MidiMessage> chord_messages(std::span<const DemoChord> chords) {
    std::vector<kestrel_host::MidiMessage> out;
    // Chord by chord, so that where one chord ends as the next begins its
    // keys go up before the next chord's go down, a key in both included.
    for (const DemoChord& c : chords) {
        const auto on = kestrel_host::chord_on(c.keys, c.start);
        out.insert(out.end(), on.begin(), on.end());
        for (const int key : c.keys) out.push_back({c.end, 0x80, static_cast<std::uint8_t>(key), 0});
    }
    return out;
}

}  // namespace kestrel_cli
