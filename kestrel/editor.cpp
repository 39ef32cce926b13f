/*
 * Builds the editor from the faceplate. bindings() makes one binding per control, and choice()
 * supplies the keys that select a value of Mode or Grid. state() hands those bindings, the layout
 * and the parameters to the framework's editor state, then puts the effect's own widgets in the
 * display and key-light slots. A binding's place in the vector lines up with its control id:
 * DISPLAY = 10 and KEY_LIGHT = 23 are exactly the places of the "display" and "key_light" entries.
 */
#include "kestrel/editor.h"

#include "kestrel/display.h"
#include "kestrel/key_light.h"
#include "kestrel/layout.h"
#include "kestrel/params.h"

namespace kestrel {

using lithograph::Binding;
using lithograph::ControlEvent;
using lithograph::Edit;
using lithograph::Model;
using lithograph::WidgetState;

std::unique_ptr<Binding> choice(std::uint32_t param, float value) {
    return std::make_unique<lithograph::FnBinding>(
        std::vector<std::uint32_t>{param},
        [param, value](const ControlEvent& event, Edit& edit) {
            // Only a press acts; any other event on the key leaves the parameter as it is.
            if (!std::holds_alternative<lithograph::control_event::Press>(event)) return;
            // Bracketing the set with begin and end makes the change one undoable step.
            edit.begin(param);
            edit.set(param, value);
            edit.end(param);
        },
        [param, value](const Model& model) {
            WidgetState s;
            // The comparison is exact: with MODE at 1, "stereo" reads 1 (lit) and "mono" reads 0.
            s.value = model.value(param) == value ? 1.0f : 0.0f;
            // Two steps, so the key's state is either unlit or lit.
            s.steps = 2;
            return s;
        });
}

std::vector<std::unique_ptr<Binding>> bindings() {
    // Every knob shares the same drag, Shift and wheel settings.
    auto knob = [](std::uint32_t p) -> std::unique_ptr<Binding> {
        return std::make_unique<lithograph::ParamKnob>(p, KNOB_SENSITIVITY, KNOB_FINE, KNOB_WHEEL_STEP);
    };
    std::vector<std::unique_ptr<Binding>> b;
    b.push_back(knob(MIX));                                   // "mix"
    b.push_back(choice(MODE, 0));                             // "mono"
    b.push_back(choice(MODE, 1));                             // "stereo"
    b.push_back(std::make_unique<lithograph::ParamToggle>(DRY_CUT));  // "dry_cut"
    b.push_back(knob(A_AMOUNT));                              // "a_amount"
    b.push_back(knob(A_MULTIPLIER));                          // "a_mult"
    b.push_back(knob(A_DIVISOR));                             // "a_div"
    b.push_back(knob(B_AMOUNT));                              // "b_amount"
    b.push_back(knob(B_MULTIPLIER));                          // "b_mult"
    b.push_back(knob(B_DIVISOR));                             // "b_div"
    // The display and the key light take no parameter. Their Unbound entries hold their places, so
    // later controls keep their ids, with "key_light" landing at 23.
    b.push_back(std::make_unique<lithograph::Unbound>());     // "display"
    b.push_back(choice(GRID, 0));                             // "grid_lin"
    b.push_back(choice(GRID, 1));                             // "grid_irr"
    b.push_back(choice(GRID, 2));                             // "grid_tet"
    b.push_back(knob(RESONANCE));                             // "resonance"
    b.push_back(knob(FOCUS));                                 // "focus"
    b.push_back(knob(WIDTH));                                 // "width"
    b.push_back(knob(SPEED));                                 // "speed"
    b.push_back(knob(TONE));                                  // "tone"
    b.push_back(knob(THRESHOLD));                             // "threshold"
    b.push_back(knob(DECAY));                                 // "decay"
    b.push_back(std::make_unique<lithograph::PresetFieldBinding>());  // "preset"
    b.push_back(std::make_unique<lithograph::ParamToggle>(LATCH));    // "latch"
    b.push_back(std::make_unique<lithograph::Unbound>());     // "key_light"
    return b;
}

std::unique_ptr<lithograph::EditorState> state(std::unique_ptr<lithograph::EngineLink> link) {
    auto editor = std::make_unique<lithograph::EditorState>(LAYOUT, PARAMS, bindings(), std::move(link));
    // The "display" canvas is the effect's own scope; the "key_light"
    // canvas is the light that follows the telemetry's notes, drawn from its
    // skin.
    constexpr lithograph::ControlId DISPLAY = 10, KEY_LIGHT = 23;
    // The display's widget is removed first and then replaced by a factory. That factory makes a
    // fresh ScopeDisplay each time it is called with the editor state.
    editor->remove_widget(DISPLAY);
    editor->set_widget(DISPLAY, [](lithograph::EditorState&) { return std::make_unique<ScopeDisplay>(); });
    // CONTROLS[KEY_LIGHT] must carry a skin, since it is dereferenced each time the factory makes
    // a KeyLight.
    editor->set_widget(KEY_LIGHT,
                       [](lithograph::EditorState&) { return std::make_unique<KeyLight>(*CONTROLS[KEY_LIGHT].skin); });
    return editor;
}

}  // namespace kestrel
