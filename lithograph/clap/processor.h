#pragma once
// The audio-thread part of an instance: the engine and, while active, the
// engine end of the bridge. Nothing here allocates, locks or waits once the
// processor is built.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <clap/events.h>
#include <clap/process.h>

#include "lithograph/bridge/engine.h"
#include "lithograph/clap/clap_ext.h"
#include "lithograph/clap/link.h"
#include "lithograph/clap/realtime.h"
#include "lithograph/model/result.h"

namespace lithograph {

struct Shared;
struct MainThread;
class LithographPlugin;
class HostLog;

// One bound of a run of samples.
struct Bound {
    enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
    Kind kind = Kind::Unbounded;
    std::uint32_t at = 0;
};

struct SampleRange {
    std::uint32_t start;
    std::uint32_t end;
};

// The samples a run of events covers, limited to the block's frames.
SampleRange batch_range(Bound start, Bound end, std::uint32_t frames);

// Whether a host's event list can be used: present, with its functions.
// Callers refuse a call that comes with one that cannot.
bool usable(const clap_input_events_t* events);
bool usable(const clap_output_events_t* events);

// Applies one host event when it is a parameter value of a known id: the
// value is clamped to its range, set on the engine (when given) and
// published to the editor (when the link is given). Other events are ignored.
void apply_param_event(const LithographPlugin& product, const Shared& shared,
                       const clap_event_header_t* event, Engine* engine, Link* link);

// Reads one host event as a note on the note input (port 0): CLAP note on,
// off and choke, and MIDI note on and off, sustain (CC 64), all notes off
// (CC 123) and pitch bend. Events for other ports, keys outside 0 .. 127,
// channels above 15, malformed MIDI bytes and everything else give none.
// A note-off or choke with the key -1 (CLAP's wildcard) releases every key.
std::optional<NoteEvent> read_note_event(const clap_event_header_t* event);

// The host's side of the tail extension, looked up once on the main thread
// at init. Without one (a host may offer none) a change goes untold.
class HostTail {
public:
    HostTail() = default;
    explicit HostTail(const clap_host_t* host);

    // Tells the host the tail changed; on the audio thread only.
    void changed() const LITHOGRAPH_NONBLOCKING;

private:
    const clap_host_t* host_ = nullptr;
    const clap_host_tail_t* ext_ = nullptr;
};

// The tail the host is told: the engine's, with anything from INT32_MAX up
// (a ring without end among it) as INT32_MAX, which CLAP reads as infinite.
std::uint32_t host_tail_samples(std::uint32_t engine_tail);

class Processor {
public:
    // Takes the link out of the main thread, builds and seeds the engine,
    // and sets aside the float channels a 64-bit output is rendered through.
    static Result<std::unique_ptr<Processor>> activate(const LithographPlugin& product,
                                                       Shared& shared, MainThread& main,
                                                       double sample_rate,
                                                       std::uint32_t max_frames);
    // Gives the link back to the main thread; the engine is dropped with this.
    void deactivate(MainThread& main);

    clap_process_status process(const clap_process_t& process,
                                const HostLog& log) LITHOGRAPH_NONBLOCKING;
    // Both lists must be usable (the caller checks).
    void flush(const clap_input_events_t* in,
               const clap_output_events_t* out) LITHOGRAPH_NONBLOCKING;
    void reset() LITHOGRAPH_NONBLOCKING;
    // Start and stop processing set the processing flag themselves: a sleep
    // before them is over.
    void forget_sleep() LITHOGRAPH_NONBLOCKING;

    Engine& engine() { return *engine_; }
    std::optional<Link>& link() { return link_; }

private:
    Processor(const LithographPlugin& product, Shared& shared, std::unique_ptr<Engine> engine,
              Link link, std::uint32_t tail, std::uint32_t wide_frames);

    // Publishes the engine's tail when it changed and tells the host.
    void publish_tail() LITHOGRAPH_NONBLOCKING;
    // A parameter value, or a note when the product plays notes.
    void apply_event(const clap_event_header_t* event, Link* link) LITHOGRAPH_NONBLOCKING;
    // The status of a processed block: sleep when its input was silent and
    // the engine is quiet, otherwise the host goes by the tail.
    clap_process_status finish(bool input_silent,
                               const clap_output_events_t* out) LITHOGRAPH_NONBLOCKING;

    const LithographPlugin& product_;
    std::unique_ptr<Engine> engine_;
    std::optional<Link> link_;
    Shared& shared_;
    // The tail last published to Shared, so a change is seen here without
    // reading the atomic back.
    std::uint32_t tail_;
    // The last block answered sleep: the host may not call process again
    // until input or events return.
    bool asleep_ = false;
    // The engine's two channels when the output carries only 64-bit samples:
    // the engine runs in float, so the block is converted in, rendered here
    // and converted out, at most their length of samples at a time.
    std::array<std::vector<float>, 2> wide_;
};

}  // namespace lithograph
