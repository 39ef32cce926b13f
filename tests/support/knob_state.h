#pragma once
// An editor state with the least a panel test needs: one knob on a
// 400 × 300 faceplate bound to one parameter, "Level" from 0 to 100.
#include <array>
#include <memory>
#include <vector>

#include "lithograph/editor/editor_state.h"
#include "support/fake_link.h"

namespace test_support {

inline std::unique_ptr<lithograph::EditorState> knob_state() {
    using namespace lithograph;
    static constexpr std::array<ParamSpec, 1> SPECS = {{{.id = 1, .name = "Level", .min = 0, .max = 100}}};
    static constexpr std::array<Control, 1> CONTROLS = {
        {{0, "level", control_kind::Knob{}, {0, 0, 10, 10}, nullptr, std::nullopt}}};
    static constexpr Layout LAYOUT{CONTROLS, {}, {400, 300}};
    std::vector<std::unique_ptr<Binding>> b;
    b.push_back(std::make_unique<ParamKnob>(0, 200.0f, 0.1f, 0.01f));
    return std::make_unique<EditorState>(LAYOUT, SPECS, std::move(b), fake_link().first);
}

}  // namespace test_support
