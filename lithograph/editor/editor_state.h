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
#include "lithograph/presets/preset_session.h"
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

// The platform's clipboard, as text.
class ClipboardProvider {
public:
    virtual ~ClipboardProvider() = default;
    virtual std::optional<std::string> text() = 0;
};

class EditorState {
public:
    // The session and the bindings hold on to the state: it stays where it
    // was made.
    EditorState(const EditorState&) = delete;
    EditorState& operator=(const EditorState&) = delete;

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
    // The preset session: every preset operation is the session's.
    PresetSession& presets() { return session_; }
    const PresetSession& presets() const { return session_; }
    // The user store (kept as a shared store; none when the user has no
    // data folder) and the factory presets; called once when the instance
    // is made.
    void set_presets(std::unique_ptr<PresetStore> store, std::vector<FactoryPreset> factory = {}) {
        session_.set_store(std::move(store), std::move(factory));
    }
    // The import and export service; installed by the editor window.
    void set_preset_io(std::shared_ptr<PresetIo> io) { session_.io = std::move(io); }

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
    // The parameters as the preset session reaches them.
    class SessionParams final : public PresetParams {
    public:
        explicit SessionParams(EditorState& state) : state_(state) {}
        std::span<const ParamSpec> specs() const override { return state_.model_.specs(); }
        std::span<const float> values() const override { return state_.model_.values(); }
        void set_all(const std::vector<float>& values) override;

    private:
        EditorState& state_;
    };

    const Layout* layout_;
    Model model_;
    Controller controller_;
    std::unique_ptr<EngineLink> link_;
    std::vector<std::vector<ControlId>> param_controls_;
    Live live_;
    Theme theme_;
    SessionParams session_params_{*this};
    PresetSession session_{session_params_};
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

}  // namespace lithograph
