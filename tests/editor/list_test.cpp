// The list panel: its geometry, scroll bar, pointer and key input, and the
// picture it draws.
#include "lithograph/editor/list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/theme.h"
#include "support/knob_state.h"

namespace {

using namespace lithograph;
using ::testing::ElementsAre;

// Every Fixture gets a fresh editor state from knob_state.
std::unique_ptr<EditorState> editor_state() { return test_support::knob_state(); }

// Row i reads "Row i", so each row has text for the drawing tests to find.
std::vector<std::string> rows(std::size_t n) {
    std::vector<std::string> r;
    for (std::size_t i = 0; i < n; ++i) r.push_back("Row " + std::to_string(i));
    return r;
}

RawInput down(float x, float y) { return {raw_kind::Down{{}, x, y}}; }
RawInput up(float x, float y) { return {raw_kind::Up{{}, x, y}}; }
RawInput move(float x, float y) { return {raw_kind::Move{{}, x, y}}; }
// A wheel at (50, 50). Positive lines scroll towards the top: wheel(-2) moves 36, two rows of 18.
RawInput wheel(float lines) { return {raw_kind::Wheel{{}, 50, 50, 0, lines}}; }
RawInput key(Key k, bool pressed = true) { return {raw_kind::Key{k, {}, pressed}}; }

bool handled(const Reply& r) { return std::holds_alternative<reply::Handled>(r.kind); }
bool unhandled(const Reply& r) { return r.unhandled(); }
// Returns no rectangles when the reply is anything but a Redraw.
std::vector<Rect> redrawn(const Reply& r) {
    const auto* d = std::get_if<reply::Redraw>(&r.kind);
    return d ? d->rects : std::vector<Rect>{};
}

// A list at (10, 20), 100 × 100 (94 units of rows: five whole rows and a
// part), that records its activations and answers each with Close.
struct Fixture {
    std::unique_ptr<EditorState> state = editor_state();
    // The row callback appends here and answers Close, so tests can see which rows it activated
    // and whether the reply is passed back.
    std::vector<std::size_t> activated;
    List list;

    // The default rect gives a rows area of 98 by 94: 1 unit in from each side and 3 in from top
    // and bottom. That area holds five rows of 18 and part of a sixth.
    explicit Fixture(std::size_t n, Rect r = {10, 20, 100, 100})
        : list(r, rows(n), [this](std::size_t row, EditorState&) -> Reply {
              activated.push_back(row);
              return reply::Close{};
          }) {}

    Reply send(const RawInput& e) { return list.input(e, *state); }
    // The middle of row i's text column, at the current scroll.
    std::pair<float, float> on_row(std::size_t i) const { return {40, list.row_top(i) + 9}; }
};

// ---- geometry ----------------------------------------------------------------------

TEST(ListGeometry, HasAScrollBarOnlyWhenTheRowsOverflow) {
    // Overflow is rows times 18 less 94, for example 6 × 18 − 94 = 14. The bar appears only when
    // that is positive, and it narrows the rows from 98 to 90.
    const struct {
        std::size_t items;
        bool bar;
        float row_width;
        float overflow;
    } cases[] = {
        {0, false, 98, -94},
        {3, false, 98, 54 - 94},
        {5, false, 98, 90 - 94},
        {6, true, 90, 108 - 94},
        {20, true, 90, 360 - 94},
    };
    for (const auto& c : cases) {
        Fixture f(c.items);
        EXPECT_EQ(f.list.has_scroll_bar(), c.bar) << c.items;
        EXPECT_FLOAT_EQ(f.list.row_width(), c.row_width) << c.items;
        EXPECT_FLOAT_EQ(f.list.overflow(), c.overflow) << c.items;
    }
}

// The thumb's length is 94 / 360 of the 90-unit track, 23.5. thumb() gives whole ends, so at the
// top it spans 25 to 49. With 1000 rows the share would be far below 16, and 16 is used.
TEST(ListGeometry, SizesTheThumbByTheShareOfRowsShown) {
    Fixture f(20);
    // 94 units of 360 shown, on a 90-unit track.
    EXPECT_FLOAT_EQ(f.list.thumb_length(), 23.5f);
    EXPECT_EQ(f.list.track(), (Rect{102, 25, 5, 90}));
    EXPECT_EQ(f.list.thumb(), (std::pair{25.0f, 49.0f})) << "at the top, rounded";
    f.list.set_scroll(f.list.overflow());
    EXPECT_EQ(f.list.thumb(), (std::pair{92.0f, 116.0f})) << "at the bottom";

    Fixture long_list(1000);
    EXPECT_FLOAT_EQ(long_list.list.thumb_length(), 16) << "never shorter than 16";
}

// row_top(i) = 23 + 18 i − scroll: row 2 sits at 59, and at scroll 10 at 49. Row 0 then starts at
// 13, so its rect is cut to 23 to 31, 8 tall, and it is 90 wide beside the bar.
TEST(ListGeometry, PlacesRowsEighteenApartBelowAThreeUnitMargin) {
    Fixture f(20);
    EXPECT_EQ(f.list.rows_area(), (Rect{11, 23, 98, 94}));
    EXPECT_FLOAT_EQ(f.list.row_top(0), 23);
    EXPECT_FLOAT_EQ(f.list.row_top(2), 59);
    f.list.set_scroll(10);
    EXPECT_FLOAT_EQ(f.list.row_top(2), 49);
    EXPECT_EQ(f.list.row_rect(0), (Rect{11, 23, 90, 8})) << "cut at the rows area's top";
}

// Row 0 holds y from 23 up to but not including 41. Rows span x 11 to 101, and from 101 the bar
// begins; y 117 = 23 + 94 is the bottom margin.
TEST(ListGeometry, FindsRowsOnlyInsideTheRowsAreaAndOffTheBar) {
    Fixture f(20);
    const struct {
        float x, y;
        std::optional<std::size_t> row;
    } cases[] = {
        {40, 23, 0},   {40, 40.9f, 0}, {40, 41, 1},  {11, 60, 2},
        {40, 22.9f, std::nullopt},          // top margin
        {10.5f, 60, std::nullopt},          // left margin
        {100.9f, 60, 2},                    // last unit of the row, left of the bar
        {101, 60, std::nullopt},            // the bar
        {40, 117, std::nullopt},            // bottom margin
    };
    for (const auto& c : cases) EXPECT_EQ(f.list.row_at(c.x, c.y), c.row) << c.x << ", " << c.y;

    // With three rows there is no bar, so rows reach x 109, and they end at y 23 + 54 = 77.
    Fixture few(3);
    EXPECT_EQ(few.list.row_at(105, 30), 0u) << "no bar: rows reach the right margin";
    EXPECT_EQ(few.list.row_at(40, 80), std::nullopt) << "below the last row";
}

// opaque() is the rect less 3 on every side, so 6 units of width or height leave nothing.
TEST(ListGeometry, CoversItsRectangleLessThreeUnitsOnEverySide) {
    EXPECT_EQ(Fixture(3).list.opaque(), (Rect{13, 23, 94, 94}));
    EXPECT_EQ(Fixture(3, {0, 0, 6, 50}).list.opaque(), std::nullopt);
    EXPECT_EQ(Fixture(3, {0, 0, 50, 6}).list.opaque(), std::nullopt);
}

TEST(ListCursor, IsAHandOverRowsAndAnArrowElsewhere) {
    Fixture f(20);
    EXPECT_EQ(f.list.cursor(40, 30), CursorKind::Hand);
    EXPECT_EQ(f.list.cursor(104, 30), CursorKind::Arrow) << "scroll bar";
    EXPECT_EQ(f.list.cursor(40, 21), CursorKind::Arrow) << "margin";
    Fixture few(2);
    EXPECT_EQ(few.list.cursor(40, 80), CursorKind::Arrow) << "below the last row";
}

// ---- pointer ---------------------------------------------------------------------------

TEST(ListPointer, ActivatesARowPressedAndReleasedOnIt) {
    // on_row's y is 9 below the row's top. The release at x + 20, y + 5 is still on row 2 (at most
    // 77), so it activates the row and clears pressed.
    Fixture f(6);
    const auto [x, y] = f.on_row(2);
    EXPECT_TRUE(handled(f.send(down(x, y))));
    EXPECT_EQ(f.list.pressed(), 2u);
    EXPECT_EQ(f.list.selected(), 2u);
    const Reply r = f.send(up(x + 20, y + 5));
    EXPECT_TRUE(std::holds_alternative<reply::Close>(r.kind)) << "the owner's reply is passed on";
    EXPECT_THAT(f.activated, ElementsAre(2));
    EXPECT_EQ(f.list.pressed(), std::nullopt);
}

// The release on another row finds no match, and it also clears the press, so nothing can activate
// until a new press.
TEST(ListPointer, ReleasingOnAnotherRowOnlySelects) {
    Fixture f(6);
    f.send(down(f.on_row(2).first, f.on_row(2).second));
    EXPECT_TRUE(unhandled(f.send(up(f.on_row(3).first, f.on_row(3).second))));
    EXPECT_TRUE(f.activated.empty());
    EXPECT_EQ(f.list.selected(), 2u);
    // A later release on the first row does not activate it either: the
    // press is forgotten.
    EXPECT_TRUE(unhandled(f.send(up(f.on_row(2).first, f.on_row(2).second))));
    EXPECT_TRUE(f.activated.empty());
}

// With three rows, y 100 is below the last row (which ends at 77) and y 21 is in the top margin;
// neither press touches the selection.
TEST(ListPointer, IgnoresPressesOffTheRows) {
    Fixture f(3);
    f.list.select(1);
    EXPECT_TRUE(unhandled(f.send(down(40, 100)))) << "below the last row";
    EXPECT_TRUE(unhandled(f.send(down(40, 21)))) << "top margin";
    EXPECT_EQ(f.list.pressed(), std::nullopt);
    EXPECT_EQ(f.list.selected(), 1u);
    EXPECT_TRUE(unhandled(f.send(up(40, 100))));
    EXPECT_TRUE(f.activated.empty());
}

// Hovering row 1 (41 to 59) redraws it. A move within the row changes nothing; a move to row 2
// redraws the row left and then the row reached.
TEST(ListPointer, RedrawsTheRowsTheHoverLeavesAndReaches) {
    Fixture f(6);
    EXPECT_THAT(redrawn(f.send(move(40, 45))), ElementsAre(f.list.row_rect(1)));
    EXPECT_EQ(f.list.hovered(), 1u);
    EXPECT_TRUE(unhandled(f.send(move(60, 50)))) << "still on row 1";
    EXPECT_THAT(redrawn(f.send(move(40, 62))), ElementsAre(f.list.row_rect(1), f.list.row_rect(2)));
    EXPECT_THAT(redrawn(f.send(move(300, 300))), ElementsAre(f.list.row_rect(2))) << "away from the list";
    EXPECT_EQ(f.list.hovered(), std::nullopt);
    EXPECT_TRUE(unhandled(f.send(move(104, 50)))) << "bar: still nothing hovered";
}

// Scroll moves 18 per line and stays between 0 and the overflow of 266: wheel(0.5) from 266 gives
// 257. With three rows the overflow is negative, so nothing scrolls.
TEST(ListPointer, WheelScrollsWithinTheRows) {
    Fixture f(20);
    EXPECT_TRUE(unhandled(f.send(wheel(1)))) << "already at the top";
    EXPECT_TRUE(handled(f.send(wheel(-2))));
    EXPECT_FLOAT_EQ(f.list.scroll(), 36);
    EXPECT_TRUE(handled(f.send(wheel(-100))));
    EXPECT_FLOAT_EQ(f.list.scroll(), 266) << "the last page";
    EXPECT_TRUE(unhandled(f.send(wheel(-1))));
    EXPECT_TRUE(handled(f.send(wheel(0.5f))));
    EXPECT_FLOAT_EQ(f.list.scroll(), 257);

    Fixture few(3);
    EXPECT_TRUE(unhandled(few.send(wheel(-1)))) << "nothing to scroll";
    EXPECT_FLOAT_EQ(few.list.scroll(), 0);
}

// A page is 100 − 6 − 18 = 76. From 76, the presses at 109.5 and 104 reach 228, and the third
// clamps to 266, so the bar's outer column pages too. Above the thumb, 266 − 76 = 190. Bar presses
// never select.
TEST(ListScrollBar, PagesTowardsThePressAndStopsAtTheEnds) {
    Fixture f(20);
    // Below the thumb (25 … 49): a page down, h − 6 − 18 = 76.
    EXPECT_TRUE(handled(f.send(down(104, 100))));
    EXPECT_FLOAT_EQ(f.list.scroll(), 76);
    EXPECT_TRUE(f.send(up(104, 100)).unhandled());
    EXPECT_TRUE(f.activated.empty());
    f.send(down(109.5f, 110));  // the bar's outer column
    f.send(down(104, 110));
    f.send(down(104, 110));
    EXPECT_FLOAT_EQ(f.list.scroll(), 266) << "clamped to the last page";
    EXPECT_TRUE(handled(f.send(down(104, 24)))) << "above the thumb";
    EXPECT_FLOAT_EQ(f.list.scroll(), 190);
    EXPECT_EQ(f.list.selected(), std::nullopt);
}

// The thumb travels 90 − 24 = 66 for 266 of scroll, so 33 units give 133. Only the vertical motion
// counts, and the scroll stays between 0 and 266. The release ends the drag wherever it lands,
// without activating a row.
TEST(ListScrollBar, DraggingTheThumbScrollsInProportion) {
    Fixture f(20);
    const auto [top, end] = f.list.thumb();
    EXPECT_TRUE(handled(f.send(down(104, top + 2))));
    EXPECT_TRUE(f.list.dragging());
    // The thumb (24 long as drawn) travels 66 units for 266 of scroll.
    EXPECT_TRUE(handled(f.send(move(300, top + 2 + 33))));
    EXPECT_FLOAT_EQ(f.list.scroll(), 133);
    f.send(move(104, top + 500));
    EXPECT_FLOAT_EQ(f.list.scroll(), 266);
    f.send(move(104, top - 500));
    EXPECT_FLOAT_EQ(f.list.scroll(), 0);
    EXPECT_EQ(f.list.hovered(), std::nullopt) << "a drag hovers nothing";
    EXPECT_TRUE(handled(f.send(up(40, 30))));
    EXPECT_FALSE(f.list.dragging());
    EXPECT_TRUE(f.activated.empty());
    EXPECT_TRUE(unhandled(f.send(move(104, top + 40)))) << "the drag is over";
    EXPECT_FLOAT_EQ(f.list.scroll(), 0);
}

// ---- keys ----------------------------------------------------------------------------------

TEST(ListKeys, MoveTheSelectionWithinTheRows) {
    // With no selection every key selects row 0, except End, which selects the last row. A page is
    // five rows (94 / 18), and the selection stays between 0 and 19.
    const struct {
        std::optional<std::size_t> from;
        Key::Code key;
        std::size_t to;
    } cases[] = {
        {std::nullopt, Key::ArrowUp, 0},   {std::nullopt, Key::ArrowDown, 0}, {std::nullopt, Key::PageUp, 0},
        {std::nullopt, Key::PageDown, 0},  {std::nullopt, Key::End, 19},      {std::nullopt, Key::Home, 0},
        {5, Key::ArrowUp, 4},              {0, Key::ArrowUp, 0},              {5, Key::ArrowDown, 6},
        {19, Key::ArrowDown, 19},          {7, Key::Home, 0},                 {7, Key::End, 19},
        // Five whole rows fit in 94 units.
        {7, Key::PageUp, 2},               {3, Key::PageUp, 0},               {7, Key::PageDown, 12},
        {17, Key::PageDown, 19},
    };
    for (const auto& c : cases) {
        Fixture f(20);
        f.list.select(c.from);
        EXPECT_TRUE(handled(f.send(key(c.key))));
        EXPECT_EQ(f.list.selected(), c.to) << (c.from ? int(*c.from) : -1) << " key " << int(c.key);
    }
}

// Scrolling is as small as it can be: End puts row 19's bottom at 20 × 18 − 94 = 266; PageUp to 14
// puts its top at 252; PageDown to 14 from the top at 162 puts its bottom at 15 × 18 − 94 = 176.
// Row 5 needs 6 × 18 − 94 = 14.
TEST(ListKeys, ScrollTheNewSelectionIntoView) {
    Fixture f(20);
    f.send(key(Key::End));
    EXPECT_FLOAT_EQ(f.list.scroll(), 266) << "row 19 at the bottom";
    f.send(key(Key::PageUp));
    EXPECT_FLOAT_EQ(f.list.scroll(), 252) << "row 14 at the top";
    f.send(key(Key::PageUp));
    EXPECT_FLOAT_EQ(f.list.scroll(), 162) << "row 9 at the top";
    f.send(key(Key::PageDown));
    EXPECT_FLOAT_EQ(f.list.scroll(), 176) << "row 14 at the bottom";
    f.list.select(12);
    f.send(key(Key::ArrowDown));
    EXPECT_FLOAT_EQ(f.list.scroll(), 176) << "row 13 already shows";
    f.send(key(Key::Home));
    EXPECT_FLOAT_EQ(f.list.scroll(), 0);
    for (int i = 0; i < 5; ++i) f.send(key(Key::ArrowDown));
    EXPECT_EQ(f.list.selected(), 5u);
    EXPECT_FLOAT_EQ(f.list.scroll(), 14) << "row 5 just shows at the bottom";
}

TEST(ListKeys, EnterActivatesTheSelectedRow) {
    Fixture f(4);
    f.list.select(2);
    const Reply r = f.send(key(Key::Enter));
    EXPECT_TRUE(std::holds_alternative<reply::Close>(r.kind));
    EXPECT_THAT(f.activated, ElementsAre(2));

    // With no row selected, Enter activates nothing.
    Fixture none(4);
    none.send(key(Key::Enter));
    EXPECT_TRUE(none.activated.empty());
}

TEST(ListKeys, LeavesOtherKeysReleasesAndEmptyListsAlone) {
    Fixture f(4);
    EXPECT_TRUE(unhandled(f.send(key(Key::character(U'a')))));
    EXPECT_TRUE(unhandled(f.send(key(Key::Tab))));
    EXPECT_TRUE(unhandled(f.send(key(Key::ArrowDown, false))));
    EXPECT_EQ(f.list.selected(), std::nullopt);

    // In an empty list even the moving keys and Enter go unhandled.
    Fixture empty(0);
    for (const Key::Code k : {Key::ArrowDown, Key::End, Key::Enter, Key::PageDown})
        EXPECT_TRUE(unhandled(empty.send(key(k)))) << int(k);
    EXPECT_EQ(empty.list.selected(), std::nullopt);
}

// ---- drawing ---------------------------------------------------------------------------------

Theme plain_theme() {
    // Only the two text colours have a red of 255, and the selection's red is 120, so a red above
    // 200 can only be text.
    Theme t;
    t.panel_fill = {0, 0, 0, 255};
    t.outline = {0, 0, 255, 255};
    t.text = {255, 255, 255, 255};
    t.dim_text = {255, 255, 255, 60};
    t.hover_fill = {0, 80, 0, 255};
    t.selection_fill = {120, 0, 0, 255};
    t.scroll_track = {0, 0, 40, 255};
    t.scroll_thumb = {0, 0, 90, 255};
    return t;
}

Pixmap picture(List& list) {
    Pixmap p(130, 130);
    Canvas canvas(p.view());
    // The theme is set only for the draw call, and the identity transform leaves list units equal
    // to pixels.
    theme::with(plain_theme(), [&] { list.draw(canvas, Transform{}); });
    return p;
}

// The brightest red in a row of the picture, between two columns.
int brightest(const Pixmap& p, int y0, int y1, int x0, int x1) {
    // Bounds are half-open: y0 to y1 and x0 to x1 exclusive.
    int most = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) most = std::max<int>(most, red_of(p.at(x, y)));
    return most;
}

TEST(ListDrawing, PaintsSelectionHoverTextScrollBarAndOutline) {
    Fixture f(20);
    f.list.select(1);
    f.send(move(40, 62));  // row 2
    const Pixmap p = picture(f.list);
    // Row 0 spans 23 to 41, row 1 spans 41 to 59, and y 60 is in row 2. The thumb spans 25 to 49
    // at this scroll, so (104, 30) falls on it and (104, 100) on the track.
    EXPECT_EQ(p.at(12, 24), pixel(0, 0, 0, 255)) << "row 0: panel fill";
    EXPECT_EQ(p.at(12, 42), pixel(120, 0, 0, 255)) << "row 1 selected";
    EXPECT_EQ(p.at(12, 60), pixel(0, 80, 0, 255)) << "row 2 hovered";
    EXPECT_EQ(p.at(104, 100), pixel(0, 0, 40, 255)) << "track";
    EXPECT_EQ(p.at(104, 30), pixel(0, 0, 90, 255)) << "thumb";
    EXPECT_EQ(p.at(100, 30), pixel(0, 0, 0, 255)) << "between rows and bar";
    EXPECT_EQ(p.at(60, 20), pixel(0, 0, 255, 255)) << "outline";
    EXPECT_EQ(alpha_of(p.at(60, 19)), 0) << "outside";
    // Row 0's text shows by x 60, while columns 11 to 18 carry no text.
    EXPECT_GT(brightest(p, 23, 41, 19, 60), 200) << "row 0's text";
    EXPECT_EQ(brightest(p, 23, 41, 11, 19), 0) << "text starts 9 in";
}

TEST(ListDrawing, DimsTaggedRowsAndKeepsTextInsideTheRowsArea) {
    Fixture f(20);
    // Only row 0 is tagged, so every later row draws normally.
    f.list.set_tags({List::DIM});
    // At scroll 9, row 0 runs from 14 to 32 and row 1 from 32 to 50.
    f.list.set_scroll(9);  // row 0 half hidden above the rows area
    const Pixmap p = picture(f.list);
    EXPECT_LT(brightest(p, 23, 32, 11, 100), 70) << "row 0, dim";
    EXPECT_GT(brightest(p, 32, 50, 11, 100), 200) << "row 1 beyond the tags: normal";
    // Rows 21 to 22 and 117 to 118 lie outside the rows area and keep no text.
    EXPECT_EQ(brightest(p, 21, 23, 11, 100), 0) << "top margin";
    EXPECT_EQ(brightest(p, 117, 119, 11, 100), 0) << "bottom margin";
}

TEST(ListDrawing, PaintsIconsOnlyWhereTheyShowWholeAndMovesTheTextAside) {
    Fixture f(20);
    // Row 0 is normal and row 1 dim. Rows past the tags draw in the normal colour, so row 2's icon
    // uses text.
    f.list.set_tags({List::NORMAL, List::DIM});
    struct Call {
        std::size_t row;
        Rect box;
        Rgba8 color;
    };
    std::vector<Call> calls;
    f.list.set_icon_painter([&](Canvas&, const Transform&, std::size_t row, const Rect& box, Rgba8 color) {
        calls.push_back({row, box, color});
    });
    // Each icon box is 18 by 12, at x 19, 3 below its row's top. At scroll 5, row 0's top is 18,
    // so its box starts at 21.
    f.list.set_scroll(5);  // row 0's box starts 2 units above the rows area
    const Pixmap p = picture(f.list);
    ASSERT_FALSE(calls.empty());
    // Row 1's top is 36, which puts its box at y 39.
    EXPECT_EQ(calls.front().row, 1u);
    EXPECT_EQ(calls.front().box, (Rect{19, 39, 18, 12}));
    EXPECT_EQ(calls.front().color, plain_theme().dim_text);
    EXPECT_EQ(calls.at(1).color, plain_theme().text);
    // Rows 1 to 4 whole; row 5's box (111 to 123) would cross the bottom.
    EXPECT_EQ(calls.back().row, 4u);
    EXPECT_EQ(calls.size(), 4u);
    // Row 2 runs from 54 to 72. Its text starts 24 further right than without an icon, so nothing
    // is lit before x 43.
    EXPECT_EQ(brightest(p, 54, 72, 11, 43), 0) << "row 2's text moved 24 right";
    EXPECT_GT(brightest(p, 54, 72, 43, 100), 200);
}

}  // namespace
