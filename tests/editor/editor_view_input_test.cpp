// The editor view with input: a small faceplate whose controls raise every
// kind of request a faceplate can (a menu, a panel, a tab), driven by raw
// input as the window delivers it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/editor_view.h"
#include "lithograph/editor/list.h"
#include "support/fake_link.h"

namespace {

using namespace lithograph;
namespace ck = control_kind;
namespace ev = control_event;

// RATIOS gives Ratio four choices, so its value runs 0 to 3 and picking menu row 2 leaves it at
// 2.0.
constexpr std::array<std::string_view, 4> RATIOS = {"1:1", "2:1", "4:1", "8:1"};
// LEVEL and RATIO are positions in SPECS, not the ids 1 and 2; value(LEVEL) starts at Level's
// default of 50.
constexpr std::uint32_t LEVEL = 0, RATIO = 1;
constexpr std::array<ParamSpec, 2> SPECS = {{
    {.id = 1, .name = "Level", .unit = "%", .min = 0, .max = 100, .default_value = 50},
    {.id = 2, .name = "Ratio", .kind = ParamKind::choice(RATIOS), .min = 0, .max = 3, .default_value = 0},
}};

// Each id equals the control's position in CONTROLS, and the Fixture pushes one binding per
// control in this same order.
constexpr ControlId KNOB = 0, MENU = 1, TAB = 2, ACTION = 3, PAGED = 4;
constexpr std::array<RasterSpec, 2> PAGES = {{{RasterForm::Embedded, {}, {300, 200}},
                                              {RasterForm::Embedded, {}, {300, 200}}}};
// The group's area is (200, 100, 100, 100): PAGED lies inside it, and ShownWhen{0, 0} shows PAGED
// only while group 0 shows page 0.
constexpr std::array<PageGroup, 1> GROUPS = {{{"main", PAGES, {200, 100, 100, 100}}}};
// Rects are x, y, width, height. The knob spans 10 to 50, so (30, 30) hits it; the menu control
// spans 60 to 140 by 10 to 30, so (100, 20) does; (175, 20) hits the tab and (175, 50) the action.
constexpr std::array<Control, 5> CONTROLS = {{
    {KNOB, "level", ck::Knob{}, {10, 10, 40, 40}, nullptr, std::nullopt},
    {MENU, "ratio", ck::Dropdown{}, {60, 10, 80, 20}, nullptr, std::nullopt},
    {TAB, "second", ck::Tab{1, "main"}, {160, 10, 30, 20}, nullptr, std::nullopt},
    {ACTION, "more", ck::Action{}, {160, 40, 30, 20}, nullptr, std::nullopt},
    {PAGED, "first_page_only", ck::Knob{}, {210, 110, 40, 40}, nullptr, ShownWhen{0, 0}},
}};
constexpr Layout LAYOUT{CONTROLS, GROUPS, {300, 200}};
constexpr RasterSpec BLANK{RasterForm::Embedded, {}, {300, 200}};

// A binding that raises a request when pressed.
std::unique_ptr<Binding> raising(EditorRequest request, std::vector<std::uint32_t> params = {}) {
    // The request is captured by value, and each press raises it once.
    return std::make_unique<FnBinding>(
        std::move(params),
        [request](const ControlEvent& e, Edit& edit) {
            // Moves and releases pass through untouched, so a whole click raises exactly one
            // request.
            if (std::holds_alternative<ev::Press>(e)) edit.request(request);
        },
        [](const Model&) { return WidgetState{}; });
}

// A panel that covers (100, 50, 100, 100) and counts what reaches it.
struct Dialog final : Panel {
    int inputs = 0;
    // Covers x 100 to 200 and y 50 to 150: (150, 100) lands inside, while (20, 20) and (30, 30)
    // land outside.
    Rect rect() const override { return {100, 50, 100, 100}; }
    void draw(Canvas&, const Transform&) override {}
    // Text is a shape no control here shows, so the cursor test can tell the panel's cursor from
    // theirs.
    CursorKind cursor(float, float) const override { return CursorKind::Text; }
    Reply input(const RawInput&, EditorState&) override {
        ++inputs;
        return reply::Handled{};
    }
};

struct Fixture {
    std::unique_ptr<EditorState> state;
    std::unique_ptr<EditorView> view;
    // Stays null until ACTION's panel factory runs, and then points at the newest Dialog.
    Dialog* dialog = nullptr;
    // Each input or tick pushes this clock forward, 20 by default, so every event carries a later
    // time than the one before.
    double now = 1000.0;

    Fixture() {
        auto [link, record] = test_support::fake_link();
        std::vector<std::unique_ptr<Binding>> b;
        // The drag test shows 10 units of travel moving Level by 5 of its 100.
        b.push_back(std::make_unique<ParamKnob>(LEVEL, 200.0f, 0.1f, 0.01f));
        // The menu binding names RATIO both as the menu's index and as the parameter it watches.
        b.push_back(raising({.kind = EditorRequest::Kind::OpenMenu, .control = MENU, .index = RATIO}, {RATIO}));
        b.push_back(raising({.kind = EditorRequest::Kind::ShowTab, .control = TAB}));
        b.push_back(raising({.kind = EditorRequest::Kind::OpenPanel, .control = ACTION}));
        b.push_back(std::make_unique<ParamKnob>(LEVEL, 200.0f, 0.1f, 0.01f));
        state = std::make_unique<EditorState>(LAYOUT, SPECS, std::move(b), std::move(link));
        // The factory captures this, so the Fixture must stay where it was built for as long as
        // the panel can open.
        state->set_panel(ACTION, [this](EditorState&, ControlId) {
            auto d = std::make_unique<Dialog>();
            dialog = d.get();
            return d;
        });
        view = std::make_unique<EditorView>(*state, std::make_unique<EmbeddedRaster>(BLANK, Rgbaf{0, 0, 0, 1}));
    }
    // Advances the clock before handing the input on, so the view sees the time the input arrived.
    void in(RawKind r, double after = 20.0) {
        now += after;
        view->handle(*state, RawInput{std::move(r), now});
    }
    void move(float x, float y, double after = 20.0) { in(raw_kind::Move{{}, x, y}, after); }
    void press(float x, float y) { in(raw_kind::Down{{}, x, y}); }
    void release(float x, float y) { in(raw_kind::Up{{}, x, y}); }
    // The move comes first, so the pointer is already over the point when the press arrives.
    void click(float x, float y) {
        move(x, y);
        press(x, y);
        release(x, y);
    }
    // Moves time on with no input; hover timers such as the tooltip's wait for this.
    void tick(double after) {
        now += after;
        view->tick(*state, now);
    }
    // Counts by undoing everything, which empties the history, so call it at most once and last.
    std::size_t undo_steps() {
        std::size_t n = 0;
        while (state->undo()) ++n;
        return n;
    }
};

// The move lands at 1020; no tooltip at 1320, one by 1570, so the hover delay falls between 300
// and 550.
TEST(EditorViewInput, TheTooltipFollowsTheHoverHoldAndGoesOnTheNextMove) {
    Fixture f;
    f.move(30, 30);
    f.tick(300);
    EXPECT_EQ(f.view->tooltip(), std::nullopt);
    f.tick(250);
    EXPECT_EQ(f.view->tooltip(), "Level  50 %");
    f.in(raw_kind::Key{Key{Key::Enter}, {}, true});
    EXPECT_EQ(f.view->tooltip(), "Level  50 %") << "a key does not disarm it";
    f.move(31, 30);
    EXPECT_EQ(f.view->tooltip(), std::nullopt) << "a move does";
}

// Each 10 units down take 5 % off; at 120, 140 the value bottoms out at 0 even off the knob, and
// the drag's edits form one undo step.
TEST(EditorViewInput, DuringADragTheTooltipFollowsTheValue) {
    Fixture f;
    f.move(30, 30);
    f.press(30, 30);
    f.in(raw_kind::Move{{}, 30, 40});  // 10 units down: 5 % less
    EXPECT_EQ(f.view->tooltip(), "Level  45 %");
    f.in(raw_kind::Move{{}, 120, 140});  // far outside the knob, still dragging
    EXPECT_EQ(f.view->tooltip(), "Level  0 %");
    f.release(120, 140);
    EXPECT_EQ(f.view->tooltip(), std::nullopt);
    EXPECT_EQ(f.undo_steps(), 1u);
}

// The click lands on MENU and opens the menu as one panel drawn as one overlay. Rows are 18 tall,
// so 32 + 3 + 36 + 9 = 80 is the middle of row 2.
TEST(EditorViewInput, AMenuOpensPicksOnceAndCloses) {
    Fixture f;
    f.click(100, 20);
    ASSERT_EQ(f.view->panels(), 1u);
    EXPECT_TRUE(f.view->compositor().overlay_count() == 1);
    // The menu opens below the control: rows of 18 from y 32 + 3.
    f.click(80, 32 + 3 + 18 * 2 + 9);
    EXPECT_EQ(f.view->panels(), 0u);
    EXPECT_FLOAT_EQ(f.state->value(RATIO), 2.0f);
    EXPECT_EQ(f.undo_steps(), 1u);
}

// The Dialog's inputs count only what reaches the panel: the wheel at (20, 20) falls outside it,
// while the move and press at (150, 100) fall inside and add 2.
TEST(EditorViewInput, APanelTakesInputUntilEscapeOrAPressOutside) {
    Fixture f;
    f.click(175, 50);
    ASSERT_EQ(f.view->panels(), 1u);
    ASSERT_NE(f.dialog, nullptr);
    const int before = f.dialog->inputs;
    f.in(raw_kind::Wheel{{}, 20, 20, 0, 1});  // outside: ignored
    EXPECT_EQ(f.dialog->inputs, before);
    f.move(150, 100);
    f.press(150, 100);
    EXPECT_EQ(f.dialog->inputs, before + 2);
    EXPECT_EQ(f.view->cursor(*f.state), CursorKind::Text) << "the panel's cursor inside it";
    f.in(raw_kind::Key{Key{Key::Escape}, {}, true});
    EXPECT_EQ(f.view->panels(), 0u);
    // A press outside closes it and reaches nothing else.
    f.click(175, 50);
    ASSERT_EQ(f.view->panels(), 1u);
    f.press(30, 30);
    EXPECT_EQ(f.view->panels(), 0u);
    EXPECT_EQ(f.state->model().log().end(), f.state->model().log().base() + f.state->model().log().size());
    EXPECT_FLOAT_EQ(f.state->value(LEVEL), 50.0f);
}

// Opening a panel mid-drag drops the drag and the hover and closes the model's open edit, leaving
// the moves as one undo step.
TEST(EditorViewInput, OpeningAPanelEndsADragAsOneUndoStep) {
    Fixture f;
    f.move(30, 30);
    f.press(30, 30);
    f.in(raw_kind::Move{{}, 30, 50});
    f.view->open_panel(*f.state, std::make_unique<Dialog>());
    EXPECT_FALSE(f.view->recognizer().dragging());
    EXPECT_FALSE(f.view->recognizer().hovering());
    EXPECT_FALSE(f.state->model().any_open()) << "the drag's edit closed";
    EXPECT_EQ(f.undo_steps(), 1u);
}

// (5, 190) lies under no control, so the arrow shows.
TEST(EditorViewInput, PointerShapesFollowTheControlsKinds) {
    Fixture f;
    f.move(5, 190);
    EXPECT_EQ(f.view->cursor(*f.state), CursorKind::Arrow);
    f.move(30, 30);
    EXPECT_EQ(f.view->cursor(*f.state), CursorKind::ResizeVertical) << "a knob moves up and down";
    f.move(175, 50);
    EXPECT_EQ(f.view->cursor(*f.state), CursorKind::Hand) << "an action is a pointing hand";
}

// (230, 130) sits on PAGED. The tab shows page 1 of group 0, which hides PAGED, so the pointer
// next to it then hovers nothing.
TEST(EditorViewInput, ATabShowsItsPageAndHidesTheOthersControls) {
    Fixture f;
    f.move(230, 130);
    EXPECT_EQ(f.view->recognizer().hovered(), PAGED);
    f.click(175, 20);
    EXPECT_EQ(f.state->shown_pages()[0], 1);
    EXPECT_EQ(f.view->compositor().shown_pages()[0], 1);
    f.move(230, 131);
    EXPECT_EQ(f.view->recognizer().hovered(), std::nullopt);
}

}  // namespace
