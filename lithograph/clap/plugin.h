#pragma once
// The product contract: what a product hands the framework so that the
// framework can present it to a CLAP host.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lithograph/bridge/bridge.h"
#include "lithograph/bridge/engine.h"
#include "lithograph/core/raster.h"
#include "lithograph/editor/editor_state.h"
#include "lithograph/presets/presets.h"
#include "lithograph/model/param.h"

namespace lithograph {

// Identity strings and the fixed sizes of the bridge.
struct PluginInfo {
    const char* id;
    const char* name;
    const char* vendor;
    const char* version;
    // Null-terminated list of CLAP feature strings.
    const char* const* features;
    std::size_t ring_capacity;  // editor-to-engine messages
    std::size_t frame_size;     // telemetry frame words
    // Fixed when the plug-in is built: seven hexadecimal digits of the source
    // revision, a blank and the time of day ("1a2b3c4 17:05").
    const char* build = "0000000 00:00";
    // Whether the product plays notes: one note input port that takes
    // CLAP and MIDI note events (CLAP preferred), handed to the engine's
    // `note` at their sample positions.
    bool note_input = false;
};

// The version badge the editor shows: "v{version} {build}".
std::string badge_text(const PluginInfo& info);

// A page of controls a host maps onto a hardware controller's eight knobs:
// parameter indices, NO_PARAM where a knob stays free.
struct RemotePage {
    static constexpr std::uint32_t NO_PARAM = 0xFFFFFFFFu;
    std::string_view section;
    std::string_view name;
    std::array<std::uint32_t, 8> params;
};

// The product's editor art: where the editor window gets its faceplate.
class PluginUi {
public:
    virtual ~PluginUi() = default;
    // The faceplate picture source, owned by the editor that asks.
    virtual std::unique_ptr<RasterSource> raster() const = 0;
};

class LithographPlugin : public PluginUi {
public:

    virtual const PluginInfo& info() const = 0;
    // The parameter table (one ParamSpec per parameter) in index order.
    virtual std::span<const ParamSpec> params() const = 0;
    virtual std::unique_ptr<Engine> make_engine(float sample_rate) const = 0;
    // The editor state built around the editor's end of the bridge.
    virtual std::unique_ptr<EditorState> state(std::unique_ptr<EngineLink> link) const = 0;
    // The user's preset store, or nothing. By default the product's folder
    // under the user's data directory.
    virtual std::unique_ptr<PresetStore> preset_store() const;
    // The presets compiled into the product, listed before the user's;
    // none by default.
    virtual std::vector<FactoryPreset> factory_presets() const { return {}; }
    // The pages of controls offered to hosts' hardware controllers; none by
    // default.
    virtual std::span<const RemotePage> remote_pages() const { return {}; }
};

}  // namespace lithograph
