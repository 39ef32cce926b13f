/*
 * Tests for the gesture recognizer. Each test feeds timed raw pointer, wheel, key, focus and drop
 * input through the Gestures driver over one small fixed layout, and compares the control events
 * that come back exactly, modifiers and positions included. Time only moves forward through the
 * timestamps passed in and through tick. Between inputs the tests read the recognizer's press
 * phase, focus, hover and shown pages. The timings they check are a 400 ms double-click interval,
 * a 500 ms hover hold and a 3 px drag threshold, which are the defaults GestureConfig pins down.
 */
#include "lithograph/core/gesture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lithograph {
namespace {

namespace ck = control_kind;
namespace ce = control_event;
using Events = std::vector<AddressedEvent>;
using Pages = std::vector<std::uint16_t>;

// One raster per page of the group's two pages, each the size of the whole layout.
constexpr std::array<RasterSpec, 2> TWO_PAGES = {{
    {RasterForm::Embedded, {}, {200, 120}},
    {RasterForm::Embedded, {}, {200, 120}},
}};

// Two knobs that touch, a scope (never hit), and two toggles in the same
// place on the two pages of one group.
constexpr ControlId LEFT = 0;
constexpr ControlId RIGHT = 1;
constexpr ControlId FIRST = 3;
constexpr ControlId SECOND = 4;

// Each control's first field equals its index in this array, which name_of relies on to print
// names. The knob rects span x 10..50 and 50..90, so they meet at x = 50, where the hover test
// shows the right knob wins. The two toggles share one rect, and the ShownWhen values tie the
// first to page 0 and the second to page 1 of the group, as the page tests show.
constexpr std::array<Control, 5> CONTROLS = {{
    {0, "left", ck::Knob{}, {10, 10, 40, 40}, nullptr, std::nullopt},
    {1, "right", ck::Knob{}, {50, 10, 40, 40}, nullptr, std::nullopt},
    {2, "scope", ck::Scope{}, {100, 10, 80, 40}, nullptr, std::nullopt},
    {3, "first", ck::Toggle{}, {10, 70, 20, 20}, nullptr, ShownWhen{0, 0}},
    {4, "second", ck::Toggle{}, {10, 70, 20, 20}, nullptr, ShownWhen{0, 1}},
}};

// The group's rect encloses both toggles. With no set_shown_pages call, page 0 counts as shown,
// since the first toggle is hit at once.
constexpr std::array<PageGroup, 1> GROUPS = {{{"main", TWO_PAGES, {0, 60, 100, 60}}}};

constexpr Layout LAYOUT{.controls = CONTROLS, .page_groups = GROUPS, .size = {200, 120}};

struct Point {
    float x, y;
};
// Centre of the left knob (10 + 40 / 2, 10 + 40 / 2).
constexpr Point ON_LEFT{30, 30};
// Centre of the right knob.
constexpr Point ON_RIGHT{70, 30};
// Inside the scope rect, which the recognizer treats as bare faceplate.
constexpr Point ON_SCOPE{140, 30};
// Inside the shared toggle rect, so which toggle it hits depends on the shown page.
constexpr Point ON_PAGED{20, 80};
// Outside every control rect and outside the group rect (x 150 is past its 0..100).
constexpr Point NOWHERE{150, 100};

constexpr Modifiers NONE{};
constexpr Modifiers SHIFT{.shift = true};
// Sets two flags at once. Tests only compare it whole, so neither flag is singled out.
constexpr Modifiers CTRL{.ctrl = true, .command = true};

constexpr std::uint8_t RIGHT_BUTTON = 1;
// Used together with a nonzero number, to show that both button and number must match to end a
// hold.
constexpr std::uint8_t OTHER_BUTTON = 3;

// Ids past the array are printed as plain numbers, so a stray id still shows up in a failure
// message.
std::string name_of(ControlId id) {
    return id < CONTROLS.size() ? std::string(CONTROLS[id].name) : std::to_string(id);
}

// Renders one event on one line for failure output. The final else takes every alternative not
// named above, which leaves only Key among the thirteen. A new alternative would land there and
// fail to compile unless it has key and down fields.
std::string describe(const AddressedEvent& e) {
    std::ostringstream out;
    out << name_of(e.control) << ' ';
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ce::Drop>) {
                out << "Drop";
            } else if constexpr (std::is_same_v<T, ce::Press> || std::is_same_v<T, ce::Release>) {
                // The int casts make the uint8_t fields print as numbers rather than as
                // characters.
                out << (std::is_same_v<T, ce::Press> ? "Press(" : "Release(") << v.x << ','
                    << v.y << " button " << int(v.button) << '/' << int(v.number) << ')';
            } else if constexpr (std::is_same_v<T, ce::Click>) {
                out << "Click(" << int(v.count) << ')';
            } else if constexpr (std::is_same_v<T, ce::DragStart>) {
                out << "DragStart(" << v.x << ',' << v.y << ')';
            } else if constexpr (std::is_same_v<T, ce::Drag>) {
                out << "Drag(d " << v.dx << ',' << v.dy << " at " << v.x << ',' << v.y << ')';
            } else if constexpr (std::is_same_v<T, ce::DragEnd>) {
                out << "DragEnd(" << (v.target ? name_of(*v.target) : "none") << ')';
            } else if constexpr (std::is_same_v<T, ce::Wheel>) {
                out << "Wheel(" << v.dx << ',' << v.dy << ')';
            } else if constexpr (std::is_same_v<T, ce::HoverEnter>) {
                out << "HoverEnter";
            } else if constexpr (std::is_same_v<T, ce::HoverMove>) {
                out << "HoverMove(" << v.x << ',' << v.y << ')';
            } else if constexpr (std::is_same_v<T, ce::HoverLeave>) {
                out << "HoverLeave";
            } else if constexpr (std::is_same_v<T, ce::HoverHold>) {
                out << "HoverHold";
            } else {
                out << "Key(" << int(v.key.code) << (v.down ? " down" : " up") << ')';
            }
        },
        e.event);
    return out.str();
}

std::string describe(const Events& events) {
    std::string text = "[";
    for (const auto& e : events) text += "\n  " + describe(e);
    return text + "\n]";
}

// Exact comparison, modifiers and positions included, with both lists
// spelled out when they differ.
testing::AssertionResult events_are(const Events& got, const Events& want) {
    // Relies on AddressedEvent equality, which compares every field, so a difference in modifiers
    // alone fails the test.
    if (got == want) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got " << describe(got) << "\nwant " << describe(want);
}

// Shorthand for building an expected event addressed to one control.
AddressedEvent at(ControlId id, ControlEvent e) { return AddressedEvent{id, std::move(e)}; }

// Drives a recognizer over LAYOUT and collects what it says.
class Gestures {
public:
    // Public so tests can inspect the recognizer's state and replace it with one built from other
    // settings.
    GestureRecognizer rec;

    // By default a press is made with the primary button, number 0 and no modifiers, matching what
    // most expectations spell out.
    Events down(Point p, double t, std::uint8_t button = PRIMARY_BUTTON,
                std::uint8_t number = 0, Modifiers m = NONE) {
        return feed(raw_kind::Down{m, p.x, p.y, button, number}, t);
    }
    Events up(Point p, double t, std::uint8_t button = PRIMARY_BUTTON, std::uint8_t number = 0,
              Modifiers m = NONE) {
        return feed(raw_kind::Up{m, p.x, p.y, button, number}, t);
    }
    Events move(Point p, double t, Modifiers m = NONE) {
        return feed(raw_kind::Move{m, p.x, p.y}, t);
    }
    Events leave(double t) { return feed(raw_kind::Leave{}, t); }
    Events wheel(Point p, float dx, float dy, double t, Modifiers m = NONE) {
        return feed(raw_kind::Wheel{m, p.x, p.y, dx, dy}, t);
    }
    Events key(Key k, double t, bool down = true, Modifiers m = NONE) {
        return feed(raw_kind::Key{k, m, down}, t);
    }
    Events focus_lost(double t) { return feed(raw_kind::FocusLost{}, t); }
    Events drop(DropPayload payload, Point p, double t) {
        return feed(raw_kind::Drop{std::move(payload), p.x, p.y}, t);
    }
    // Time-driven events such as HoverHold come only from tick, never from the input calls.
    Events tick(double now) {
        Events out;
        rec.tick(now, out);
        return out;
    }
    Events cancel() {
        Events out;
        rec.cancel(out);
        return out;
    }
    // Replaces the shown page set; this can silently drop hover and focus from a control that is
    // now hidden.
    void pages(const Pages& shown) { rec.set_shown_pages(LAYOUT, shown); }
    // A press and release at one place, answering the click count (0 when
    // there was no click).
    int click(Point p, double pressed, double released) {
        down(p, pressed);
        int count = 0;
        for (const auto& e : up(p, released)) {
            if (const auto* c = std::get_if<ce::Click>(&e.event)) count = c->count;
        }
        return count;
    }

private:
    // Wraps the kind with its timestamp and collects whatever the recognizer appends for this one
    // input.
    Events feed(RawKind kind, double t) {
        Events out;
        rec.handle(LAYOUT, RawInput{std::move(kind), t}, out);
        return out;
    }
};

bool has_click(const Events& events) {
    for (const auto& e : events) {
        if (std::holds_alternative<ce::Click>(e.event)) return true;
    }
    return false;
}

// ---------------------------------------------------------------- clicks

TEST(GestureClick, PressAndReleaseInPlaceIsOneClick) {
    Gestures g;
    // The Press carries the press's own modifiers (CTRL), while the release below carries SHIFT.
    EXPECT_TRUE(events_are(g.down(ON_LEFT, 0, PRIMARY_BUTTON, 0, CTRL),
                           {at(LEFT, ce::Press{CTRL, 30, 30, PRIMARY_BUTTON, 0})}));
    // The release and click carry the release's modifiers; the pointer was
    // never moved, so the release is where it first hovers the knob.
    EXPECT_TRUE(events_are(g.up(ON_LEFT, 80, PRIMARY_BUTTON, 0, SHIFT),
                           {at(LEFT, ce::Release{SHIFT, 30, 30, PRIMARY_BUTTON, 0}),
                            at(LEFT, ce::Click{SHIFT, 1}), at(LEFT, ce::HoverEnter{})}));
}

TEST(GestureClick, ReleaseOffThePressedControlStillClicksIt) {
    // The knobs touch at x = 50: a press just left of the edge can be
    // released on the neighbour without ever becoming a drag.
    Gestures g;
    // The first move makes the left knob hovered, so the release later produces a leave and an
    // enter.
    g.move({49, 30}, 0);
    g.down({49, 30}, 10);
    // A 2 px move stays under the 3 px threshold, and while a button is down moves give no hover
    // events.
    EXPECT_TRUE(g.move({51, 30}, 20).empty());
    EXPECT_TRUE(events_are(
        g.up({51, 30}, 30),
        {at(LEFT, ce::Release{NONE, 51, 30, PRIMARY_BUTTON, 0}), at(LEFT, ce::Click{NONE, 1}),
         at(LEFT, ce::HoverLeave{}), at(RIGHT, ce::HoverEnter{})}));
}

// The interval runs from the previous release to the next press, inclusive. In "exactly 400 ms"
// the release is at 50 and the next press at 450, so 450 - 50 = 400 still doubles, while 451 gives
// 401 and resets. The release time of the current press does not matter: the press at 300 comes
// 250 ms after the release at 50.
TEST(GestureClick, CountsFollowTheDoubleClickInterval) {
    struct Press {
        Point where;
        double pressed, released;
        int count;
    };
    struct Case {
        const char* what;
        std::vector<Press> presses;
    };
    const Case cases[] = {
        {"second press 300 ms after the release", {{ON_LEFT, 0, 50, 1}, {ON_LEFT, 350, 400, 2}}},
        {"third within 400 ms",
         {{ON_LEFT, 0, 50, 1}, {ON_LEFT, 350, 400, 2}, {ON_LEFT, 750, 800, 3}}},
        {"exactly 400 ms still counts", {{ON_LEFT, 0, 50, 1}, {ON_LEFT, 450, 500, 2}}},
        {"401 ms starts over", {{ON_LEFT, 0, 50, 1}, {ON_LEFT, 451, 500, 1}}},
        {"401 ms after a double starts over",
         {{ON_LEFT, 0, 50, 1}, {ON_LEFT, 350, 400, 2}, {ON_LEFT, 801, 850, 1}}},
        {"another control starts its own count", {{ON_LEFT, 0, 50, 1}, {ON_RIGHT, 100, 150, 1}}},
        {"coming back after another control starts over",
         {{ON_LEFT, 0, 50, 1}, {ON_RIGHT, 100, 150, 1}, {ON_LEFT, 200, 250, 1}}},
        {"counted from the press: a long second press still doubles",
         {{ON_LEFT, 0, 50, 1}, {ON_LEFT, 300, 2000, 2}}},
        {"counted from the previous release, not its press",
         {{ON_LEFT, 0, 900, 1}, {ON_LEFT, 1250, 1300, 2}}},
    };
    for (const auto& c : cases) {
        // A fresh recognizer for each case, so no count carries over between cases.
        Gestures g;
        for (std::size_t i = 0; i < c.presses.size(); ++i) {
            const Press& p = c.presses[i];
            EXPECT_EQ(g.click(p.where, p.pressed, p.released), p.count)
                << c.what << ", press " << i + 1;
        }
    }
}

TEST(GestureClick, CountStopsAt255) {
    Gestures g;
    int count = 0;
    // Each press comes 90 ms after the previous release (i * 100 against (i - 1) * 100 + 10), so
    // every click chains. The count must stop at 255 rather than reach 300.
    for (int i = 0; i < 300; ++i) count = g.click(ON_LEFT, i * 100.0, i * 100.0 + 10);
    EXPECT_EQ(count, 255);
}

TEST(GestureClick, ClickOnEmptyFaceplateOrScopeSaysNothing) {
    // A press on no control, or on a scope, emits nothing, and after the release the press state
    // is back to Idle.
    for (const Point p : {NOWHERE, ON_SCOPE}) {
        Gestures g;
        EXPECT_TRUE(g.down(p, 0).empty());
        EXPECT_TRUE(g.up(p, 10).empty());
        EXPECT_EQ(g.rec.press().phase, PressPhase::Idle);
    }
}

// ----------------------------------------------------------------- drags

TEST(GestureDrag, ThresholdIsExclusive) {
    struct Case {
        const char* what;
        Point to;
        bool drags;
    };
    const Case cases[] = {
        {"3.0 right", {33, 30}, false},
        {"3.0 up", {30, 27}, false},
        {"3.01 right", {33.01f, 30}, true},
        {"3.01 down", {30, 33.01f}, true},
        {"3.01 left", {26.99f, 30}, true},
        {"diagonal 2.2, 2.2 (3.11)", {32.2f, 32.2f}, true},
        {"diagonal 2, 2 (2.83)", {32, 32}, false},
    };
    for (const auto& c : cases) {
        Gestures g;
        g.down(ON_LEFT, 0);
        // The move carries SHIFT, so the expected DragStart and Drag carry the move's modifiers,
        // while DragStart keeps the press position 30, 30.
        const Events got = g.move(c.to, 10, SHIFT);
        if (!c.drags) {
            EXPECT_TRUE(got.empty()) << c.what << ": " << describe(got);
            // Under the threshold the press stays Pressed rather than becoming a drag.
            EXPECT_EQ(g.rec.press().phase, PressPhase::Pressed) << c.what;
            continue;
        }
        EXPECT_TRUE(events_are(got, {at(LEFT, ce::DragStart{SHIFT, 30, 30}),
                                     at(LEFT, ce::Drag{SHIFT, c.to.x - 30, c.to.y - 30, c.to.x,
                                                       c.to.y})}))
            << c.what;
        EXPECT_TRUE(g.rec.dragging()) << c.what;
    }
}

// Moves of 2 and then about 2.83 px stay silent. The move to 33, 33 is about 4.24 px from the
// press, so DragStart fires and the first Drag's delta (3, 3) covers the whole way from the press.
// Later deltas count from the last Drag position: 31 - 33 = -2 and 30 - 33 = -3.
TEST(GestureDrag, FirstDragCarriesAllMovementThenDeltasAreIncremental) {
    Gestures g;
    g.down(ON_LEFT, 0);
    EXPECT_TRUE(g.move({32, 30}, 10).empty());
    EXPECT_TRUE(g.move({32, 32}, 20).empty());
    EXPECT_TRUE(events_are(g.move({33, 33}, 30),
                           {at(LEFT, ce::DragStart{NONE, 30, 30}),
                            at(LEFT, ce::Drag{NONE, 3, 3, 33, 33})}));
    // Back inside the threshold: still dragging, and the delta is from the
    // last drag event, not from the press.
    EXPECT_TRUE(events_are(g.move({31, 30}, 40), {at(LEFT, ce::Drag{NONE, -2, -3, 31, 30})}));
    // A move to the same spot still emits a Drag, with a zero delta.
    EXPECT_TRUE(events_are(g.move({31, 30}, 50), {at(LEFT, ce::Drag{NONE, 0, 0, 31, 30})}));
    // Across the neighbour: the drag stays with the pressed knob.
    EXPECT_TRUE(events_are(g.move({80, 45}, 60, CTRL),
                           {at(LEFT, ce::Drag{CTRL, 49, 15, 80, 45})}));
}

// The move to ON_RIGHT is 40 px, which starts a drag, yet hover stays on the pressed knob.
TEST(GestureDrag, DragDoesNotMoveTheHover) {
    Gestures g;
    g.move(ON_LEFT, 0);
    g.down(ON_LEFT, 10);
    g.move(ON_RIGHT, 20);
    // No hover events for either knob while the button is down.
    EXPECT_TRUE(events_are(g.move({75, 35}, 30), {at(LEFT, ce::Drag{NONE, 5, 5, 75, 35})}));
    EXPECT_EQ(g.rec.hovered(), std::optional<ControlId>(LEFT));
}

// DragEnd names the control under the release point, with no target over bare faceplate or a
// scope. The Release and the DragEnd both carry the release's modifiers. The point 40, 40 lies
// inside the left knob (10..50), so it ends over the dragged knob itself.
TEST(GestureDrag, ReleaseEndsTheDragOverWhateverIsThere) {
    struct Case {
        const char* what;
        Point release;
        std::optional<ControlId> target;
    };
    const Case cases[] = {
        {"over the other knob", ON_RIGHT, RIGHT},
        {"over the dragged knob", {40, 40}, LEFT},
        {"over nothing", NOWHERE, std::nullopt},
        {"over the scope", ON_SCOPE, std::nullopt},
    };
    for (const auto& c : cases) {
        Gestures g;
        g.move(ON_LEFT, 0);
        g.down(ON_LEFT, 10);
        // The move during the drag leaves hover on LEFT, which is why the expected list adds the
        // hover change only after the release.
        g.move(c.release, 20);
        Events want = {
            at(LEFT, ce::Release{SHIFT, c.release.x, c.release.y, PRIMARY_BUTTON, 0}),
            at(LEFT, ce::DragEnd{c.target, SHIFT}),
        };
        // Hover catches up with the pointer once the button is up.
        if (c.target != LEFT) want.push_back(at(LEFT, ce::HoverLeave{}));
        if (c.target && c.target != LEFT) want.push_back(at(*c.target, ce::HoverEnter{}));
        EXPECT_TRUE(events_are(g.up(c.release, 30, PRIMARY_BUTTON, 0, SHIFT), want)) << c.what;
        EXPECT_EQ(g.rec.press().phase, PressPhase::Idle) << c.what;
    }
}

// The first click ends at 20. The pressed drag in between is released at 130 with no click. The
// press at 200 is only 70 ms after that release, yet it counts 1, because a drag resets the chain.
TEST(GestureDrag, NoClickAfterADragAndTheNextClickStartsOver) {
    Gestures g;
    EXPECT_EQ(g.click(ON_LEFT, 0, 20), 1);
    g.down(ON_LEFT, 100);
    g.move({40, 40}, 110);
    g.move(ON_LEFT, 120);
    EXPECT_FALSE(has_click(g.up(ON_LEFT, 130)));
    // Within 400 ms of the earlier click's release, but the drag broke the
    // chain.
    EXPECT_EQ(g.click(ON_LEFT, 200, 220), 1);
}

// --------------------------------------------------------- other buttons

TEST(GestureButtons, RightButtonPressesAndReleasesButNeverClicksOrDrags) {
    // A non-primary press emits Press and Release but no Click. Moving 30 px does not drag it and
    // gives no hover events. The Release reports the release point even though it is addressed to
    // LEFT.
    Gestures g;
    g.move(ON_LEFT, 0);
    EXPECT_TRUE(events_are(g.down(ON_LEFT, 10, RIGHT_BUTTON),
                           {at(LEFT, ce::Press{NONE, 30, 30, RIGHT_BUTTON, 0})}));
    EXPECT_TRUE(g.move({60, 45}, 20).empty());
    EXPECT_TRUE(g.move(NOWHERE, 30).empty());
    EXPECT_EQ(g.rec.pressed_control(), std::optional<ControlId>(LEFT));
    EXPECT_TRUE(events_are(g.up(NOWHERE, 40, RIGHT_BUTTON),
                           {at(LEFT, ce::Release{NONE, 150, 100, RIGHT_BUTTON, 0}),
                            at(LEFT, ce::HoverLeave{})}));
}

// Button 3 with number 4 makes a Held press. Releases of other buttons, or of button 3 with
// another number, are ignored. With no earlier move there was no hover, so the final release
// enters the knob.
TEST(GestureButtons, OnlyTheHeldButtonEndsAHold) {
    Gestures g;
    g.down(ON_LEFT, 0, OTHER_BUTTON, 4);
    EXPECT_TRUE(g.up(ON_LEFT, 10, PRIMARY_BUTTON).empty());
    EXPECT_TRUE(g.up(ON_LEFT, 20, RIGHT_BUTTON).empty());
    EXPECT_TRUE(g.up(ON_LEFT, 30, OTHER_BUTTON, 3).empty());
    EXPECT_EQ(g.rec.press().phase, PressPhase::Held);
    EXPECT_TRUE(events_are(g.up(ON_LEFT, 40, OTHER_BUTTON, 4),
                           {at(LEFT, ce::Release{NONE, 30, 30, OTHER_BUTTON, 4}),
                            at(LEFT, ce::HoverEnter{})}));
    EXPECT_EQ(g.rec.press().phase, PressPhase::Idle);
}

// A right-button release neither ends the primary press nor the later drag; the 40 px move to
// ON_RIGHT is what starts that drag.
TEST(GestureButtons, OnlyThePrimaryButtonEndsAPressOrDrag) {
    Gestures g;
    g.down(ON_LEFT, 0);
    EXPECT_TRUE(g.up(ON_LEFT, 10, RIGHT_BUTTON).empty());
    EXPECT_EQ(g.rec.press().phase, PressPhase::Pressed);
    g.move(ON_RIGHT, 40);
    EXPECT_TRUE(g.up(ON_RIGHT, 50, RIGHT_BUTTON).empty());
    EXPECT_TRUE(g.rec.dragging());
}

TEST(GestureButtons, ASecondPressDuringAPressIsIgnored) {
    Gestures g;
    g.down(ON_LEFT, 0);
    // The ignored second press also leaves the focus on LEFT.
    EXPECT_TRUE(g.down(ON_RIGHT, 10, RIGHT_BUTTON).empty());
    EXPECT_EQ(g.rec.focus(), std::optional<ControlId>(LEFT));
    EXPECT_EQ(g.rec.pressed_control(), std::optional<ControlId>(LEFT));
    EXPECT_EQ(g.rec.press().phase, PressPhase::Pressed);
}

// Held also covers a primary press on no control, with no pressed control. A right-button press on
// a knob is Held with that knob reported as pressed. A primary press on a knob is Pressed, and the
// pressed control stays the same through the drag onto another knob until the release.
TEST(GestureButtons, PressStateReportsWhatLooksPressed) {
    Gestures g;
    EXPECT_EQ(g.rec.pressed_control(), std::nullopt);
    g.down(NOWHERE, 0);
    EXPECT_EQ(g.rec.press().phase, PressPhase::Held);
    EXPECT_EQ(g.rec.pressed_control(), std::nullopt);
    g.up(NOWHERE, 10);
    g.down(ON_LEFT, 12, RIGHT_BUTTON);
    EXPECT_EQ(g.rec.press().phase, PressPhase::Held);
    EXPECT_EQ(g.rec.pressed_control(), std::optional<ControlId>(LEFT));
    g.up(ON_LEFT, 14, RIGHT_BUTTON);
    g.down(ON_RIGHT, 20);
    EXPECT_EQ(g.rec.press().phase, PressPhase::Pressed);
    EXPECT_EQ(g.rec.pressed_control(), std::optional<ControlId>(RIGHT));
    g.move(ON_LEFT, 30);
    EXPECT_TRUE(g.rec.dragging());
    EXPECT_EQ(g.rec.pressed_control(), std::optional<ControlId>(RIGHT));
    g.up(ON_LEFT, 40);
    EXPECT_EQ(g.rec.pressed_control(), std::nullopt);
    EXPECT_FALSE(g.rec.dragging());
}

// ------------------------------------------------------------ keys, focus

TEST(GestureFocus, KeysGoToTheLastPressedControl) {
    Gestures g;
    // Keys with no focused control are dropped.
    EXPECT_TRUE(g.key(Key{Key::ArrowUp}, 0).empty()) << "no focus yet";
    g.click(ON_LEFT, 10, 20);
    // The Key event carries its own down flag and modifiers.
    EXPECT_TRUE(events_are(g.key(Key{Key::ArrowUp}, 30, true, SHIFT),
                           {at(LEFT, ce::Key{Key{Key::ArrowUp}, SHIFT, true})}));
    EXPECT_TRUE(events_are(g.key(Key::character(U'a'), 40, false),
                           {at(LEFT, ce::Key{Key::character(U'a'), NONE, false})}));
    // A right-button press moves the focus too.
    g.down(ON_RIGHT, 50, RIGHT_BUTTON);
    EXPECT_TRUE(events_are(g.key(Key{Key::Enter}, 60),
                           {at(RIGHT, ce::Key{Key{Key::Enter}, NONE, true})}));
}

// The focus is cleared at the press itself, before the release, for both bare faceplate and a
// scope.
TEST(GestureFocus, PressOnEmptyFaceplateClearsTheFocus) {
    for (const Point p : {NOWHERE, ON_SCOPE}) {
        Gestures g;
        g.click(ON_LEFT, 0, 10);
        ASSERT_EQ(g.rec.focus(), std::optional<ControlId>(LEFT));
        g.down(p, 100);
        EXPECT_FALSE(g.rec.has_focus());
        EXPECT_TRUE(g.key(Key{Key::Delete}, 110).empty());
        g.up(p, 120);
        EXPECT_TRUE(g.key(Key{Key::Delete}, 130).empty());
    }
}

// Losing focus during a drag emits DragEnd with no target and no modifiers, goes back to Idle and
// clears the key focus. Hover was left on LEFT all along, so the next move leaves LEFT before
// entering RIGHT.
TEST(GestureFocus, LosingTheWindowFocusDuringADragEndsItWithoutTarget) {
    Gestures g;
    g.move(ON_LEFT, 0);
    g.down(ON_LEFT, 10);
    g.move(ON_RIGHT, 20);
    EXPECT_TRUE(events_are(g.focus_lost(30), {at(LEFT, ce::DragEnd{std::nullopt, NONE})}));
    EXPECT_EQ(g.rec.press().phase, PressPhase::Idle);
    EXPECT_FALSE(g.rec.has_focus());
    EXPECT_TRUE(g.key(Key{Key::Escape}, 40).empty());
    // The release that comes later belongs to no gesture any more.
    EXPECT_TRUE(g.up(ON_RIGHT, 50).empty());
    // The pointer is free again: moves hover.
    EXPECT_TRUE(events_are(g.move({71, 31}, 60),
                           {at(LEFT, ce::HoverLeave{}), at(RIGHT, ce::HoverEnter{}),
                            at(RIGHT, ce::HoverMove{71, 31})}));
}

// A plain press or a hold is dropped with no events. The press's later release gives no Click, and
// the hold's later release gives nothing at all.
TEST(GestureFocus, LosingTheWindowFocusDuringAPressDropsItSilently) {
    Gestures g;
    g.down(ON_LEFT, 0);
    EXPECT_TRUE(g.focus_lost(10).empty());
    EXPECT_FALSE(has_click(g.up(ON_LEFT, 20)));
    // A held button too.
    g.down(ON_LEFT, 30, RIGHT_BUTTON);
    EXPECT_TRUE(g.focus_lost(40).empty());
    EXPECT_TRUE(g.up(ON_LEFT, 50, RIGHT_BUTTON).empty());
}

// ----------------------------------------------------------------- hover

TEST(GestureHover, CrossingControlsLeavesThenEntersThenMoves) {
    // Entering emits HoverEnter and then HoverMove. Moves inside the same control give only
    // HoverMove. At x = 50 the hover passes to the right knob.
    Gestures g;
    EXPECT_TRUE(g.move(NOWHERE, 0).empty());
    EXPECT_TRUE(events_are(g.move(ON_LEFT, 10),
                           {at(LEFT, ce::HoverEnter{}), at(LEFT, ce::HoverMove{30, 30})}));
    EXPECT_TRUE(events_are(g.move({49.5f, 30}, 20), {at(LEFT, ce::HoverMove{49.5f, 30})}));
    EXPECT_TRUE(events_are(g.move({50, 30}, 30),
                           {at(LEFT, ce::HoverLeave{}), at(RIGHT, ce::HoverEnter{}),
                            at(RIGHT, ce::HoverMove{50, 30})}));
    EXPECT_EQ(g.rec.hovered(), std::optional<ControlId>(RIGHT));
    // A scope takes no pointer input, so it is like bare faceplate.
    EXPECT_TRUE(events_are(g.move(ON_SCOPE, 40), {at(RIGHT, ce::HoverLeave{})}));
    EXPECT_FALSE(g.rec.hovering());
    EXPECT_TRUE(g.move(NOWHERE, 50).empty());
}

// Leave emits HoverLeave only when something is hovered. It also ends the hover-hold wait, so the
// tick at 2000 gives nothing.
TEST(GestureHover, LeavingTheEditorEndsTheHover) {
    Gestures g;
    EXPECT_TRUE(g.leave(0).empty());
    g.move(ON_RIGHT, 10);
    EXPECT_TRUE(events_are(g.leave(20), {at(RIGHT, ce::HoverLeave{})}));
    EXPECT_FALSE(g.rec.hovering());
    EXPECT_TRUE(g.tick(2000).empty());
    EXPECT_TRUE(g.leave(30).empty());
}

// A leave while a button is down is held back. The jump to NOWHERE with no move in between never
// drags, so the release still clicks, and only then does the hover catch up with a HoverLeave.
TEST(GestureHover, LeavingDuringAPressWaitsForTheRelease) {
    Gestures g;
    g.move(ON_LEFT, 0);
    g.down(ON_LEFT, 10);
    EXPECT_TRUE(g.leave(20).empty());
    EXPECT_EQ(g.rec.hovered(), std::optional<ControlId>(LEFT));
    EXPECT_TRUE(events_are(g.up(NOWHERE, 30),
                           {at(LEFT, ce::Release{NONE, 150, 100, PRIMARY_BUTTON, 0}),
                            at(LEFT, ce::Click{NONE, 1}), at(LEFT, ce::HoverLeave{})}));
}

// The hold fires once the pointer has rested 500 ms since its last movement (1000 + 500 = 1500,
// with 1499 too early), and only once per rest.
TEST(GestureHoverHold, FiresOnceAfterResting) {
    Gestures g;
    g.move(ON_LEFT, 1000);
    EXPECT_TRUE(g.tick(1499).empty());
    EXPECT_TRUE(events_are(g.tick(1500), {at(LEFT, ce::HoverHold{})}));
    EXPECT_TRUE(g.tick(1600).empty());
    EXPECT_TRUE(g.tick(5000).empty());
    // The next movement starts the next wait.
    g.move({31, 30}, 6000);
    EXPECT_TRUE(g.tick(6499).empty());
    EXPECT_TRUE(events_are(g.tick(6500), {at(LEFT, ce::HoverHold{})}));
}

// The move at 400 restarts the wait, so the hold comes at 400 + 500 = 900.
TEST(GestureHoverHold, MovementRestartsTheWait) {
    Gestures g;
    g.move(ON_LEFT, 0);
    EXPECT_TRUE(g.tick(300).empty());
    g.move({32, 32}, 400);
    EXPECT_TRUE(g.tick(500).empty());
    EXPECT_TRUE(g.tick(899).empty());
    EXPECT_TRUE(events_are(g.tick(900), {at(LEFT, ce::HoverHold{})}));
}

// Entering RIGHT at 400 drops the pending wait for LEFT, and RIGHT's hold comes at 900.
TEST(GestureHoverHold, EnteringAnotherControlRestartsTheWaitForIt) {
    Gestures g;
    g.move(ON_LEFT, 0);
    g.move(ON_RIGHT, 400);
    EXPECT_TRUE(g.tick(500).empty());
    EXPECT_TRUE(events_are(g.tick(900), {at(RIGHT, ce::HoverHold{})}));
}

// No hold while any button is down. A release over the knob still hovered does not start a wait;
// only the move at 9100 does, so the hold comes at 9600.
TEST(GestureHoverHold, NeverWhileAButtonIsDown) {
    for (const std::uint8_t button : {PRIMARY_BUTTON, RIGHT_BUTTON}) {
        Gestures g;
        g.move(ON_LEFT, 0);
        g.down(ON_LEFT, 100, button);
        EXPECT_TRUE(g.tick(600).empty()) << int(button);
        g.move({31, 31}, 700);
        EXPECT_TRUE(g.tick(5000).empty()) << int(button);
        g.up({31, 31}, 5100, button);
        // Released on the knob it still hovers: the wait starts with the
        // next movement.
        EXPECT_TRUE(g.tick(9000).empty()) << int(button);
        g.move({32, 32}, 9100);
        EXPECT_TRUE(events_are(g.tick(9600), {at(LEFT, ce::HoverHold{})})) << int(button);
    }
}

// Hover moves to RIGHT at the release at 100, which starts its wait, so the hold comes at 600.
TEST(GestureHoverHold, ReleaseOverAnotherControlStartsItsWait) {
    Gestures g;
    g.move(ON_LEFT, 0);
    g.down(ON_LEFT, 10);
    g.move(ON_RIGHT, 20);
    g.up(ON_RIGHT, 100);
    EXPECT_TRUE(g.tick(599).empty());
    EXPECT_TRUE(events_are(g.tick(600), {at(RIGHT, ce::HoverHold{})}));
}

// ----------------------------------------------------------------- pages

TEST(GesturePages, HitTestsSeeOnlyShownControls) {
    Gestures g;
    // The button field written as 0 must equal PRIMARY_BUTTON, which down passes by default.
    EXPECT_TRUE(events_are(g.down(ON_PAGED, 0), {at(FIRST, ce::Press{NONE, 20, 80, 0, 0})}));
    g.up(ON_PAGED, 10);
    g.pages({1});
    EXPECT_EQ(std::vector<std::uint16_t>(g.rec.shown_pages().begin(), g.rec.shown_pages().end()),
              Pages{1});
    EXPECT_TRUE(events_are(g.down(ON_PAGED, 20), {at(SECOND, ce::Press{NONE, 20, 80, 0, 0})}));
    g.up(ON_PAGED, 30);
    // The wheel hit test also sees only the shown page's toggle.
    EXPECT_TRUE(events_are(g.wheel(ON_PAGED, 0, 1, 40), {at(SECOND, ce::Wheel{NONE, 0, 1})}));
}

// Hiding the hovered toggle clears the hover without a HoverLeave and cancels its hold wait. The
// next move enters the toggle now shown in that place.
TEST(GesturePages, HiddenHoveredControlStopsHoveringSilently) {
    Gestures g;
    g.move(ON_PAGED, 0);
    ASSERT_EQ(g.rec.hovered(), std::optional<ControlId>(FIRST));
    g.pages({1});
    EXPECT_FALSE(g.rec.hovering());
    EXPECT_TRUE(g.tick(1000).empty()) << "the hover wait went with the hover";
    EXPECT_TRUE(g.leave(1100).empty()) << "no late leave for a control no longer shown";
    // The control now in its place is entered fresh at the next move.
    EXPECT_TRUE(events_are(g.move(ON_PAGED, 1200),
                           {at(SECOND, ce::HoverEnter{}), at(SECOND, ce::HoverMove{20, 80})}));
}

// Hiding the focused toggle clears the focus, so keys are dropped.
TEST(GesturePages, HiddenFocusedControlLosesTheFocus) {
    Gestures g;
    g.click(ON_PAGED, 0, 10);
    g.pages({1});
    EXPECT_FALSE(g.rec.has_focus());
    EXPECT_TRUE(g.key(Key{Key::Tab}, 20).empty());
}

// The knob belongs to no page group, so switching pages away and back keeps its hover, its focus
// and the wait begun by the move at 100, and the hold comes at 100 + 500 = 600.
TEST(GesturePages, ControlsStillShownKeepHoverAndFocus) {
    Gestures g;
    g.click(ON_LEFT, 0, 10);  // focused and hovered
    g.move({31, 31}, 100);
    g.pages({1});
    g.pages({0});
    EXPECT_EQ(g.rec.hovered(), std::optional<ControlId>(LEFT));
    EXPECT_EQ(g.rec.focus(), std::optional<ControlId>(LEFT));
    EXPECT_TRUE(events_are(g.tick(600), {at(LEFT, ce::HoverHold{})}));
    // Page 0 shown again, the first page's toggle is hit once more.
    EXPECT_TRUE(events_are(g.down(ON_PAGED, 700), {at(FIRST, ce::Press{NONE, 20, 80, 0, 0})}));
}

// ------------------------------------------------------- wheel and drops

TEST(GestureWheel, TurnsTheControlUnderThePointerInAnyPressState) {
    Gestures g;
    EXPECT_TRUE(events_are(g.wheel(ON_LEFT, 0, -1.5f, 0, CTRL),
                           {at(LEFT, ce::Wheel{CTRL, 0, -1.5f})}));
    EXPECT_TRUE(g.wheel(ON_SCOPE, 0, 1, 10).empty());
    EXPECT_TRUE(g.wheel(NOWHERE, 0, 1, 20).empty());
    EXPECT_FALSE(g.rec.hovering()) << "the wheel does not hover";
    g.down(ON_LEFT, 30);
    g.move({40, 40}, 40);
    EXPECT_TRUE(events_are(g.wheel(ON_RIGHT, 2, 0, 50), {at(RIGHT, ce::Wheel{NONE, 2, 0})}));
    EXPECT_TRUE(g.rec.dragging());
}

// The payload reaches the event unchanged. Drops on bare faceplate or on a scope produce no event.
TEST(GestureDrop, LandsOnTheControlUnderIt) {
    Gestures g;
    const DropPayload files = drop_payload::Files{{"/tmp/a.preset", "/tmp/b.presetbank"}};
    EXPECT_TRUE(events_are(g.drop(files, ON_RIGHT, 0), {at(RIGHT, ce::Drop{files})}));
    const DropPayload items = drop_payload::Items{{7, 9}};
    EXPECT_TRUE(events_are(g.drop(items, ON_LEFT, 10), {at(LEFT, ce::Drop{items})}));
    EXPECT_TRUE(g.drop(files, NOWHERE, 20).empty());
    EXPECT_TRUE(g.drop(files, ON_SCOPE, 30).empty());
}

// ---------------------------------------------------------------- cancel

TEST(GestureCancel, EndsARunningDragWithoutTarget) {
    Gestures g;
    g.move(ON_LEFT, 0);
    g.down(ON_LEFT, 10);
    g.move(ON_RIGHT, 20);
    EXPECT_TRUE(events_are(g.cancel(), {at(LEFT, ce::DragEnd{std::nullopt, NONE})}));
    EXPECT_EQ(g.rec.press().phase, PressPhase::Idle);
    EXPECT_TRUE(g.cancel().empty()) << "nothing left to end";
    EXPECT_TRUE(g.up(ON_RIGHT, 30).empty());
}

TEST(GestureCancel, DropsAPressOrHoldWithoutEvents) {
    // Every pairing of place and button is covered: Pressed and Held, over a control or over
    // nothing.
    for (const Point p : {ON_LEFT, NOWHERE}) {
        for (const std::uint8_t button : {PRIMARY_BUTTON, RIGHT_BUTTON}) {
            Gestures g;
            g.down(p, 0, button);
            EXPECT_TRUE(g.cancel().empty());
            EXPECT_EQ(g.rec.press().phase, PressPhase::Idle);
            EXPECT_TRUE(g.up(p, 10, button).empty()) << "no release, no click after a cancel";
        }
    }
}

TEST(GestureConfig, DefaultsAndOwnValues) {
    // The three defaults are the double-click interval (400 ms), the hover-hold wait (500 ms) and
    // the drag threshold (3 px), in that order.
    EXPECT_EQ(GestureRecognizer{}.settings(), (GestureSettings{400.0, 500.0, 3.0f}));
    // A recognizer built with other values times and measures by them.
    Gestures g;
    g.rec = GestureRecognizer(GestureSettings{100.0, 50.0, 10.0f});
    EXPECT_EQ(g.click(ON_LEFT, 0, 10), 1);
    // The release at 10 and the press at 111 are 101 ms apart, past the 100 ms interval, so the
    // count starts over.
    EXPECT_EQ(g.click(ON_LEFT, 111, 120), 1);
    g.move({35, 30}, 200);
    // The move at 200 starts the 50 ms wait, so the hold comes at 250.
    EXPECT_TRUE(events_are(g.tick(250), {at(LEFT, ce::HoverHold{})}));
    g.down(ON_LEFT, 300);
    // From the press at 30, 30, a move to x 40 is exactly 10 px, so it does not drag, while x 40.5
    // gives 10.5 px and does.
    EXPECT_TRUE(g.move({40, 30}, 310).empty());
    EXPECT_FALSE(g.move({40.5f, 30}, 320).empty());
}

}  // namespace
}  // namespace lithograph
