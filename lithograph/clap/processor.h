#pragma once
// The audio-thread part of an instance: the engine and, while active, the
// engine end of the bridge. Nothing here allocates, locks or waits once the
// processor is built.
#include <cstdint>
#include <memory>
#include <optional>

#include <clap/events.h>
#include <clap/process.h>

#include "lithograph/bridge/engine.h"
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

// Applies one host event when it is a parameter value of a known id: the
// value is clamped to its range, set on the engine (when given) and
// published to the editor (when the link is given). Other events are ignored.
void apply_param_event(const LithographPlugin& product, const Shared& shared,
                       const clap_event_header_t* event, Engine* engine, Link* link);

class Processor {
public:
    // Takes the link out of the main thread, builds and seeds the engine.
    static Result<std::unique_ptr<Processor>> activate(const LithographPlugin& product,
                                                       Shared& shared, MainThread& main,
                                                       double sample_rate);
    // Gives the link back to the main thread; the engine is dropped with this.
    void deactivate(MainThread& main);

    clap_process_status process(const clap_process_t& process,
                                const HostLog& log) LITHOGRAPH_NONBLOCKING;
    void flush(const clap_input_events_t* in,
               const clap_output_events_t* out) LITHOGRAPH_NONBLOCKING;
    void reset() LITHOGRAPH_NONBLOCKING;

    Engine& engine() { return *engine_; }
    std::optional<Link>& link() { return link_; }

private:
    Processor(const LithographPlugin& product, Shared& shared, std::unique_ptr<Engine> engine,
              Link link);

    const LithographPlugin& product_;
    std::unique_ptr<Engine> engine_;
    std::optional<Link> link_;
    Shared& shared_;
};

}  // namespace lithograph
