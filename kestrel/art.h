#pragma once
// Kestrel's pictures, compiled into the plug-in: the faceplate and the five
// skins, each at the scales 1.0, 1.5 and 2.0 (see art_files.h).
#include "lithograph/core/raster.h"

namespace kestrel {

// 1000 × 330 units: the panel with all its printed legends and the dark
// screen behind the scope.
extern const lithograph::RasterSpec FACEPLATE;

// The background an editor shows where no faceplate picture is available.
inline constexpr float FACEPLATE_BACKGROUND[4] = {32.0f / 255.0f, 32.0f / 255.0f, 36.0f / 255.0f, 1.0f};

}  // namespace kestrel
