#pragma once
// A request a binding raises while it handles a control event (open a menu,
// step a preset...). Bindings only queue them; the editor view executes them
// after the event. A fixed-size record so queuing never needs more than the
// list's own storage.
#include <cstdint>

namespace lithograph {

struct EditorRequest {
    enum class Kind : std::uint8_t {
        OpenMenu = 0,         // control, index (the parameter)
        OpenBrowser = 1,
        OpenPanel = 2,        // control
        ShowTab = 3,          // control (a tab)
        StepPreset = 4,       // forward
        SavePreset = 5,
        SaveAs = 6,
        InitPreset = 7,
        RandomisePreset = 8,
        MatchLevel = 9,       // index (the parameter), level (dB), meter
    };
    Kind kind = Kind::OpenBrowser;
    bool forward = false;
    std::uint16_t control = 0;
    std::uint32_t index = 0;
    float level = 0.0f;
    std::uint64_t meter = 0;

    bool operator==(const EditorRequest&) const = default;
};

}  // namespace lithograph
