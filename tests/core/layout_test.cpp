/*
 * Checks the faceplate layout model: which control a point hits given each page group's shown
 * page, when a control counts as shown, how page groups and tabs are found, and how controls are
 * looked up and named. Most tests read the constexpr LAYOUT built from CONTROLS and GROUPS, and
 * build their own layout or control only where a case needs one. Table-driven tests stream each
 * case's description so that a failure names its case.
 */
#include "lithograph/core/layout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lithograph {
namespace {

namespace ck = control_kind;
using Pages = std::vector<std::uint16_t>;

// Only control 0 points at this skin; its values just have to form a valid constant.
constexpr Skin SKIN{.name = "test", .layers = {}, .size = {10, 10}, .sweep = 270, .period = 0};

// "main" uses both of these pages and "side" only the first, through first(1).
constexpr std::array<RasterSpec, 2> TWO_PAGES = {{
    {RasterForm::Embedded, {}, {100, 100}},
    {RasterForm::Embedded, {}, {100, 100}},
}};

// Defaults to no skin and no ShownWhen, so most entries in CONTROLS give only id, name, kind and
// rect. Each id there equals the control's position, which the control(id) lookups below rely on.
constexpr Control control(ControlId id, std::string_view name, ControlKind kind, Rect rect,
                          const Skin* skin = nullptr,
                          std::optional<ShownWhen> shown_when = std::nullopt) {
    return Control{id, name, kind, rect, skin, shown_when};
}

// A faceplate with one of every situation the hit test and the group
// look-ups must tell apart. Rectangles are 10 × 10 unless a case needs more.
constexpr std::array<Control, 14> CONTROLS = {{
    control(0, "low", ck::Knob{}, {0, 0, 10, 10}, &SKIN),
    control(1, "high", ck::Button{}, {5, 5, 10, 10}),  // overlaps "low", drawn over it
    control(2, "scope", ck::Scope{}, {20, 0, 10, 10}),
    control(3, "under", ck::Knob{}, {40, 0, 10, 10}),
    control(4, "meter", ck::Meter{}, {40, 0, 10, 10}),  // over "under", but never hit
    control(5, "base", ck::Knob{}, {60, 0, 10, 10}),
    control(6, "on_page_1", ck::Toggle{}, {60, 0, 10, 10}, nullptr, ShownWhen{0, 1}),
    control(7, "tab_1", ck::Tab{1, "main"}, {0, 20, 10, 10}),
    control(8, "tab_0", ck::Tab{0, "main"}, {10, 20, 10, 10}),
    control(9, "side_tab", ck::Tab{0, "side"}, {20, 20, 10, 10}),
    control(10, "tab_1_again", ck::Tab{1, "main"}, {30, 20, 10, 10}),
    control(11, "choice", ck::Radio{3, "mode"}, {40, 20, 10, 10}),
    control(12, "far_0", ck::Knob{}, {0, 40, 10, 10}, nullptr, ShownWhen{7, 0}),
    control(13, "far_2", ck::Knob{}, {20, 40, 10, 10}, nullptr, ShownWhen{7, 2}),
}};

// Group indices follow array order: "main" is 0 and "side" is 1, as the tab and page_group tests
// expect.
constexpr std::array<PageGroup, 2> GROUPS = {{
    {"main", TWO_PAGES, {0, 60, 100, 100}},
    {"side", std::span(TWO_PAGES).first(1), {100, 60, 100, 100}},
}};

// The point (150, 150) lies inside the 200 × 200 size but outside every control, which the empty
// faceplate case uses.
constexpr Layout LAYOUT{.controls = CONTROLS, .page_groups = GROUPS, .size = {200, 200}};

// Turns the hit id back into a name so that the expected results read as names.
std::optional<std::string> hit_name(const Pages& pages, float x, float y) {
    const auto id = LAYOUT.hit_test_shown(pages, x, y);
    if (!id) return std::nullopt;
    return std::string(LAYOUT.control(*id).name);
}

// Rectangles are half-open: "high" at x 5 with width 10 is hit at 5 and missed at 15, and "low" is
// missed at its right edge, x 10.
TEST(LayoutHitTest, TopmostShownInputControlWins) {
    struct Case {
        const char* what;
        Pages pages;
        float x, y;
        std::optional<std::string> hit;
    };
    // Each entry of pages is the shown page of the group at that index. With {1, 0}, group 0 shows
    // page 1, so "on_page_1" (ShownWhen{0, 1}) covers "base". "far_0" sits in group 7, past the
    // two-entry list, and is still shown because its page is 0.
    const Case cases[] = {
        {"only the lower control there", {0, 0}, 2, 2, "low"},
        {"overlap: the later control", {0, 0}, 7, 7, "high"},
        {"left/top edge of the later one", {0, 0}, 5, 5, "high"},
        {"right edge of the lower one", {0, 0}, 10, 2, std::nullopt},
        {"bottom-right edge of the later one", {0, 0}, 15, 15, std::nullopt},
        {"a scope alone", {0, 0}, 25, 5, std::nullopt},
        {"a meter over a knob", {0, 0}, 45, 5, "under"},
        {"hidden page: the control beneath", {0, 0}, 65, 5, "base"},
        {"shown page: the control on it", {1, 0}, 65, 5, "on_page_1"},
        {"empty shown-page list counts as page 0", {}, 65, 5, "base"},
        {"group beyond the list, page 0: shown", {0, 0}, 5, 45, "far_0"},
        {"group beyond the list, other page: hidden", {0, 0}, 25, 45, std::nullopt},
        {"empty faceplate", {0, 0}, 150, 150, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hit_name(c.pages, c.x, c.y), c.hit) << c.what;
    }
}

TEST(ControlShownUnder, FollowsItsGroupsShownPage) {
    struct Case {
        std::optional<ShownWhen> when;
        Pages pages;
        bool shown;
    };
    // ShownWhen is {group, page}. For {1, 2} with pages {0, 2}, group 1 shows page 2, so the
    // control is shown. With {2, 0}, group 1 shows page 0, so it is hidden.
    const Case cases[] = {
        {std::nullopt, {}, true},
        {std::nullopt, {3, 4}, true},
        {ShownWhen{1, 2}, {0, 2}, true},
        {ShownWhen{1, 2}, {2, 0}, false},
        {ShownWhen{1, 0}, {5, 0}, true},
        {ShownWhen{1, 0}, {0, 1}, false},
        // Groups beyond the list are on their first page.
        {ShownWhen{2, 0}, {1, 1}, true},
        {ShownWhen{2, 1}, {1, 1}, false},
        {ShownWhen{65535, 0}, {}, true},
        {ShownWhen{65535, 65535}, {}, false},
    };
    for (const auto& c : cases) {
        // The name c_ keeps the loop's c visible for the message below.
        const Control c_ = control(0, "c", ck::Knob{}, {0, 0, 1, 1}, nullptr, c.when);
        EXPECT_EQ(c_.shown_under(c.pages), c.shown)
            << (c.when ? std::to_string(c.when->group) + "/" + std::to_string(c.when->page)
                       : std::string("always"))
            << " with " << c.pages.size() << " shown pages";
    }
}

// Matching is exact and case-sensitive: neither the prefix "mai" nor "Main" finds group 0.
TEST(LayoutPageGroup, FindsGroupsByExactName) {
    EXPECT_EQ(LAYOUT.page_group("main"), std::optional<std::uint16_t>(0));
    EXPECT_EQ(LAYOUT.page_group("side"), std::optional<std::uint16_t>(1));
    EXPECT_EQ(LAYOUT.page_group("Main"), std::nullopt);
    EXPECT_EQ(LAYOUT.page_group("mai"), std::nullopt);
    EXPECT_EQ(LAYOUT.page_group(""), std::nullopt);
    EXPECT_EQ(LAYOUT.page_group("nothing"), std::nullopt);
}

// With two groups named "b", the index of the first one, 1, is returned.
TEST(LayoutPageGroup, FirstOfTwoEqualNamesWins) {
    const std::array<PageGroup, 3> groups = {{
        {"a", TWO_PAGES, {0, 0, 1, 1}},
        {"b", TWO_PAGES, {0, 0, 1, 1}},
        {"b", TWO_PAGES, {0, 0, 1, 1}},
    }};
    const Layout layout{.controls = {}, .page_groups = groups, .size = {1, 1}};
    EXPECT_EQ(layout.page_group("b"), std::optional<std::uint16_t>(1));
}

std::vector<std::string> tab_names(std::uint16_t group) {
    std::vector<std::string> names;
    for (const Control* c : LAYOUT.tabs(group)) names.emplace_back(c->name);
    return names;
}

// A tab belongs to a group by the group name in its kind: Tab{page, "main"} belongs to group 0.
// Tabs sort by page first, so "tab_0" leads. The two page-1 tabs then keep their layout order.
// Indices with no group give nothing.
TEST(LayoutTabs, ByPageThenLayoutOrder) {
    EXPECT_EQ(tab_names(0), (std::vector<std::string>{"tab_0", "tab_1", "tab_1_again"}));
    EXPECT_EQ(tab_names(1), (std::vector<std::string>{"side_tab"}));
    EXPECT_TRUE(tab_names(2).empty());
    EXPECT_TRUE(tab_names(65535).empty());
}

// The pointers must address LAYOUT's own controls, not copies.
TEST(LayoutTabs, PointIntoTheLayoutsControls) {
    for (const Control* c : LAYOUT.tabs(0)) {
        EXPECT_EQ(c, &LAYOUT.control(c->id));
    }
}

// Ids index the control list. Id 14 on fourteen controls throws, as does any id on a default-built
// layout.
TEST(LayoutControl, LooksUpByPositionAndRefusesIdsBeyondTheList) {
    EXPECT_EQ(LAYOUT.control(0).name, "low");
    EXPECT_EQ(LAYOUT.control(13).name, "far_2");
    EXPECT_THROW(LAYOUT.control(14), std::out_of_range);
    const Layout empty{};
    EXPECT_THROW(empty.control(0), std::out_of_range);
}

// Most kinds give "kind.controlname". Radio instead gives its group and value, so Radio{7, "mode"}
// makes "radio.mode.7", and an empty group leaves two dots. Tab still uses the control name,
// although it carries a page and a group.
TEST(SvgId, KindNameAndControlNameOrRadioGroupAndValue) {
    struct Case {
        ControlKind kind;
        const char* expected;
    };
    const Case cases[] = {
        {ck::Knob{}, "knob.x"},        {ck::Fader{}, "fader.x"},
        {ck::Selector{}, "selector.x"}, {ck::Toggle{}, "toggle.x"},
        {ck::Button{}, "button.x"},    {ck::Dropdown{}, "dropdown.x"},
        {ck::Preset{}, "preset.x"},    {ck::Action{}, "action.x"},
        {ck::Scope{}, "scope.x"},      {ck::Meter{}, "meter.x"},
        {ck::Canvas{}, "canvas.x"},    {ck::Radio{7, "mode"}, "radio.mode.7"},
        {ck::Radio{65535, ""}, "radio..65535"}, {ck::Tab{2, "main"}, "tab.x"},
    };
    for (const auto& c : cases) {
        const Control x = control(0, "x", c.kind, {});
        EXPECT_EQ(svg_id(x), c.expected);
    }
}

TEST(ControlKind, OnlyScopesAndMetersAreNotHitTestable) {
    const ControlKind kinds[] = {
        ck::Knob{},   ck::Fader{},  ck::Selector{}, ck::Toggle{}, ck::Button{},
        ck::Dropdown{}, ck::Preset{}, ck::Action{},  ck::Scope{},  ck::Meter{},
        ck::Canvas{}, ck::Radio{},  ck::Tab{},
    };
    for (const auto& kind : kinds) {
        // Scopes and meters are picked out by kind_name, so the expectation does not depend on the
        // order of this list.
        const bool display_only = kind_name(kind) == "scope" || kind_name(kind) == "meter";
        EXPECT_EQ(is_hit_testable(kind), !display_only) << kind_name(kind);
    }
}

}  // namespace
}  // namespace lithograph
