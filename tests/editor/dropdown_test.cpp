// Drop-down controls: the field's look and the menu that picks a choice.
#include "lithograph/editor/dropdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/theme.h"
#include "support/fake_link.h"

namespace {

using namespace lithograph;
namespace ck = control_kind;
using ::testing::ElementsAre;

// Short enough that menus for an 80-unit control are 80 wide.
constexpr std::array<std::string_view, 20> MANY = {"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10",
                                                   "11", "12", "13", "14", "15", "16", "17", "18", "19", "20"};
// The middle label is wider than an 80-unit control once 26 units are added, so it sets the menu's
// width in the width tests.
constexpr std::array<std::string_view, 3> LONG = {"A", "A much longer label than the control is wide", "B"};
constexpr std::array<std::string_view, 2> SIDES = {"Left", "Right"};

// Indexes into SPECS, and also the parameter numbers the editor state and the fake link use; the
// fake link reports P_MANY as "0".
constexpr std::uint32_t P_MANY = 0, P_LONG = 1, P_TOGGLE = 2, P_SIDES = 3, P_LEVEL = 4;
// Each choice parameter's range runs from 0 to its label count minus one; Level has no kind and so
// has no labels.
constexpr std::array<ParamSpec, 5> SPECS = {{
    {.id = 1, .name = "Many", .kind = ParamKind::choice(MANY), .min = 0, .max = 19},
    {.id = 2, .name = "Long", .kind = ParamKind::choice(LONG), .min = 0, .max = 2},
    {.id = 3, .name = "Toggle", .kind = ParamKind::toggle(), .min = 0, .max = 1},
    {.id = 4, .name = "Sides", .kind = ParamKind::toggle(SIDES), .min = 0, .max = 1},
    {.id = 5, .name = "Level", .min = 0, .max = 100},
}};

// A 400 × 330 faceplate with drop-downs where the menu's room differs.
constexpr float W = 400, H = 330;
// The Fixture pushes one binding per control in this order, so TOP, BOTTOM, LOW and LOWER bind
// P_MANY, RIGHT binds P_TOGGLE and UNBOUND binds nothing; N sizes CONTROLS.
enum : ControlId { TOP, BOTTOM, LOW, LOWER, RIGHT, UNBOUND, N };
// Every drop-down shares the name "dd"; only its id and rect differ.
constexpr Control dd(ControlId id, Rect r) { return {id, "dd", ck::Dropdown{}, r, nullptr, std::nullopt}; }
constexpr std::array<Control, N> CONTROLS = {{
    dd(TOP, {20, 20, 80, 16}),
    // 20 units below: one row fits.
    dd(BOTTOM, {300, 290, 80, 16}),
    // 80 below: four rows fit.
    dd(LOW, {20, 230, 80, 16}),
    // 70 below: three rows fit.
    dd(LOWER, {120, 240, 80, 16}),
    dd(RIGHT, {370, 20, 28, 16}),
    dd(UNBOUND, {200, 20, 80, 16}),
}};
// The faceplate's size here is the bound the menu tests keep menus inside.
constexpr Layout LAYOUT{CONTROLS, {}, {W, H}};

// A binding that only declares which parameters a control uses: its edit handler does nothing and
// it always reports an empty widget state.
std::unique_ptr<Binding> bound(std::vector<std::uint32_t> params) {
    return std::make_unique<FnBinding>(
        std::move(params), [](const ControlEvent&, Edit&) {}, [](const Model&) { return WidgetState{}; });
}

struct Fixture {
    std::shared_ptr<test_support::LinkRecord> record;
    std::unique_ptr<EditorState> state;

    // The faceplate reaches the fake link through the editor state, so the test keeps the shared
    // record to read what was sent afterwards.
    Fixture() {
        auto [link, rec] = test_support::fake_link();
        record = rec;
        std::vector<std::unique_ptr<Binding>> b;
        b.push_back(bound({P_MANY}));
        b.push_back(bound({P_MANY}));
        b.push_back(bound({P_MANY}));
        b.push_back(bound({P_MANY}));
        b.push_back(bound({P_TOGGLE}));
        b.push_back(bound({}));
        state = std::make_unique<EditorState>(LAYOUT, SPECS, std::move(b), std::move(link));
    }
    // A value as the host would set it.
    void set(std::uint32_t p, float v) { state->handle_host(host_change::Single{p, v}); }
    // Opens the menu at scale 1.0; the parameter is passed separately, so a test may open a
    // control's menu for a parameter it is not bound to.
    std::unique_ptr<List> menu(ControlId c, std::uint32_t p) { return dropdown::menu(*state, c, p, 1.0f); }
};

// Measures text at size 11 and scale 1, which the menu-width expectations below add 26 units to.
float label_width(std::string_view text) {
    const Lettering l = Lettering::shared();
    return l.text->width(*l.face, text, 11, 1.0f);
}

// ---- labels -------------------------------------------------------------------------

TEST(DropDownLabels, AreTheChoicesOfTheFirstBoundParameter) {
    Fixture f;
    // TOP is bound to P_MANY and so has its 20 labels; RIGHT's plain toggle gets the labels Off
    // and On.
    EXPECT_EQ(DropDownField::for_control(*f.state, TOP)->labels().size(), 20u);
    EXPECT_THAT(DropDownField::for_control(*f.state, RIGHT)->labels(), ElementsAre("Off", "On"));
    EXPECT_TRUE(DropDownField::for_control(*f.state, UNBOUND)->labels().empty());
    EXPECT_THAT(dropdown::choice_labels(SPECS[P_SIDES]), ElementsAre("Left", "Right"));
    EXPECT_TRUE(dropdown::choice_labels(SPECS[P_LEVEL]).empty());
}

// ---- the menu's geometry ---------------------------------------------------------------

TEST(DropDownMenu, ShowsAtMostTwelveRowsBelowTheControl) {
    Fixture f;
    const auto m = f.menu(TOP, P_MANY);
    EXPECT_EQ(m->items().size(), 20u);
    // Drops 2 units below the control (20 + 16 + 2 = 38); 12 rows of 18 plus 6 make the 222-unit
    // height, with the other 8 choices reached by scrolling.
    EXPECT_EQ(m->rect(), (Rect{20, 38, 80, 222}));
    EXPECT_TRUE(m->has_scroll_bar());
}

// Rows are 18 high and a menu's height is its rows times 18 plus 6, so 4 rows give 78 and 2 rows
// give 42; an upward menu ends 2 units above the control.
TEST(DropDownMenu, OpensUpwardsOnlyWhenFewRowsFitBelowAndAboveHasMore) {
    const struct {
        const char* what;
        ControlId control;
        std::uint32_t param;
        Rect menu;
    } cases[] = {
        // One row below against 286 units above: up, twelve rows.
        {"at the bottom", BOTTOM, P_MANY, {300, 66, 80, 222}},
        // Three rows fit below, fewer than four: up.
        {"three rows below", LOWER, P_MANY, {120, 16, 80, 222}},
        // Four rows fit below: down, with four rows.
        {"four rows below", LOW, P_MANY, {20, 248, 80, 78}},
        // A two-row menu needs only two rows below.
        {"two choices", LOW, P_TOGGLE, {20, 248, 80, 42}},
        // One row fits below a two-choice menu: up, both rows.
        {"two choices at the bottom", BOTTOM, P_TOGGLE, {300, 246, 80, 42}},
    };
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_EQ(f.menu(c.control, c.param)->rect(), c.menu) << c.what;
    }
}

TEST(DropDownMenu, IsAsWideAsItsWidestLabelAndStaysInsideTheFaceplate) {
    Fixture f;
    // The long label plus 26 units of padding, which must exceed the 80-unit control for the width
    // to come from the label.
    const float widest = label_width(LONG[1]) + 26;
    ASSERT_GT(widest, 80.0f);
    const auto wide = f.menu(TOP, P_LONG);
    EXPECT_FLOAT_EQ(wide->rect().w, widest);
    EXPECT_FLOAT_EQ(wide->rect().x, 20);

    // At the right edge the menu moves left to end 2 units inside.
    const auto right = f.menu(RIGHT, P_LONG);
    // RIGHT ends at 398 already, so the wide menu is shifted left to end at 398 instead of being
    // clipped.
    EXPECT_FLOAT_EQ(right->rect().x + right->rect().w, W - 2);
    const auto narrow = f.menu(RIGHT, P_TOGGLE);
    EXPECT_FLOAT_EQ(narrow->rect().w, std::max(label_width("Off"), label_width("On")) + 26);
    EXPECT_FLOAT_EQ(narrow->rect().x + narrow->rect().w, W - 2);
}

// The menu for a faceplate with one drop-down, bound to `param`.
Rect menu_on(const Layout& layout, std::uint32_t param) {
    std::vector<std::unique_ptr<Binding>> b;
    b.push_back(bound({param}));
    // The only control has id 0, which is why the menu below is asked for control 0.
    EditorState state(layout, SPECS, std::move(b), test_support::fake_link().first);
    return dropdown::menu(state, 0, param, 1.0f)->rect();
}

TEST(DropDownMenu, NeverGrowsWiderThanTheFaceplate) {
    static constexpr std::array<Control, 1> one = {{dd(0, {10, 10, 30, 16})}};
    static constexpr Layout small{one, {}, {120, 200}};
    const Rect m = menu_on(small, P_LONG);
    // A 120-wide faceplate caps the menu at 120 − 4 = 116 and places it 2 units in from the left.
    EXPECT_EQ(m.w, 116);
    EXPECT_EQ(m.x, 2);
}

TEST(DropDownMenu, OpensDownwardsWhenTheRoomAboveIsNoLarger) {
    // On a 100-unit faceplate a 16-unit control at 42 has 38 units above and
    // 38 below: one row fits either way.
    static constexpr std::array<Control, 1> even = {{dd(0, {10, 42, 80, 16})}};
    static constexpr std::array<Control, 1> higher = {{dd(0, {10, 43, 80, 16})}};
    // Even room: down, at 42 + 16 + 2 = 60, one row of 24.
    EXPECT_EQ(menu_on(Layout{even, {}, {200, 100}}, P_MANY), (Rect{10, 60, 80, 24}));
    // One unit more above than below flips it: up, ending at 41, 2 units above the control's top
    // at 43.
    EXPECT_EQ(menu_on(Layout{higher, {}, {200, 100}}, P_MANY), (Rect{10, 17, 80, 24})) << "39 above, 37 below";
}

TEST(DropDownMenu, WithoutLabelsHasNoRowsAndOneRowsHeight) {
    Fixture f;
    const auto m = f.menu(TOP, P_LEVEL);
    EXPECT_TRUE(m->items().empty());
    // Height falls back to one row (18 + 6 = 24) so the empty menu still has a visible area.
    EXPECT_EQ(m->rect(), (Rect{20, 38, 80, 24}));
    EXPECT_EQ(m->selected(), std::nullopt);
}

// ---- selection and scroll ---------------------------------------------------------------

TEST(DropDownMenu, SelectsTheCurrentChoiceAndScrollsItToTheMiddle) {
    Fixture f;
    f.set(P_MANY, 10);
    const auto m = f.menu(TOP, P_MANY);
    EXPECT_EQ(m->selected(), 10u);
    // Row 10's middle at the menu's middle.
    EXPECT_FLOAT_EQ(m->row_top(10) + 9, m->rect().y + m->rect().h / 2);
}

// Scroll is clamped to 0 at the top and to content height minus visible rows at the bottom: 20
// rows × 18 = 360, minus the 216 of 12 visible rows, is 144.
TEST(DropDownMenu, ScrollsNoFurtherThanTheEnds) {
    const struct {
        float value;
        std::optional<std::size_t> selected;
        float scroll;
    } cases[] = {
        {0, 0, 0},
        {3, 3, 0},                    // the middle would need a negative scroll
        {19, 19, 20 * 18 - 216},      // the last page
        {std::nanf(""), 0, 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.set(P_MANY, c.value);
        const auto m = f.menu(TOP, P_MANY);
        EXPECT_EQ(m->selected(), c.selected) << c.value;
        EXPECT_FLOAT_EQ(m->scroll(), c.scroll) << c.value;
    }
}

TEST(DropDownMenu, SelectsNothingForAValueBeyondTheLabels) {
    // A continuous parameter shown as a drop-down has no labels at all.
    Fixture f;
    f.set(P_LEVEL, 40);
    const auto m = f.menu(TOP, P_LEVEL);
    // Level has no labels, so a value of 40 matches no row.
    EXPECT_EQ(m->selected(), std::nullopt);
    EXPECT_FLOAT_EQ(m->scroll(), 0);
}

// ---- picking -----------------------------------------------------------------------------------

TEST(DropDownMenu, PickingARowIsOneUserEditThatReachesTheEngineAndCloses) {
    Fixture f;
    f.set(P_MANY, 2);
    // Drops whatever the host change recorded so only the pick's messages are compared.
    f.record->take_sent();
    auto m = f.menu(TOP, P_MANY);
    const std::size_t undo_before = f.state->model().history().undo_entries().size();
    const float y = m->row_top(5) + 9;
    // Pressing a row alone neither picks nor closes; the pick happens on release.
    EXPECT_FALSE(m->input({raw_kind::Down{{}, 40, y}}, *f.state).changes_panels());
    const Reply r = m->input({raw_kind::Up{{}, 40, y}}, *f.state);

    EXPECT_TRUE(std::holds_alternative<reply::Close>(r.kind));
    EXPECT_EQ(f.state->value(P_MANY), 5);
    const auto& undo = f.state->model().history().undo_entries();
    ASSERT_EQ(undo.size(), undo_before + 1);
    // One undo entry records the step from 2 to 5, and the engine sees a single begin, value, end
    // gesture.
    EXPECT_THAT(undo.back(), ElementsAre(Change{P_MANY, 2, 5}));
    EXPECT_THAT(f.record->sent, ElementsAre("begin 0", "value 0 5", "end 0"));
}

TEST(DropDownMenu, EnterPicksTheSelectedChoice) {
    Fixture f;
    f.set(P_TOGGLE, 1);
    auto m = f.menu(TOP, P_TOGGLE);
    // From choice 1 the up arrow moves the selection to choice 0 without picking it.
    m->input({raw_kind::Key{Key::ArrowUp, {}, true}}, *f.state);
    const Reply r = m->input({raw_kind::Key{Key::Enter, {}, true}}, *f.state);
    EXPECT_TRUE(std::holds_alternative<reply::Close>(r.kind));
    EXPECT_EQ(f.state->value(P_TOGGLE), 0);
    // The host's earlier set adds no undo entry, so the Enter pick is the only one.
    EXPECT_EQ(f.state->model().history().undo_entries().size(), 1u);
}

// ---- the field -------------------------------------------------------------------------------------

TEST(DropDownField, ShowsTheChoiceNearestTheValue) {
    const struct {
        float value;
        std::uint16_t steps;
        std::size_t shown;
    } cases[] = {
        {0.0f, 4, 0}, {1.0f / 3, 4, 1}, {0.5f, 4, 2},  // 1.5 rounds away from zero
        {1.0f, 4, 3}, {2.0f, 4, 3},     {-1.0f, 4, 0}, {std::nanf(""), 4, 0},
        {0.9f, 2, 1}, {0.7f, 0, 0},
    };
    for (const auto& c : cases) {
        WidgetState s;
        s.value = c.value;
        s.steps = c.steps;
        EXPECT_EQ(DropDownField::shown_index(s), c.shown) << c.value << " of " << c.steps;
    }
}

TEST(DropDownField, LightsWithTheHoverFillLaidOverThePanelFill) {
    const Field::Colors c = DropDownField::colors();
    // (255, 255, 255, 18) over (24, 24, 27, 255).
    EXPECT_EQ(c.fill_lit, (Rgba8{40, 40, 43, 255}));
    EXPECT_EQ(c.fill, (Rgba8{24, 24, 27, 255}));
    Theme t;
    t.panel_fill = {0, 0, 0, 200};
    t.hover_fill = {255, 0, 100, 128};
    t.text = {1, 2, 3, 255};
    const Field::Colors d = theme::with(t, [] { return DropDownField::colors(); });
    // 255 × 128/255 = 128 and 100 × 128/255 ≈ 50 over black, keeping the panel's alpha of 200
    // rather than the hover's.
    EXPECT_EQ(d.fill_lit, (Rgba8{128, 0, 50, 200}));
    // The chevron takes the theme's text colour.
    EXPECT_EQ(d.chevron, (Rgba8{1, 2, 3, 255}));
}

Pixmap field_picture(DropDownField& field, float value) {
    Pixmap p(100, 30);
    Canvas canvas(p.view());
    WidgetState s;
    s.value = value;
    // With two steps, value 0 shows choice 0 and value 1 shows choice 1.
    s.steps = 2;
    field.draw(canvas, {0, 0, 100, 30}, Transform{}, s);
    return p;
}

// How many pixels differ between two pictures, in columns x0 … x1 − 1.
int differing(const Pixmap& a, const Pixmap& b, std::uint32_t x0, std::uint32_t x1) {
    int n = 0;
    for (std::uint32_t y = 0; y < a.height(); ++y)
        for (std::uint32_t x = x0; x < x1; ++x) n += a.at(x, y) != b.at(x, y);
    return n;
}

TEST(DropDownField, WritesTheLabelClearOfTheChevron) {
    DropDownField labelled({"Off", "Here a label far too long to fit into this field"}, Lettering::shared());
    DropDownField bare({}, Lettering::shared());
    const Pixmap with_text = field_picture(labelled, 1), without = field_picture(bare, 1);
    // The label is drawn in columns 0–83 and makes more than 20 pixels differ there.
    EXPECT_GT(differing(with_text, without, 0, 84), 20) << "the label";
    // The chevron's 16-unit square at the right end is left as the field
    // drew it.
    EXPECT_EQ(differing(with_text, without, 84, 100), 0);
    // Nothing of the label appears in the first 6 columns.
    EXPECT_EQ(differing(with_text, without, 0, 6), 0) << "the text starts 6 in";
}

TEST(DropDownField, DrawsNoTextForAChoiceBeyondItsLabels) {
    DropDownField one({"Only"}, Lettering::shared());
    DropDownField bare({}, Lettering::shared());
    // Value 1 asks for choice 1 but "Only" is choice 0, so the field matches one drawn with no
    // labels.
    EXPECT_EQ(differing(field_picture(one, 1), field_picture(bare, 1), 0, 100), 0);
    // Value 0 shows "Only", so the pictures differ.
    EXPECT_GT(differing(field_picture(one, 0), field_picture(bare, 0), 0, 100), 0);
}

}  // namespace
