#pragma once
// The editor's model of one plug-in instance. It lives as long as the
// instance, with or without an open window: it owns the edit model, the
// controller with one binding per control and the preset session, holds the
// editor's end of the engine bridge, and is where host changes come in and
// the editor's edits go out.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lithograph/bridge/bridge.h"
#include "lithograph/core/input.h"
#include "lithograph/core/layout.h"
#include "lithograph/core/telemetry.h"
#include "lithograph/editor/theme.h"
#include "lithograph/editor/preset_session.h"
#include "lithograph/editor/prompt.h"
#include "lithograph/model/binding.h"
#include "lithograph/model/controller.h"
#include "lithograph/model/model.h"
#include "lithograph/model/param.h"

namespace lithograph {

class EditorState;
class EditorWidget;
class Panel;

using WidgetFactory = std::function<std::unique_ptr<EditorWidget>(EditorState&)>;
using PanelFactory = std::function<std::unique_ptr<Panel>(EditorState&, ControlId)>;
using SettingPairs = std::vector<std::pair<std::string, std::string>>;

// The platform's clipboard, as text.
class ClipboardProvider {
public:
    virtual ~ClipboardProvider() = default;
    virtual std::optional<std::string> text() = 0;
};

class EditorState {
public:
    // Fails (throws std::logic_error) on faults in the product's tables: not
    // one binding per control, a binding that does not suit its control, too
    // many page groups.
    EditorState(const Layout& layout, std::span<const ParamSpec> params,
                std::vector<std::unique_ptr<Binding>> bindings, std::unique_ptr<EngineLink> link);

    // The host's changes since the last call, applied as host edits; then the
    // editor's own edits go out. Answers how many host changes were applied.
    std::uint64_t pump();
    void handle_host(const HostChange& change);
    // Forwards new edits (not the host's) to the engine as bridge messages.
    void flush_engine();
    bool undo();
    bool redo();
    void show_page(std::uint16_t group, std::uint16_t page);
    std::optional<std::string> describe(ControlId control) const;
    SettingPairs ui_state() const;
    void restore_ui_state(const SettingPairs& pairs);
    // Sets a gain parameter so that engine meter `meter` (0..3) reads the
    // target level.
    bool match_level(std::uint32_t meter, std::uint32_t param, float target_db);
    // Takes in the audio thread's telemetry (once per editor tick).
    void refresh_live(double now);

    void set_widget(ControlId control, WidgetFactory factory);
    void remove_widget(ControlId control);
    const WidgetFactory* widget_factory(ControlId control) const;
    void set_panel(ControlId control, PanelFactory factory);
    const PanelFactory* panel_factory(ControlId control) const;

    // The open view reads the log with its own cursor; while no view is
    // attached, only the engine's cursor holds entries back.
    void attach_view();
    void detach_view();
    std::vector<LogEntry> read_view();
    // Whether the log holds entries the view has not read.
    bool view_behind() const { return model_.log().end() > view_cursor_; }

    // Taken by the host layer: true when edits were made that the host has
    // not been asked to collect.
    bool take_pending_host_flush() { return std::exchange(pending_host_flush_, false); }
    bool pending_host_flush() const { return pending_host_flush_; }
    bool take_pages_changed() { return std::exchange(pages_changed_, false); }
    bool pages_changed() const { return pages_changed_; }

    std::span<const ParamSpec> params() const { return model_.specs(); }
    std::span<const float> values() const { return model_.values(); }
    float value(std::uint32_t index) const { return model_.value(index); }
    Model& model() { return model_; }
    const Model& model() const { return model_; }
    Controller& controller() { return controller_; }
    const Controller& controller() const { return controller_; }
    const Layout& layout() const { return *layout_; }
    std::span<const std::uint16_t> shown_pages() const { return shown_pages_; }
    EngineLink& link() { return *link_; }
    Live& live() { return live_; }
    const Live& live() const { return live_; }
    // The controls whose bindings use parameter `param`.
    std::span<const ControlId> controls_of(std::uint32_t param) const { return param_controls_.at(param); }
    const Theme& theme() const { return theme_; }
    void set_theme(const Theme& theme) { theme_ = theme; }
    PresetSession& presets() { return session_; }
    const PresetSession& presets() const { return session_; }

    // ---- presets (preset_session.cpp) ----
    // The user store (kept as a shared store) and the factory presets;
    // called once when the instance is made, if the plug-in has a store.
    void set_presets(std::unique_ptr<PresetStore> store, std::vector<FactoryPreset> factory = {});
    // The import and export service; installed by the editor window.
    void set_preset_io(std::shared_ptr<PresetIo> io) { session_.io = std::move(io); }
    // A new handle on the shared store with the factory list; none without
    // a store.
    std::optional<std::pair<SharedStore, std::vector<FactoryPreset>>> preset_setup() const;
    // Makes the preset current as one undo step; the caller sets the place.
    void load_preset(const Preset& preset);
    // Every parameter at its default; no name, no place.
    void init_preset();
    // Loads the next (or previous) preset of the factory list and the store.
    Status step_preset(bool forward);
    // The current state as a preset of this name.
    Preset capture_preset(const std::string& name) const;
    // (name or "Init", the current state's preset text).
    std::pair<std::string, std::string> current_preset_text() const;
    Status write_user_preset(const std::string& name, const std::optional<std::string>& folder);
    // Saves the current state as a new user preset, never over one: when
    // the name was taken meanwhile (by another instance or program), the
    // next free "{name} 2", "{name} 3"… is used. Answers the name written.
    Result<std::string> create_user_preset(const std::string& name, const std::optional<std::string>& folder);
    // None when the current preset has no user place to be saved to.
    std::optional<Status> save_preset_in_place();
    void randomise_preset();
    void randomise_preset_seeded(std::uint32_t seed);
    // Loads a preset read from outside (not written to the store); its name.
    Result<std::string> import_preset_text(std::string_view text);
    // Imports a preset or a library and flashes the outcome.
    void import_and_flash(std::string_view text);
    void flash_preset(std::string text) { session_.flash = std::move(text); }

    void set_product(std::string name, std::string version);
    const std::string& product_name() const { return product_name_; }
    const std::string& product_version() const { return product_version_; }

    // The platform's way of asking for a line of text. None is installed
    // here, and text fields then take their text from keys.
    const std::shared_ptr<PromptProvider>& prompt_provider() const { return prompt_provider_; }
    void set_prompt_provider(std::shared_ptr<PromptProvider> provider) { prompt_provider_ = std::move(provider); }

    // The clipboard's text for pasting into text fields. None is installed
    // here.
    const std::shared_ptr<ClipboardProvider>& clipboard_provider() const { return clipboard_provider_; }
    void set_clipboard_provider(std::shared_ptr<ClipboardProvider> provider) { clipboard_provider_ = std::move(provider); }

    // Pointer facts the view keeps up to date.
    double now_ms = 0.0;
    std::optional<std::pair<float, float>> pointer;

private:
    const Layout* layout_;
    Model model_;
    Controller controller_;
    std::unique_ptr<EngineLink> link_;
    std::vector<std::vector<ControlId>> param_controls_;
    Live live_;
    Theme theme_;
    PresetSession session_;
    std::vector<std::pair<ControlId, WidgetFactory>> widgets_;
    std::vector<std::pair<ControlId, PanelFactory>> panels_;
    std::vector<std::uint16_t> shown_pages_;
    std::uint64_t engine_cursor_ = 0;
    std::uint64_t view_cursor_ = 0;
    bool view_attached_ = false;
    bool pending_host_flush_ = false;
    bool pages_changed_ = false;
    std::string product_name_;
    std::string product_version_;
    std::shared_ptr<PromptProvider> prompt_provider_;
    std::shared_ptr<ClipboardProvider> clipboard_provider_;
};

// Something dropped on the editor: preset and library files are imported
// (with a flash); whether the drop was taken.
bool import_drop(EditorState& state, const DropPayload& drop);

}  // namespace lithograph
