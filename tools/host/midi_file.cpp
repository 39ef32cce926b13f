#include "host/midi_file.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace kestrel_host {

namespace {

// 120 beats per minute, the tempo of a file that never sets one.
constexpr double DEFAULT_QUARTER_SECONDS = 0.5;

struct Fault {
    std::string message;
};

// A cursor over one chunk's bytes.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, std::string where) : bytes_(bytes), where_(std::move(where)) {}

    bool done() const { return at_ >= bytes_.size(); }
    std::size_t at() const { return at_; }

    std::uint8_t byte() {
        if (done()) throw Fault{where_ + " ends in the middle of an event"};
        return bytes_[at_++];
    }
    std::uint8_t peek() const {
        if (done()) throw Fault{where_ + " ends in the middle of an event"};
        return bytes_[at_];
    }
    // A variable-length quantity: seven bits a byte, at most four bytes.
    std::uint32_t number() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = byte();
            v = (v << 7) | (b & 0x7Fu);
            if (!(b & 0x80u)) return v;
        }
        throw Fault{where_ + " has a length or time longer than four bytes at byte " + std::to_string(at_)};
    }
    std::span<const std::uint8_t> take(std::uint32_t n) {
        if (n > bytes_.size() - at_) throw Fault{where_ + " ends in the middle of an event"};
        const auto out = bytes_.subspan(at_, n);
        at_ += n;
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::string where_;
    std::size_t at_ = 0;
};

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// A message or a tempo change at a tick, before the tempo map turns ticks
// into seconds.
struct Timed {
    std::uint64_t tick = 0;
    std::uint32_t track = 0;
    std::uint32_t order = 0;
    std::optional<std::uint32_t> tempo;  // microseconds per quarter note
    MidiMessage message;
};

// The events of one track, appended to `out`; answers the tick of its end.
std::uint64_t read_track(std::span<const std::uint8_t> chunk, std::uint32_t track, std::vector<Timed>& out,
                         std::size_t& messages) {
    Reader r(chunk, "track " + std::to_string(track + 1));
    std::uint64_t tick = 0;
    std::uint32_t order = 0;
    std::uint8_t running = 0;
    while (!r.done()) {
        tick += r.number();
        std::uint8_t status = r.peek();
        if (status & 0x80u) {
            r.byte();
        } else if (running) {
            status = running;
        } else {
            throw Fault{"track " + std::to_string(track + 1) + " has a data byte where an event should begin, at byte " +
                        std::to_string(r.at())};
        }
        if (status < 0xF0) {
            running = status;
            const int kind = status >> 4;
            const int count = kind == 0xC || kind == 0xD ? 1 : 2;
            std::uint8_t data[2] = {0, 0};
            for (int i = 0; i < count; ++i) {
                data[i] = r.byte();
                if (data[i] & 0x80u)
                    throw Fault{"track " + std::to_string(track + 1) + " has a status byte inside an event, at byte " +
                                std::to_string(r.at() - 1)};
            }
            if (++messages > MIDI_MESSAGE_LIMIT)
                throw Fault{"holds more than " + std::to_string(MIDI_MESSAGE_LIMIT) + " messages"};
            out.push_back({tick, track, order++, std::nullopt, {0.0, status, data[0], data[1]}});
        } else if (status == 0xF0 || status == 0xF7) {
            // System exclusive: skipped whole. It ends any running status.
            running = 0;
            r.take(r.number());
        } else if (status == 0xFF) {
            // The file format ends running status at a meta event, but
            // writers that carry it on past one are common: the channel
            // message before it still holds.
            const std::uint8_t type = r.byte();
            const auto data = r.take(r.number());
            if (type == 0x2F) return tick;  // end of track
            if (type == 0x51) {
                if (data.size() != 3)
                    throw Fault{"track " + std::to_string(track + 1) + " has a tempo event of " +
                                std::to_string(data.size()) + " bytes (3 expected)"};
                const std::uint32_t micros = std::uint32_t{data[0]} << 16 | std::uint32_t{data[1]} << 8 | data[2];
                if (micros == 0) throw Fault{"track " + std::to_string(track + 1) + " sets a tempo of 0"};
                out.push_back({tick, track, order++, micros, {}});
            }
        } else {
            throw Fault{"track " + std::to_string(track + 1) + " holds a system message (0x" +
                        std::string(1, "0123456789ABCDEF"[status >> 4]) + std::string(1, "0123456789ABCDEF"[status & 15]) +
                        ") that has no place in a file"};
        }
    }
    return tick;
}

MidiFile read(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 14 || be32(bytes, 0) != 0x4D546864u)  // "MThd"
        throw Fault{"is not a Standard MIDI File (it does not begin with MThd)"};
    const std::uint32_t header = be32(bytes, 4);
    if (header < 6 || header > bytes.size() - 8) throw Fault{"has a damaged header"};
    MidiFile file;
    file.format = be16(bytes, 8);
    const std::uint16_t declared = be16(bytes, 10);
    const std::uint16_t division = be16(bytes, 12);
    if (file.format == 2) throw Fault{"is of format 2 (independent patterns), which cannot be played as one piece"};
    if (file.format > 2) throw Fault{"is of an unknown format " + std::to_string(file.format)};
    if (division == 0) throw Fault{"has a time division of 0"};

    std::vector<Timed> events;
    std::size_t messages = 0;
    std::uint64_t end_tick = 0;
    std::uint32_t track = 0;
    std::size_t at = 8 + header;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t type = be32(bytes, at), length = be32(bytes, at + 4);
        at += 8;
        if (length > bytes.size() - at) throw Fault{"is cut short: a chunk claims more bytes than the file holds"};
        // Chunks of other types are for other programs and are skipped.
        if (type == 0x4D54726Bu) {  // "MTrk"
            end_tick = std::max(end_tick, read_track(bytes.subspan(at, length), track, events, messages));
            ++track;
        }
        at += length;
    }
    if (track == 0) throw Fault{"holds no track"};
    if (track < declared) throw Fault{"is cut short: it declares " + std::to_string(declared) + " tracks and holds " +
                                      std::to_string(track)};
    if (file.format == 0 && track != 1) throw Fault{"is of format 0 but holds " + std::to_string(track) + " tracks"};
    file.tracks = static_cast<int>(track);

    // (tick, track, order) is unique, so a plain sort keeps every track's own order.
    std::sort(events.begin(), events.end(), [](const Timed& a, const Timed& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.track != b.track) return a.track < b.track;
        return a.order < b.order;
    });
    // Ticks to seconds. A negative top byte is SMPTE time: frames per second
    // and ticks per frame, whatever the tempo says.
    const bool smpte = division & 0x8000u;
    const double smpte_tick = smpte ? 1.0 / (static_cast<double>(256 - (division >> 8)) * (division & 0xFF)) : 0.0;
    if (smpte && (division & 0xFF) == 0) throw Fault{"has 0 ticks per SMPTE frame"};
    const double ppq = smpte ? 1.0 : static_cast<double>(division);
    double quarter = DEFAULT_QUARTER_SECONDS;
    double seconds = 0.0;
    std::uint64_t last = 0;
    auto advance = [&](std::uint64_t tick) {
        seconds += static_cast<double>(tick - last) * (smpte ? smpte_tick : quarter / ppq);
        last = tick;
    };
    for (const Timed& e : events) {
        advance(e.tick);
        if (e.tempo) {
            quarter = static_cast<double>(*e.tempo) * 1e-6;
        } else {
            MidiMessage m = e.message;
            m.seconds = seconds;
            file.messages.push_back(m);
        }
    }
    advance(std::max(end_tick, last));
    file.length_seconds = seconds;
    return file;
}

}  // namespace

std::variant<MidiFile, std::string> read_midi(std::span<const std::uint8_t> bytes) {
    try {
        return read(bytes);
    } catch (const Fault& f) {
        return f.message;
    }
}

}  // namespace kestrel_host
