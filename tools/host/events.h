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
    // Any event, copied as its header's size says.
    void add_raw(const clap_event_header_t* event);
    void clear();
    std::size_t size() const { return offsets_.size(); }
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
