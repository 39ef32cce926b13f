// The art program links the effect's tables (layout, parameters) to place
// its legends, and with them the references to the pictures it is about to
// draw. It never reads those, so empty stand-ins satisfy the link.
#include <cstdint>

#include "kestrel/art_files.h"

#define KESTREL_STUB_ART(symbol, file, kind, size, layer)                          \
    extern "C" __attribute__((visibility("hidden"))) const std::uint8_t kestrel_art_##symbol[1] = {0}; \
    extern "C" __attribute__((visibility("hidden"))) const std::uint8_t kestrel_art_##symbol##_end[1] = {0};
KESTREL_ART_FILES(KESTREL_STUB_ART)
