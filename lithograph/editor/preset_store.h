#pragma once
// Where user presets live. The directory store under the user's data folder
// implements it; until then an instance runs without one.
namespace lithograph {

class PresetStore {
public:
    virtual ~PresetStore() = default;
};

}  // namespace lithograph
