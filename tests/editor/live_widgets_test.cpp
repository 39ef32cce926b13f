// The framework's live widgets and the editor view that keeps them fed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/editor_view.h"
#include "lithograph/editor/live.h"
#include "support/fake_link.h"

namespace {

using namespace lithograph;
namespace ck = control_kind;

// A single parameter spec, id 1, spanning 0 to 4 and defaulting to 1.
constexpr std::array<ParamSpec, 1> SPECS = {{{.id = 1, .name = "Gain", .min = 0, .max = 4, .default_value = 1}}};
// Two meters (controls 0 and 1) and one scope (control 2) sit side by side across the 100 × 40
// faceplate; the test below expects one reading per meter, two in all, while the scope is fed from
// the shared scope window.
constexpr std::array<Control, 3> CONTROLS = {{
    {0, "left", ck::Meter{}, {0, 0, 10, 40}, nullptr, std::nullopt},
    {1, "right", ck::Meter{}, {20, 0, 10, 40}, nullptr, std::nullopt},
    {2, "trace", ck::Scope{}, {40, 0, 60, 40}, nullptr, std::nullopt},
}};
constexpr Layout LAYOUT{CONTROLS, {}, {100, 40}};

// Builds an editor state over LAYOUT with one Unbound binding per control, three to match
// CONTROLS, and the link half of a fake link; the record half is dropped.
struct Live3 {
    std::unique_ptr<EditorState> state;
    Live3() {
        auto [link, record] = test_support::fake_link();
        std::vector<std::unique_ptr<Binding>> b;
        for (int i = 0; i < 3; ++i) b.push_back(std::make_unique<Unbound>());
        state = std::make_unique<EditorState>(LAYOUT, SPECS, std::move(b), std::move(link));
    }
};

TEST(LiveWidgets, RedrawOnlyWhenTheirReadingMoved) {
    Live3 f;
    Live& live = f.state->live();
    ASSERT_EQ(live.readings.size(), 2u);
    EXPECT_EQ(live.readings[1].control, 1);
    LiveMeter right(1, live.meter_style);
    LiveScope trace(live.scope_style);
    EXPECT_TRUE(right.update(*f.state)) << "the first look takes the reading";
    EXPECT_FALSE(right.update(*f.state));
    EXPECT_TRUE(trace.update(*f.state));
    EXPECT_FALSE(trace.update(*f.state));
    // Meter 0's sequence moving must not wake the widget for control 1, since each meter watches
    // only its own reading's sequence.
    ++live.readings[0].sequence;  // the other meter's reading
    EXPECT_FALSE(right.update(*f.state));
    ++live.readings[1].sequence;
    EXPECT_TRUE(right.update(*f.state));
    // The scope redraws once its sequence moves; the new window content goes with it.
    live.scope_window.assign(1024, 0.25f);
    ++live.scope_sequence;
    EXPECT_TRUE(trace.update(*f.state));
    // Control 7 has no reading, so update reports nothing to redraw even on its first call.
    LiveMeter stray(7, live.meter_style);
    EXPECT_FALSE(stray.update(*f.state)) << "no reading for that control";
}

TEST(LiveWidgets, TheViewPaintsMetersAndScopesWithThem) {
    Live3 f;
    static constexpr RasterSpec NONE{RasterForm::Embedded, {}, {100, 40}};
    EditorView view(*f.state, std::make_unique<EmbeddedRaster>(NONE, Rgbaf{0, 0, 0, 1}));
    Pixmap picture(100, 40);
    view.render(*f.state, picture.view());
    // A dark meter: its lowest segment is the off colour raised 18 % toward green.
    const std::uint32_t low = picture.at(5, 39);
    EXPECT_GT(green_of(low), red_of(low));
    EXPECT_LT(green_of(low), 80);
    // A new reading repaints that meter alone.
    f.state->live().readings[0].shown = {1, {-1.0f, NO_LEVEL}, {-1.0f, NO_LEVEL}};
    ++f.state->live().readings[0].sequence;
    view.tick(*f.state, 16.0);
    // After the tick, the only rect repainted is the left meter's {0, 0, 10, 40}; the right meter
    // and the scope kept their sequences and are left out.
    EXPECT_THAT(view.render(*f.state, picture.view()), ::testing::ElementsAre(PixelRect{0, 0, 10, 40}));
    EXPECT_GT(green_of(picture.at(5, 39)), green_of(low) + 20) << "lit";
}

}  // namespace
