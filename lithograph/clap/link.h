#pragma once
// The plug-in layer's wrapper round the engine end of the bridge. It lives
// on the main thread while the instance is inactive and travels to the audio
// thread with the processor while it is active; it is never shared.
#include <cstdint>
#include <span>
#include <vector>

#include <clap/events.h>

#include "lithograph/bridge/bridge.h"
#include "lithograph/bridge/engine.h"
#include "lithograph/model/param.h"

namespace lithograph {

class Link {
public:
    explicit Link(EngineEnd end);

    EngineEnd& end() { return end_; }
    const EngineEnd& end() const { return end_; }
    std::size_t param_count() const { return end_.param_count(); }
    // True while a gesture begin was sent to the host and its end was not.
    bool gesture_open(std::uint32_t index) const { return gestures_[index] != 0; }

    // Empties the editor's queue into the engine (when there is one) and
    // into host events, so the host records the user's edits as automation
    // with matching gesture brackets. Allocation-free.
    void ui_to_host(std::span<const ParamSpec> specs, const clap_output_events_t* out,
                    Engine* engine);

private:
    void value(std::span<const ParamSpec> specs, const clap_output_events_t* out, Engine* engine,
               std::uint32_t index, float v);
    void resend_all(std::span<const ParamSpec> specs, const clap_output_events_t* out,
                    Engine* engine, bool tell_host);

    EngineEnd end_;
    std::vector<std::uint8_t> gestures_;
};

}  // namespace lithograph
