#pragma once
// The per-window half of the editor: the picture. The view exists while an
// editor window is open and is handed the editor state on every call. It
// owns the compositor with one widget per control, the live widgets it keeps
// up to date and one widget state per control; it keeps the picture in step
// with the editor state (values, pages, theme, live widgets) and renders on
// request.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lithograph/core/compositor.h"
#include "lithograph/core/raster.h"
#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/editor_widget.h"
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

    // Once per editor tick: host changes and telemetry in, picture in step.
    void tick(EditorState& state, double now);
    // Repaints what changed into `target` (frame-sized) and returns the
    // rectangles repainted.
    const std::vector<PixelRect>& render(EditorState& state, PixelView target);
    void set_scale(float scale);
    // The window goes: the editor state stops keeping the log for this view.
    void close(EditorState& state) { state.detach_view(); }
    void set_badge(std::optional<std::string> text) { compositor_.set_badge(std::move(text)); }
    std::pair<std::uint32_t, std::uint32_t> frame_size() const { return compositor_.frame_size(); }

    Compositor& compositor() { return compositor_; }
    const std::vector<WidgetState>& states() const { return states_; }

private:
    void sync(EditorState& state);
    void sync_pages(EditorState& state);

    SkinCache skins_;
    std::vector<std::pair<ControlId, std::shared_ptr<EditorWidget>>> live_;
    Compositor compositor_;
    std::vector<WidgetState> states_;
    Lettering lettering_;
    Theme theme_;
    std::unique_ptr<RasterSource> faceplate_;
    double time_ = 0.0;
    bool synced_ = false;
};

}  // namespace lithograph
