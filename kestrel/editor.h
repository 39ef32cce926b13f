#pragma once
// The effect's hand-over to the framework's editor: one binding per
// faceplate control, and the editor state built from them.
#include <cstdint>
#include <memory>
#include <vector>

#include "lithograph/editor/editor_state.h"
#include "lithograph/model/binding.h"

namespace kestrel {

// Every knob: 200 faceplate units of drag for the whole range, a tenth of
// that with Shift, and 1 % per wheel line.
inline constexpr float KNOB_SENSITIVITY = 200.0f;
inline constexpr float KNOB_FINE = 0.1f;
inline constexpr float KNOB_WHEEL_STEP = 0.01f;

// A key that selects value `value` of the choice parameter `param`: a press
// sets it (one undoable step); it is lit while the parameter holds exactly
// that value.
std::unique_ptr<lithograph::Binding> choice(std::uint32_t param, float value);

// The bindings in the faceplate's control order.
std::vector<std::unique_ptr<lithograph::Binding>> bindings();

std::unique_ptr<lithograph::EditorState> state(std::unique_ptr<lithograph::EngineLink> link);

}  // namespace kestrel
