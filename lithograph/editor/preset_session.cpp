/*
 * Installs the editor state's preset sources: the user store when one is given, and the factory
 * presets.
 */
#include "lithograph/editor/preset_session.h"

#include "lithograph/editor/editor_state.h"

namespace lithograph {

void EditorState::set_presets(std::unique_ptr<PresetStore> store, std::vector<FactoryPreset> factory) {
    if (store) session_.store.emplace(std::move(store));
    session_.factory = std::move(factory);
}

}  // namespace lithograph
