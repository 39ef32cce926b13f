// Kestrel's editor in a host's window, through the built Kestrel.clap's
// CLAP ABI, on a virtual X server: the host (this test) owns a top-level
// window, hands it to the plug-in, drives the plug-in's timer as a host's
// timer would, and moves a synthetic pointer with XTest.
#include <cairo.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>

#include "host/events.h"
#include "host/host.h"
#include "host/session.h"
#include "kestrel/factory.h"
#include "kestrel/layout.h"
#include "kestrel/params.h"
#include "lithograph/presets/preset.h"
#include "lithograph/clap/clap_ext.h"
#include "support/host_display.h"
#include "support/xvfb.h"

namespace {

using kestrel_host::Host;
using kestrel_host::InputEvents;
using kestrel_host::OutputEvents;
using kestrel_host::PluginInstance;
using kestrel_host::PluginLibrary;

const auto* const XVFB = ::testing::AddGlobalTestEnvironment(new test_support::Xvfb);

// A fresh directory for one test's files.
std::string test_dir(const char* name) {
    std::string pattern = ::testing::TempDir() + "kestrel-gui-" + name + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The plug-in keeps user presets under XDG_DATA_HOME: these tests give it
// a folder of their own, never the user's.
[[maybe_unused]] const bool ISOLATED = [] {
    setenv("XDG_DATA_HOME", test_dir("data").c_str(), 1);
    return true;
}();

constexpr std::uint32_t MIX_ID = 10, GRID_ID = 14, LATCH_ID = 19;

// The centre of the faceplate's control `name`, in window pixels at zoom 1.
struct Point {
    int x, y;
};
Point centre_of(std::string_view name) {
    for (const lithograph::Control& c : kestrel::CONTROLS) {
        if (c.name == name) return {static_cast<int>(c.rect.x + c.rect.w / 2), static_cast<int>(c.rect.y + c.rect.h / 2)};
    }
    ADD_FAILURE() << "no control " << name;
    return {0, 0};
}

using test_support::HostDisplay;

class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::Xvfb::running()) << "no X server: the test could not start Xvfb";
        ASSERT_TRUE(display_.ok());
        gui_ = instance_.extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
        timer_ = instance_.extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
        params_ = instance_.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
        ASSERT_NE(gui_, nullptr);
        ASSERT_NE(timer_, nullptr);
        p_ = instance_.plugin();
    }
    void TearDown() override {
        if (gui_) gui_->destroy(p_);
    }

    bool open() {
        if (!gui_->create(p_, CLAP_WINDOW_API_X11, false)) return false;
        clap_window_t w{};
        w.api = CLAP_WINDOW_API_X11;
        w.x11 = display_.window();
        if (!gui_->set_parent(p_, &w)) return false;
        gui_->show(p_);
        run_for(50);
        return true;
    }
    // The host's timer for `ms` milliseconds.
    void run_for(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            for (clap_id id : host_.timers()) timer_->on_timer(p_, id);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        } while (std::chrono::steady_clock::now() < end);
    }
    xcb_window_t child() {
        const auto c = display_.children();
        return c.size() == 1 ? c[0] : 0;
    }
    // What a flush hands the host now.
    struct Seen {
        std::vector<std::string> events;  // "begin 10", "value 10 50", "end 10"
    };
    Seen flush() {
        InputEvents in;
        OutputEvents out;
        params_->flush(p_, in.clap(), out.clap());
        Seen s;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const clap_event_header_t* h = out.at(i);
            if (h->type == CLAP_EVENT_PARAM_VALUE) {
                const auto* v = reinterpret_cast<const clap_event_param_value_t*>(h);
                s.events.push_back("value " + std::to_string(v->param_id) + " " + std::to_string(std::lround(v->value)));
            } else if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN) {
                s.events.push_back("begin " + std::to_string(reinterpret_cast<const clap_event_param_gesture_t*>(h)->param_id));
            } else if (h->type == CLAP_EVENT_PARAM_GESTURE_END) {
                s.events.push_back("end " + std::to_string(reinterpret_cast<const clap_event_param_gesture_t*>(h)->param_id));
            }
        }
        return s;
    }
    double value(std::uint32_t id) {
        double v = -1;
        params_->get_value(p_, id, &v);
        return v;
    }
    // A press and release at (x, y), with the pointer resting there first.
    void click(int x, int y) {
        display_.move(x, y);
        run_for(20);
        display_.button(1, true);
        run_for(20);
        display_.button(1, false);
        run_for(20);
    }

    HostDisplay display_;
    PluginLibrary library_{KESTREL_CLAP_PATH};
    Host host_;
    PluginInstance instance_{library_, host_, "labs.marrow.kestrel"};
    const clap_plugin_t* p_ = nullptr;
    const clap_plugin_gui_t* gui_ = nullptr;
    const clap_plugin_timer_support_t* timer_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
};

TEST_F(EditorWindow, AppearsInsideTheHostsWindowAtTheSizeItAnswers) {
    EXPECT_TRUE(gui_->is_api_supported(p_, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(gui_->is_api_supported(p_, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(gui_->is_api_supported(p_, CLAP_WINDOW_API_WAYLAND, false));
    ASSERT_TRUE(open());
    const xcb_window_t c = child();
    ASSERT_NE(c, 0u);
    const auto g = display_.geometry(c);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->w, 1000u);
    EXPECT_EQ(g->h, 330u);
    EXPECT_TRUE(g->viewable) << "shown as soon as show returns";
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui_->get_size(p_, &w, &h));
    EXPECT_EQ(w, 1000u);
    EXPECT_EQ(h, 330u);
    EXPECT_EQ(host_.timers().size(), 1u);
    EXPECT_EQ(host_.timer_period(host_.timers()[0]), 16u);
    EXPECT_EQ(host_.fds().size(), 1u);
    gui_->destroy(p_);
    EXPECT_TRUE(display_.children().empty());
    EXPECT_TRUE(host_.timers().empty());
    EXPECT_TRUE(host_.fds().empty());
}

// X11 reports no per-window scale: the host's is the window's, and the
// editor draws at zoom × scale.
TEST_F(EditorWindow, TheHostsScaleSizesTheWindow) {
    EXPECT_FALSE(gui_->set_scale(p_, 0.0));
    EXPECT_FALSE(gui_->set_scale(p_, -1.0));
    EXPECT_FALSE(gui_->set_scale(p_, std::nan("")));
    EXPECT_FALSE(gui_->set_scale(p_, INFINITY));
    ASSERT_TRUE(gui_->set_scale(p_, 2.0));
    ASSERT_TRUE(open());
    auto g = display_.geometry(child());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->w, 2000u);
    EXPECT_EQ(g->h, 660u);
    std::uint32_t w = 0, h = 0;
    gui_->get_size(p_, &w, &h);
    EXPECT_EQ(w, 2000u);
    EXPECT_EQ(h, 660u);
    // Again after opening.
    ASSERT_TRUE(gui_->set_scale(p_, 1.0));
    run_for(30);
    g = display_.geometry(child());
    EXPECT_EQ(g->w, 1000u);
}

TEST_F(EditorWindow, SizesSnapToTheZoomSteps) {
    std::uint32_t w = 1600, h = 528;
    ASSERT_TRUE(gui_->adjust_size(p_, &w, &h));
    EXPECT_EQ(w, 1500u);
    EXPECT_EQ(h, 495u);
    ASSERT_TRUE(open());
    EXPECT_TRUE(gui_->set_size(p_, 1500, 495));
    run_for(30);
    auto g = display_.geometry(child());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->w, 1500u);
    EXPECT_EQ(g->h, 495u);
    clap_gui_resize_hints_t hints{};
    ASSERT_TRUE(gui_->get_resize_hints(p_, &hints));
    EXPECT_TRUE(hints.preserve_aspect_ratio);
    EXPECT_EQ(hints.aspect_ratio_width, 1000u);
    EXPECT_EQ(hints.aspect_ratio_height, 330u);
}

TEST_F(EditorWindow, ADragIsOneGestureThatTheHostRecords) {
    ASSERT_TRUE(open());
    // The Mix knob at (72, 80, 80, 80); dragging down 100 units halves it.
    display_.move(112, 120);
    run_for(20);
    display_.button(1, true);
    run_for(20);
    for (int dy = 10; dy <= 100; dy += 10) {
        display_.move(112, 120 + dy);
        run_for(10);
    }
    display_.button(1, false);
    run_for(30);
    const Seen s = flush();
    ASSERT_GE(s.events.size(), 3u);
    EXPECT_EQ(s.events.front(), "begin 10");
    EXPECT_EQ(s.events.back(), "end 10");
    for (std::size_t i = 1; i + 1 < s.events.size(); ++i) EXPECT_THAT(s.events[i], ::testing::StartsWith("value 10 "));
    EXPECT_EQ(s.events[s.events.size() - 2], "value 10 50");
    EXPECT_NEAR(value(MIX_ID), 50.0, 1e-3);
    EXPECT_GE(host_.flush_requests(), 1) << "the host was asked to collect the edits";
}

TEST_F(EditorWindow, TheWheelStepsAndADoubleClickResets) {
    ASSERT_TRUE(open());
    display_.move(112, 120);
    run_for(20);
    display_.button(5, true);  // one notch down
    display_.button(5, false);
    run_for(30);
    EXPECT_NEAR(value(MIX_ID), 99.0, 1e-3);
    click(112, 120);
    click(112, 120);
    EXPECT_NEAR(value(MIX_ID), 100.0, 1e-3);
    const Seen s = flush();
    EXPECT_THAT(s.events, ::testing::Contains("value 10 99"));
    EXPECT_EQ(s.events.back(), "end 10");
}

TEST_F(EditorWindow, AGridKeyLightsAloneInItsGroup) {
    ASSERT_TRUE(open());
    display_.move(900, 320);  // away from every control
    run_for(30);
    const auto before = display_.picture(child(), 1000, 330);
    auto at = [](const std::vector<std::uint32_t>& p, Point c) { return p[static_cast<std::size_t>(c.y) * 1000 + c.x]; };
    const Point lin = centre_of("grid_lin"), irr = centre_of("grid_irr"), tet = centre_of("grid_tet");
    // IRR is lit.
    EXPECT_NE(at(before, irr), at(before, tet));
    click(tet.x, tet.y);
    EXPECT_NEAR(value(GRID_ID), 2.0, 1e-3);
    display_.move(900, 320);
    run_for(60);
    const auto after = display_.picture(child(), 1000, 330);
    EXPECT_EQ(at(after, tet), at(before, irr)) << "TET lit";
    EXPECT_EQ(at(after, irr), at(before, tet)) << "IRR unlit";
    EXPECT_EQ(at(after, lin), at(before, lin)) << "LIN as it was";
}

// The latch key through real input: each click flips Latch for the host,
// and the key's lamp shows it. The key light beside it stays out: no notes
// reach an editor without audio.
TEST_F(EditorWindow, TheLatchKeyTogglesLatchAndShowsIt) {
    ASSERT_TRUE(open());
    auto at = [](const std::vector<std::uint32_t>& p, Point c) { return p[static_cast<std::size_t>(c.y) * 1000 + c.x]; };
    const Point latch = centre_of("latch"), irr = centre_of("grid_irr"), tet = centre_of("grid_tet"),
                light = centre_of("key_light");
    display_.move(900, 320);
    run_for(30);
    const auto off = display_.picture(child(), 1000, 330);
    EXPECT_NEAR(value(LATCH_ID), 0.0, 1e-3);
    EXPECT_EQ(at(off, latch), at(off, tet)) << "unlit like TET";

    click(latch.x, latch.y);
    EXPECT_NEAR(value(LATCH_ID), 1.0, 1e-3);
    EXPECT_THAT(flush().events, ::testing::ElementsAre("begin 19", "value 19 1", "end 19"));
    display_.move(900, 320);
    run_for(60);
    const auto on = display_.picture(child(), 1000, 330);
    EXPECT_EQ(at(on, latch), at(off, irr)) << "lit like IRR";
    EXPECT_EQ(at(on, light), at(off, light)) << "the key light is not the latch";

    click(latch.x, latch.y);
    EXPECT_NEAR(value(LATCH_ID), 0.0, 1e-3);
    EXPECT_THAT(flush().events, ::testing::ElementsAre("begin 19", "value 19 0", "end 19"));
    display_.move(900, 320);
    run_for(60);
    // The row of keys is as it was (the preset strip under it now marks
    // the sound as changed).
    const auto back = display_.picture(child(), 1000, 330);
    int differ = 0;
    for (int y = 236; y < 290; ++y)
        for (int x = 430; x < 750; ++x) differ += at(back, {x, y}) != at(off, {x, y});
    EXPECT_EQ(differ, 0);
}

TEST_F(EditorWindow, ATooltipAppearsAfterTheHoverDelay) {
    ASSERT_TRUE(open());
    display_.move(900, 320);
    run_for(30);
    const auto before = display_.picture(child(), 1000, 330);
    display_.move(112, 120);  // Mix
    run_for(200);
    const auto early = display_.picture(child(), 1000, 330);
    run_for(500);
    const auto later = display_.picture(child(), 1000, 330);
    // Below the knob (it ends at y 160), where the tooltip goes.
    auto changed = [&](const std::vector<std::uint32_t>& a) {
        int n = 0;
        for (int y = 164; y < 182; ++y)
            for (int x = 80; x < 145; ++x) n += a[static_cast<std::size_t>(y) * 1000 + x] != before[static_cast<std::size_t>(y) * 1000 + x];
        return n;
    };
    EXPECT_EQ(changed(early), 0) << "not before 500 ms";
    EXPECT_GT(changed(later), 100) << "the tooltip";
    display_.move(900, 320);  // moving away hides it
    run_for(40);
    EXPECT_EQ(changed(display_.picture(child(), 1000, 330)), 0);
}

TEST_F(EditorWindow, ClosingDuringADragEndsTheGesture) {
    ASSERT_TRUE(open());
    display_.move(112, 120);
    run_for(20);
    display_.button(1, true);
    run_for(20);
    display_.move(112, 142);
    run_for(20);
    gui_->destroy(p_);
    display_.button(1, false);
    const Seen s = flush();
    ASSERT_FALSE(s.events.empty());
    EXPECT_EQ(s.events.front(), "begin 10");
    EXPECT_EQ(s.events.back(), "end 10") << "no gesture left open at the host";
    // And it opens again.
    ASSERT_TRUE(open());
    EXPECT_NE(child(), 0u);
}

TEST_F(EditorWindow, OddCallOrdersHaveDefinedAnswers) {
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(gui_->get_size(p_, &w, &h)) << "before create";
    EXPECT_EQ(w, 1000u);
    EXPECT_TRUE(gui_->show(p_)) << "before set_parent";
    EXPECT_TRUE(gui_->hide(p_));
    gui_->destroy(p_);  // nothing open
    EXPECT_TRUE(gui_->set_size(p_, 0, 0));
    gui_->get_size(p_, &w, &h);
    EXPECT_EQ(w, 750u) << "the smallest step";
    EXPECT_TRUE(gui_->set_size(p_, 0xFFFFFFFFu, 0xFFFFFFFFu));
    gui_->get_size(p_, &w, &h);
    EXPECT_EQ(w, 2000u) << "the largest step";
    gui_->set_size(p_, 1000, 330);
    clap_window_t wrong{};
    wrong.api = CLAP_WINDOW_API_WIN32;
    wrong.win32 = nullptr;
    EXPECT_FALSE(gui_->set_parent(p_, &wrong));
    EXPECT_FALSE(gui_->set_parent(p_, nullptr));
    clap_window_t missing{};
    missing.api = CLAP_WINDOW_API_X11;
    missing.x11 = 0x7FFFFFF;  // no such window
    EXPECT_FALSE(gui_->set_parent(p_, &missing));
    EXPECT_TRUE(display_.children().empty());
    // set_parent twice: one window.
    ASSERT_TRUE(open());
    ASSERT_TRUE(open());
    EXPECT_EQ(display_.children().size(), 1u);
    EXPECT_EQ(host_.timers().size(), 1u);
    gui_->destroy(p_);
    gui_->destroy(p_);
    EXPECT_TRUE(display_.children().empty());
    EXPECT_TRUE(host_.timers().empty());
}

// The plug-in's connection wakes the host's fd callback: a drag is shown
// without waiting for the timer. Prints how long a pointer motion takes to
// reach the screen (a measurement, not a verdict).
TEST_F(EditorWindow, ADragIsShownFromTheFileDescriptorAlone) {
    const auto* fds = instance_.extension<clap_plugin_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
    ASSERT_NE(fds, nullptr);
    ASSERT_TRUE(open());
    ASSERT_EQ(host_.fds().size(), 1u);
    const int fd = host_.fds()[0];
    display_.move(112, 120);
    run_for(30);
    display_.button(1, true);
    run_for(30);
    std::vector<double> delays;
    std::vector<std::uint32_t> shown = display_.picture(child(), 1000, 330);
    for (int step = 1; step <= 10; ++step) {
        const auto start = std::chrono::steady_clock::now();
        display_.move(112, 120 + 5 * step);
        bool changed = false;
        double delay = 0.0;
        for (int spin = 0; spin < 20 && !changed; ++spin) {
            // Wait for the plug-in's connection, hand it over, and note the
            // time the frame was sent before looking at it.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) fds->on_fd(p_, fd, CLAP_POSIX_FD_READ);
            delay = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const auto now_shown = display_.picture(child(), 1000, 330);
            changed = now_shown != shown;
            if (changed) shown = now_shown;
        }
        ASSERT_TRUE(changed) << "step " << step << " was not shown";
        delays.push_back(delay);
    }
    display_.button(1, false);
    std::sort(delays.begin(), delays.end());
    std::printf("pointer motion to screen during a knob drag: median %.2f ms, worst %.2f ms (%zu moves)\n",
                delays[delays.size() / 2], delays.back(), delays.size());
    RecordProperty("motion_to_screen_median_ms", std::to_string(delays[delays.size() / 2]));
}

// What an XDND drag of `uri_list` onto the editor got back: whether the
// editor accepted it as a copy while hovering, and whether it said it took
// the drop.
struct DropAnswer {
    bool status = false, accepted = false, copy_offered = false;
    bool finished = false, taken = false, copy_done = false;
};

// Files dragged from another program: the editor accepts text/uri-list as
// a copy, fetches the list when dropped and says it took it. This test's
// own window is the drag's source and owns the selection.
DropAnswer xdnd_drop(HostDisplay& display, xcb_window_t target, const std::string& uri_list,
                     const std::function<void(int)>& run_for) {
    xcb_connection_t* c = display.connection();
    auto atom = [&](const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    };
    const xcb_atom_t enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
                     drop = atom("XdndDrop"), finished = atom("XdndFinished"), selection = atom("XdndSelection"),
                     uri_type = atom("text/uri-list"), copy = atom("XdndActionCopy");
    const xcb_window_t source = display.window();
    xcb_set_selection_owner(c, source, selection, XCB_CURRENT_TIME);
    auto send = [&](xcb_atom_t type, std::uint32_t a, std::uint32_t b, std::uint32_t d2, std::uint32_t d3, std::uint32_t d4) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = target;
        ev.type = type;
        ev.data.data32[0] = a;
        ev.data.data32[1] = b;
        ev.data.data32[2] = d2;
        ev.data.data32[3] = d3;
        ev.data.data32[4] = d4;
        xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        display.sync();
    };
    // Waits for a client message of `type` to the source, answering the
    // selection request on the way.
    auto await = [&](xcb_atom_t type) -> std::optional<xcb_client_message_event_t> {
        for (int i = 0; i < 100; ++i) {
            run_for(5);
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                const int kind = e->response_type & 0x7F;
                if (kind == XCB_SELECTION_REQUEST) {
                    auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, uri_type, 8,
                                        static_cast<std::uint32_t>(uri_list.size()), uri_list.data());
                    xcb_selection_notify_event_t n{};
                    n.response_type = XCB_SELECTION_NOTIFY;
                    n.requestor = r->requestor;
                    n.selection = r->selection;
                    n.target = r->target;
                    n.property = r->property;
                    n.time = r->time;
                    xcb_send_event(c, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
                    display.sync();
                } else if (kind == XCB_CLIENT_MESSAGE &&
                           reinterpret_cast<xcb_client_message_event_t*>(e)->type == type) {
                    const auto m = *reinterpret_cast<xcb_client_message_event_t*>(e);
                    std::free(e);
                    return m;
                }
                std::free(e);
            }
        }
        return std::nullopt;
    };
    DropAnswer answer;
    send(enter, source, 5u << 24, uri_type, 0, 0);
    send(position, source, 0, (100u << 16) | 100u, XCB_CURRENT_TIME, copy);
    if (const auto st = await(status)) {
        answer.status = st->data.data32[0] == target;
        answer.accepted = (st->data.data32[1] & 1u) != 0;
        answer.copy_offered = st->data.data32[4] == copy;
    }
    send(drop, source, 0, XCB_CURRENT_TIME, 0, 0);
    if (const auto fin = await(finished)) {
        answer.finished = true;
        answer.taken = (fin->data.data32[1] & 1u) != 0;
        answer.copy_done = fin->data.data32[2] == copy;
    }
    return answer;
}

TEST_F(EditorWindow, AcceptsFilesDroppedWithXdnd) {
    ASSERT_TRUE(open());
    const DropAnswer a = xdnd_drop(display_, child(), "file:///tmp/some%20preset.preset\r\n", [&](int ms) { run_for(ms); });
    EXPECT_TRUE(a.status) << "no XdndStatus";
    EXPECT_TRUE(a.accepted);
    EXPECT_TRUE(a.copy_offered);
    ASSERT_TRUE(a.finished) << "no XdndFinished";
    EXPECT_TRUE(a.taken) << "the drop was taken";
    EXPECT_TRUE(a.copy_done);
}

// A preset file dropped on Kestrel's editor loads: the host hears of every
// changed value and the plug-in reports them.
TEST_F(EditorWindow, ADroppedPresetLoadsAndTheHostHearsIt) {
    const std::string dir = test_dir("drop");
    const std::string path = dir + "/Glass Bells.preset";
    std::ofstream(path) << "# lithograph preset\nformat = 1\nproduct = Kestrel\nversion = 0.3.0\n"
                           "name = Glass Bells\np10 = 40\n";
    ASSERT_TRUE(open());
    const int before = host_.flush_requests();
    const DropAnswer a = xdnd_drop(display_, child(), "file://" + dir + "/Glass%20Bells.preset\r\n",
                                   [&](int ms) { run_for(ms); });
    ASSERT_TRUE(a.finished && a.taken);
    run_for(40);
    EXPECT_EQ(value(MIX_ID), 40.0);
    EXPECT_GT(host_.flush_requests(), before);
    EXPECT_THAT(flush().events, ::testing::Contains("value 10 40"));
}

// A dropped library goes into the user's preset folder; a broken preset
// changes nothing.
TEST_F(EditorWindow, ADroppedLibraryIsImportedAndABrokenPresetChangesNothing) {
    const std::string dir = test_dir("bank");
    std::ofstream(dir + "/Shared.presetbank")
        << "# lithograph preset library\nlibrary = 1\nproduct = Kestrel\nversion = 0.3.0\n\n[Bells/Tin]\n"
           "# lithograph preset\nformat = 1\nproduct = Kestrel\nversion = 0.3.0\nname = Tin\np10 = 25\n";
    std::ofstream(dir + "/Broken.preset") << "# lithograph preset\nformat = 7\np10 = 90\n";
    ASSERT_TRUE(open());
    const double mix = value(MIX_ID);
    const DropAnswer a = xdnd_drop(display_, child(), "file://" + dir + "/Shared.presetbank\r\nfile://" + dir + "/Broken.preset\r\n",
                                   [&](int ms) { run_for(ms); });
    ASSERT_TRUE(a.finished && a.taken);
    run_for(40);
    EXPECT_EQ(value(MIX_ID), mix) << "neither the library nor the broken preset loads anything";
    // The broken preset's message is shown (Kestrel has no preset field,
    // so as a notice at the bottom).
    if (const char* shots = std::getenv("KESTREL_SHOT_DIR"))
        display_.save_png(child(), 1000, 330, std::string(shots) + "/kestrel-drop-notice.png");
    std::ifstream imported(std::string(std::getenv("XDG_DATA_HOME")) + "/Kestrel/presets/Bells/Tin.preset");
    EXPECT_TRUE(imported.good()) << "the library's preset is in the user's folder";
}

// Drops the editor must refuse whole: a path with a NUL (it would open the
// file named by the part before it) and a list too long to read whole (a
// cut list could end a path anywhere).
TEST_F(EditorWindow, DropsThatCannotBeReadFaithfullyAreRefused) {
    const std::string dir = test_dir("refused");
    std::ofstream(dir + "/CutLib.presetbank")
        << "# lithograph preset library\nlibrary = 1\nproduct = Kestrel\nversion = 0.3.0\n\n[Cut]\n"
           "# lithograph preset\nformat = 1\nproduct = Kestrel\nversion = 0.3.0\nname = Cut\np10 = 25\n";
    const std::string lib = "file://" + dir + "/CutLib.presetbank";
    const struct {
        const char* what;
        std::string list;
    } cases[] = {
        {"a NUL inside the path", lib + "%00X.presetbank\r\n"},
        {"a line feed inside the path", lib + "%0AX.presetbank\r\n"},
        {"a list of more than 4 MiB", "#" + std::string(5u << 20, 'x') + "\r\n" + lib + "\r\n"},
    };
    ASSERT_TRUE(open());
    const std::string presets = std::string(std::getenv("XDG_DATA_HOME")) + "/Kestrel/presets";
    for (const auto& c : cases) {
        const DropAnswer a = xdnd_drop(display_, child(), c.list, [&](int ms) { run_for(ms); });
        ASSERT_TRUE(a.finished) << c.what;
        EXPECT_FALSE(a.taken) << c.what;
        run_for(20);
        EXPECT_FALSE(std::ifstream(presets + "/Cut.preset").good()) << c.what;
    }
    // The same library named faithfully is taken.
    const DropAnswer a = xdnd_drop(display_, child(), lib + "\r\n", [&](int ms) { run_for(ms); });
    EXPECT_TRUE(a.finished && a.taken);
    run_for(20);
    EXPECT_TRUE(std::ifstream(presets + "/Cut.preset").good());
}

// A host that stops without stop_processing: deactivation clears the
// processing flag, so edits made while it is not processing are announced
// with a flush request.
TEST_F(EditorWindow, EditsAfterDeactivationWithoutStopAreStillCollected) {
    ASSERT_TRUE(instance_.activate(48000, 1, 256));
    ASSERT_TRUE(p_->start_processing(p_));
    instance_.deactivate();
    ASSERT_TRUE(open());
    const int before = host_.flush_requests();
    const Point tet = centre_of("grid_tet");
    click(tet.x, tet.y);
    EXPECT_GT(host_.flush_requests(), before);
    EXPECT_THAT(flush().events, ::testing::Contains("value 14 2"));
}

// What the window shows is what `kestrel snapshot` renders (the scope
// aside: here no audio runs, so it shows its empty grid).
TEST_F(EditorWindow, LooksLikeItsSnapshot) {
    const std::string png = ::testing::TempDir() + "kestrel-window-" + std::to_string(::getpid()) + ".png";
    const std::string cmd = "'" KESTREL_TOOL_PATH "' snapshot '" + png + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    ASSERT_TRUE(open());
    display_.move(1900, 1000);
    run_for(40);
    const auto shown = display_.picture(child(), 1000, 330);
    const auto* ref = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
    const int stride = cairo_image_surface_get_stride(s) / 4;
    int differ = 0;
    for (int y = 0; y < 330; ++y) {
        for (int x = 0; x < 1000; ++x) {
            if (x >= 434 && x < 746 && y >= 30 && y < 228) continue;  // the scope
            differ += (ref[y * stride + x] & 0x00FFFFFFu) != shown[static_cast<std::size_t>(y) * 1000 + x];
        }
    }
    cairo_surface_destroy(s);
    std::remove(png.c_str());
    EXPECT_EQ(differ, 0) << "pixels that differ from the snapshot outside the scope";
}

}  // namespace

namespace {

// The desktop's resource database on the virtual display's root window,
// set for one test and removed after it.
class DesktopResources {
public:
    explicit DesktopResources(const std::string& text) {
        conn_ = xcb_connect(nullptr, nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(text.size()), text.data());
        xcb_aux_sync();
    }
    ~DesktopResources() {
        xcb_delete_property(conn_, root_, XCB_ATOM_RESOURCE_MANAGER);
        xcb_aux_sync();
        xcb_disconnect(conn_);
    }

private:
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
};

// GDK_SCALE set (or unset) for one test.
class GdkScale {
public:
    explicit GdkScale(const char* value) {
        if (const char* was = std::getenv("GDK_SCALE")) was_ = was;
        if (value) setenv("GDK_SCALE", value, 1);
        else unsetenv("GDK_SCALE");
    }
    ~GdkScale() {
        if (was_) setenv("GDK_SCALE", was_->c_str(), 1);
        else unsetenv("GDK_SCALE");
    }

private:
    std::optional<std::string> was_;
};

}  // namespace

// A host that never sets a scale (Qtractor is one) gets the editor at the
// desktop's: Xft.dpi first, then GDK_SCALE; a scale the host sets wins,
// before or after create.
TEST_F(EditorWindow, FollowsTheDesktopsScaleUnlessTheHostSetsOne) {
    struct Case {
        const char* resources;  // none: no resource database at all
        const char* gdk_scale;
        std::uint32_t w, h;
    };
    const Case cases[] = {
        {"Xft.antialias:\t1\nXft.dpi:\t144\n", nullptr, 1500, 495},
        {"Xft.dpi:\t192\n", "1", 2000, 660},  // the resource comes first
        {nullptr, "2", 2000, 660},
        {"Xft.dpi:\t72\n", nullptr, 1000, 330},  // never smaller than the faceplate
        {nullptr, nullptr, 1000, 330},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.resources ? c.resources : "(no resources)") + " GDK_SCALE=" +
                     (c.gdk_scale ? c.gdk_scale : "(unset)"));
        std::optional<DesktopResources> resources;
        if (c.resources) resources.emplace(c.resources);
        const GdkScale gdk(c.gdk_scale);
        PluginInstance fresh(library_, host_, "labs.marrow.kestrel");
        const auto* gui = fresh.extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
        ASSERT_NE(gui, nullptr);
        std::uint32_t w = 0, h = 0;
        ASSERT_TRUE(gui->create(fresh.plugin(), CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE(gui->get_size(fresh.plugin(), &w, &h));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_TRUE(gui->set_scale(fresh.plugin(), 1.25));
        gui->get_size(fresh.plugin(), &w, &h);
        EXPECT_EQ(w, 1250u) << "the host's scale wins";
        gui->destroy(fresh.plugin());
    }
    // Set before create, the host's scale still wins.
    const DesktopResources resources("Xft.dpi:\t192\n");
    ASSERT_TRUE(gui_->set_scale(p_, 1.0));
    ASSERT_TRUE(gui_->create(p_, CLAP_WINDOW_API_X11, false));
    std::uint32_t w = 0, h = 0;
    gui_->get_size(p_, &w, &h);
    EXPECT_EQ(w, 1000u);
}

// The preset strip through real input: the arrows step through the factory
// sounds (the host hears each one's values, and the state names it), the
// name opens the browser, and Save As there writes a user preset.
TEST_F(EditorWindow, ThePresetStripStepsOpensTheBrowserAndSaves) {
    const auto bank = kestrel::factory_texts();
    ASSERT_GE(bank.size(), 2u);
    const lithograph::Control* strip = nullptr;
    for (const lithograph::Control& c : kestrel::CONTROLS)
        if (c.name == "preset") strip = &c;
    ASSERT_NE(strip, nullptr);
    const lithograph::Rect f = strip->rect;
    const int cy = static_cast<int>(f.y + f.h / 2);
    ASSERT_TRUE(open());

    auto expect_current = [&](const kestrel::FactoryText& t) {
        SCOPED_TRACE(std::string(t.name));
        const Seen heard = flush();
        EXPECT_FALSE(heard.events.empty()) << "the host heard nothing";
        const auto preset = lithograph::Preset::parse(t.text);
        ASSERT_TRUE(preset);
        const std::vector<float> values = preset->values_for(kestrel::PARAMS);
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(value(kestrel::PARAMS[i].id), values[i], 1e-4) << kestrel::PARAMS[i].name;
        const auto state = kestrel_host::save_state(p_, host_);
        const std::string text(state.begin(), state.end());
        EXPECT_NE(text.find(std::string(t.name)), std::string::npos) << "the state does not name the preset";
    };
    click(static_cast<int>(f.x + f.w - 6), cy);
    expect_current(bank[0]);
    click(static_cast<int>(f.x + f.w - 6), cy);
    expect_current(bank[1]);
    click(static_cast<int>(f.x + 6), cy);
    expect_current(bank[0]);

    // The name opens the browser over the faceplate.
    const auto before = display_.picture(child(), 1000, 330);
    click(static_cast<int>(f.x + f.w / 2), cy);
    run_for(40);
    const auto after = display_.picture(child(), 1000, 330);
    // With KESTREL_SHOT_DIR set, the open browser is kept as a picture.
    if (const char* shots = std::getenv("KESTREL_SHOT_DIR")) {
        EXPECT_TRUE(display_.save_png(child(), 1000, 330, std::string(shots) + "/kestrel-preset-browser.png"));
    }
    ASSERT_EQ(before.size(), after.size());
    // The browser stands 520 × 314 in the middle: its centre changed.
    std::size_t changed = 0;
    for (int y = 100; y < 230; ++y)
        for (int x = 300; x < 700; ++x) changed += before[y * 1000 + x] != after[y * 1000 + x];
    EXPECT_GT(changed, 20000u) << "no browser";

    // Save As, its footer's last button, then a name and Return.
    click(240 + 520 - 11, 8 + 314 - 15);
    for (const char c : std::string("my ring")) {
        display_.key(static_cast<unsigned char>(c));
        run_for(10);
    }
    display_.key(0xff0d);  // Return
    run_for(60);
    bool saved = false;
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(data) + "/Kestrel/presets"))
        saved |= e.path().filename() == "my ring.preset";
    EXPECT_TRUE(saved) << "no preset file written";
}
