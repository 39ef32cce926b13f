/*
 * Checks how Translator turns window events into editor input. Pointer and drop positions are
 * divided by the scale given to set_scale, and button presses reuse the last pointer position.
 * Wheel pixels become lines, and keys or window events with no editor meaning yield nothing. The
 * translator keeps the scale and the last pointer position between calls, and set_scale resets
 * that position.
 */
#include "lithograph/native/translate.h"

#include <gtest/gtest.h>

namespace lithograph {
namespace {

namespace we = window_event;

TEST(Translator, PositionsAreInFaceplateUnits) {
    Translator t;
    // The first factor divides positions, so the move to 400,200 is reported at 200,100.
    t.set_scale(2.0, 1.0);
    const auto m = t.translate(we::PointerMoved{400, 200, {}});
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (RawKind{raw_kind::Move{{}, 200.0f, 100.0f}}));
    // Buttons happen where the pointer last was.
    const auto d = t.translate(we::ButtonPressed{MouseButton::Left, 1, {}});
    // No position comes with the press, so it takes 200,100 from the move before it; the two zeros
    // are the left button's kind and number, as in the table below.
    EXPECT_EQ(*d, (RawKind{raw_kind::Down{{}, 200.0f, 100.0f, 0, 0}}));
    // A new scale forgets the last position.
    t.set_scale(1.0, 1.0);
    // The pair -1,-1 stands for no known position, so a press right after a rescale is not placed
    // at a point from the old scale.
    EXPECT_EQ(t.last_position(), (std::pair{-1.0f, -1.0f}));
}

// Left, right and middle become kinds 0, 1 and 2 with number 0; every other button is kind 3, with
// Back as 3, Forward as 4 and Other keeping its system number, here 12.
TEST(Translator, ButtonsMapToKindsAndNumbers) {
    Translator t;
    const struct {
        MouseButton b;
        std::uint8_t system;
        std::uint8_t kind, number;
    } cases[] = {
        {MouseButton::Left, 1, 0, 0},    {MouseButton::Right, 3, 1, 0}, {MouseButton::Middle, 2, 2, 0},
        {MouseButton::Back, 8, 3, 3},    {MouseButton::Forward, 9, 3, 4}, {MouseButton::Other, 12, 3, 12},
    };
    for (const auto& c : cases) {
        // Releases are used here because they carry the same button fields as presses and need no
        // prior position.
        const auto up = t.translate(we::ButtonReleased{c.b, c.system, {}});
        const auto* u = std::get_if<raw_kind::Up>(&*up);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->button, c.kind) << int(c.system);
        EXPECT_EQ(u->number, c.number) << int(c.system);
    }
}

TEST(Translator, WheelPixelsBecomeLines) {
    Translator t;
    t.set_scale(2.0, 2.0);
    // The true flag marks a pixel delta: 32 pixels at window scale 2, at 16 pixels a line, gives
    // 32 / 2 / 16 = 1 line.
    const auto px = t.translate(we::WheelScrolled{0, 32, true, {}});
    EXPECT_FLOAT_EQ(std::get<raw_kind::Wheel>(*px).dy, 1.0f) << "16 pixels a line, at window scale 2";
    // With the flag false the deltas are already lines and pass through unscaled, sign included.
    const auto lines = t.translate(we::WheelScrolled{-1, 2, false, {}});
    EXPECT_FLOAT_EQ(std::get<raw_kind::Wheel>(*lines).dx, -1.0f);
    EXPECT_FLOAT_EQ(std::get<raw_kind::Wheel>(*lines).dy, 2.0f);
}

TEST(Translator, KeysWithoutAnEditorMeaningGiveNothing) {
    Translator t;
    // A modifier key alone and a function key with no editor meaning produce no event at all,
    // rather than an empty key.
    EXPECT_FALSE(t.translate(we::KeyChanged{"Shift", true, {.shift = true}}));
    EXPECT_FALSE(t.translate(we::KeyChanged{"F1", true, {}}));
    const auto k = t.translate(we::KeyChanged{"a", true, {.control = true}});
    ASSERT_TRUE(k);
    const auto& key = std::get<raw_kind::Key>(*k);
    EXPECT_EQ(key.key, Key::character(U'a'));
    EXPECT_TRUE(key.mods.ctrl);
    EXPECT_TRUE(key.mods.command) << "Control sets both";
    // Releases are translated too, with down set to false.
    EXPECT_EQ(std::get<raw_kind::Key>(*t.translate(we::KeyChanged{"Enter", false, {}})).down, false);
}

TEST(Translator, DropsOfFilesOnlyAndOtherWindowEventsNothing) {
    Translator t;
    t.set_scale(2.0, 1.0);
    // The drop point is scaled like a pointer position: 100,50 at scale 2 becomes 50,25.
    const auto d = t.translate(we::FilesDropped{{"/tmp/a.preset"}, 100, 50});
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (RawKind{raw_kind::Drop{drop_payload::Files{{"/tmp/a.preset"}}, 50.0f, 25.0f}}));
    // Drops of anything but files, pointer entry, drag moves and resizes give nothing; leaving and
    // focus loss do pass through.
    EXPECT_FALSE(t.translate(we::OtherDropped{}));
    EXPECT_FALSE(t.translate(we::PointerEntered{}));
    EXPECT_FALSE(t.translate(we::DragMoved{1, 1}));
    EXPECT_FALSE(t.translate(we::Resized{10, 10}));
    EXPECT_EQ(*t.translate(we::PointerLeft{}), RawKind{raw_kind::Leave{}});
    EXPECT_EQ(*t.translate(we::FocusLost{}), RawKind{raw_kind::FocusLost{}});
}

}  // namespace
}  // namespace lithograph
