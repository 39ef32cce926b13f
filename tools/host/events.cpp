/*
 * Holds the event lists and audio buffer records a host passes to process. Input events are copied
 * into one vector of 8-byte words and reached through byte offsets, and those offsets are all that
 * sort_by_time reorders. Output events are copied one per word vector as the plug-in pushes them,
 * and clear and reserve move those vectors into a spare pool so that later pushes can reuse them.
 */
#include "events.h"

#include <algorithm>

namespace kestrel_host {

InputEvents::InputEvents() {
    // The callbacks are captureless lambdas, so they find this object through ctx. Copying is
    // deleted and so no move is declared, which keeps ctx pointing at this object.
    list_.ctx = this;
    list_.size = [](const clap_input_events_t* l) -> uint32_t {
        return static_cast<uint32_t>(static_cast<const InputEvents*>(l->ctx)->offsets_.size());
    };
    list_.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
        const auto* self = static_cast<const InputEvents*>(l->ctx);
        if (i >= self->offsets_.size()) return nullptr;
        const auto* base = reinterpret_cast<const unsigned char*>(self->storage_.data());
        return reinterpret_cast<const clap_event_header_t*>(base + self->offsets_[i]);
    };
}

void InputEvents::add_raw(const clap_event_header_t* event) {
    // Rounds the size up to whole words so each event starts 8-byte aligned: a 40-byte event takes
    // 5 words, a 41-byte one takes 6.
    const std::size_t words = (event->size + 7) / 8;
    const std::size_t at = storage_.size();
    // Growing may move the storage, so a pointer from at() does not survive a later add, but the
    // offsets do.
    storage_.resize(at + words);
    std::memcpy(storage_.data() + at, event, event->size);
    offsets_.push_back(at * 8);
}

namespace {

// The header of an event of `size` bytes at `time`.
clap_event_header_t header(std::uint32_t size, std::uint32_t time, std::uint16_t type,
                           std::uint16_t space = CLAP_CORE_EVENT_SPACE_ID) {
    return {size, time, space, type, 0};
}

}  // namespace

void InputEvents::add_param(std::uint32_t time, std::uint32_t param_id, double value,
                            std::uint16_t space) {
    clap_event_param_value_t ev{};
    ev.header = header(sizeof ev, time, CLAP_EVENT_PARAM_VALUE, space);
    ev.param_id = param_id;
    // A -1 in the note id, port, channel and key is CLAP's wildcard, so the value applies to the
    // parameter as a whole.
    ev.note_id = -1;
    ev.port_index = -1;
    ev.channel = -1;
    ev.key = -1;
    ev.value = value;
    add_raw(&ev.header);
}

void InputEvents::add_note(std::uint32_t time, std::uint16_t type, std::int16_t port, std::int16_t channel,
                           std::int16_t key, double velocity) {
    clap_event_note_t ev{};
    ev.header = header(sizeof ev, time, type);
    ev.note_id = -1;
    ev.port_index = port;
    ev.channel = channel;
    ev.key = key;
    ev.velocity = velocity;
    add_raw(&ev.header);
}

void InputEvents::add_midi(std::uint32_t time, std::uint16_t port, std::uint8_t status, std::uint8_t data1,
                           std::uint8_t data2) {
    clap_event_midi_t ev{};
    ev.header = header(sizeof ev, time, CLAP_EVENT_MIDI);
    ev.port_index = port;
    ev.data[0] = status;
    ev.data[1] = data1;
    ev.data[2] = data2;
    add_raw(&ev.header);
}

void InputEvents::sort_by_time() {
    const auto* base = reinterpret_cast<const unsigned char*>(storage_.data());
    auto time = [&](std::size_t offset) {
        return reinterpret_cast<const clap_event_header_t*>(base + offset)->time;
    };
    // Offsets grow in the order the events were added, so ordering by
    // (time, offset) keeps events at one time in that order. (A plain sort
    // on a total order: stable_sort's buffer is deprecated in the clang
    // builds.)
    std::sort(offsets_.begin(), offsets_.end(), [&](std::size_t a, std::size_t b) {
        const auto ta = time(a), tb = time(b);
        return ta < tb || (ta == tb && a < b);
    });
}

void InputEvents::clear() {
    storage_.clear();
    offsets_.clear();
}

OutputEvents::OutputEvents() {
    list_.ctx = this;
    list_.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) -> bool {
        auto* self = static_cast<OutputEvents*>(l->ctx);
        // A null event, or one smaller than a header, is refused and nothing is stored.
        if (!e || e->size < sizeof(clap_event_header_t)) return false;
        std::vector<std::uint64_t> copy;
        // Reuses a spare buffer's capacity when one exists; with none, the resize below allocates.
        if (!self->spare_.empty()) {
            copy = std::move(self->spare_.back());
            self->spare_.pop_back();
        }
        // After reserve, an event of up to 16 words (128 bytes) fits without allocating.
        copy.resize((e->size + 7) / 8);
        std::memcpy(copy.data(), e, e->size);
        self->events_.push_back(std::move(copy));
        return true;
    };
}

void OutputEvents::clear() {
    for (auto& e : events_) spare_.push_back(std::move(e));
    events_.clear();
}

void OutputEvents::reserve(std::size_t events) {
    for (auto& e : events_) spare_.push_back(std::move(e));
    events_.clear();
    events_.reserve(events);
    while (spare_.size() < events) spare_.emplace_back();
    // Each spare buffer, old or new, gets room for 16 words, and events_ already has room for
    // `events` entries.
    for (auto& s : spare_) s.reserve(16);
}

AudioPort::AudioPort(std::uint32_t channel_count, std::uint32_t frames)
    : channels(channel_count, std::vector<float>(frames, 0.0f)) {
    clap();
}

clap_audio_buffer_t* AudioPort::clap() {
    // Rebuilds the pointer array and the record from the current channels; zeroing buffer leaves
    // latency, the constant mask and data64 at zero.
    pointers.clear();
    for (auto& c : channels) pointers.push_back(c.data());
    buffer = clap_audio_buffer_t{};
    buffer.data32 = pointers.empty() ? nullptr : pointers.data();
    buffer.channel_count = static_cast<std::uint32_t>(channels.size());
    return &buffer;
}

}  // namespace kestrel_host
