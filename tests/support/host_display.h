#pragma once
// A host's side of a (virtual) X display for window tests: its own
// top-level window to embed editors in, synthetic pointer and key input
// through XTest, and pictures of what is on screen.
#include <cairo.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A host's side of the X display: its own top-level window, XTest input,
// and pictures of what is on screen.
class HostDisplay {
public:
    HostDisplay() {
        conn_ = xcb_connect(nullptr, nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        const std::uint32_t values[] = {0x101010u};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 2560, 1100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(conn_, window_);
        sync();
    }
    ~HostDisplay() {
        xcb_destroy_window(conn_, window_);
        xcb_disconnect(conn_);
    }
    bool ok() const { return conn_ && !xcb_connection_has_error(conn_); }
    xcb_connection_t* connection() const { return conn_; }
    xcb_window_t window() const { return window_; }
    // Waits until the server has handled everything sent so far.
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    std::vector<xcb_window_t> children() {
        std::vector<xcb_window_t> out;
        if (auto* r = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window_), nullptr)) {
            const xcb_window_t* c = xcb_query_tree_children(r);
            out.assign(c, c + xcb_query_tree_children_length(r));
            std::free(r);
        }
        return out;
    }
    struct Geometry {
        int x, y;
        unsigned w, h;
        bool viewable;
    };
    std::optional<Geometry> geometry(xcb_window_t w) {
        auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
        auto* a = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
        if (!g || !a) {
            std::free(g);
            std::free(a);
            return std::nullopt;
        }
        Geometry out{g->x, g->y, g->width, g->height, a->map_state == XCB_MAP_STATE_VIEWABLE};
        std::free(g);
        std::free(a);
        return out;
    }
    // Pointer input at a position of the host's window (its origin is the
    // screen's).
    void move(int x, int y) {
        xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, static_cast<std::int16_t>(x),
                            static_cast<std::int16_t>(y), 0);
        sync();
    }
    void button(std::uint8_t b, bool down) {
        xcb_test_fake_input(conn_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, b, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    // The key code that types `keysym` without modifiers (0: none).
    std::uint8_t keycode(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        const std::uint8_t first = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
        auto* r = xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, first, count), nullptr);
        if (!r) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
        std::uint8_t found = 0;
        for (int k = 0; k < count && !found; ++k)
            if (syms[k * r->keysyms_per_keycode] == keysym) found = static_cast<std::uint8_t>(first + k);
        std::free(r);
        return found;
    }
    // A press and release of the key that types `keysym`.
    void key(std::uint32_t keysym) {
        const std::uint8_t code = keycode(keysym);
        if (code == 0) return;
        xcb_test_fake_input(conn_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(conn_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    // The window's pixels as 0x00RRGGBB words.
    std::vector<std::uint32_t> picture(xcb_window_t w, unsigned width, unsigned height) {
        std::vector<std::uint32_t> out;
        auto* r = xcb_get_image_reply(
            conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, static_cast<std::uint16_t>(width),
                                 static_cast<std::uint16_t>(height), ~0u),
            nullptr);
        if (!r) return out;
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(r));
        out.assign(data, data + std::size_t{width} * height);
        for (auto& p : out) p &= 0x00FFFFFFu;
        std::free(r);
        return out;
    }
    // The window's pixels written to a PNG file.
    bool save_png(xcb_window_t w, unsigned width, unsigned height, const std::string& path) {
        std::vector<std::uint32_t> pixels = picture(w, width, height);
        if (pixels.empty()) return false;
        cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                 CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                                                 static_cast<int>(height), static_cast<int>(width * 4));
        const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        return ok;
    }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
};

}  // namespace test_support
