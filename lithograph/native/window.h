#pragma once
// The editor's window inside the host's window: the per-window state that
// owns the editor view and the presenter it draws into; the handler the
// window-embedding layer calls; and the handle the plug-in keeps to show,
// hide, zoom, tick and close it. Everything runs on the host's main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lithograph/core/cursor.h"
#include "lithograph/core/raster.h"
#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/editor_view.h"
#include "lithograph/editor/shared_cell.h"
#include "lithograph/model/result.h"
#include "lithograph/native/present.h"
#include "lithograph/native/translate.h"
#include "lithograph/native/x11.h"

namespace lithograph {

struct EmbedOptions {
    std::string title;
    // The faceplate's size in faceplate units.
    float base_w = 0.0f;
    float base_h = 0.0f;
    // One of the zoom steps.
    float zoom = 1.0f;
    // Digit keys change the zoom (off in the plug-in).
    bool keyboard_zoom = false;
    // Keys go to the editor only while a text field wants them.
    bool text_input = true;
    // Device pixels per logical pixel: the host's scale.
    double scale = 1.0;
};

struct Inner;

// The handler the embedding layer calls.
class EditorWindow final : public X11Handler {
public:
    EditorWindow(std::shared_ptr<Inner> inner, X11Window& window) : inner_(std::move(inner)), window_(&window) {}
    EventStatus on_event(const WindowEvent& event) override;
    void on_timer() override;
    void resized(double width, double height, double scale) override;
    void damage() override;
    void draw() override;

private:
    struct PendingResize {
        double width, height, scale;
    };
    std::optional<PendingResize> pending_resize_;
    bool pending_exposure_ = false;
    std::shared_ptr<Inner> inner_;
    X11Window* window_;
};

// The handle kept by the plug-in while the window is open; dropping it
// closes the window.
class EmbeddedWindow {
public:
    ~EmbeddedWindow();
    EmbeddedWindow(const EmbeddedWindow&) = delete;
    EmbeddedWindow& operator=(const EmbeddedWindow&) = delete;

    void show();
    void hide();
    // From the host's timer: the editor ticks, and the window's events and
    // drawing are handled. Once the host has shown it watches the window's
    // connection (it called on_fd), the tick handles only the events already
    // read in and spares a read of the socket.
    void tick();
    // The window's connection has something to read.
    void on_fd();
    void set_zoom(float zoom);
    // The host's scale changed.
    void set_scale(double scale);
    void set_badge(std::string text);

    int fd() const { return x11_->fd(); }
    X11Window& x11() { return *x11_; }
    // For tests and tools: the current picture and the view.
    std::shared_ptr<Inner> inner() const { return inner_.lock(); }

private:
    friend Result<std::unique_ptr<EmbeddedWindow>> open_embedded(std::uint32_t parent, const EmbedOptions& options,
                                                                 SharedCell<EditorState> editor,
                                                                 std::unique_ptr<RasterSource> raster);
    EmbeddedWindow() = default;
    void request_redraw_if_needed();

    std::unique_ptr<X11Window> x11_;
    std::unique_ptr<EditorWindow> handler_;
    std::weak_ptr<Inner> inner_;
    // Whether the host has called on_fd: it then reads the connection
    // whenever it has something.
    bool connection_served_ = false;
};

// What the next draw shows besides what the view repainted.
enum class Redraw : std::uint8_t {
    // Nothing more.
    None,
    // The whole picture again, as it is: the window was exposed.
    Whole,
    // Everything rendered and shown afresh: the size or the scale changed.
    Everything,
};

// The window's state.
struct Inner {
    std::optional<EditorView> view;
    bool ticked = false;
    double last_tick = 0.0;
    SharedCell<EditorState> editor;
    std::unique_ptr<Presenter> presenter;
    double effective_scale = 1.0;
    double scale = 1.0;
    Translator translator;
    float base_w = 0.0f;
    float base_h = 0.0f;
    float zoom = 1.0f;
    Redraw redraw = Redraw::Everything;
    bool keyboard_zoom = false;
    bool text_input = true;
    // The pointer shape last given to the window.
    std::optional<CursorKind> cursor;
    // Set while a call is inside; a re-entrant call defers or skips.
    bool in_use = false;

    explicit Inner(SharedCell<EditorState> e) : editor(std::move(e)) {}
    // Sizes the view and the presenter's surface for the window's scale
    // and the zoom; the presenter's failure is the X server's.
    Status apply_scale(double scale);
    void draw();
    void tick();
    bool has_damage() const;
    // Whether there is anything new to render: everything, or what the view
    // damaged. (An exposure asks the window for its draw itself.)
    bool needs_render() const { return redraw == Redraw::Everything || has_damage(); }
};

// Opens the editor's window inside the host's X11 window `parent`.
Result<std::unique_ptr<EmbeddedWindow>> open_embedded(std::uint32_t parent, const EmbedOptions& options,
                                                      SharedCell<EditorState> editor,
                                                      std::unique_ptr<RasterSource> raster);

}  // namespace lithograph
