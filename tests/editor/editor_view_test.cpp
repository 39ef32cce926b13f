// The editor view's picture side: pages, the log it reads, its release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/editor_view.h"
#include "support/fake_link.h"

namespace {

using namespace lithograph;
namespace ck = control_kind;

// One parameter, Level, from 0 to 100 with a default of 50.
constexpr std::array<ParamSpec, 1> SPECS = {{{.id = 1, .name = "Level", .min = 0, .max = 100, .default_value = 50}}};
// Pages without pictures: each shows its (transparent) background.
constexpr std::array<RasterSpec, 3> PAGES = {{{RasterForm::Embedded, {}, {100, 40}},
                                              {RasterForm::Embedded, {}, {100, 40}},
                                              {RasterForm::Embedded, {}, {100, 40}}}};
// The group's area (0, 0, 50, 40) is what a page switch repaints.
constexpr std::array<PageGroup, 1> GROUPS = {{{"main", PAGES, {0, 0, 50, 40}}}};
// Both controls sit right of the group's area: a knob and a tab that shows page 1 of "main".
constexpr std::array<Control, 2> CONTROLS = {{
    {0, "level", ck::Knob{}, {60, 10, 20, 20}, nullptr, std::nullopt},
    {1, "second", ck::Tab{1, "main"}, {60, 32, 20, 8}, nullptr, std::nullopt},
}};
constexpr Layout LAYOUT{CONTROLS, GROUPS, {100, 40}};
constexpr RasterSpec BLANK{RasterForm::Embedded, {}, {100, 40}};

// The constructor renders once, so a test's own render reports only the rectangles changed since.
struct Fixture {
    std::shared_ptr<test_support::LinkRecord> record;
    std::unique_ptr<EditorState> state;
    std::unique_ptr<EditorView> view;
    Pixmap picture{100, 40};
    Fixture() {
        auto [link, rec] = test_support::fake_link();
        record = rec;
        std::vector<std::unique_ptr<Binding>> b;
        b.push_back(std::make_unique<ParamKnob>(0, 200.0f, 0.1f, 0.01f));
        // This binding does nothing; the tab works through its kind, ck::Tab.
        b.push_back(std::make_unique<FnBinding>(
            std::vector<std::uint32_t>{}, [](const ControlEvent&, Edit&) {}, [](const Model&) { return WidgetState{}; }));
        state = std::make_unique<EditorState>(LAYOUT, SPECS, std::move(b), std::move(link));
        view = std::make_unique<EditorView>(*state, std::make_unique<EmbeddedRaster>(BLANK, Rgbaf{0, 0, 0, 1}));
        view->render(*state, picture.view());
    }
};

// A page set straight on the state is picked up by the next render, which repaints the group's
// area and the tab.
TEST(EditorView, ShowsAPageChangedBetweenTicksAtTheNextRender) {
    Fixture f;
    f.state->show_page(0, 1);  // as a restored state would
    EXPECT_THAT(f.view->render(*f.state, f.picture.view()),
                ::testing::UnorderedElementsAre(PixelRect{0, 0, 50, 40}, PixelRect{60, 32, 20, 8}));
    EXPECT_EQ(f.view->compositor().shown_pages()[0], 1);
}

// The host sets parameter 0 to 75. After one tick only the knob's rect is repainted, and its
// widget state holds 0.75, the value taken as a share of 0 to 100.
TEST(EditorView, RepaintsTheControlsOfAChangedValue) {
    Fixture f;
    f.record->host.push_back({0, 75.0f});
    f.view->tick(*f.state, 16.0);
    EXPECT_THAT(f.view->render(*f.state, f.picture.view()), ::testing::ElementsAre(PixelRect{60, 10, 20, 20}));
    EXPECT_EQ(f.view->states()[0].value, 0.75f);
}

// Each pump takes in a host change. Once the view is closed, 50 of them leave the log empty.
TEST(EditorView, OnceClosedNoLongerHoldsTheLogBack) {
    Fixture f;
    f.view->close(*f.state);
    for (int i = 0; i < 50; ++i) {
        f.record->host.push_back({0, static_cast<float>(i)});
        f.state->pump();
    }
    EXPECT_EQ(f.state->model().log().size(), 0u) << "host changes are not kept for a view that is gone";
}

}  // namespace
