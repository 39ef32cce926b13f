#pragma once
// A small faceplate that raises every preset request an editor can be
// asked for: a preset field (its arrows step, its middle opens the
// browser), labelled buttons for Browse, Save, Save As, Init and Random,
// and a knob to change something. The effect's own faceplate raises none of
// them, so this is how the browser, the dialogs and the commands are
// opened and used in tests, with or without a window.
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "lithograph/core/raster.h"
#include "lithograph/editor/dialog.h"
#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/editor_widget.h"

namespace test_support::preset_faceplate {

using namespace lithograph;

inline constexpr std::array<std::string_view, 4> RATIOS = {"1:1", "2:1", "4:1", "8:1"};
inline constexpr std::uint32_t LEVEL = 0, RATIO = 1, BYPASS = 2;
inline constexpr std::array<ParamSpec, 3> SPECS = {{
    {.id = 1, .name = "Level", .unit = "%", .min = 0, .max = 100, .default_value = 50},
    {.id = 2, .name = "Ratio", .kind = ParamKind::choice(RATIOS), .min = 0, .max = 3, .default_value = 0},
    {.id = 3, .name = "Bypass", .kind = ParamKind::toggle(), .min = 0, .max = 1, .default_value = 0},
}};

inline constexpr ControlId FIELD = 0, BROWSE = 1, SAVE = 2, SAVE_AS = 3, INIT = 4, RANDOM = 5, KNOB = 6;
inline constexpr std::array<std::string_view, 7> LABELS = {"", "Browse", "Save", "Save As", "Init", "Random", ""};
inline constexpr float W = 640, H = 400;
inline constexpr std::array<Control, 7> CONTROLS = {{
    {FIELD, "preset", control_kind::Preset{}, {170, 14, 300, 24}, nullptr, std::nullopt},
    {BROWSE, "browse", control_kind::Action{}, {90, 360, 80, 24}, nullptr, std::nullopt},
    {SAVE, "save", control_kind::Action{}, {180, 360, 80, 24}, nullptr, std::nullopt},
    {SAVE_AS, "save_as", control_kind::Action{}, {270, 360, 80, 24}, nullptr, std::nullopt},
    {INIT, "init", control_kind::Action{}, {360, 360, 80, 24}, nullptr, std::nullopt},
    {RANDOM, "random", control_kind::Action{}, {450, 360, 80, 24}, nullptr, std::nullopt},
    {KNOB, "level", control_kind::Knob{}, {290, 170, 60, 60}, nullptr, std::nullopt},
}};
inline constexpr Layout LAYOUT{CONTROLS, {}, {W, H}};
inline constexpr RasterSpec BLANK{RasterForm::Embedded, {}, {W, H}};

inline std::unique_ptr<RasterSource> faceplate() {
    return std::make_unique<EmbeddedRaster>(BLANK, Rgbaf{0.10f, 0.11f, 0.12f, 1.0f});
}

// A binding that raises `request` when pressed.
inline std::unique_ptr<Binding> raising(EditorRequest request) {
    return std::make_unique<FnBinding>(
        std::vector<std::uint32_t>{},
        [request](const ControlEvent& e, Edit& edit) {
            if (std::holds_alternative<control_event::Press>(e)) edit.request(request);
        },
        [](const Model&) { return WidgetState{}; });
}

// A labelled button for the action controls (the framework's own action
// widget paints only the hover light over the faceplate's art).
class Labelled final : public EditorWidget {
public:
    explicit Labelled(std::string_view text) : text_(text), lettering_(Lettering::shared()) {}
    bool update(EditorState&) override { return false; }
    void draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) const override {
        dialog::button(lettering_, canvas, text_, rect, state.hovered, state.pressed, t);
    }

private:
    std::string_view text_;
    Lettering lettering_;
};

// The editor state over this faceplate, as a product of version 0.3.0 of
// "Kestrel" with `store` (none: a product without user presets).
inline std::unique_ptr<EditorState> make_state(std::unique_ptr<EngineLink> link, std::unique_ptr<PresetStore> store) {
    using K = EditorRequest::Kind;
    std::vector<std::unique_ptr<Binding>> b;
    b.push_back(std::make_unique<PresetFieldBinding>());
    b.push_back(raising({.kind = K::OpenBrowser}));
    b.push_back(raising({.kind = K::SavePreset}));
    b.push_back(raising({.kind = K::SaveAs}));
    b.push_back(raising({.kind = K::InitPreset}));
    b.push_back(raising({.kind = K::RandomisePreset}));
    b.push_back(std::make_unique<ParamKnob>(LEVEL, 200.0f, 0.1f, 0.01f));
    auto state = std::make_unique<EditorState>(LAYOUT, SPECS, std::move(b), std::move(link));
    state->set_product("Kestrel", "0.3.0");
    if (store) state->set_presets(std::move(store));
    for (ControlId c : {BROWSE, SAVE, SAVE_AS, INIT, RANDOM})
        state->set_widget(c, [c](EditorState&) { return std::make_unique<Labelled>(LABELS[c]); });
    return state;
}

// The centre of a control.
inline std::pair<float, float> centre(ControlId c) {
    const Rect r = CONTROLS[c].rect;
    return {r.x + r.w / 2, r.y + r.h / 2};
}

}  // namespace test_support::preset_faceplate
