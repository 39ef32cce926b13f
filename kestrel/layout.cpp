#include "kestrel/layout.h"

#include <array>
#include <string_view>

namespace kestrel {

using lithograph::Control;
using lithograph::ControlId;
using lithograph::ControlKind;
using lithograph::Rect;
using lithograph::Layout;
using lithograph::Size;
using lithograph::Skin;
using Knob = lithograph::control_kind::Knob;
using Button = lithograph::control_kind::Button;
using Canvas = lithograph::control_kind::Canvas;
using Preset = lithograph::control_kind::Preset;

namespace {

// A row of the table below; no control of this faceplate depends on a page.
constexpr Control control(ControlId id, std::string_view name, ControlKind kind, Rect rect,
                          const Skin* skin) {
    return Control{.id = id, .name = name, .kind = kind, .rect = rect, .skin = skin,
                   .shown_when = std::nullopt};
}

}  // namespace

// clang-format off
constexpr std::array<Control, CONTROL_COUNT> CONTROLS = {{
    // Output: the mix knob, with the decay knob (last in the table) under
    // it. The mode keys stand under the screen's left third, beside the grid
    // keys, so that the first column has room for both knobs.
    control( 0, "mix",       Knob{},   { 72,  80,  80,  80}, &KNOB),
    control( 1, "mono",      Button{}, {434, 243,  30,  30}, &KEY),
    control( 2, "stereo",    Button{}, {472, 243,  30,  30}, &KEY),
    control( 3, "dry_cut",   Button{}, {512, 243,  30,  30}, &KEY),
    // Boost A and B.
    control( 4, "a_amount",  Knob{},   {204,  60,  80,  80}, &KNOB),
    control( 5, "a_mult",    Knob{},   {220, 170,  48,  48}, &KNOB_SMALL),
    control( 6, "a_div",     Knob{},   {220, 248,  48,  48}, &KNOB_SMALL),
    control( 7, "b_amount",  Knob{},   {316,  60,  80,  80}, &KNOB),
    control( 8, "b_mult",    Knob{},   {332, 170,  48,  48}, &KNOB_SMALL),
    control( 9, "b_div",     Knob{},   {332, 248,  48,  48}, &KNOB_SMALL),
    // The scope display and the grid keys under its right half, with
    // the light and the latch key (at the end of the table) after them.
    control(10, "display",   Canvas{}, {434,  30, 312, 198}, nullptr),
    control(11, "grid_lin",  Button{}, {570, 243,  30,  30}, &KEY),
    control(12, "grid_irr",  Button{}, {608, 243,  30,  30}, &KEY),
    control(13, "grid_tet",  Button{}, {646, 243,  30,  30}, &KEY),
    // Filter.
    control(14, "resonance", Knob{},   {786,  68,  64,  64}, &KNOB_MEDIUM),
    control(15, "focus",     Knob{},   {876,  68,  64,  64}, &KNOB_MEDIUM),
    control(16, "width",     Knob{},   {794, 170,  48,  48}, &KNOB_SMALL),
    control(17, "speed",     Knob{},   {884, 170,  48,  48}, &KNOB_SMALL),
    control(18, "tone",      Knob{},   {794, 248,  48,  48}, &KNOB_SMALL),
    control(19, "threshold", Knob{},   {884, 248,  48,  48}, &KNOB_SMALL),
    // Output again: how long the voices ring on, under the mix knob.
    control(20, "decay",     Knob{},   { 72, 200,  80,  80}, &KNOB),
    // The current preset with its step arrows, under the keys.
    control(21, "preset",    Preset{}, {434, 293, 312,  22}, nullptr),
    // Held notes, at the end of the grid row: the key that keeps the last
    // chord steering once every note is up, and between it and TET the
    // light that shows notes steering. The light is a canvas: it shows the
    // engine's telemetry, not a parameter.
    control(22, "latch",     Button{}, {716, 243,  30,  30}, &KEY),
    control(23, "key_light", Canvas{}, {680, 243,  30,  30}, &LIGHT),
}};
// clang-format on

constexpr Layout LAYOUT{.controls = CONTROLS, .page_groups = {}, .size = {1000, 330}};

namespace {

// The table's invariants, checked while compiling: ids are positions, names
// are unique, and every control lies on the faceplate.
constexpr bool controls_are_sound() {
    for (std::size_t i = 0; i < CONTROLS.size(); ++i) {
        const Control& c = CONTROLS[i];
        if (c.id != i || c.shown_when) return false;
        if (c.rect.x < 0 || c.rect.y < 0 || c.rect.x + c.rect.w > LAYOUT.size.w ||
            c.rect.y + c.rect.h > LAYOUT.size.h) {
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (CONTROLS[j].name == c.name) return false;
        }
    }
    return true;
}
static_assert(controls_are_sound());

}  // namespace

}  // namespace kestrel
