#pragma once
// The plug-in's answer to a host's preset browser: "clap.preset-load" loads
// what the preset-discovery factory listed into the instance's preset
// session, as the editor's own browser would, and tells the host how it
// went through the host's preset-load extension.
#include "lithograph/clap/clap_ext.h"

namespace lithograph {

extern const clap_plugin_preset_load_t PRESET_LOAD_EXTENSION;

}  // namespace lithograph
