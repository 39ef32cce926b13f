// The preset browser, its menus and dialogs in a real window on a virtual X
// server, over the test faceplate that raises every preset request, driven
// by synthetic pointer and key input. The store is a real folder; the file
// dialog is a stand-in program on PATH. With KESTREL_SHOT_DIR set, each
// screen is also written there as a PNG.
#include <xcb/xcb.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lithograph/editor/browser.h"
#include "lithograph/native/presets.h"
#include "lithograph/native/window.h"
#include "support/fake_link.h"
#include "support/host_display.h"
#include "support/preset_faceplate.h"
#include "support/xvfb.h"

namespace {

using namespace lithograph;
namespace fs = std::filesystem;
namespace pf = test_support::preset_faceplate;

const auto* const XVFB = ::testing::AddGlobalTestEnvironment(new test_support::Xvfb);

std::string preset_text(const std::string& name, int level) {
    return "# lithograph preset\nformat = 1\nproduct = Kestrel\nversion = 0.3.0\nname = " + name +
           "\np1 = " + std::to_string(level) + "\n";
}

// X keysyms of the keys typed here.
constexpr std::uint32_t KEY_RETURN = 0xff0d, KEY_ESCAPE = 0xff1b;

class PresetWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::Xvfb::running());
        ASSERT_TRUE(display_.ok());
        std::string pattern = ::testing::TempDir() + "kestrel-presetwin-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        root_ = dir_ + "/presets";
        DirStore seed(root_);
        ASSERT_TRUE(seed.write(PresetPath(std::nullopt, "Bright"), preset_text("Bright", 70)));
        ASSERT_TRUE(seed.write(PresetPath(std::nullopt, "Glass Bells"), preset_text("Glass Bells", 64)));
        ASSERT_TRUE(seed.write(PresetPath("Pads", "Soft Pad"), preset_text("Soft Pad", 22)));
        ASSERT_TRUE(seed.write(PresetPath("Pads", "Warm Pad"), preset_text("Warm Pad", 35)));
        ASSERT_TRUE(seed.add_folder("Drafts"));
        // The stand-in file dialog answers with whatever path the test
        // leaves in `answer`.
        fs::create_directories(dir_ + "/bin");
        std::ofstream(dir_ + "/bin/zenity") << "#!/bin/sh\ncat '" << dir_ << "/answer'\n";
        fs::permissions(dir_ + "/bin/zenity", fs::perms::owner_all);
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir_ + "/bin:" + saved_path_).c_str(), 1);

        cell_.emplace(pf::make_state(test_support::fake_link().first, std::make_unique<DirStore>(root_)));
        EmbedOptions options{.title = "presets", .base_w = pf::W, .base_h = pf::H, .zoom = 1.0f};
        auto opened = open_embedded(display_.window(), options, *cell_, pf::faceplate());
        ASSERT_TRUE(opened.ok()) << opened.error();
        window_ = std::move(*opened);
        window_->show();
        run_for(60);
    }
    void TearDown() override {
        window_.reset();
        setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }

    // The host's timer and the window's events for `ms` milliseconds.
    void run_for(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            window_->on_fd();
            window_->tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        } while (std::chrono::steady_clock::now() < end);
    }
    void move(float x, float y) {
        display_.move(static_cast<int>(x), static_cast<int>(y));
        run_for(30);
    }
    void click(float x, float y) {
        move(x, y);
        display_.button(1, true);
        run_for(30);
        display_.button(1, false);
        run_for(30);
    }
    void type(const std::string& text) {
        for (char c : text) {
            display_.key(static_cast<unsigned char>(c));
            run_for(10);
        }
    }
    void key(std::uint32_t keysym) {
        display_.key(keysym);
        run_for(40);
    }
    std::size_t panels() { return window_->inner()->view->panels(); }
    // Reads the editor state between the window's calls.
    template <class F>
    auto with_state(F&& f) {
        auto state = cell_->try_borrow();
        return f(*state);
    }
    std::optional<std::string> name() {
        return with_state([](EditorState& s) { return s.presets().name; });
    }
    std::optional<std::string> flash() {
        return with_state([](EditorState& s) { return s.presets().flash; });
    }
    // Where the browser's footer button `label` is (as the open browser
    // lays it out).
    Rect footer(std::string_view label) {
        return with_state([&](EditorState& s) {
            auto probe = browser_for(s);
            for (std::size_t i = 0; i < probe->buttons().size(); ++i)
                if (PresetBrowser::button_label(probe->buttons()[i]) == label) return probe->footer_button(i);
            ADD_FAILURE() << "no button " << label;
            return Rect{};
        });
    }
    Rect browser() {
        return with_state([](EditorState& s) { return browser_for(s)->rect(); });
    }
    void shot(const std::string& name) {
        if (const char* shots = std::getenv("KESTREL_SHOT_DIR")) {
            run_for(40);
            EXPECT_TRUE(display_.save_png(children().at(0), static_cast<unsigned>(pf::W), static_cast<unsigned>(pf::H),
                                          std::string(shots) + "/" + name + ".png"));
        }
    }
    std::vector<xcb_window_t> children() { return display_.children(); }

    test_support::HostDisplay display_;
    std::string dir_, root_, saved_path_;
    std::optional<SharedCell<EditorState>> cell_;
    std::unique_ptr<EmbeddedWindow> window_;
};

// Browsing: open, pick a folder, load a preset, the row menu, Save As with a
// typed name, search by typing.
TEST_F(PresetWindow, BrowseLoadMenuSaveAsAndSearch) {
    const auto [fx, fy] = pf::centre(pf::FIELD);
    click(fx, fy);
    ASSERT_EQ(panels(), 1u) << "the field's middle opens the browser";
    const Rect b = browser();
    const float places_x = b.x + 40, entries_x = b.x + 240;
    auto row_y = [&](int i) { return b.y + 27 + 3 + 18.0f * static_cast<float>(i) + 9; };
    // Places: USER, Uncategorised, Drafts, Pads, + New Folder.
    click(places_x, row_y(3));
    move(entries_x, row_y(1));
    shot("browser");
    click(entries_x, row_y(1));
    EXPECT_EQ(name(), "Warm Pad");
    EXPECT_EQ(with_state([](EditorState& s) { return s.value(pf::LEVEL); }), 35);

    // The row's menu mark.
    move(entries_x, row_y(0));
    click(b.x + b.w - 4 - 19, row_y(0));
    ASSERT_EQ(panels(), 2u) << "the preset menu";
    shot("menu");
    // Keys reach the window only while a text field wants them, so the
    // menu is closed as a user would: a press outside it, which goes no
    // further.
    click(b.x + 20, b.y + b.h - 15);
    ASSERT_EQ(panels(), 1u);
    EXPECT_EQ(name(), "Warm Pad");

    // Save As over the browser, into the selected folder, with a typed name.
    const Rect save_as = footer("Save As\u2026");
    click(save_as.x + save_as.w / 2, save_as.y + save_as.h / 2);
    ASSERT_EQ(panels(), 2u) << "the Save As dialog";
    type("night");
    shot("save-as");
    key(KEY_RETURN);
    EXPECT_EQ(panels(), 1u) << "saved and closed";
    EXPECT_TRUE(fs::exists(root_ + "/Pads/night.preset"));
    EXPECT_EQ(name(), "night");

    // Typing searches every place.
    type("pad");
    shot("search");
    key(KEY_ESCAPE);
    EXPECT_EQ(panels(), 0u);
}

// The file dialog runs as its own program: the editor keeps drawing, and
// the picked library's presets arrive in the store with the summary.
TEST_F(PresetWindow, ImportThroughTheFileDialog) {
    const std::string bank = dir_ + "/shared.presetbank";
    std::ofstream(bank) << "# lithograph preset library\nlibrary = 1\nproduct = Kestrel\nversion = 0.3.0\n\n[Pads/Warm Pad]\n"
                        << preset_text("Warm Pad", 50) << "\n[Leads/Saw]\n"
                        << preset_text("Saw", 80);
    std::ofstream(dir_ + "/answer") << bank << "\n";
    const auto [fx, fy] = pf::centre(pf::FIELD);
    click(fx, fy);
    ASSERT_EQ(panels(), 1u);
    const Rect import = footer("Import");
    click(import.x + import.w / 2, import.y + import.h / 2);
    for (int i = 0; i < 50 && !flash(); ++i) run_for(20);
    EXPECT_EQ(flash(), "Imported 2 presets (1 renamed)");
    EXPECT_TRUE(fs::exists(root_ + "/Pads/Warm Pad 2.preset")) << "never overwritten";
    EXPECT_TRUE(fs::exists(root_ + "/Leads/Saw.preset"));
    shot("imported");
}

// Without a dialog program the editor says so at once.
TEST_F(PresetWindow, WithoutADialogProgramTheEditorSaysSo) {
    setenv("PATH", (dir_ + "/empty").c_str(), 1);
    const auto [fx, fy] = pf::centre(pf::FIELD);
    click(fx, fy);
    const Rect import = footer("Import");
    click(import.x + import.w / 2, import.y + import.h / 2);
    run_for(60);
    EXPECT_EQ(flash(), "No file dialog is available here (install zenity or kdialog)");
}

// The faceplate's own commands: stepping with the field's arrows, Save in
// place with its flash, Init and Random.
TEST_F(PresetWindow, FieldArrowsAndCommandButtons) {
    const Rect f = pf::CONTROLS[pf::FIELD].rect;
    click(f.x + f.w - 5, f.y + f.h / 2);
    EXPECT_EQ(name(), "Bright");
    click(f.x + f.w - 5, f.y + f.h / 2);
    EXPECT_EQ(name(), "Glass Bells");
    const auto [sx, sy] = pf::centre(pf::SAVE);
    click(sx, sy);
    EXPECT_EQ(flash(), "Saved \u201CGlass Bells\u201D");
    shot("saved-flash");
    const auto [rx, ry] = pf::centre(pf::RANDOM);
    click(rx, ry);
    EXPECT_EQ(name(), "Random");
    const auto [ix, iy] = pf::centre(pf::INIT);
    click(ix, iy);
    EXPECT_EQ(name(), std::nullopt);
    click(sx, sy);
    EXPECT_EQ(panels(), 1u) << "Init has no place: Save asks for a name";
    shot("save-as-from-faceplate");
}

}  // namespace
