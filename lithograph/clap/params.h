#pragma once
// The plug-in's answer to the host's parameter extension.
#include <clap/ext/params.h>

namespace lithograph {

extern const clap_plugin_params_t PARAMS_EXTENSION;

}  // namespace lithograph
