#pragma once
// Event lists and audio buffers a host hands to a plug-in's process and
// flush calls.
#include <cstdint>
#include <cstring>
#include <vector>

#include <clap/audio-buffer.h>
#include <clap/events.h>
#include <clap/process.h>

namespace kestrel_host {

// Input events, kept in the order they were added (a host sorts by time).
class InputEvents {
public:
    InputEvents();
    InputEvents(const InputEvents&) = delete;
    InputEvents& operator=(const InputEvents&) = delete;

    void add_param(std::uint32_t time, std::uint32_t param_id, double value,
                   std::uint16_t space = CLAP_CORE_EVENT_SPACE_ID);
    // A note event (CLAP_EVENT_NOTE_ON, _OFF or _CHOKE) with no note id, as
    // a host sends a note it does not track.
    void add_note(std::uint32_t time, std::uint16_t type, std::int16_t port, std::int16_t channel,
                  std::int16_t key, double velocity);
    // A three-byte MIDI message for a note port.
    void add_midi(std::uint32_t time, std::uint16_t port, std::uint8_t status, std::uint8_t data1,
                  std::uint8_t data2);
    // Any event, copied as its header's size says.
    void add_raw(const clap_event_header_t* event);
    void clear();
    // Orders the events by time, those at the same time kept in the order
    // they were added: a plug-in may rely on a list in time order.
    void sort_by_time();
    std::size_t size() const { return offsets_.size(); }
    const clap_event_header_t* at(std::size_t i) const { return list_.get(&list_, static_cast<std::uint32_t>(i)); }
    const clap_input_events_t* clap() const { return &list_; }

private:
    clap_input_events_t list_{};
    std::vector<std::uint64_t> storage_;  // 8-byte aligned event bytes
    std::vector<std::size_t> offsets_;    // in bytes
};

// Output events, copied as the plug-in pushes them.
class OutputEvents {
public:
    OutputEvents();
    OutputEvents(const OutputEvents&) = delete;
    OutputEvents& operator=(const OutputEvents&) = delete;

    const clap_output_events_t* clap() const { return &list_; }
    std::size_t size() const { return events_.size(); }
    const clap_event_header_t* at(std::size_t i) const {
        return reinterpret_cast<const clap_event_header_t*>(events_[i].data());
    }
    // Keeps the events' storage for reuse, so a reserved list stays
    // allocation-free across blocks.
    void clear();
    // Pre-reserves room so pushing never allocates (for real-time tests).
    void reserve(std::size_t events);

private:
    clap_output_events_t list_{};
    std::vector<std::vector<std::uint64_t>> events_;
    std::vector<std::vector<std::uint64_t>> spare_;
};

// Stereo (or any count of) 32-bit channels for one port.
struct AudioPort {
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
    clap_audio_buffer_t buffer{};

    AudioPort(std::uint32_t channel_count, std::uint32_t frames);
    // Re-points the CLAP record at this port's channels (after a move).
    clap_audio_buffer_t* clap();
};

}  // namespace kestrel_host
