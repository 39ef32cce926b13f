#pragma once
// The plug-in's answer to the host's state extension: save into and load
// from the host's project.
#include <clap/ext/state.h>

namespace lithograph {

extern const clap_plugin_state_t STATE_EXTENSION;

}  // namespace lithograph
