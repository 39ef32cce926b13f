#pragma once
// Kestrel's faceplate: 1000 × 330 units with fourteen knobs, seven keys, the
// scope display, the light that shows held notes steering, and the preset
// field. The position of a control in CONTROLS is its ControlId; the
// effect's bindings are listed in the same order, so controls are only ever
// appended, never reordered.
#include <array>
#include <cstddef>

#include "lithograph/core/layout.h"
#include "lithograph/core/raster.h"

namespace kestrel {

// Skins (their pictures are in art.cpp). Each control's rectangle has
// exactly its skin's size, so one skin pixel lands on one faceplate unit at
// scale 1.
extern const lithograph::Skin KNOB;         // "knob", 80 × 80
extern const lithograph::Skin KNOB_MEDIUM;  // "knob_medium", 64 × 64
extern const lithograph::Skin KNOB_SMALL;   // "knob_small", 48 × 48
extern const lithograph::Skin KEY;          // "key", 30 × 30
extern const lithograph::Skin LIGHT;        // "light", 30 × 30

inline constexpr std::size_t CONTROL_COUNT = 24;

// Every control, in drawing order.
extern const std::array<lithograph::Control, CONTROL_COUNT> CONTROLS;

// CONTROLS on a 1000 × 330 faceplate, without page groups.
extern const lithograph::Layout LAYOUT;

}  // namespace kestrel
