// Fuzz target for the Standard MIDI File reader.
//
// `kestrel render --midi` reads whatever file it is given, so the reader
// must never crash, and what it accepts must be playable as it stands:
// channel messages only, their data bytes below 0x80, in time order, every
// time a finite number inside the file's length.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

#include "host/midi_file.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = kestrel_host::read_midi(std::span<const std::uint8_t>(data, size));
    if (const auto* reason = std::get_if<std::string>(&read)) {
        check(!reason->empty());
        return 0;
    }
    const auto& file = std::get<kestrel_host::MidiFile>(read);
    check(file.format == 0 || file.format == 1);
    check(file.tracks >= 1);
    check(file.messages.size() <= kestrel_host::MIDI_MESSAGE_LIMIT);
    check(std::isfinite(file.length_seconds) && file.length_seconds >= 0.0);
    double previous = 0.0;
    for (const auto& m : file.messages) {
        check(m.status >= 0x80 && m.status < 0xF0);
        check(m.data1 < 0x80 && m.data2 < 0x80);
        check(std::isfinite(m.seconds) && m.seconds >= previous && m.seconds <= file.length_seconds);
        previous = m.seconds;
    }
    return 0;
}
