#pragma once
// Static descriptions of the editor's pictures: compiled-in PNG images, each
// stored at a few scales, and skins made of such pictures. These are the
// tables a product writes; decoding and caching them happens elsewhere.
#include <cstdint>
#include <span>
#include <string_view>

#include "lithograph/core/geom.h"

namespace lithograph {

// Where a picture's PNGs come from.
enum class RasterForm : std::uint8_t {
    // Compiled into the program: every scale entry carries the PNG bytes.
    Embedded,
    // Looked up by name in the per-thread asset store.
    Asset,
};

// One stored rendering of a picture. The PNG at scale s is the picture's
// size times s pixels. Which of `png` and `asset` is meaningful depends on
// the picture's form; the other stays empty.
struct RasterScale {
    float scale = 1.0f;
    std::span<const std::uint8_t> png;
    std::string_view asset;

    static constexpr RasterScale embedded(float scale, std::span<const std::uint8_t> png) {
        return RasterScale{scale, png, {}};
    }
    static constexpr RasterScale named(float scale, std::string_view asset) {
        return RasterScale{scale, {}, asset};
    }
};

// One picture.
struct RasterSpec {
    RasterForm form = RasterForm::Embedded;
    // The stored scales, in the order they were listed; choosing among them
    // keeps the earlier entry on a tie.
    std::span<const RasterScale> scales;
    // In faceplate units.
    Size size;
};

// The art of one family of controls, shared by every control that uses it.
struct Skin {
    // Short name, for diagnostics ("knob", "key").
    std::string_view name;
    // One picture per layer, all of `size`. What each layer shows is up to the
    // widget that draws the skin.
    std::span<const RasterSpec> layers;
    // The size of every layer, in faceplate units. Kept on the skin itself so
    // that a layout can be checked against it even before (or without) any
    // layers, and so that a layer of the wrong size is detectable.
    Size size;
    // Degrees: the rotation range of a knob, from value 0 to value 1, centred
    // on upright.
    float sweep = 0.0f;
    // Degrees between two repeats of a knob body's pattern; 0 for none.
    float period = 0.0f;
};

}  // namespace lithograph
