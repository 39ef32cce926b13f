#include "lithograph/clap/gui.h"

#include <clap/ext/params.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "lithograph/clap/callback.h"
#include "lithograph/native/desktop_scale.h"
#include "lithograph/native/zoom.h"

namespace lithograph {

namespace {

// Rounded half away from zero and limited to what a host can be told.
std::uint32_t host_size(double v) {
    const double r = std::round(v);
    if (!(r > 0.0)) return 0;
    if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

bool x11_embedded(const char* api, bool floating) {
    return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating;
}

template <class T>
const T* host_extension(const clap_host_t* host, const char* id) {
    if (!host || !host->get_extension) return nullptr;
    return static_cast<const T*>(host->get_extension(host, id));
}

// After the editor's edits, the host is asked to collect them in a flush,
// unless it is processing (the next block collects them).
void request_flush_if_pending(MainThread& m) {
    auto state = m.editor.try_borrow();
    if (!state || !state->take_pending_host_flush()) return;
    if (m.shared->processing.load(std::memory_order_relaxed)) return;
    if (const auto* params = host_extension<clap_host_params_t>(m.host, CLAP_EXT_PARAMS); params && params->request_flush)
        params->request_flush(m.host);
}

}  // namespace

void close_editor(MainThread& m) {
    if (m.timer) {
        const std::uint32_t id = m.timer->id;
        m.timer.reset();
        if (const auto* t = host_extension<clap_host_timer_support_t>(m.host, CLAP_EXT_TIMER_SUPPORT);
            t && t->unregister_timer)
            t->unregister_timer(m.host, id);
    }
    if (m.fd) {
        const int fd = *m.fd;
        m.fd.reset();
        if (const auto* f = host_extension<clap_host_posix_fd_support_t>(m.host, CLAP_EXT_POSIX_FD_SUPPORT);
            f && f->unregister_fd)
            f->unregister_fd(m.host, fd);
    }
    m.window.reset();
    request_flush_if_pending(m);
}

void take_loaded_zoom(MainThread& m, float zoom) {
    if (zoom == m.zoom) return;
    if (!m.window) {
        m.zoom = zoom;
        return;
    }
    // The host owns the space the editor is embedded in: the window only
    // grows or shrinks once the host agrees to the new size. Otherwise the
    // editor stays at the zoom it is shown at, so get_size still answers the
    // window's size.
    const auto* gui = host_extension<clap_host_gui_t>(m.host, CLAP_EXT_GUI);
    if (!gui || !gui->request_resize) return;
    const std::uint32_t w = host_size(m.base_w * static_cast<double>(zoom) * m.scale);
    const std::uint32_t h = host_size(m.base_h * static_cast<double>(zoom) * m.scale);
    if (!gui->request_resize(m.host, w, h)) return;
    m.zoom = zoom;
    // The host may have closed the editor from inside its answer.
    if (m.window) m.window->set_zoom(zoom);
}

namespace {

// The largest host scale at which the editor, at its largest zoom step,
// still fits a window X11 can make: the picture the editor draws is the
// window's size, so no larger scale can be shown.
double largest_scale(const MainThread& m) {
    const double side = std::max(m.base_w, m.base_h) * static_cast<double>(ZOOM_STEPS.back());
    return side > 0.0 ? LARGEST_WINDOW_SIDE / side : 1.0;
}

// The zoom step for a host size in physical pixels.
float zoom_for(const MainThread& m, std::uint32_t w, std::uint32_t h) {
    return zoom_for_size(m.base_w, m.base_h, static_cast<float>(w / m.scale), static_cast<float>(h / m.scale));
}

template <class R, class F>
R on_main(const clap_plugin_t* p, const char* what, R refused, F&& body) {
    return guarded(p, refused, [&](Instance& self) -> R {
        if (!require_init(self, what) || !self.main()) return refused;
        return body(self, *self.main());
    });
}

}  // namespace

const clap_plugin_gui_t GUI_EXTENSION = {
    // is_api_supported
    [](const clap_plugin_t* p, const char* api, bool floating) -> bool {
        return on_main(p, "gui is api supported", false,
                       [&](Instance&, MainThread&) { return x11_embedded(api, floating); });
    },
    // get_preferred_api
    [](const clap_plugin_t* p, const char** api, bool* floating) -> bool {
        return on_main(p, "gui get preferred api", false, [&](Instance& self, MainThread&) {
            if (!api || !floating) {
                self.log().error("gui get preferred api with a null record");
                return false;
            }
            *api = CLAP_WINDOW_API_X11;
            *floating = false;
            return true;
        });
    },
    // create: nothing is made until the host gives its window. A host that
    // never sets the scale gets the editor at the desktop's.
    [](const clap_plugin_t* p, const char* api, bool floating) -> bool {
        return on_main(p, "gui create", false, [&](Instance&, MainThread& m) {
            if (!x11_embedded(api, floating)) return false;
            if (!m.host_scaled) m.scale = std::min(desktop_scale(), largest_scale(m));
            return true;
        });
    },
    // destroy
    [](const clap_plugin_t* p) {
        on_main(p, "gui destroy", 0, [](Instance&, MainThread& m) {
            close_editor(m);
            return 0;
        });
    },
    // set_scale
    [](const clap_plugin_t* p, double scale) -> bool {
        return on_main(p, "gui set scale", false, [&](Instance& self, MainThread& m) {
            // A scale that is not a positive number would make every size 0
            // or NaN. One above the largest the window can be shown at would
            // have the editor draw a picture of gigabytes that the window,
            // limited by X11, could never show.
            if (!(scale > 0.0) || !std::isfinite(scale)) {
                self.log().error("gui set scale with a scale that is not a positive number");
                return false;
            }
            if (scale > largest_scale(m)) {
                self.log().error("gui set scale with a scale larger than the editor can be shown at");
                return false;
            }
            m.scale = scale;
            m.host_scaled = true;
            if (m.window) m.window->set_scale(scale);
            return true;
        });
    },
    // get_size
    [](const clap_plugin_t* p, uint32_t* width, uint32_t* height) -> bool {
        return on_main(p, "gui get size", false, [&](Instance& self, MainThread& m) {
            if (!width || !height) {
                self.log().error("gui get size with a null size");
                return false;
            }
            *width = host_size(m.base_w * static_cast<double>(m.zoom) * m.scale);
            *height = host_size(m.base_h * static_cast<double>(m.zoom) * m.scale);
            return true;
        });
    },
    // can_resize
    [](const clap_plugin_t* p) -> bool {
        return on_main(p, "gui can resize", false, [](Instance&, MainThread&) { return true; });
    },
    // get_resize_hints
    [](const clap_plugin_t* p, clap_gui_resize_hints_t* hints) -> bool {
        return on_main(p, "gui get resize hints", false, [&](Instance& self, MainThread& m) {
            if (!hints) {
                self.log().error("gui get resize hints with a null record");
                return false;
            }
            hints->can_resize_horizontally = true;
            hints->can_resize_vertically = true;
            hints->preserve_aspect_ratio = true;
            hints->aspect_ratio_width = host_size(m.base_w);
            hints->aspect_ratio_height = host_size(m.base_h);
            return true;
        });
    },
    // adjust_size: the nearest size the zoom steps allow
    [](const clap_plugin_t* p, uint32_t* width, uint32_t* height) -> bool {
        return on_main(p, "gui adjust size", false, [&](Instance& self, MainThread& m) {
            if (!width || !height) {
                self.log().error("gui adjust size with a null size");
                return false;
            }
            const float z = zoom_for(m, *width, *height);
            *width = host_size(m.base_w * static_cast<double>(z) * m.scale);
            *height = host_size(m.base_h * static_cast<double>(z) * m.scale);
            return true;
        });
    },
    // set_size
    [](const clap_plugin_t* p, uint32_t width, uint32_t height) -> bool {
        return on_main(p, "gui set size", false, [&](Instance&, MainThread& m) {
            m.zoom = zoom_for(m, width, height);
            if (m.window) m.window->set_zoom(m.zoom);
            return true;
        });
    },
    // set_parent: opens the editor's window inside the host's
    [](const clap_plugin_t* p, const clap_window_t* window) -> bool {
        return on_main(p, "gui set parent", false, [&](Instance& self, MainThread& m) {
            if (!window || !window->api || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0 || window->x11 == 0 ||
                window->x11 > 0xFFFFFFFFul) {
                self.log().error("host window has no usable handle");
                return false;
            }
            const PluginInfo& info = self.product().info();
            EmbedOptions options{.title = info.name,
                                 .base_w = m.base_w,
                                 .base_h = m.base_h,
                                 .zoom = m.zoom,
                                 .keyboard_zoom = false,
                                 .text_input = true,
                                 .scale = m.scale};
            // A window open before goes first: one editor per instance.
            if (m.window) close_editor(m);
            auto opened =
                open_embedded(static_cast<std::uint32_t>(window->x11), options, m.editor, self.product().raster());
            if (!opened) {
                write_detail_line(info.id, "could not open the editor: " + opened.error());
                self.log().error("could not open the editor window");
                return false;
            }
            m.window = std::move(*opened);
            m.window->set_badge(badge_text(info));
            if (!m.timer) {
                if (const auto* t = host_extension<clap_host_timer_support_t>(m.host, CLAP_EXT_TIMER_SUPPORT);
                    t && t->register_timer) {
                    clap_id id = CLAP_INVALID_ID;
                    if (t->register_timer(m.host, 16, &id)) m.timer = HostTimer{id};
                }
            }
            if (!m.fd) {
                if (const auto* f = host_extension<clap_host_posix_fd_support_t>(m.host, CLAP_EXT_POSIX_FD_SUPPORT);
                    f && f->register_fd) {
                    const int fd = m.window->fd();
                    if (fd >= 0 && f->register_fd(m.host, fd, CLAP_POSIX_FD_READ)) m.fd = fd;
                }
            }
            return true;
        });
    },
    // set_transient: accepted, no effect
    [](const clap_plugin_t* p, const clap_window_t*) -> bool {
        return on_main(p, "gui set transient", false, [](Instance&, MainThread&) { return true; });
    },
    // suggest_title: ignored
    [](const clap_plugin_t* p, const char*) {
        on_main(p, "gui suggest title", 0, [](Instance&, MainThread&) { return 0; });
    },
    // show
    [](const clap_plugin_t* p) -> bool {
        return on_main(p, "gui show", false, [](Instance&, MainThread& m) {
            if (m.window) m.window->show();
            return true;
        });
    },
    // hide
    [](const clap_plugin_t* p) -> bool {
        return on_main(p, "gui hide", false, [](Instance&, MainThread& m) {
            if (m.window) m.window->hide();
            return true;
        });
    },
};

const clap_plugin_timer_support_t TIMER_EXTENSION = {
    [](const clap_plugin_t* p, clap_id) {
        on_main(p, "on timer", 0, [](Instance&, MainThread& m) {
            ++m.ticks;
            m.pump();
            if (m.window) m.window->tick();
            request_flush_if_pending(m);
            return 0;
        });
    },
};

const clap_plugin_posix_fd_support_t POSIX_FD_EXTENSION = {
    [](const clap_plugin_t* p, int fd, clap_posix_fd_flags_t) {
        on_main(p, "on fd", 0, [&](Instance&, MainThread& m) {
            if (m.window && m.fd && *m.fd == fd) m.window->on_fd();
            return 0;
        });
    },
};

}  // namespace lithograph
