#include "lithograph/editor/editor_state.h"

#include <utility>

namespace lithograph {

EditorState::EditorState(std::span<const ParamSpec> params, std::unique_ptr<EngineLink> link)
    : params_(params), link_(std::move(link)) {
    values_.reserve(params.size());
    for (const ParamSpec& p : params) values_.push_back(p.default_value);
}

std::uint64_t EditorState::pump() {
    std::uint64_t applied = 0;
    link_->poll_host([&](std::uint32_t index, float value) {
        if (index >= values_.size()) return;
        values_[index] = value;
        ++applied;
    });
    return applied;
}

void EditorState::set_product(std::string name, std::string version) {
    product_name_ = std::move(name);
    product_version_ = std::move(version);
}

void EditorState::set_presets(std::unique_ptr<PresetStore> store) { presets_ = std::move(store); }

}  // namespace lithograph
