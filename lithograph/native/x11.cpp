/*
 * Connects to the X server through XCB and runs one child window inside the host's window: it
 * creates and sizes the window, turns X events into WindowEvents for its handler, sets pointer
 * shapes and keyboard input, and takes file drops by the XDND protocol. pump is where events are
 * read: it handles each one, calls the handler's on_timer at most once per 16 ms, then its draw
 * when a map, an exposure, a resize or a scale change asked for one. Sizes are kept in logical
 * units and in device pixels, joined by the scale. A drag's state lives in Drag from XdndEnter
 * until it finishes.
 */
#include "lithograph/native/x11.h"

#include <xcb/xcb_cursor.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "lithograph/native/zoom.h"

namespace lithograph {

// Milliseconds since the first call, when origin is set; the steady clock never goes backwards.
double clock_ms() {
    static const auto origin = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin).count();
}

namespace {

// The least time between two on_timer calls from pump.
constexpr double TIMER_MS = 16.0;
// The XDND protocol version announced in XdndAware.
constexpr std::uint32_t XDND_VERSION = 5;

std::uint32_t physical(double logical, double scale) {
    // Logical to device pixels: 100 at scale 1.5 is 150; 0.3 at scale 1 rounds to 0 and becomes 1;
    // NaN fails the comparison and also gives 1; anything above LARGEST_WINDOW_SIDE is cut to it.
    const double v = std::round(logical * scale);
    if (!(v >= 1.0)) return 1;
    return v > LARGEST_WINDOW_SIDE ? LARGEST_WINDOW_SIDE : static_cast<std::uint32_t>(v);
}

// The most of a dropped uri-list read: thousands of paths. A longer list
// is refused whole rather than cut, which could end a path anywhere.
constexpr std::uint32_t DROP_LIST_LIMIT = 4u << 20;

// Bytes below space, and DEL.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A file:// URI's path, percent-decoded; empty for anything else. A path
// holding a control character (a NUL would cut it short when opened) is
// none the editor should open: `control` is set instead.
std::string file_path(std::string_view uri, bool& control) {
    constexpr std::string_view scheme = "file://";
    if (uri.substr(0, scheme.size()) != scheme) return {};
    uri.remove_prefix(scheme.size());
    // An authority before the path: only this machine's is usable.
    const auto slash = uri.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view host = uri.substr(0, slash);
    // An empty host and localhost mean this machine; any other name must equal the machine's host
    // name.
    if (!host.empty() && host != "localhost") {
        char name[256] = {};
        // The buffer is zeroed and one byte less is passed, so the name ends in a NUL even when
        // cut.
        if (gethostname(name, sizeof name - 1) != 0 || host != name) return {};
    }
    uri.remove_prefix(slash);
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // A % is decoded only with two hex digits after it; %zz, or a % too near the end, is kept
        // as it stands.
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2])));
            i += 2;
        } else {
            out.push_back(uri[i]);
        }
        // Checked after decoding, so %00 or %0A are caught as well as raw control bytes.
        if (is_control(static_cast<unsigned char>(out.back()))) {
            control = true;
            return {};
        }
    }
    return out;
}

// The desktop's pointer shapes, each by the names cursor themes give it: the
// current name first, then the older X ones. A shape's place here is its
// place in X11Window::cursors_.
constexpr const char* CURSOR_NAMES[][3] = {
    {"default", "left_ptr", nullptr},       {"pointer", "hand2", "hand1"},
    {"grabbing", "closedhand", "fleur"},    {"ns-resize", "sb_v_double_arrow", "double_arrow"},
    {"ew-resize", "sb_h_double_arrow", nullptr}, {"text", "xterm", nullptr},
};

// The shape shown for each kind, as its place in CURSOR_NAMES. Grab and
// Grabbing both show the closed hand.
std::size_t cursor_shape(CursorKind kind) {
    switch (kind) {
        case CursorKind::Arrow: return 0;
        case CursorKind::Hand: return 1;
        case CursorKind::Grab:
        case CursorKind::Grabbing: return 2;
        case CursorKind::ResizeVertical: return 3;
        case CursorKind::ResizeHorizontal: return 4;
        case CursorKind::Text: return 5;
    }
    return 0;
}

// The W3C key value of a key symbol, for the named keys the editor knows.
const char* named_key(xkb_keysym_t sym) {
    switch (sym) {
        case XKB_KEY_Return:
        case XKB_KEY_KP_Enter: return "Enter";
        case XKB_KEY_Escape: return "Escape";
        case XKB_KEY_BackSpace: return "Backspace";
        case XKB_KEY_Delete:
        case XKB_KEY_KP_Delete: return "Delete";
        case XKB_KEY_Tab:
        case XKB_KEY_ISO_Left_Tab: return "Tab";
        case XKB_KEY_Up:
        case XKB_KEY_KP_Up: return "ArrowUp";
        case XKB_KEY_Down:
        case XKB_KEY_KP_Down: return "ArrowDown";
        case XKB_KEY_Left:
        case XKB_KEY_KP_Left: return "ArrowLeft";
        case XKB_KEY_Right:
        case XKB_KEY_KP_Right: return "ArrowRight";
        case XKB_KEY_Home:
        case XKB_KEY_KP_Home: return "Home";
        case XKB_KEY_End:
        case XKB_KEY_KP_End: return "End";
        case XKB_KEY_Page_Up:
        case XKB_KEY_KP_Page_Up: return "PageUp";
        case XKB_KEY_Page_Down:
        case XKB_KEY_KP_Page_Down: return "PageDown";
        case XKB_KEY_Shift_L:
        case XKB_KEY_Shift_R: return "Shift";
        case XKB_KEY_Control_L:
        case XKB_KEY_Control_R: return "Control";
        case XKB_KEY_Alt_L:
        case XKB_KEY_Alt_R: return "Alt";
        case XKB_KEY_ISO_Level3_Shift: return "AltGraph";
        case XKB_KEY_Meta_L:
        case XKB_KEY_Meta_R:
        case XKB_KEY_Super_L:
        case XKB_KEY_Super_R: return "Meta";
        case XKB_KEY_Caps_Lock: return "CapsLock";
        default: return nullptr;
    }
}

}  // namespace

// One atom per entry of the names list in open, in the same order; a lookup that failed leaves 0.
struct X11Window::Atoms {
    xcb_atom_t xdnd_aware, xdnd_enter, xdnd_position, xdnd_status, xdnd_leave, xdnd_drop, xdnd_finished,
        xdnd_selection, xdnd_action_copy, xdnd_type_list, uri_list, drop_property, wm_name, utf8_string;
};

// May stay partly null when the keyboard extension or map is missing; key handling checks state
// before using it.
struct X11Window::Keyboard {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    std::int32_t device = -1;
    // Released in the reverse order of creation.
    ~Keyboard() {
        if (state) xkb_state_unref(state);
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }
};

// One drag at a time: reset on each XdndEnter and XdndLeave and when a drop is refused or
// finished.
struct X11Window::Drag {
    xcb_window_t source = 0;
    bool files = false;     // the source offers text/uri-list
    bool accepted = false;  // the handler accepts the drop here
    // Whether the handler has had DragEntered, so later positions go as DragMoved and a leave
    // sends DragLeft.
    bool entered = false;
    // Set from an accepted XdndDrop until the SelectionNotify with its data arrives.
    bool awaiting_data = false;
    // The last pointer position in the window's device pixels.
    double x = 0.0, y = 0.0;
};

Result<std::unique_ptr<X11Window>> X11Window::open(const X11Options& o) {
    using Opened = Result<std::unique_ptr<X11Window>>;
    std::unique_ptr<X11Window> w(new X11Window());
    int screen_number = 0;
    // screen_number receives the default screen of the display that DISPLAY names.
    w->conn_ = xcb_connect(nullptr, &screen_number);
    if (!w->conn_ || xcb_connection_has_error(w->conn_)) {
        const char* display = std::getenv("DISPLAY");
        return Opened::fail(std::string("cannot connect to the X display") +
                            (display ? std::string(" ") + display : " (DISPLAY is not set)"));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(w->conn_));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return Opened::fail("the X display has no screen " + std::to_string(screen_number));
    w->screen_ = it.data;

    // The host's window must exist: a wrong id would otherwise fail later
    // and silently.
    xcb_generic_error_t* error = nullptr;
    // Waits for the reply, so a wrong parent id fails here.
    auto* geometry = xcb_get_geometry_reply(w->conn_, xcb_get_geometry(w->conn_, o.parent), &error);
    if (!geometry) {
        std::free(error);
        char id[32];
        std::snprintf(id, sizeof id, "0x%x", o.parent);
        return Opened::fail(std::string("the host's window ") + id + " does not exist");
    }
    std::free(geometry);

    // Zero, negative, NaN or infinite scales fall back to 1.
    w->scale_ = o.scale > 0.0 && std::isfinite(o.scale) ? o.scale : 1.0;
    w->logical_w_ = o.width;
    w->logical_h_ = o.height;
    w->width_px_ = physical(o.width, w->scale_);
    w->height_px_ = physical(o.height, w->scale_);
    // The screen's own visual and colour map, whatever the host's window
    // uses (a 32-bit host window would otherwise make ours transparent).
    w->visual_ = w->screen_->root_visual;
    w->depth_ = w->screen_->root_depth;
    w->window_ = xcb_generate_id(w->conn_);
    const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS |
                                 XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_ENTER_WINDOW |
                                 XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE;
    // XCB takes the values in the order of the mask bits: back pixel, border pixel, event mask,
    // colour map.
    const std::uint32_t values[] = {0x00202024u, 0u, events, w->screen_->default_colormap};
    auto cookie = xcb_create_window_checked(w->conn_, w->depth_, w->window_, o.parent, 0, 0,
                                            static_cast<std::uint16_t>(w->width_px_),
                                            static_cast<std::uint16_t>(w->height_px_), 0,
                                            XCB_WINDOW_CLASS_INPUT_OUTPUT, w->visual_,
                                            XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                                            values);
    // A checked request waits for the server's answer, so a refused window fails open at once.
    if (xcb_generic_error_t* e = xcb_request_check(w->conn_, cookie)) {
        const int code = e->error_code;
        std::free(e);
        // Cleared so the destructor does not destroy a window that never existed.
        w->window_ = 0;
        return Opened::fail("the X server refused the editor window (error " + std::to_string(code) + ")");
    }

    // Atoms, asked for together.
    const char* names[] = {"XdndAware",      "XdndEnter",       "XdndPosition",   "XdndStatus",
                           "XdndLeave",      "XdndDrop",        "XdndFinished",   "XdndSelection",
                           "XdndActionCopy", "XdndTypeList",    "text/uri-list",  "LITHOGRAPH_DROP",
                           "_NET_WM_NAME",   "UTF8_STRING"};
    constexpr std::size_t N = sizeof names / sizeof names[0];
    xcb_intern_atom_cookie_t cookies[N];
    // All fourteen requests go out before any reply is awaited, so the lookups cost one round trip
    // instead of fourteen.
    for (std::size_t i = 0; i < N; ++i)
        cookies[i] = xcb_intern_atom(w->conn_, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t atoms[N] = {};
    for (std::size_t i = 0; i < N; ++i) {
        if (auto* r = xcb_intern_atom_reply(w->conn_, cookies[i], nullptr)) {
            atoms[i] = r->atom;
            std::free(r);
        }
    }
    w->atoms_ = std::make_unique<Atoms>(Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6],
                                              atoms[7], atoms[8], atoms[9], atoms[10], atoms[11], atoms[12],
                                              atoms[13]});
    const Atoms& a = *w->atoms_;
    // The title is set both as the older WM_NAME in STRING and as _NET_WM_NAME in UTF8_STRING.
    xcb_change_property(w->conn_, XCB_PROP_MODE_REPLACE, w->window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(o.title.size()), o.title.data());
    xcb_change_property(w->conn_, XCB_PROP_MODE_REPLACE, w->window_, a.wm_name, a.utf8_string, 8,
                        static_cast<std::uint32_t>(o.title.size()), o.title.data());
    // Announces the window as a drop target to XDND sources.
    xcb_change_property(w->conn_, XCB_PROP_MODE_REPLACE, w->window_, a.xdnd_aware, XCB_ATOM_ATOM, 32, 1,
                        &XDND_VERSION);
    w->drag_ = std::make_unique<Drag>();

    // The keyboard map, for key names; without it keys are simply unnamed.
    auto kb = std::make_unique<Keyboard>();
    // Each step needs the one before; a failure leaves the rest null, and every key is then named
    // Unidentified.
    if (xkb_x11_setup_xkb_extension(w->conn_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        kb->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        kb->device = xkb_x11_get_core_keyboard_device_id(w->conn_);
        if (kb->context && kb->device >= 0) {
            kb->keymap = xkb_x11_keymap_new_from_device(kb->context, w->conn_, kb->device, XKB_KEYMAP_COMPILE_NO_FLAGS);
            if (kb->keymap) kb->state = xkb_x11_state_new_from_device(kb->keymap, w->conn_, kb->device);
        }
    }
    w->keyboard_ = std::move(kb);

    xcb_cursor_context_t* ctx = nullptr;
    // Without a context set_cursor does nothing and the window keeps its inherited pointer.
    if (xcb_cursor_context_new(w->conn_, w->screen_, &ctx) >= 0) w->cursor_context_ = ctx;
    xcb_flush(w->conn_);
    return w;
}

X11Window::~X11Window() {
    if (!conn_) return;
    for (std::uint32_t c : cursors_)
        if (c) xcb_free_cursor(conn_, c);
    if (cursor_context_) xcb_cursor_context_free(static_cast<xcb_cursor_context_t*>(cursor_context_));
    // Waited for: the window is gone from the host's window when this
    // returns, not some time after the connection closes.
    if (window_) std::free(xcb_request_check(conn_, xcb_destroy_window_checked(conn_, window_)));
    xcb_flush(conn_);
    keyboard_.reset();
    xcb_disconnect(conn_);
}

// -1 when there is no connection.
int X11Window::fd() const { return conn_ ? xcb_get_file_descriptor(conn_) : -1; }

bool X11Window::broken() const { return !conn_ || xcb_connection_has_error(conn_) != 0; }

void X11Window::show() {
    if (broken()) return;
    xcb_map_window(conn_, window_);
    shown_ = true;
    // The map asks for a draw at the next pump.
    redraw_ = true;
    // Some hosts show nothing until the server has the map request.
    xcb_flush(conn_);
}

void X11Window::hide() {
    if (broken()) return;
    xcb_unmap_window(conn_, window_);
    shown_ = false;
    xcb_flush(conn_);
}

void X11Window::resize(double width, double height) {
    // The logical size is kept so a later scale change recomputes the pixels from it.
    logical_w_ = width;
    logical_h_ = height;
    apply_size(physical(width, scale_), physical(height, scale_));
}

void X11Window::set_scale(double scale) {
    // An invalid scale is ignored and the old one kept.
    if (!(scale > 0.0) || !std::isfinite(scale)) return;
    scale_ = scale;
    apply_size(physical(logical_w_, scale_), physical(logical_h_, scale_));
}

void X11Window::apply_size(std::uint32_t w, std::uint32_t h) {
    if (broken()) return;
    const std::uint32_t values[] = {w, h};
    xcb_configure_window(conn_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(conn_);
    // Stored before the handler is called, so the ConfigureNotify echoing this size is ignored in
    // handle.
    width_px_ = w;
    height_px_ = h;
    redraw_ = true;
    // Calls back into the handler at once; EditorWindow defers this when a call of its own is
    // already inside.
    if (handler_) handler_->resized(w, h, scale_);
}

void X11Window::set_cursor(CursorKind kind) {
    // cursors_ must have one slot per row of names.
    static_assert(std::extent_v<decltype(CURSOR_NAMES)> == std::extent_v<decltype(cursors_)>);
    const std::size_t shape = cursor_shape(kind);
    // Kinds that look alike are one shape: the window keeps it.
    if (broken() || shape == cursor_ || !cursor_context_) return;
    if (!cursors_[shape]) {
        auto* ctx = static_cast<xcb_cursor_context_t*>(cursor_context_);
        // Tries each name in turn; nullptr ends a row. If none loads, the slot stays
        // XCB_CURSOR_NONE, so the next call tries again, and None as the cursor makes the window
        // use its parent's.
        for (const char* name : CURSOR_NAMES[shape]) {
            if (!name) break;
            cursors_[shape] = xcb_cursor_load_cursor(ctx, name);
            if (cursors_[shape] != XCB_CURSOR_NONE) break;
        }
    }
    cursor_ = shape;
    xcb_change_window_attributes(conn_, window_, XCB_CW_CURSOR, &cursors_[shape]);
    xcb_flush(conn_);
}

void X11Window::set_key_input(bool on) {
    if (broken() || on == keys_) return;
    keys_ = on;
    // The creation mask, with key events added only while on.
    std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_POINTER_MOTION |
                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_ENTER_WINDOW |
                           XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE;
    if (on) events |= XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_change_window_attributes(conn_, window_, XCB_CW_EVENT_MASK, &events);
    // Focus is taken only when turning keys on; with revert-to-parent it falls back to the host's
    // window if ours goes away. Turning off leaves focus where it is.
    if (on) xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
    xcb_flush(conn_);
}

WindowModifiers X11Window::modifiers(std::uint16_t state) const {
    // Mod1 is read as Alt and Mod4 as Meta.
    return WindowModifiers{.shift = (state & XCB_MOD_MASK_SHIFT) != 0,
                           .control = (state & XCB_MOD_MASK_CONTROL) != 0,
                           .alt = (state & XCB_MOD_MASK_1) != 0,
                           .meta = (state & XCB_MOD_MASK_4) != 0};
}

void X11Window::dispatch(const WindowEvent& event) {
    // Without a handler the event is dropped.
    if (handler_) handler_->on_event(event);
}

void X11Window::pump(bool read_socket) {
    if (broken()) return;
    // With read_socket false only events XCB has already read are handled, and the socket is not
    // read.
    while (xcb_generic_event_t* e = read_socket ? xcb_poll_for_event(conn_) : xcb_poll_for_queued_event(conn_)) {
        handle(e);
        std::free(e);
    }
    const double now = clock_ms();
    // last_timer_ below zero means the timer never fired, so the first pump fires it.
    if (handler_ && (last_timer_ < 0.0 || now - last_timer_ >= TIMER_MS)) {
        last_timer_ = now;
        handler_->on_timer();
    }
    if (redraw_ && handler_) {
        // Cleared before drawing, so a redraw requested during the draw is kept for the next pump.
        redraw_ = false;
        handler_->draw();
    }
    xcb_flush(conn_);
}

void X11Window::handle(xcb_generic_event_t* e) {
    namespace we = window_event;
    // The high bit marks events another client sent with SendEvent; masking it handles them as the
    // server's own.
    switch (e->response_type & 0x7F) {
        case XCB_EXPOSE: {
            auto* x = reinterpret_cast<xcb_expose_event_t*>(e);
            if (x->window != window_) break;
            if (handler_) handler_->damage();
            // Exposures come in series whose last has count 0, so damage is reported for each but
            // one draw is asked per series.
            if (x->count == 0) redraw_ = true;
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
            // Also ignores our own resizes, already stored by apply_size.
            if (c->window != window_ || (c->width == width_px_ && c->height == height_px_)) break;
            width_px_ = c->width;
            height_px_ = c->height;
            redraw_ = true;
            if (handler_) handler_->resized(c->width, c->height, scale_);
            break;
        }
        case XCB_MOTION_NOTIFY: {
            auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e);
            dispatch(we::PointerMoved{static_cast<double>(m->event_x), static_cast<double>(m->event_y),
                                      modifiers(m->state)});
            break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
            const bool press = (e->response_type & 0x7F) == XCB_BUTTON_PRESS;
            const WindowModifiers mods = modifiers(b->state);
            // The position of the press itself comes first.
            dispatch(we::PointerMoved{static_cast<double>(b->event_x), static_cast<double>(b->event_y), mods});
            if (b->detail >= 4 && b->detail <= 7) {
                // Wheel notches arrive as presses of buttons 4 to 7.
                if (press) {
                    // One notch is one line: button 4 gives dy +1, 5 dy -1, 6 dx -1, 7 dx +1;
                    // their releases are dropped.
                    const double dy = b->detail == 4 ? 1.0 : b->detail == 5 ? -1.0 : 0.0;
                    const double dx = b->detail == 6 ? -1.0 : b->detail == 7 ? 1.0 : 0.0;
                    dispatch(we::WheelScrolled{dx, dy, false, mods});
                }
                break;
            }
            MouseButton button = MouseButton::Other;
            switch (b->detail) {
                case 1: button = MouseButton::Left; break;
                case 2: button = MouseButton::Middle; break;
                case 3: button = MouseButton::Right; break;
                case 8: button = MouseButton::Back; break;
                case 9: button = MouseButton::Forward; break;
                default: break;
            }
            if (press)
                dispatch(we::ButtonPressed{button, b->detail, mods});
            else
                dispatch(we::ButtonReleased{button, b->detail, mods});
            break;
        }
        case XCB_ENTER_NOTIFY: {
            auto* n = reinterpret_cast<xcb_enter_notify_event_t*>(e);
            dispatch(we::PointerEntered{});
            // The move that follows tells the editor where the pointer came in.
            dispatch(we::PointerMoved{static_cast<double>(n->event_x), static_cast<double>(n->event_y),
                                      modifiers(n->state)});
            break;
        }
        case XCB_LEAVE_NOTIFY: {
            auto* n = reinterpret_cast<xcb_leave_notify_event_t*>(e);
            // Crossings made by grabs are not the pointer leaving.
            if (n->mode == XCB_NOTIFY_MODE_NORMAL) dispatch(we::PointerLeft{});
            break;
        }
        case XCB_FOCUS_OUT: {
            auto* f = reinterpret_cast<xcb_focus_out_event_t*>(e);
            // Focus changes made by a grab starting or ending are not reported.
            if (f->mode == XCB_NOTIFY_MODE_NORMAL || f->mode == XCB_NOTIFY_MODE_WHILE_GRABBED)
                dispatch(we::FocusLost{});
            break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
            // The W3C name for a key that cannot be named, kept when there is no keyboard state or
            // no printable character.
            std::string name = "Unidentified";
            if (keyboard_ && keyboard_->state) {
                // The event's modifier bits and keyboard group are loaded into the state, so the
                // lookup uses the modifiers of this event.
                xkb_state_update_mask(keyboard_->state, k->state & 0xFF, 0, 0, 0, 0, (k->state >> 13) & 3);
                const xkb_keysym_t sym = xkb_state_key_get_one_sym(keyboard_->state, k->detail);
                if (const char* named = named_key(sym)) {
                    name = named;
                } else {
                    char utf8[16] = {};
                    const int n = xkb_state_key_get_utf8(keyboard_->state, k->detail, utf8, sizeof utf8);
                    // Text starting with a control character or DEL is not used as a name.
                    if (n > 0 && static_cast<unsigned char>(utf8[0]) >= 0x20 && utf8[0] != 0x7F) name = utf8;
                }
            }
            dispatch(we::KeyChanged{name, (e->response_type & 0x7F) == XCB_KEY_PRESS, modifiers(k->state)});
            break;
        }
        case XCB_CLIENT_MESSAGE:
            handle_client_message(reinterpret_cast<xcb_client_message_event_t*>(e));
            break;
        case XCB_SELECTION_NOTIFY:
            handle_selection(reinterpret_cast<xcb_selection_notify_event_t*>(e));
            break;
        case XCB_MAPPING_NOTIFY:
            // The keyboard map changed: both the new keymap and its state are built before either
            // is swapped in, and the old pair stays if either fails.
            if (keyboard_ && keyboard_->context && keyboard_->device >= 0) {
                if (xkb_keymap* km = xkb_x11_keymap_new_from_device(keyboard_->context, conn_, keyboard_->device,
                                                                    XKB_KEYMAP_COMPILE_NO_FLAGS)) {
                    if (xkb_state* st = xkb_x11_state_new_from_device(km, conn_, keyboard_->device)) {
                        xkb_state_unref(keyboard_->state);
                        xkb_keymap_unref(keyboard_->keymap);
                        keyboard_->keymap = km;
                        keyboard_->state = st;
                    } else {
                        xkb_keymap_unref(km);
                    }
                }
            }
            break;
        default: break;
    }
}

void X11Window::send_to(xcb_window_t target, xcb_atom_t type, const std::uint32_t (&data)[5]) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = target;
    ev.type = type;
    for (int i = 0; i < 5; ++i) ev.data.data32[i] = data[i];
    // No propagation and an empty mask send the message to the client that created target, here
    // the drag source.
    xcb_send_event(conn_, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(conn_);
}

void X11Window::handle_client_message(xcb_client_message_event_t* m) {
    namespace we = window_event;
    const Atoms& a = *atoms_;
    Drag& d = *drag_;
    const std::uint32_t* l = m->data.data32;
    if (m->type == a.xdnd_enter) {
        // Any earlier drag state is dropped.
        d = Drag{};
        d.source = l[0];
        // Bit 0 of the second word is XDND's flag for more than three offered types.
        if (l[1] & 1) {
            // More than three types: the source lists them in a property.
            auto* r = xcb_get_property_reply(
                conn_, xcb_get_property(conn_, 0, d.source, a.xdnd_type_list, XCB_ATOM_ATOM, 0, 1024), nullptr);
            if (r) {
                const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
                // The value length is in bytes, four per atom.
                const int n = xcb_get_property_value_length(r) / 4;
                for (int i = 0; i < n; ++i) d.files = d.files || types[i] == a.uri_list;
                std::free(r);
            }
        } else {
            d.files = l[2] == a.uri_list || l[3] == a.uri_list || l[4] == a.uri_list;
        }
    } else if (m->type == a.xdnd_position) {
        // Messages from any source but the one that entered are ignored.
        if (l[0] != d.source) return;
        // XDND packs root x in the high 16 bits and y in the low ones; a round trip turns them
        // into window coordinates.
        const auto root_x = static_cast<std::int16_t>(l[2] >> 16), root_y = static_cast<std::int16_t>(l[2] & 0xFFFF);
        if (auto* t = xcb_translate_coordinates_reply(
                conn_, xcb_translate_coordinates(conn_, screen_->root, window_, root_x, root_y), nullptr)) {
            d.x = t->dst_x;
            d.y = t->dst_y;
            std::free(t);
        }
        EventStatus status = EventStatus::Ignored;
        if (handler_) {
            status = d.entered ? handler_->on_event(we::DragMoved{d.x, d.y}) : handler_->on_event(we::DragEntered{d.x, d.y});
        }
        d.entered = true;
        // Accepting follows the pointer: it holds only while the source offers a uri-list and the
        // handler answered AcceptDrop at this position.
        d.accepted = d.files && status == EventStatus::AcceptDrop;
        // Bit 0 accepts, bit 1 asks for a position message on every move, the rectangle is empty,
        // and the action is copy or none.
        send_to(d.source, a.xdnd_status,
                {window_, (d.accepted ? 1u : 0u) | 2u, 0u, 0u, d.accepted ? a.xdnd_action_copy : xcb_atom_t{XCB_ATOM_NONE}});
    } else if (m->type == a.xdnd_leave) {
        // DragLeft only when the handler saw the drag enter.
        if (d.entered) dispatch(we::DragLeft{});
        d = Drag{};
    } else if (m->type == a.xdnd_drop) {
        if (l[0] != d.source) return;
        if (!d.accepted) {
            // Finished with no acceptance and no action ends the source's side; the editor is told
            // the drag left.
            send_to(d.source, a.xdnd_finished, {window_, 0u, xcb_atom_t{XCB_ATOM_NONE}, 0u, 0u});
            dispatch(we::DragLeft{});
            d = Drag{};
            return;
        }
        d.awaiting_data = true;
        // Asks the source to put its uri-list into our property, stamped with the drop's time from
        // l[2]; the data comes back as a SelectionNotify for handle_selection.
        xcb_convert_selection(conn_, window_, a.xdnd_selection, a.uri_list, a.drop_property, l[2]);
        xcb_flush(conn_);
    }
}

void X11Window::handle_selection(xcb_selection_notify_event_t* s) {
    namespace we = window_event;
    const Atoms& a = *atoms_;
    Drag& d = *drag_;
    // Other selection answers, and any after the drag ended, are ignored.
    if (s->requestor != window_ || !d.awaiting_data) return;
    std::vector<std::string> paths;
    std::string refused;
    bool delivered = false;
    // None means the source did not convert the list.
    if (s->property != XCB_ATOM_NONE) {
        // Read whole, in pieces, up to the limit.
        std::string text;
        // 64 Ki units of four bytes are 256 KiB per request.
        constexpr std::uint32_t PIECE = 64u << 10;  // in 32-bit units
        for (std::uint32_t offset = 0;;) {
            auto* r = xcb_get_property_reply(
                conn_, xcb_get_property(conn_, 0, window_, a.drop_property, XCB_GET_PROPERTY_TYPE_ANY, offset, PIECE),
                nullptr);
            if (!r) break;
            delivered = true;
            const auto n = static_cast<std::size_t>(xcb_get_property_value_length(r));
            text.append(static_cast<const char*>(xcb_get_property_value(r)), n);
            const std::uint32_t after = r->bytes_after;
            std::free(r);
            if (after == 0) break;
            // After a first 256 KiB piece with 5 MiB still to come, 0.25 + 5 exceeds the 4 MiB
            // limit and the list is refused before more is read.
            if (text.size() + after > DROP_LIST_LIMIT) {
                refused = "the dropped list of files is larger than " + std::to_string(DROP_LIST_LIMIT >> 20) + " MiB";
                break;
            }
            offset += PIECE;
        }
        // The requestor deletes the property once it has read it, as selection transfers require.
        xcb_delete_property(conn_, window_, a.drop_property);
        std::size_t at = 0;
        while (refused.empty() && at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string_view line = std::string_view(text).substr(at, end - at);
            // Lines of a uri-list end in CRLF; a bare LF is accepted too.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Lines starting with # are comments in text/uri-list.
            if (!line.empty() && line.front() != '#') {
                bool control = false;
                std::string path = file_path(line, control);
                // One bad path refuses the whole list.
                if (control)
                    refused = "a dropped file's name holds control characters";
                else if (!path.empty())
                    paths.push_back(std::move(path));
            }
            at = end + 1;
        }
        if (!refused.empty()) paths.clear();
    }
    // A refused drop is said in the editor and not taken.
    const bool taken = delivered && refused.empty();
    // A refusal, a list of paths, or OtherDropped for no data, a failed conversion or no usable
    // path.
    if (delivered && !refused.empty())
        dispatch(we::FilesDropped{{}, d.x, d.y, std::move(refused)});
    else if (delivered && !paths.empty())
        dispatch(we::FilesDropped{std::move(paths), d.x, d.y, {}});
    else
        dispatch(we::OtherDropped{});
    // Reports success with copy only when the list was taken.
    send_to(d.source, a.xdnd_finished, {window_, taken ? 1u : 0u, taken ? a.xdnd_action_copy : xcb_atom_t{XCB_ATOM_NONE}, 0u, 0u});
    d = Drag{};
}

}  // namespace lithograph
