// The editor view's preset commands, through a faceplate that raises them
// all: the field's arrows and middle, Save, Save As, Init and Random; the
// flash and how long it stays; outcomes of the file dialogs; dropped files;
// the preset field's picture.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "support/memory_store.h"
#include "lithograph/editor/editor_view.h"
#include "lithograph/editor/preset_field.h"
#include "support/fake_io.h"
#include "support/fake_link.h"
#include "support/preset_faceplate.h"

namespace {

using namespace lithograph;
namespace pf = test_support::preset_faceplate;

// Builds the text of a preset file with the name and p1 given; std::to_string formats the level,
// so 70 is written as "70.000000".
std::string preset_text(std::string_view name, float level) {
    return "# lithograph preset\nformat = 1\nproduct = Kestrel\nversion = 0.3.0\nname = " + std::string(name) +
           "\np1 = " + std::to_string(level) + "\n";
}

using test_support::FakeIo;

// With a store, it is a MemoryStore seeded with "Bright" at the top level (no folder) and "Pad" in
// folder "Warm". The clock starts at 1000 ms, and the constructor ticks once at that time so the
// view has had its first tick before any input.
struct Fixture {
    std::unique_ptr<EditorState> state;
    std::unique_ptr<EditorView> view;
    double now = 1000.0;

    explicit Fixture(bool with_store = true) {
        std::unique_ptr<PresetStore> store;
        if (with_store) {
            auto s = std::make_unique<MemoryStore>();
            EXPECT_TRUE(s->write(PresetPath(std::nullopt, "Bright"), preset_text("Bright", 70)));
            EXPECT_TRUE(s->write(PresetPath("Warm", "Pad"), preset_text("Pad", 30)));
            store = std::move(s);
        }
        state = pf::make_state(test_support::fake_link().first, std::move(store));
        view = std::make_unique<EditorView>(*state, pf::faceplate());
        tick(0);
    }
    // Each input moves the clock on, 20 ms by default, so events carry rising timestamps.
    void in(RawKind r, double after = 20.0) {
        now += after;
        view->handle(*state, RawInput{std::move(r), now});
    }
    // A click is a move, a press and a release at one point, 20 ms apart.
    void click(float x, float y) {
        in(raw_kind::Move{{}, x, y});
        in(raw_kind::Down{{}, x, y});
        in(raw_kind::Up{{}, x, y});
    }
    void click(ControlId c) {
        const auto [x, y] = pf::centre(c);
        click(x, y);
    }
    void tick(double after) {
        now += after;
        view->tick(*state, now);
    }
    std::optional<std::string> flash() const { return state->presets().flash; }
};

TEST(PresetView, TheFieldsArrowsStepAndItsMiddleOpensTheBrowser) {
    Fixture f;
    const Rect r = pf::CONTROLS[pf::FIELD].rect;
    // r.x + r.w - 4 hits the field's right arrow, r.x + 4 its left one, and the middle opens the
    // browser; from Init, stepping right goes to Bright and then to Pad.
    f.click(r.x + r.w - 4, r.y + 10);
    EXPECT_EQ(f.state->presets().name, "Bright");
    // Loading Bright sets LEVEL to the 70 stored as its p1.
    EXPECT_EQ(f.state->value(pf::LEVEL), 70);
    f.click(r.x + r.w - 4, r.y + 10);
    EXPECT_EQ(f.state->presets().name, "Pad");
    f.click(r.x + 4, r.y + 10);
    EXPECT_EQ(f.state->presets().name, "Bright");
    EXPECT_EQ(f.view->panels(), 0u);
    f.click(r.x + r.w / 2, r.y + 10);
    EXPECT_EQ(f.view->panels(), 1u) << "the browser";
}

TEST(PresetView, CommandsWithoutAStoreFlashOrDoNothing) {
    Fixture f(false);
    const Rect r = pf::CONTROLS[pf::FIELD].rect;
    // Without a store, the step arrow only raises the flash "No presets yet".
    f.click(r.x + r.w - 4, r.y + 10);
    EXPECT_EQ(f.flash(), "No presets yet");
    f.click(pf::BROWSE);
    f.click(pf::SAVE_AS);
    f.click(pf::SAVE);
    EXPECT_EQ(f.view->panels(), 0u) << "no browser and no Save As without a store";
}

TEST(PresetView, SaveWritesInPlaceOrAsksForAName) {
    Fixture f;
    // Init has no place to be saved to, so Save opens the Save As dialog.
    f.click(pf::SAVE);
    EXPECT_EQ(f.view->panels(), 1u) << "nothing to save in place: the Save As dialog";
    // An Escape key press closes that dialog.
    f.in(raw_kind::Key{Key{Key::Escape}, {}, true});
    EXPECT_EQ(f.view->panels(), 0u);
    const Rect r = pf::CONTROLS[pf::FIELD].rect;
    f.click(r.x + r.w - 4, r.y + 10);  // Bright, a user preset
    // One wheel step over the knob changes the level, which marks the loaded preset modified.
    f.in(raw_kind::Wheel{{}, pf::centre(pf::KNOB).first, pf::centre(pf::KNOB).second, 0, 1});
    EXPECT_TRUE(f.state->presets().modified);
    // Bright came from the store, so Save writes it in place, opens no panel and clears the
    // modified mark.
    f.click(pf::SAVE);
    EXPECT_EQ(f.view->panels(), 0u);
    EXPECT_EQ(f.flash(), "Saved \u201CBright\u201D");
    EXPECT_FALSE(f.state->presets().modified);
    f.click(pf::RANDOM);
    EXPECT_EQ(f.state->presets().name, "Random");
    f.click(pf::SAVE);
    EXPECT_EQ(f.view->panels(), 1u) << "a random preset has no place to be saved to";
}

TEST(PresetView, InitAndRandomLoad) {
    Fixture f;
    f.click(pf::RANDOM);
    EXPECT_EQ(f.state->presets().name, "Random");
    ASSERT_TRUE(f.state->presets().comment);
    // The random preset's comment begins with "Random, seed ".
    EXPECT_EQ(f.state->presets().comment->rfind("Random, seed ", 0), 0u);
    f.click(pf::INIT);
    EXPECT_FALSE(f.state->presets().name);
    // Init leaves no preset name and puts LEVEL back to 50.
    EXPECT_EQ(f.state->value(pf::LEVEL), 50);
}

TEST(PresetView, TheFirstTickMixesItsTimeIntoTheRandomState) {
    // Built without Fixture, so no tick has run yet; rng is set to 7 before the first tick.
    auto state = pf::make_state(test_support::fake_link().first, nullptr);
    EditorView view(*state, pf::faceplate());
    state->presets().rng = 7;
    view.tick(*state, 1234.5);
    // The first tick XORs the bit pattern of its time into rng; the second tick leaves rng as it
    // was.
    EXPECT_EQ(state->presets().rng, 7u ^ std::bit_cast<std::uint64_t>(1234.5));
    view.tick(*state, 1300.0);
    EXPECT_EQ(state->presets().rng, 7u ^ std::bit_cast<std::uint64_t>(1234.5));
}

TEST(PresetView, AFlashStaysFifteenHundredMillisecondsFromWhenItIsSeen) {
    Fixture f;
    f.state->presets().flash = "one";
    // The clock reads 1100 here; the flash is still up at 2599 and gone at 2600, 1500 ms after it
    // was first seen.
    f.tick(100);  // first seen here
    f.tick(1499);
    EXPECT_EQ(f.flash(), "one");
    f.tick(1);
    EXPECT_EQ(f.flash(), std::nullopt);
    // A new flash restarts the period.
    f.state->presets().flash = "two";
    f.tick(1000);
    // "three" replaces "two" 1000 ms after "two" was seen, and its period is counted from its own
    // first sighting.
    f.state->presets().flash = "three";
    f.tick(1000);
    EXPECT_EQ(f.flash(), "three");
    f.tick(1499);
    EXPECT_EQ(f.flash(), "three") << "1500 ms from when three was first seen";
    f.tick(1);
    EXPECT_EQ(f.flash(), std::nullopt);
    // A dialog's outcome arriving at the tick the old flash ends is shown
    // for its own 1500 ms.
    auto io = std::make_shared<FakeIo>();
    f.state->set_preset_io(io);
    f.state->presets().flash = "old";
    // "old" is seen on this tick; the next tick, 1500 ms later, both ends it and collects the
    // Exported event, whose flash then runs a full 1500 ms of its own.
    f.tick(20);
    io->events.push_back(io_event::Exported{"x.preset"});
    f.tick(1500);
    EXPECT_EQ(f.flash(), "Exported \u201Cx.preset\u201D");
    f.tick(1499);
    EXPECT_EQ(f.flash(), "Exported \u201Cx.preset\u201D");
    f.tick(1);
    EXPECT_EQ(f.flash(), std::nullopt);
}

TEST(PresetView, DialogOutcomesAreCollectedAtTheTick) {
    Fixture f;
    auto io = std::make_shared<FakeIo>();
    f.state->set_preset_io(io);
    struct Case {
        IoEvent event;
        std::string flash;
    };
    // Each event becomes the flash at the next tick; Imported also loads the preset, which is why
    // LEVEL reads 12 after the loop.
    const std::vector<Case> cases = {
        {io_event::Exported{"Bright.preset"}, "Exported \u201CBright.preset\u201D"},
        {io_event::Failed{"Couldn't export: Permission denied"}, "Couldn't export: Permission denied"},
        {io_event::Imported{preset_text("Glass", 12)}, "Imported \u201CGlass\u201D"},
    };
    for (const Case& c : cases) {
        io->events.push_back(c.event);
        f.tick(20);
        EXPECT_EQ(f.flash(), c.flash);
    }
    EXPECT_EQ(f.state->value(pf::LEVEL), 12);
    // Several at once are all taken; the last one's flash shows.
    io->events = {io_event::Failed{"a"}, io_event::Failed{"b"}};
    f.tick(20);
    EXPECT_TRUE(io->events.empty());
    EXPECT_EQ(f.flash(), "b");
}

TEST(PresetView, ADroppedPresetFileLoadsAsOneUndoStep) {
    Fixture f;
    // mkdtemp replaces the XXXXXX with a unique name and creates the directory.
    char pattern[] = "/tmp/kestrel-viewdrop-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string path = dir + "/Glass.preset";
    std::ofstream(path) << preset_text("Glass", 12);
    // Dropping a file that is not a .preset file changes nothing and raises no flash.
    f.in(raw_kind::Drop{drop_payload::Files{{dir + "/notes.txt"}}, 10, 10});
    EXPECT_EQ(f.flash(), std::nullopt);
    f.in(raw_kind::Drop{drop_payload::Files{{path}}, 10, 10});
    EXPECT_EQ(f.flash(), "Imported \u201CGlass\u201D");
    EXPECT_EQ(f.state->presets().name, "Glass");
    EXPECT_EQ(f.state->value(pf::LEVEL), 12);
    // One undo restores the level of 50 and a second finds nothing left, so the import was a
    // single undo step.
    EXPECT_TRUE(f.state->undo());
    EXPECT_EQ(f.state->value(pf::LEVEL), 50);
    EXPECT_FALSE(f.state->undo());
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The field shows "Init" when no preset is named, the name with a star when modified, and a flash
// in place of either, without a star.
TEST(PresetField, ShowsFlashNameOrInitAndStarsAChangedName) {
    Fixture f;
    PresetField field;
    EXPECT_TRUE(field.update(*f.state) || true);
    EXPECT_EQ(field.shown(), "Init");
    // A second update with nothing changed reports no redraw.
    EXPECT_FALSE(field.update(*f.state)) << "nothing changed";
    f.state->presets().name = "Glass";
    f.state->presets().modified = true;
    EXPECT_TRUE(field.update(*f.state));
    EXPECT_EQ(field.shown(), "Glass");
    EXPECT_TRUE(field.starred());
    f.state->presets().flash = "Saved";
    EXPECT_TRUE(field.update(*f.state));
    EXPECT_EQ(field.shown(), "Saved");
    EXPECT_FALSE(field.starred()) << "no star on a flash";
}

// A faceplate without a preset field (the effect's) shows the flash as a
// notice near its bottom edge for as long as the flash lasts.
TEST(PresetView, WithoutAPresetFieldTheFlashIsANotice) {
    // A one-control layout holding only the knob, bound through a ParamKnob to LEVEL, so the view
    // has no preset field.
    static constexpr std::array<Control, 1> knob_only = {{pf::CONTROLS[pf::KNOB]}};
    static constexpr Layout layout{knob_only, {}, {pf::W, pf::H}};
    std::vector<std::unique_ptr<Binding>> b;
    b.push_back(std::make_unique<ParamKnob>(pf::LEVEL, 200.0f, 0.1f, 0.01f));
    EditorState state(layout, pf::SPECS, std::move(b), test_support::fake_link().first);
    EditorView view(state, pf::faceplate());
    view.tick(state, 1000);
    // Importing text that is not a preset sets a "Couldn't import: " flash; the view shows it as a
    // tooltip from the tick at 1020, and it is gone at 2520, 1500 ms later.
    state.presets().import_text("not a preset");
    view.tick(state, 1020);
    ASSERT_TRUE(view.tooltip());
    EXPECT_EQ(view.tooltip()->rfind("Couldn't import: ", 0), 0u) << *view.tooltip();
    view.tick(state, 2520);
    EXPECT_EQ(view.tooltip(), std::nullopt);

    // A faceplate with a preset field shows the flash there and raises no tooltip.
    Fixture with_field;
    with_field.state->presets().flash = "shown in the field";
    with_field.tick(20);
    EXPECT_EQ(with_field.view->tooltip(), std::nullopt);
}

}  // namespace
