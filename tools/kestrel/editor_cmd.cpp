// kestrel editor: a small CLAP host with a window of its own. It loads the
// plug-in through the CLAP ABI, as a DAW does, embeds the plug-in's editor in
// a top-level window, plays an audio file (or the demonstration) through it
// in a loop in real time so the scope moves (the output goes nowhere: no
// audio device is needed), and keeps the editor going with a 16 ms timer and
// the plug-in's file descriptor. With --screenshot it captures the window
// after a while and exits.
#include <cairo.h>
#include <poll.h>
#include <time.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include "audio.h"
#include "commands.h"
#include "demo.h"
#include "host/block.h"
#include "host/events.h"
#include "host/host.h"
#include "host/note_input.h"
#include "host/report.h"
#include "lithograph/clap/clap_ext.h"
#include "lithograph/native/zoom.h"
#include "notes_arg.h"

namespace kestrel_cli {
namespace {

using kestrel_host::HostError;

constexpr std::uint32_t BLOCK = 256;

struct EditorOptions {
    std::string in;
    std::string plugin;
    float zoom = 1.0f;
    std::string screenshot;
    int after_ms = 1500;
};

std::atomic<bool> interrupted{false};

EditorOptions read_editor_options(const std::vector<std::string>& args) {
    EditorOptions o;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](const char* what) -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs " + what);
            return args[++i];
        };
        if (a == "--zoom") {
            o.zoom = zoom_step(next("a zoom step"));
        } else if (a == "--plugin") {
            o.plugin = next("a PATH");
        } else if (a == "--screenshot") {
            o.screenshot = next("an OUT.png");
        } else if (a == "--after") {
            const std::string& text = next("milliseconds");
            int v = -1;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < 0 || v > 600000)
                throw UsageError("--after takes milliseconds from 0 to 600000, not \"" + text + "\"");
            o.after_ms = v;
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() > 1) throw UsageError("at most one IN file");
    if (!files.empty()) o.in = files[0];
    if (o.plugin.empty()) o.plugin = default_plugin_path();
    return o;
}

// The host's own top-level window on its own connection.
class TopWindow {
public:
    TopWindow() {
        conn_ = xcb_connect(nullptr, nullptr);
        if (!conn_ || xcb_connection_has_error(conn_)) {
            const char* d = std::getenv("DISPLAY");
            throw HostError(std::string("no X display to show the editor on (") +
                            (d ? std::string("cannot connect to ") + d : "DISPLAY is not set") +
                            "); run it in a desktop session, or under Xvfb for --screenshot");
        }
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    }
    ~TopWindow() {
        if (window_) xcb_destroy_window(conn_, window_);
        xcb_disconnect(conn_);
    }
    void create(std::uint32_t w, std::uint32_t h) {
        window_ = xcb_generate_id(conn_);
        const std::uint32_t values[] = {0x202024u, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const char title[] = "Kestrel";
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof title - 1, title);
        protocols_ = atom("WM_PROTOCOLS");
        delete_ = atom("WM_DELETE_WINDOW");
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, protocols_, XCB_ATOM_ATOM, 32, 1, &delete_);
        resize(w, h);
    }
    void resize(std::uint32_t w, std::uint32_t h) {
        const std::uint32_t values[] = {w, h};
        xcb_configure_window(conn_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        width_ = w;
        height_ = h;
        xcb_flush(conn_);
    }
    void map() {
        xcb_map_window(conn_, window_);
        xcb_flush(conn_);
    }
    xcb_window_t window() const { return window_; }
    int fd() const { return xcb_get_file_descriptor(conn_); }
    // True when the window manager asked to close the window. Reads the
    // connection only when `readable` says it has something; events already
    // read in are handled either way.
    bool closing(bool readable) {
        bool close = false;
        while (xcb_generic_event_t* e = readable ? xcb_poll_for_event(conn_) : xcb_poll_for_queued_event(conn_)) {
            if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                close = close || (m->type == protocols_ && m->data.data32[0] == delete_);
            }
            std::free(e);
        }
        return close || xcb_connection_has_error(conn_);
    }
    // The window as shown, child windows included.
    void save_png(lithograph::FileReplacement& file, const std::string& path) {
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        // The server reads a window's picture only where it lies on the screen.
        if (width_ > screen_->width_in_pixels || height_ > screen_->height_in_pixels)
            throw HostError("the window (" + std::to_string(width_) + " × " + std::to_string(height_) +
                            " pixels) does not fit on the X screen (" + std::to_string(screen_->width_in_pixels) +
                            " × " + std::to_string(screen_->height_in_pixels) +
                            "), so it cannot be captured; use a larger screen, e.g. xvfb-run -a -s \"-screen 0 "
                            "2560x1440x24\"");
        auto* r = xcb_get_image_reply(conn_,
                                      xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0,
                                                    static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_), ~0u),
                                      nullptr);
        if (!r) throw HostError("cannot read the window's picture");
        if (xcb_get_image_data_length(r) < 0 ||
            static_cast<std::size_t>(xcb_get_image_data_length(r)) < std::size_t{width_} * height_ * 4) {
            std::free(r);
            throw HostError("cannot read the window's picture: the X screen does not store it as 32-bit pixels");
        }
        const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width_), static_cast<int>(height_)),
            cairo_surface_destroy);
        const auto* src = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(r));
        auto* dst = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s.get()));
        const int stride = cairo_image_surface_get_stride(s.get()) / 4;
        for (std::uint32_t y = 0; y < height_; ++y)
            for (std::uint32_t x = 0; x < width_; ++x) dst[y * stride + x] = src[y * width_ + x] | 0xFF000000u;
        cairo_surface_mark_dirty(s.get());
        std::free(r);
        write_png(file, s.get(), path);
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                        nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t protocols_ = XCB_ATOM_NONE, delete_ = XCB_ATOM_NONE;
    std::uint32_t width_ = 0, height_ = 0;
};

}  // namespace

int cmd_editor(const std::vector<std::string>& args) {
    const EditorOptions o = read_editor_options(args);
    if (!o.screenshot.empty() && !o.in.empty()) refuse_same_file(o.screenshot, o.in, "the input");
    Audio input = o.in.empty() ? demonstration() : read_audio(o.in);
    // Opened now, so a destination that cannot take the picture is refused
    // before the window opens; nothing shows there until the capture is
    // whole, and closing the window first leaves nothing behind. (Opening
    // and closing it as a mere check would end a pipe's stream.)
    std::optional<lithograph::FileReplacement> shot;
    if (!o.screenshot.empty()) shot.emplace(open_output(o.screenshot));
    TopWindow top;

    kestrel_host::PluginLibrary library(o.plugin);
    kestrel_host::Host host;
    host.set_echo(true);
    const std::string id = kestrel_host::first_plugin_id(library);
    kestrel_host::PluginInstance instance(library, host, id);
    const clap_plugin_t* plugin = instance.plugin();
    const auto* gui = instance.extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
    const auto* timer = instance.extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    const auto* fds = instance.extension<clap_plugin_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
    if (!gui || !gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false))
        throw HostError("the plug-in has no X11 editor");

    // The editor's size at the zoom asked for, as a host would set it.
    std::uint32_t w = 0, h = 0;
    gui->get_size(plugin, &w, &h);
    w = static_cast<std::uint32_t>(std::lround(w * o.zoom));
    h = static_cast<std::uint32_t>(std::lround(h * o.zoom));
    gui->adjust_size(plugin, &w, &h);
    gui->set_size(plugin, w, h);
    gui->get_size(plugin, &w, &h);
    top.create(w, h);
    if (!gui->create(plugin, CLAP_WINDOW_API_X11, false)) throw HostError("the plug-in refused to create its editor");
    clap_window_t parent{};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = top.window();
    if (!gui->set_parent(plugin, &parent)) throw HostError("the plug-in could not open its editor");
    gui->show(plugin);
    top.map();

    // The audio thread: the input again and again, at its own pace, the
    // demonstration with its chords.
    const kestrel_host::NoteSchedule notes(o.in.empty() ? chord_messages(demo_chords())
                                                        : std::vector<kestrel_host::MidiMessage>{},
                                           input.rate, input.frames());
    if (!instance.activate(input.rate, 1, BLOCK)) throw HostError("the plug-in refused to run at the input's rate");
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        if (!plugin->start_processing(plugin)) return;
        const std::size_t nch = input.channels.size(), frames = input.frames();
        kestrel_host::StereoBlock block(BLOCK, false, static_cast<std::uint32_t>(nch));
        kestrel_host::InputEvents events;
        kestrel_host::OutputEvents out_events;
        out_events.reserve(4096);
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t played = 0;
        std::size_t at = 0;
        while (!stop.load() && frames > 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(BLOCK, frames - at));
            for (std::size_t c = 0; c < nch; ++c)
                std::copy_n(input.channels[c].begin() + static_cast<std::ptrdiff_t>(at), n, block.input(static_cast<int>(c)));
            events.clear();
            // Each pass starts with every note up, as a DAW's loop does: the
            // last chord is held to the very end.
            if (at == 0 && played > 0 && !notes.empty()) events.add_midi(0, 0, 0xB0, 123, 0);
            notes.add_block(at, n, events);
            out_events.clear();
            const clap_process_t proc = block.make(n, events, out_events, static_cast<std::int64_t>(played));
            if (plugin->process(plugin, &proc) == CLAP_PROCESS_ERROR) break;
            played += n;
            at = (at + n) % frames;
            std::this_thread::sleep_until(start + std::chrono::duration<double>(played / input.rate));
        }
        plugin->stop_processing(plugin);
    });

    struct sigaction sa{};
    sa.sa_handler = [](int) { interrupted = true; };
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // The main thread: the host's timer every 16 ms, the plug-in's file
    // descriptor whenever it has something to read.
    // The main thread's CPU time while the editor is open: what the editor
    // costs the host's main thread.
    auto thread_cpu_ms = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    };
    // Measured from a second after opening, once the first picture has
    // been decoded and drawn.
    const auto opened = std::chrono::steady_clock::now();
    std::optional<double> cpu_start;
    std::chrono::steady_clock::time_point measured_from;
    auto next_tick = opened;
    int failure = 0;
    bool top_readable = true;
    std::vector<pollfd> watch;
    while (!interrupted) {
        if (top.closing(top_readable)) break;
        if (!cpu_start && std::chrono::steady_clock::now() - opened >= std::chrono::seconds(1)) {
            cpu_start = thread_cpu_ms();
            measured_from = std::chrono::steady_clock::now();
        }
        if (!o.screenshot.empty() &&
            std::chrono::steady_clock::now() - opened >= std::chrono::milliseconds(o.after_ms)) {
            try {
                const double cpu = cpu_start ? thread_cpu_ms() - *cpu_start : 0.0;
                const double wall =
                    cpu_start ? std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - measured_from).count()
                              : 0.0;
                top.save_png(*shot, o.screenshot);
                // On stderr when the picture itself went to a device or pipe.
                std::FILE* said = shot->through() ? stderr : stdout;
                std::fprintf(said, "Screenshot: %s (%u × %u pixels)\n", o.screenshot.c_str(), w, h);
                if (wall > 0.0)
                    std::fprintf(said, "Main thread: %.0f ms of CPU in %.1f s with the editor open, from its first second on "
                                 "(%.2f %% of a core)\n",
                                 cpu, wall / 1e3, 100.0 * cpu / wall);
            } catch (const HostError& e) {
                std::fprintf(stderr, "kestrel editor: %s\n", e.what());
                failure = 1;
            }
            break;
        }
        watch.clear();
        watch.push_back({top.fd(), POLLIN, 0});
        for (int fd : host.fds()) watch.push_back({fd, POLLIN, 0});
        const auto now = std::chrono::steady_clock::now();
        // Rounded up: a wait rounded down to 0 would spin until the tick.
        const int wait = static_cast<int>(std::max<long long>(
            0, std::chrono::ceil<std::chrono::milliseconds>(next_tick - now).count()));
        ::poll(watch.data(), watch.size(), wait);
        top_readable = (watch[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        for (std::size_t i = 1; i < watch.size(); ++i)
            if ((watch[i].revents & POLLIN) && fds) fds->on_fd(plugin, watch[i].fd, CLAP_POSIX_FD_READ);
        if (std::chrono::steady_clock::now() >= next_tick) {
            next_tick += std::chrono::milliseconds(16);
            if (next_tick < std::chrono::steady_clock::now()) next_tick = std::chrono::steady_clock::now();
            if (timer)
                for (clap_id t : host.timers()) timer->on_timer(plugin, t);
        }
    }
    gui->hide(plugin);
    gui->destroy(plugin);
    stop = true;
    audio.join();
    instance.deactivate();
    return failure;
}

}  // namespace kestrel_cli
