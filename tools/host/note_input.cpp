/*
 * Turns command-line note names into MIDI keys and chords, and places MIDI messages on the samples
 * of a plug-in's note input. parse_note_names splits the text at commas and hands each trimmed
 * item to parse_one, stopping at the first refusal; chord_on turns the keys into note-on messages.
 * NoteSchedule keeps only the messages note_port_reads accepts, rounds each time to a sample and
 * sorts them by sample, keeping ties in their given order. For each block the host processes,
 * add_block then adds the messages inside that block as CLAP note or MIDI events, at offsets from
 * the block's start.
 */
#include "note_input.h"

#include <algorithm>
#include <utility>
#include <cctype>
#include <cmath>

namespace kestrel_host {

namespace {

// Appended to the refusals of items that are neither a note name nor a key number, so the user
// sees both forms the parser takes.
constexpr const char* NOTE_FORM =
    "a note is a letter A to G, an optional # or b and an octave from -1 to 9 (C4 is middle C), "
    "or a MIDI key from 0 to 127";

// True only for a non-empty run of ASCII digits; there is no sign, so "-1" and "" both fail.
bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One item: its key, or why it is not a note.
std::variant<int, std::string> parse_one(std::string_view item) {
    // The item in quotes, so each refusal names exactly the text that failed.
    const std::string quoted = "\"" + std::string(item) + "\"";
    if (digits(item)) {
        int key = 0;
        for (const char c : item) {
            key = 10 * key + (c - '0');
            // Checked after every digit, so a long run like "99999999999" stops at the first step
            // past 127, before the int can overflow.
            if (key > 127) return quoted + " is past MIDI's keys, 0 to 127";
        }
        return key;
    }
    // Pitch class of each letter counted from C, indexed from A; for example, E is CLASS[4] = 4.
    static constexpr int CLASS[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    // An empty item reads as a blank, which fails the letter test below.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(item.empty() ? ' ' : item[0])));
    if (letter < 'A' || letter > 'G') return quoted + " is not a note (" + NOTE_FORM + ")";
    std::size_t at = 1;
    int key = CLASS[letter - 'A'];
    // Only a lower-case b is a flat; an upper-case B here is left in the octave text and refused
    // there.
    if (at < item.size() && (item[at] == '#' || item[at] == 'b')) key += item[at++] == '#' ? 1 : -1;
    const std::string_view octave = item.substr(at);
    int number = 0;
    // The octave must be exactly "-1" or a single digit 0 to 9, so "10" and "+4" are refused.
    if (octave == "-1")
        number = -1;
    else if (octave.size() == 1 && digits(octave))
        number = octave[0] - '0';
    else
        return quoted + " is not a note (" + NOTE_FORM + ")";
    // Octave -1 starts at key 0, so C4 is 0 + 12 × 5 = 60, f#4 is 5 + 1 + 60 = 66, and Bb-1 is 11
    // - 1 + 0 = 10.
    key += 12 * (number + 1);
    // Cb-1 and G#9 are spelt right but fall outside MIDI's keys.
    if (key < 0 || key > 127) return quoted + " is past MIDI's keys, C-1 to G9";
    return key;
}

}  // namespace

// Walks the text one comma at a time; each item runs to the next comma or the end, trimmed of
// blanks at both ends. The loop ends only by returning, either after the last item or at the first
// refusal.
std::variant<std::vector<int>, std::string> parse_note_names(std::string_view text) {
    std::vector<int> keys;
    for (std::size_t start = 0;;) {
        // find answers npos when no comma is left, and min turns that into text.size(), so the
        // last item runs to the end.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::string_view item = text.substr(start, comma - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        // Empty items come from ",,", a leading comma or a trailing comma; a text that is empty or
        // all blanks gets its own message instead.
        if (item.empty()) {
            if (text.find_first_not_of(' ') == std::string_view::npos) return std::string("no notes given");
            return std::string("an empty note in \"") + std::string(text) + "\" (notes are separated by commas)";
        }
        auto key = parse_one(item);
        // The first bad item's reason is the whole answer, and keys found before it are dropped.
        if (auto* why = std::get_if<std::string>(&key)) return std::move(*why);
        keys.push_back(std::get<int>(key));
        if (comma == text.size()) return keys;
        start = comma + 1;
    }
}

// Status 0x90 is a note-on on channel 1 (low nibble 0), with velocity 100 for every key; keys are
// expected in 0..127, as parse_note_names answers them.
std::vector<MidiMessage> chord_on(std::span<const int> keys, double seconds) {
    std::vector<MidiMessage> out;
    for (const int key : keys) out.push_back({seconds, 0x90, static_cast<std::uint8_t>(key), 100});
    return out;
}

// Only the high nibble decides, so every channel is treated alike; a control change passes only
// for controller 64 or 123.
bool note_port_reads(const MidiMessage& m) {
    switch (m.status & 0xF0) {
        case 0x80:
        case 0x90:
        case 0xE0: return true;
        case 0xB0: return m.data1 == 64 || m.data1 == 123;
        default: return false;
    }
}

// Filters, rounds to samples, then sorts. For example, at rate 48000 a message at 0.25 s lands on
// sample 12000, and a negative time lands on sample 0.
NoteSchedule::NoteSchedule(std::span<const MidiMessage> messages, double rate, std::uint64_t frames) {
    for (const MidiMessage& m : messages) {
        if (!note_port_reads(m)) continue;
        const double at = std::round(std::max(0.0, m.seconds * rate));
        // Compared as doubles first: a time far past the end (or not a
        // number) must not wrap around when made a whole number.
        if (!(at < static_cast<double>(frames))) continue;
        messages_.push_back({static_cast<std::uint64_t>(at), m});
    }
    // By sample, keeping the given order at one sample: sorted on (sample,
    // position). (A plain sort on a total order: stable_sort's buffer is
    // deprecated in the clang builds.)
    std::vector<std::size_t> order(messages_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return messages_[a].sample < messages_[b].sample || (messages_[a].sample == messages_[b].sample && a < b);
    });
    // The sorted permutation is applied by copying into a new vector, which then replaces
    // messages_.
    std::vector<ScheduledMessage> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(messages_[i]);
    messages_ = std::move(sorted);
}

// lower_bound finds the first message at or after start by binary search, which relies on
// messages_ being sorted by sample; the loop stops at the first message at or past start + frames.
// For example, with start 1024 and frames 512, samples 1024..1535 are taken, and a message on
// sample 1100 gets time 76.
void NoteSchedule::add_block(std::uint64_t start, std::uint32_t frames, InputEvents& events) const {
    auto it = std::lower_bound(messages_.begin(), messages_.end(), start,
                               [](const ScheduledMessage& s, std::uint64_t sample) { return s.sample < sample; });
    for (; it != messages_.end() && it->sample < start + frames; ++it) {
        // Fits in 32 bits because the difference is less than frames.
        const auto time = static_cast<std::uint32_t>(it->sample - start);
        const MidiMessage& m = it->message;
        const auto channel = static_cast<std::int16_t>(m.status & 0x0F);
        const std::uint8_t kind = m.status & 0xF0;
        // A note-on of velocity 0 is MIDI's other way of writing a note-off.
        if (kind == 0x90 && m.data2 > 0) {
            // Velocity is scaled to 0..1, so 100 becomes about 0.787.
            events.add_note(time, CLAP_EVENT_NOTE_ON, 0, channel, m.data1, m.data2 / 127.0);
        } else if (kind == 0x80 || kind == 0x90) {
            // A note-off keeps its release velocity, and a zero-velocity note-on gives 0.
            events.add_note(time, CLAP_EVENT_NOTE_OFF, 0, channel, m.data1, m.data2 / 127.0);
        } else {
            // Pitch bend and the two accepted controllers pass through as raw MIDI bytes.
            events.add_midi(time, 0, m.status, m.data1, m.data2);
        }
    }
}

}  // namespace kestrel_host
