/*
 * Binds the picture bytes linked into the plug-in to the raster descriptions the editor draws.
 * Each art_files.h entry becomes a pair of start and end symbols, and each scale table pairs one
 * picture at 1.0, 1.5 and 2.0 with those bounds. layers() turns a skin's tables into specs sized
 * in units, and the skins add their size, sweep and period. Every table is built at compile time,
 * so naming a picture that art_files.h does not list fails to compile.
 */
#include "kestrel/art.h"

#include <array>
#include <cstdint>

#include "kestrel/art_files.h"
#include "kestrel/layout.h"

// The linker places each picture's bytes between two symbols (the build's
// generated assembly file); see art_files.h.
#define KESTREL_DECLARE_ART(symbol, file, kind, size, layer)                                   \
    extern "C" __attribute__((visibility("hidden"))) const std::uint8_t kestrel_art_##symbol[]; \
    extern "C" __attribute__((visibility("hidden"))) const std::uint8_t kestrel_art_##symbol##_end[];
// One start and one end declaration per listed picture; a picture's bytes run from the first up to
// the second.
KESTREL_ART_FILES(KESTREL_DECLARE_ART)
#undef KESTREL_DECLARE_ART

namespace kestrel {

using lithograph::RasterForm;
using lithograph::RasterScale;
using lithograph::RasterSpec;
using lithograph::Skin;

namespace {

// The two bounds of a picture's bytes, in the order RasterScale::embedded takes them after the
// scale.
#define KESTREL_ART(symbol) kestrel_art_##symbol, kestrel_art_##symbol##_end

constexpr std::array<RasterScale, 3> FACEPLATE_SCALES = {
    RasterScale::embedded(1.0f, KESTREL_ART(faceplate_100)),
    RasterScale::embedded(1.5f, KESTREL_ART(faceplate_150)),
    RasterScale::embedded(2.0f, KESTREL_ART(faceplate_200)),
};

// One layer of a skin: its pictures at 1.0, 1.5 and 2.0, whose pixel sides
// are s1, s15 and s2.
#define KESTREL_LAYER(family, s1, s15, s2, layer)                         \
    std::array<RasterScale, 3> {                                         \
        RasterScale::embedded(1.0f, KESTREL_ART(family##_##s1##_##layer)), \
        RasterScale::embedded(1.5f, KESTREL_ART(family##_##s15##_##layer)), \
        RasterScale::embedded(2.0f, KESTREL_ART(family##_##s2##_##layer)),  \
    }

// Five layers per knob, in the order art_files.h gives: the pointer, then the body turned by 0°,
// 1.5°, 3° and 4.5°. For example, (80, 120, 160) takes knob_80_0 up to knob_160_4.
#define KESTREL_KNOB_SCALES(s1, s15, s2)                                                    \
    std::array<std::array<RasterScale, 3>, 5> {                                           \
        KESTREL_LAYER(knob, s1, s15, s2, 0), KESTREL_LAYER(knob, s1, s15, s2, 1),            \
            KESTREL_LAYER(knob, s1, s15, s2, 2), KESTREL_LAYER(knob, s1, s15, s2, 3),        \
            KESTREL_LAYER(knob, s1, s15, s2, 4),                                             \
    }

constexpr auto KNOB_SCALES = KESTREL_KNOB_SCALES(80, 120, 160);
// The 96-pixel pictures used here at 1.5 are the same ones the small knob uses at 2.0.
constexpr auto KNOB_MEDIUM_SCALES = KESTREL_KNOB_SCALES(64, 96, 128);
constexpr auto KNOB_SMALL_SCALES = KESTREL_KNOB_SCALES(48, 72, 96);
constexpr std::array<std::array<RasterScale, 3>, 2> KEY_SCALES = {
    KESTREL_LAYER(key, 30, 45, 60, 0),
    KESTREL_LAYER(key, 30, 45, 60, 1),
};
constexpr std::array<std::array<RasterScale, 3>, 2> LIGHT_SCALES = {
    KESTREL_LAYER(light, 30, 45, 60, 0),
    KESTREL_LAYER(light, 30, 45, 60, 1),
};

#undef KESTREL_KNOB_SCALES
#undef KESTREL_LAYER
#undef KESTREL_ART

// Gives every layer the same square side in units, so only the picture chosen by scale differs
// between layers.
template <std::size_t N>
constexpr std::array<RasterSpec, N> layers(const std::array<std::array<RasterScale, 3>, N>& scales, float side) {
    std::array<RasterSpec, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = RasterSpec{RasterForm::Embedded, scales[i], {side, side}};
    return out;
}

// The side in units is the 1.0 picture's pixel side, so each scale's picture is side × scale
// pixels; for example, 64 × 1.5 gives 96 for the medium knob.
constexpr auto KNOB_LAYERS = layers(KNOB_SCALES, 80);
constexpr auto KNOB_MEDIUM_LAYERS = layers(KNOB_MEDIUM_SCALES, 64);
constexpr auto KNOB_SMALL_LAYERS = layers(KNOB_SMALL_SCALES, 48);
constexpr auto KEY_LAYERS = layers(KEY_SCALES, 30);
constexpr auto LIGHT_LAYERS = layers(LIGHT_SCALES, 30);

}  // namespace

// Its pictures are this size times the scale, for example 2000 × 660 pixels at 2.0.
constexpr RasterSpec FACEPLATE{RasterForm::Embedded, FACEPLATE_SCALES, {1000, 330}};

// Knobs turn through 270° and their bodies repeat every 6° (60 serrations);
// keys and the light do not turn, so their period is 0.
constexpr Skin KNOB{.name = "knob", .layers = KNOB_LAYERS, .size = {80, 80}, .sweep = 270, .period = 6};
constexpr Skin KNOB_MEDIUM{
    .name = "knob_medium", .layers = KNOB_MEDIUM_LAYERS, .size = {64, 64}, .sweep = 270, .period = 6};
constexpr Skin KNOB_SMALL{
    .name = "knob_small", .layers = KNOB_SMALL_LAYERS, .size = {48, 48}, .sweep = 270, .period = 6};
constexpr Skin KEY{.name = "key", .layers = KEY_LAYERS, .size = {30, 30}, .sweep = 270, .period = 0};
constexpr Skin LIGHT{.name = "light", .layers = LIGHT_LAYERS, .size = {30, 30}, .sweep = 0, .period = 0};

}  // namespace kestrel
