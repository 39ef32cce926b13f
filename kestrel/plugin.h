#pragma once
// Kestrel as a product of the framework: its identity, parameters, engine
// and editor state.
#include "lithograph/clap/plugin.h"

namespace kestrel {

class KestrelPlugin final : public lithograph::LithographPlugin {
public:
    const lithograph::PluginInfo& info() const override;
    std::span<const lithograph::ParamSpec> params() const override;
    std::unique_ptr<lithograph::Engine> make_engine(float sample_rate) const override;
    std::unique_ptr<lithograph::EditorState> state(
        std::unique_ptr<lithograph::EngineLink> link) const override;
    // The faceplate, on a dark grey where no picture is available.
    std::unique_ptr<lithograph::RasterSource> raster() const override;
    // The sound-shaping controls and the tuning, for hardware controllers.
    std::span<const lithograph::RemotePage> remote_pages() const override;
    // The sounds that ship with Kestrel.
    std::vector<lithograph::FactoryPreset> factory_presets() const override;
};

// The product description the library's entry serves.
extern const KestrelPlugin KESTREL;

}  // namespace kestrel
