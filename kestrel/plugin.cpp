#include "kestrel/plugin.h"

#include "kestrel/editor.h"
#include "kestrel/engine.h"
#include "kestrel/params.h"

namespace kestrel {
namespace {

constexpr const char* FEATURES[] = {"audio-effect", "filter", nullptr};

constexpr lithograph::PluginInfo INFO = {
    "labs.marrow.kestrel", "Kestrel", "Marrow Labs", "0.3.0", FEATURES,
    1024,        // editor-to-engine messages
    FRAME_SIZE,  // telemetry frame words
};

}  // namespace

const KestrelPlugin KESTREL;

const lithograph::PluginInfo& KestrelPlugin::info() const { return INFO; }

std::span<const lithograph::ParamSpec> KestrelPlugin::params() const { return PARAMS; }

std::unique_ptr<lithograph::Engine> KestrelPlugin::make_engine(float sample_rate) const {
    return std::make_unique<KestrelEngine>(sample_rate);
}

std::unique_ptr<lithograph::EditorState> KestrelPlugin::state(
    std::unique_ptr<lithograph::EngineLink> link) const {
    return kestrel::state(std::move(link));
}

}  // namespace kestrel
