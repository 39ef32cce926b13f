#pragma once
// The plug-in's answer to the host's state extensions: save into and load
// from the host's project, and the same for a context (a preset, a copy of
// the instance, the project).
#include <clap/ext/state.h>

#include "lithograph/clap/clap_ext.h"

namespace lithograph {

extern const clap_plugin_state_t STATE_EXTENSION;
extern const clap_plugin_state_context_t STATE_CONTEXT_EXTENSION;

}  // namespace lithograph
