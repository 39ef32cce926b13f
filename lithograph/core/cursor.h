#pragma once
// The pointer's shapes. Bindings and panels ask for one over what they
// show, the editor view says which applies where the pointer is, and the
// window layer turns it into the desktop's cursor: one list from the
// widgets to the window, so that no layer renumbers it.
#include <cstdint>

namespace lithograph {

enum class CursorKind : std::uint8_t {
    Arrow,
    // Something to press.
    Hand,
    // Something to drag, before and while it is dragged. Few cursor themes
    // draw an open hand, so both show the closed one.
    Grab,
    Grabbing,
    ResizeVertical,
    ResizeHorizontal,
    // A text beam, over text that can be edited.
    Text,
};

}  // namespace lithograph
