#pragma once
// The window-embedding layer: a child window inside a window the host gives
// by its X11 id, on a connection of its own, read on the host's main thread
// only (driven by the host's timer and, where the host offers it, by the
// connection's file descriptor). It reports pointer, wheel, key, focus,
// drag-and-drop (XDND, files as text/uri-list), size and exposure events to
// a handler, runs a 16 ms window timer from the same calls, and sets the
// standard pointer shapes.
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lithograph/core/cursor.h"
#include "lithograph/model/result.h"
#include "lithograph/native/events.h"

namespace lithograph {

// What the layer calls; all on the thread that calls X11Window::pump.
class X11Handler {
public:
    virtual ~X11Handler() = default;
    virtual EventStatus on_event(const WindowEvent& event) = 0;
    // Every 16 ms, from pump.
    virtual void on_timer() = 0;
    // The window's physical size or its scale changed.
    virtual void resized(double width, double height, double scale) = 0;
    // Part of the window was exposed and must be shown again.
    virtual void damage() = 0;
    // A redraw was requested: render and show.
    virtual void draw() = 0;
};

struct X11Options {
    // The host's window; the child is created inside it.
    std::uint32_t parent = 0;
    std::string title;
    // Logical size; the physical size is this × scale.
    double width = 0.0;
    double height = 0.0;
    double scale = 1.0;
};

class X11Window {
public:
    // Opens a connection (DISPLAY) and the child window, not yet mapped. The
    // error text names what failed.
    static Result<std::unique_ptr<X11Window>> open(const X11Options& options);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    void set_handler(X11Handler* handler) { handler_ = handler; }
    xcb_connection_t* connection() const { return conn_; }
    xcb_window_t window() const { return window_; }
    xcb_visualid_t visual() const { return visual_; }
    std::uint8_t depth() const { return depth_; }
    int fd() const;

    // Maps or unmaps the window and flushes, so the host sees it at once.
    void show();
    void hide();
    bool shown() const { return shown_; }
    // A new logical size; the handler hears of the physical one.
    void resize(double width, double height);
    // A new scale (device pixels per logical pixel): the physical size follows.
    void set_scale(double scale);
    double scale() const { return scale_; }
    std::pair<std::uint32_t, std::uint32_t> physical_size() const { return {width_px_, height_px_}; }
    // The desktop's cursor for the kind, from its cursor theme.
    void set_cursor(CursorKind kind);
    // Keys reach the window only while it takes text; otherwise they go on
    // to the host's window, which holds the keyboard.
    void set_key_input(bool on);
    void request_redraw() { redraw_ = true; }
    bool redraw_requested() const { return redraw_; }

    // Handles everything the connection holds, runs the window timer when
    // 16 ms have passed, and draws when a redraw was requested. Never waits.
    // With `read_socket` false it handles only what was already read in, for
    // a caller that pumps again whenever the socket has something to read.
    void pump(bool read_socket = true);
    // Whether the connection broke (the display went away).
    bool broken() const;

private:
    X11Window() = default;
    struct Atoms;
    struct Keyboard;
    struct Drag;
    void handle(xcb_generic_event_t* e);
    void dispatch(const WindowEvent& event);
    void apply_size(std::uint32_t w, std::uint32_t h);
    void handle_client_message(xcb_client_message_event_t* e);
    void handle_selection(xcb_selection_notify_event_t* e);
    void send_to(xcb_window_t target, xcb_atom_t type, const std::uint32_t (&data)[5]);
    WindowModifiers modifiers(std::uint16_t state) const;

    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_visualid_t visual_ = 0;
    std::uint8_t depth_ = 24;
    X11Handler* handler_ = nullptr;
    double scale_ = 1.0;
    double logical_w_ = 0.0;
    double logical_h_ = 0.0;
    std::uint32_t width_px_ = 1;
    std::uint32_t height_px_ = 1;
    bool shown_ = false;
    bool redraw_ = false;
    bool keys_ = false;
    // The cursor shown, by its place in cursors_.
    std::optional<std::size_t> cursor_;
    double last_timer_ = -1.0;
    std::unique_ptr<Atoms> atoms_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<Drag> drag_;
    void* cursor_context_ = nullptr;  // xcb_cursor_context_t
    // The cursors loaded, one per shape the desktop is asked for.
    std::uint32_t cursors_[6] = {};
};

// Milliseconds since a process-wide origin taken the first time it is asked
// for (with sub-millisecond precision).
double clock_ms();

}  // namespace lithograph
