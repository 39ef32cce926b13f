#include "kestrel/plugin.h"

#include "kestrel/art.h"
#include "kestrel/editor.h"
#include "kestrel/engine.h"
#include "kestrel/factory.h"
#include "kestrel/params.h"

// The build system defines it from the source revision and the time of the
// build; a build without it (outside the project's build) says so.
#ifndef KESTREL_BUILD_ID
#define KESTREL_BUILD_ID "0000000 00:00"
#endif

namespace kestrel {
namespace {

constexpr const char* FEATURES[] = {"audio-effect", "filter", nullptr};

constexpr lithograph::PluginInfo INFO = {
    "labs.marrow.kestrel", "Kestrel", "Marrow Labs", "0.3.0", FEATURES,
    1024,        // editor-to-engine messages
    FRAME_SIZE,  // telemetry frame words
    KESTREL_BUILD_ID,
    true,  // notes choose the pitches the voices ring at
};

using lithograph::RemotePage;
constexpr RemotePage REMOTE_PAGES[] = {
    {"Kestrel", "Sound", {MIX, RESONANCE, DECAY, WIDTH, FOCUS, TONE, A_AMOUNT, B_AMOUNT}},
    {"Kestrel", "Tuning",
     {A_MULTIPLIER, A_DIVISOR, B_MULTIPLIER, B_DIVISOR, GRID, SPEED, THRESHOLD, LATCH}},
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

std::span<const lithograph::RemotePage> KestrelPlugin::remote_pages() const { return REMOTE_PAGES; }

std::vector<lithograph::FactoryPreset> KestrelPlugin::factory_presets() const { return kestrel::factory_presets(); }

std::unique_ptr<lithograph::RasterSource> KestrelPlugin::raster() const {
    const float* b = FACEPLATE_BACKGROUND;
    return std::make_unique<lithograph::EmbeddedRaster>(FACEPLATE, lithograph::Rgbaf{b[0], b[1], b[2], b[3]});
}

}  // namespace kestrel
