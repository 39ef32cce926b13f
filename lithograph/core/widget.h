#pragma once
// What a widget needs to know about its control for one paint. Widgets keep
// nothing that changes with the value, so everything variable arrives here.
#include <cstdint>

namespace lithograph {

struct WidgetState {
    // Normalised value, 0 to 1.
    float value = 0.0f;
    // The normalised value a knob's value arc starts from: 0.5 for a bipolar
    // parameter, 0 otherwise.
    float origin = 0.0f;
    // Discrete positions of the control, 0 for a continuous one (toggles and
    // choices report 2).
    std::uint16_t steps = 0;
    // The pointer is over the control.
    bool hovered = false;
    // The control is being pressed or dragged.
    bool pressed = false;
    // The control holds the keyboard focus.
    bool focused = false;
    // A tab whose page is the shown page of its group.
    bool selected = false;
    // Inactive: drawn faded.
    bool dimmed = false;

    friend constexpr bool operator==(const WidgetState&, const WidgetState&) = default;
};

}  // namespace lithograph
