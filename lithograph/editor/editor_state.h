#pragma once
// The editor's model of one plug-in instance. It lives as long as the
// instance, with or without an open window, and holds the editor's end of
// the engine bridge.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lithograph/bridge/bridge.h"
#include "lithograph/editor/preset_store.h"
#include "lithograph/model/param.h"

namespace lithograph {

class EditorState {
public:
    EditorState(std::span<const ParamSpec> params, std::unique_ptr<EngineLink> link);

    std::span<const ParamSpec> params() const { return params_; }
    // Current plain values, one per parameter, starting at the defaults.
    std::span<const float> values() const { return values_; }
    float value(std::uint32_t index) const { return values_.at(index); }

    EngineLink& link() { return *link_; }

    // Takes in every parameter change the host made since the last call;
    // answers how many were applied.
    std::uint64_t pump();

    void set_product(std::string name, std::string version);
    const std::string& product_name() const { return product_name_; }
    const std::string& product_version() const { return product_version_; }

    void set_presets(std::unique_ptr<PresetStore> store);
    PresetStore* presets() const { return presets_.get(); }

private:
    std::span<const ParamSpec> params_;
    std::vector<float> values_;
    std::unique_ptr<EngineLink> link_;
    std::string product_name_;
    std::string product_version_;
    std::unique_ptr<PresetStore> presets_;
};

}  // namespace lithograph
