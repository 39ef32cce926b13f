// The open editor's size as the host sees it and as its window is, through
// the built plug-in's ABI, on a virtual X server: a state that brings a new
// zoom asks the host to resize first, and an editor scale no window can
// show is refused without touching the window.
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <clap/ext/gui.h>
#include <clap/ext/state.h>

#include "host/host.h"
#include "support/xvfb.h"

namespace {

using kestrel_host::Host;
using kestrel_host::PluginLibrary;

// The host's side of the display: a top-level window to embed the editor
// in, and the size of what the editor put in it. libxcb is loaded at run
// time, so this test program links only the host library, like the rest of
// the tests of the built plug-in.
class HostWindow {
public:
    HostWindow() {
        lib_ = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib_ || !load(connect_, "xcb_connect") || !load(has_error_, "xcb_connection_has_error") ||
            !load(disconnect_, "xcb_disconnect") || !load(get_setup_, "xcb_get_setup") ||
            !load(roots_, "xcb_setup_roots_iterator") || !load(generate_id_, "xcb_generate_id") ||
            !load(create_window_, "xcb_create_window") || !load(map_window_, "xcb_map_window") ||
            !load(flush_, "xcb_flush") || !load(query_tree_, "xcb_query_tree") ||
            !load(query_tree_reply_, "xcb_query_tree_reply") || !load(children_, "xcb_query_tree_children") ||
            !load(children_length_, "xcb_query_tree_children_length") || !load(get_geometry_, "xcb_get_geometry") ||
            !load(get_geometry_reply_, "xcb_get_geometry_reply"))
            return;
        conn_ = connect_(nullptr, nullptr);
        if (has_error_(conn_)) return;
        xcb_screen_t* screen = roots_(get_setup_(conn_)).data;
        window_ = generate_id_(conn_);
        create_window_(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 2100, 800, 0,
                       XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        map_window_(conn_, window_);
        flush_(conn_);
    }
    ~HostWindow() {
        if (conn_) disconnect_(conn_);
        if (lib_) ::dlclose(lib_);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    bool ok() const { return window_ != 0; }
    std::uint32_t id() const { return window_; }

    // The size of the one window the editor made inside the host's.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> editor_size() {
        auto* tree = query_tree_reply_(conn_, query_tree_(conn_, window_), nullptr);
        if (!tree) return std::nullopt;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> out;
        if (children_length_(tree) == 1) {
            if (auto* g = get_geometry_reply_(conn_, get_geometry_(conn_, children_(tree)[0]), nullptr)) {
                out = std::pair<std::uint32_t, std::uint32_t>{g->width, g->height};
                std::free(g);
            }
        }
        std::free(tree);
        return out;
    }

private:
    template <class F>
    bool load(F& f, const char* name) {
        f = reinterpret_cast<F>(::dlsym(lib_, name));
        return f != nullptr;
    }

    void* lib_ = nullptr;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t window_ = 0;
    decltype(&xcb_connect) connect_ = nullptr;
    decltype(&xcb_connection_has_error) has_error_ = nullptr;
    decltype(&xcb_disconnect) disconnect_ = nullptr;
    decltype(&xcb_get_setup) get_setup_ = nullptr;
    decltype(&xcb_setup_roots_iterator) roots_ = nullptr;
    decltype(&xcb_generate_id) generate_id_ = nullptr;
    decltype(&xcb_create_window) create_window_ = nullptr;
    decltype(&xcb_map_window) map_window_ = nullptr;
    decltype(&xcb_flush) flush_ = nullptr;
    decltype(&xcb_query_tree) query_tree_ = nullptr;
    decltype(&xcb_query_tree_reply) query_tree_reply_ = nullptr;
    decltype(&xcb_query_tree_children) children_ = nullptr;
    decltype(&xcb_query_tree_children_length) children_length_ = nullptr;
    decltype(&xcb_get_geometry) get_geometry_ = nullptr;
    decltype(&xcb_get_geometry_reply) get_geometry_reply_ = nullptr;
};

// The test host with the gui extension on top (or without it), answering
// the plug-in's resize requests as told and counting them.
struct GuiHost {
    clap_host_t clap;  // first: the plug-in's host pointer leads back here
    const clap_host_t* base;
    clap_host_gui_t gui;
    bool offers_gui;
    bool accepts;
    int requests;
    std::uint32_t requested_w, requested_h;

    GuiHost(const Host& host, bool offers, bool accept)
        : clap(*host.clap()), base(host.clap()), gui{}, offers_gui(offers), accepts(accept), requests(0),
          requested_w(0), requested_h(0) {
        // The base host's own callbacks find it through host_data, which the
        // copy keeps.
        clap.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            const auto* me = reinterpret_cast<const GuiHost*>(h);
            if (me->offers_gui && id && std::strcmp(id, CLAP_EXT_GUI) == 0) return &me->gui;
            return me->base->get_extension(h, id);
        };
        gui.resize_hints_changed = [](const clap_host_t*) {};
        gui.request_resize = [](const clap_host_t* h, uint32_t w, uint32_t height) {
            auto* me = reinterpret_cast<GuiHost*>(const_cast<clap_host_t*>(h));
            ++me->requests;
            me->requested_w = w;
            me->requested_h = height;
            return me->accepts;
        };
        gui.request_show = [](const clap_host_t*) { return true; };
        gui.request_hide = [](const clap_host_t*) { return true; };
        gui.closed = [](const clap_host_t*, bool) {};
    }
};
static_assert(std::is_standard_layout_v<GuiHost>);

struct HostAnswer {
    const char* name;
    bool offers_gui;
    bool accepts;
};

// An editor open at zoom 1 and scale 1 in the host's window.
class EditorFixture : public ::testing::Test {
protected:
    virtual HostAnswer answer() const = 0;

    // One X server for the whole program, started only when these tests run.
    static void SetUpTestSuite() {
        const char* display = std::getenv("DISPLAY");
        saved_display_ = display ? std::optional<std::string>(display) : std::nullopt;
        xvfb_ = new test_support::Xvfb;
        xvfb_->SetUp();
    }
    static void TearDownTestSuite() {
        xvfb_->TearDown();
        delete xvfb_;
        xvfb_ = nullptr;
        if (saved_display_) {
            setenv("DISPLAY", saved_display_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

    void SetUp() override {
        if (!test_support::Xvfb::running() || !window_.ok()) GTEST_SKIP() << "no X server: the editor cannot open";
        host_.emplace(base_, answer().offers_gui, answer().accepts);
        const clap_plugin_factory_t& f = lib_.factory();
        plugin_ = f.create_plugin(&f, &host_->clap, "labs.marrow.kestrel");
        ASSERT_NE(plugin_, nullptr);
        ASSERT_TRUE(plugin_->init(plugin_));
        gui_ = static_cast<const clap_plugin_gui_t*>(plugin_->get_extension(plugin_, CLAP_EXT_GUI));
        ASSERT_TRUE(gui_->create(plugin_, CLAP_WINDOW_API_X11, false));
        clap_window_t w{};
        w.api = CLAP_WINDOW_API_X11;
        w.x11 = window_.id();
        ASSERT_TRUE(gui_->set_parent(plugin_, &w));
        ASSERT_TRUE(gui_->show(plugin_));
    }
    void TearDown() override {
        if (!plugin_) return;
        gui_->destroy(plugin_);
        plugin_->destroy(plugin_);
    }

    std::pair<std::uint32_t, std::uint32_t> size() {
        std::uint32_t w = 0, h = 0;
        EXPECT_TRUE(gui_->get_size(plugin_, &w, &h));
        return {w, h};
    }
    // The editor's window once the X server has taken in what the plug-in
    // sent it on its own connection: the first size that matches `want`, or
    // the last one seen.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size(std::pair<std::uint32_t, std::uint32_t> want) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto seen = window_.editor_size();
        while (seen != want && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            seen = window_.editor_size();
        }
        return seen;
    }
    bool load(const std::vector<std::uint8_t>& bytes) {
        struct Reader {
            const std::vector<std::uint8_t>* bytes;
            std::size_t at;
        } reader{&bytes, 0};
        clap_istream_t stream{&reader, [](const clap_istream_t* s, void* buf, uint64_t n) -> int64_t {
                                  auto* r = static_cast<Reader*>(s->ctx);
                                  const std::size_t k = std::min<std::size_t>(n, r->bytes->size() - r->at);
                                  std::memcpy(buf, r->bytes->data() + r->at, k);
                                  r->at += k;
                                  return static_cast<int64_t>(k);
                              }};
        const auto* state = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
        return state->load(plugin_, &stream);
    }

    static inline test_support::Xvfb* xvfb_ = nullptr;
    static inline std::optional<std::string> saved_display_;

    PluginLibrary lib_{KESTREL_CLAP_PATH};
    Host base_;
    std::optional<GuiHost> host_;
    HostWindow window_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_gui_t* gui_ = nullptr;
};

class OpenEditor : public EditorFixture, public ::testing::WithParamInterface<HostAnswer> {
protected:
    HostAnswer answer() const override { return GetParam(); }
};

// A state at zoom 2 arrives while the editor is open at zoom 1. The host is
// asked for the new size when it can be; only if it agrees does the editor
// take the zoom. Either way get_size answers the window's real size.
TEST_P(OpenEditor, AStateWithANewZoomResizesOnlyWhenTheHostAgrees) {
    const HostAnswer& c = GetParam();
    ASSERT_EQ(window_size({1000, 330}), std::pair(1000u, 330u));
    // Version 2: no entries, then the zoom 2.0 (little-endian float).
    const std::vector<std::uint8_t> zoom_two = {'L', 'T', 'H', 'G', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40};
    ASSERT_TRUE(load(zoom_two));
    EXPECT_EQ(host_->requests, c.offers_gui ? 1 : 0);
    if (c.offers_gui) {
        EXPECT_EQ(host_->requested_w, 2000u);
        EXPECT_EQ(host_->requested_h, 660u);
    }
    const auto want = c.offers_gui && c.accepts ? std::pair(2000u, 660u) : std::pair(1000u, 330u);
    EXPECT_EQ(size(), want);
    EXPECT_EQ(window_size(size()), want) << "the window and get_size agree";
}

INSTANTIATE_TEST_SUITE_P(Hosts, OpenEditor,
                         ::testing::Values(HostAnswer{"Agrees", true, true}, HostAnswer{"Declines", true, false},
                                           HostAnswer{"HasNoGui", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class ScaledEditor : public EditorFixture {
protected:
    HostAnswer answer() const override { return {"Agrees", true, true}; }
};

// An editor scale beyond what a window can show is refused before the
// window or its picture change (at 30 the open editor would draw a picture
// of 4.8 GB, for minutes); a usual one still resizes the window.
TEST_F(ScaledEditor, AScaleNoWindowCanShowLeavesTheWindowAlone) {
    for (double scale : {30.0, 100.0}) {
        EXPECT_FALSE(gui_->set_scale(plugin_, scale)) << scale;
        EXPECT_EQ(size(), std::pair(1000u, 330u));
        EXPECT_EQ(window_.editor_size(), std::pair(1000u, 330u));
    }
    ASSERT_TRUE(gui_->set_scale(plugin_, 2.0));
    EXPECT_EQ(size(), std::pair(2000u, 660u));
    EXPECT_EQ(window_size({2000, 660}), std::pair(2000u, 660u));
}

}  // namespace
