#pragma once
// The per-window half of the editor. The view exists while an editor window
// is open and is handed the editor state on every call. It owns everything
// that belongs to the picture and the pointer: the gesture recognizer, the
// compositor with one widget per control, one widget state per control, the
// stack of open panels and the tooltip. It turns raw input into control
// events, executes what bindings and panels ask for, keeps the picture in
// step with the editor state, renders on request and reports the pointer
// shape.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lithograph/core/compositor.h"
#include "lithograph/core/gesture.h"
#include "lithograph/core/raster.h"
#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/editor_widget.h"
#include "lithograph/editor/panel.h"
#include "lithograph/editor/theme.h"
#include "lithograph/text/text.h"

namespace lithograph {

class EditorView {
public:
    // Builds one widget per control: the editor state's widget factory for
    // the control when it has one, the live scope or meter for those kinds,
    // otherwise the widget for its kind and skin. A canvas control without a
    // factory is a fault of the product's data (std::logic_error).
    EditorView(EditorState& state, std::unique_ptr<RasterSource> faceplate);
    ~EditorView();
    EditorView(const EditorView&) = delete;
    EditorView& operator=(const EditorView&) = delete;

    // One raw input, with its time (milliseconds) in the event.
    void handle(EditorState& state, const RawInput& input);
    // Once per editor tick: tooltips due, host changes and telemetry in,
    // picture in step.
    void tick(EditorState& state, double now);
    // Repaints what changed into `target` (frame-sized) and returns the
    // rectangles repainted.
    const std::vector<PixelRect>& render(EditorState& state, PixelView target);
    // The pointer shape where the pointer is: the top panel's over it, else
    // the one for the control pressed or hovered.
    CursorKind cursor(const EditorState& state) const;
    // True while the top panel wants key presses.
    bool takes_text() const;
    // The window goes away: whatever gesture runs ends.
    void cancel(EditorState& state);
    // After cancel, when the window closes: the editor state stops keeping
    // the log for this view.
    void close(EditorState& state) { state.detach_view(); }

    void set_scale(float scale);
    void set_badge(std::optional<std::string> text) { compositor_.set_badge(std::move(text)); }
    std::pair<std::uint32_t, std::uint32_t> frame_size() const { return compositor_.frame_size(); }
    bool has_damage() const { return !compositor_.damage_list().empty(); }

    // Opens a panel over the faceplate (as an editor request would).
    void open_panel(EditorState& state, std::unique_ptr<Panel> panel);

    Compositor& compositor() { return compositor_; }
    const std::vector<WidgetState>& states() const { return states_; }
    const GestureRecognizer& recognizer() const { return recognizer_; }
    std::size_t panels() const { return panels_.size(); }
    // The text of the tooltip shown, if any.
    std::optional<std::string> tooltip() const;

private:
    struct Mark {
        std::optional<ControlId> control;
        friend bool operator==(const Mark&, const Mark&) = default;
    };
    // The flash text as the view first saw it, and when it goes.
    struct FlashCopy {
        std::string text;
        double expiry;
    };
    static constexpr double FLASH_MS = 1500.0;
    // The tooltip shown: its text, the control it describes, the scale it
    // was made at.
    struct TipRecord {
        std::string text;
        ControlId control;
        float scale;
        // The flash shown as a notice (no control).
        bool notice = false;
        friend bool operator==(const TipRecord&, const TipRecord&) = default;
    };
    // The tip that belongs on screen now: none, the flash as a notice, or
    // the description of `control`.
    struct WantedTip {
        enum class Kind : std::uint8_t { None, Notice, Control };
        Kind kind = Kind::None;
        ControlId control = 0;
    };

    void dispatch(EditorState& state);
    void execute(EditorState& state, const EditorRequest& request);
    void sync(EditorState& state);
    // The steps of sync, in its order.
    void time_flash(const EditorState& state);
    void follow_theme(const EditorState& state);
    bool damage_logged(EditorState& state);
    void sync_pages(EditorState& state);
    void move_marks();
    bool update_live(EditorState& state);
    void update_panels(EditorState& state);
    WantedTip wanted_tip() const;
    void update_tip(EditorState& state, WantedTip wanted, bool described_changed);
    void push_panel(std::unique_ptr<Panel> panel);
    void show_panels();
    void close_top();
    void apply_reply(EditorState& state, const Rect& before, Reply reply);
    void show_tip(EditorState& state);
    void open_save_as(EditorState& state);
    bool flash_changed(const EditorState& state) const;
    void damage_rect(const Rect& r) { compositor_.damage(r.to_physical(compositor_.scale())); }
    bool panel_opaque() const { return theme_.panel_fill.a == 255; }

    SkinCache skins_;
    std::vector<std::pair<ControlId, std::shared_ptr<EditorWidget>>> live_;
    GestureRecognizer recognizer_;
    Compositor compositor_;
    std::vector<WidgetState> states_;
    std::vector<AddressedEvent> events_;
    std::vector<std::shared_ptr<Panel>> panels_;
    std::optional<TipRecord> tip_;
    std::optional<FlashCopy> flash_;
    Lettering lettering_;
    Theme theme_;
    std::unique_ptr<RasterSource> faceplate_;
    double time_ = 0.0;
    Mark hover_, press_, focus_;
    std::optional<ControlId> tip_armed_;
    std::optional<ControlId> dragging_;
    bool resync_ = false;
    bool synced_ = false;
    bool ticked_ = false;
    bool has_preset_field_ = false;
};

}  // namespace lithograph
