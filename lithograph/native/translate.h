#pragma once
// Turns the window's own events into the editor's input records, in
// faceplate units and with the editor's modifiers.
#include <optional>

#include "lithograph/core/input.h"
#include "lithograph/native/events.h"

namespace lithograph {

class Translator {
public:
    // The window scale (device pixels per logical pixel) and the zoom.
    void set_scale(double effective_scale, double window_scale);
    std::optional<RawKind> translate(const WindowEvent& event);

    double effective_scale() const { return effective_scale_; }
    double window_scale() const { return window_scale_; }
    std::pair<float, float> last_position() const { return {last_x_, last_y_}; }

private:
    double effective_scale_ = 1.0;
    double window_scale_ = 1.0;
    float last_x_ = -1.0f;
    float last_y_ = -1.0f;
};

// Shift from Shift, alt from Alt, ctrl and command both from Control.
Modifiers editor_modifiers(const WindowModifiers& m);

}  // namespace lithograph
