// Control bindings (knob, toggle, unbound, function) and the controller that
// routes control events and host changes into the edit model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lithograph/core/input.h"
#include "lithograph/core/layout.h"
#include "lithograph/core/raster.h"
#include "lithograph/core/widget.h"
#include "lithograph/model/binding.h"
#include "lithograph/model/controller.h"
#include "lithograph/model/model.h"

namespace {

using namespace lithograph;
namespace ev = control_event;
namespace ck = control_kind;
using K = LogEntry::Kind;
using ::testing::ElementsAre;

// Eight labels for the choice param, one per index 0 to 7, matching Ratio's range.
constexpr std::array<std::string_view, 8> RATIO_LABELS = {"1", "2", "3", "4", "5", "6", "7", "8"};

// Parameter indices of the table below.
constexpr std::uint32_t LEVEL = 0, RATIO = 1, TONE = 2, DRY = 3;

// The table's position is the param index used by bindings; the ids 1 to 4 are separate from it.
// Level runs 0..100 from 25, Ratio is a choice 0..7, Tone is centred on -6..6, and Dry Cut is a
// toggle 0..1.
constexpr std::array<ParamSpec, 4> SPECS = {{
    {.id = 1, .name = "Level", .unit = "%", .min = 0, .max = 100, .default_value = 25},
    {.id = 2, .name = "Ratio", .kind = ParamKind::choice(RATIO_LABELS), .min = 0, .max = 7,
     .default_value = 0},
    {.id = 3, .name = "Tone", .scale = ParamScale::centred(), .min = -6, .max = 6, .default_value = 0},
    {.id = 4, .name = "Dry Cut", .kind = ParamKind::toggle(), .min = 0, .max = 1, .default_value = 0},
}};

// Default-filled layer arrays whose counts are what matter: a skin of two frames passes
// ParamToggle's check, while three frames are refused as a 3-way switch.
constexpr std::array<RasterSpec, 2> TWO_FRAMES{};
constexpr std::array<RasterSpec, 3> THREE_FRAMES{};
constexpr Skin KEY_SKIN{.name = "key", .layers = TWO_FRAMES, .size = {30, 30}, .sweep = 0, .period = 0};
constexpr Skin SWITCH_SKIN{.name = "switch", .layers = THREE_FRAMES, .size = {30, 30}, .sweep = 0, .period = 0};

// Builds a control with id 0 and an empty rect; only name, kind and skin vary between tests.
Control control(std::string_view name, ControlKind kind, const Skin* skin = nullptr) {
    return Control{.id = 0, .name = name, .kind = kind, .rect = {}, .skin = skin, .shown_when = {}};
}

const Control KNOB = control("level", ck::Knob{});
const Control TOGGLE = control("dry", ck::Toggle{});

// The expectations below fit these arguments as follows: a drag of 200 pixels spans the whole
// range, Shift scales moves by 0.1, and a wheel line steps 0.01 of the range.
std::unique_ptr<ParamKnob> knob(std::uint32_t p) { return std::make_unique<ParamKnob>(p, 200.0f, 0.1f, 0.01f); }

Modifiers shift() { return {.shift = true}; }
// Both ctrl and command are set, so the same modifiers read as the reset modifier on either
// platform convention.
Modifiers command() { return {.ctrl = true, .command = true}; }

// Only the vertical movement is set; a negative dy moves up and raises the value.
ev::Drag drag_by(float dy, Modifiers mods = {}) { return ev::Drag{mods, 0.0f, dy, 0.0f, 0.0f}; }
ev::Click click(std::uint8_t count = 1, Modifiers mods = {}) { return ev::Click{mods, count}; }
ev::Wheel wheel(float dy, Modifiers mods = {}, float dx = 0.0f) { return ev::Wheel{mods, dx, dy}; }

// One model and one binding on it, fed events as the controller would.
struct Bench {
    // A refused attach fails the test but still builds the bench, so later checks report their own
    // failures too.
    explicit Bench(std::unique_ptr<Binding> b, const Control& c = KNOB) : binding(std::move(b)) {
        const auto problem = binding->attach(c, SPECS);
        EXPECT_EQ(problem, std::nullopt);
    }
    // Each event gets a fresh User edit, so whatever the binding does is closed when send returns.
    void send(const ControlEvent& e) {
        Edit edit = model.edit(EditSource::User);
        binding->on_event(e, edit);
    }
    void drag(std::initializer_list<float> dys, Modifiers mods = {}) {
        send(ev::DragStart{mods, 0, 0});
        for (float dy : dys) send(drag_by(dy, mods));
        send(ev::DragEnd{std::nullopt, mods});
    }
    // Sets a start value without the binding, then reads the log once so that the entries of this
    // set are not seen by logged().
    void preset(std::uint32_t i, float v) {
        model.edit(EditSource::User).set(i, v);
        model.log().read(cursor);
    }
    // Reads the entries after cursor and advances it, so each call returns only what happened
    // since the previous one.
    std::vector<LogEntry> logged() { return model.log().read(cursor); }
    const std::deque<UndoEntry>& undo() const { return model.history().undo_entries(); }

    Model model{SPECS};
    std::unique_ptr<Binding> binding;
    std::uint64_t cursor = 0;
};

// ---- ParamKnob: drags -------------------------------------------------------

TEST(KnobBinding, DragMovesByDistanceOverSensitivity) {
    // Level starts at 0.25 normalised. 100 up adds 0.5, giving 75; with Shift it adds 0.05, giving
    // 30. 50 down reaches exactly 0, and 20 down with Shift takes away 0.01, giving 24.
    struct Case {
        const char* what;
        std::vector<float> dys;
        Modifiers mods;
        float expected;
    } cases[] = {
        {"100 up", {-100}, {}, 75},
        {"100 up in four moves", {-25, -25, -25, -25}, {}, 75},
        {"100 up with Shift", {-100}, shift(), 30},
        {"50 down", {50}, {}, 0},
        {"up then back down", {-60, 60}, {}, 25},
        {"20 down with Shift", {20}, shift(), 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(knob(LEVEL));  // Level starts at 25 %: normalised 0.25
        b.send(ev::DragStart{c.mods, 10, 10});
        for (float dy : c.dys) b.send(drag_by(dy, c.mods));
        EXPECT_NEAR(b.model.value(LEVEL), c.expected, 1e-3);
        // History is written only at DragEnd; the moves change the value but leave undo empty.
        EXPECT_TRUE(b.undo().empty()) << "no history while the drag is open";
        b.send(ev::DragEnd{std::nullopt, c.mods});
        // A drag that ends at its start value, as in up then back down, leaves no undo entry.
        if (std::fabs(c.expected - 25.0f) < 1e-3f) {
            EXPECT_TRUE(b.undo().empty());
        } else {
            ASSERT_EQ(b.undo().size(), 1u);
            ASSERT_EQ(b.undo()[0].size(), 1u);
            // The entry's old value is the value when the drag began, not after its first move.
            EXPECT_EQ(b.undo()[0][0].old_value, 25.0f);
            EXPECT_NEAR(b.undo()[0][0].new_value, c.expected, 1e-3);
        }
    }
}

TEST(KnobBinding, ADragIsBracketedByBeginAndEnd) {
    Bench b(knob(LEVEL));
    b.drag({-50, -50, 0});
    // Each move that changes the value logs one Value: -50 gives 50 and the next -50 gives 75. The
    // final zero move logs nothing, and Begin and End carry 0.
    EXPECT_THAT(b.logged(), ElementsAre(LogEntry{K::Begin, EditSource::User, LEVEL, 0},
                                        LogEntry{K::Value, EditSource::User, LEVEL, 50},
                                        LogEntry{K::Value, EditSource::User, LEVEL, 75},
                                        LogEntry{K::End, EditSource::User, LEVEL, 0}));
}

TEST(KnobBinding, PastEitherEndHoldsAndComesBackAtOnce) {
    Bench b(knob(LEVEL));
    b.send(ev::DragStart{{}, 0, 0});
    b.send(drag_by(-300));
    EXPECT_EQ(b.model.value(LEVEL), 100.0f);
    b.send(drag_by(-50));
    EXPECT_EQ(b.model.value(LEVEL), 100.0f);
    // The remembered value is the limited one, so the first move back counts.
    b.send(drag_by(20));
    EXPECT_NEAR(b.model.value(LEVEL), 90.0f, 1e-3);

    // From 0.9, a move of 400 down lands past 0 and holds there. A further 100 down changes
    // nothing, and 20 back up gives 0.1, i.e. 10.
    b.send(drag_by(400));
    EXPECT_EQ(b.model.value(LEVEL), 0.0f);
    b.send(drag_by(100));
    EXPECT_EQ(b.model.value(LEVEL), 0.0f);
    b.send(drag_by(-20));
    EXPECT_NEAR(b.model.value(LEVEL), 10.0f, 1e-3);
}

TEST(KnobBinding, DragEventsOutsideADragAreIgnored) {
    Bench b(knob(LEVEL));
    // A move or end with no DragStart before it neither changes the value nor opens an edit.
    b.send(drag_by(-100));
    b.send(ev::DragEnd{std::nullopt, {}});
    EXPECT_EQ(b.model.value(LEVEL), 25.0f);
    EXPECT_TRUE(b.logged().empty());
    // After a finished drag, a stray move does not continue it.
    b.drag({-100});
    // Discards the entries of the finished drag, so the next check sees only the stray move.
    b.logged();
    b.send(drag_by(-50));
    EXPECT_NEAR(b.model.value(LEVEL), 75.0f, 1e-3);
    EXPECT_TRUE(b.logged().empty());
}

// ---- ParamKnob: clicks and the wheel ----------------------------------------

TEST(KnobBinding, DoubleClickOrCommandClickResets) {
    // A reset needs a click count of 2 or more, or the command modifiers on a single click. Shift
    // or Alt alone do not reset.
    struct Case {
        const char* what;
        ev::Click click;
        bool resets;
    } cases[] = {
        {"single click", click(1), false},
        {"double click", click(2), true},
        {"triple click", click(3), true},
        {"single click with command", click(1, command()), true},
        {"single click with Shift", click(1, shift()), false},
        {"single click with Alt", click(1, {.alt = true}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(knob(LEVEL));
        // Starting at 60 makes a reset to the default 25 visible, and gives it a one-change undo
        // entry from 60 to 25.
        b.preset(LEVEL, 60);
        b.send(c.click);
        if (c.resets) {
            EXPECT_EQ(b.model.value(LEVEL), 25.0f);
            EXPECT_THAT(b.undo(), ElementsAre(UndoEntry{Change{LEVEL, 60, 25}}));
        } else {
            EXPECT_EQ(b.model.value(LEVEL), 60.0f);
            EXPECT_TRUE(b.logged().empty());
        }
    }
}

// A continuous param moves 1 % per line: 50 goes to 51, three lines to 53, and Shift gives 50.1. A
// choice moves one whole index for any nonzero line in its direction, with or without Shift. Both
// stop at their ends.
TEST(KnobBinding, WheelStepsContinuousAndChoiceParams) {
    struct Case {
        const char* what;
        std::uint32_t param;
        float start;
        ev::Wheel wheel;
        float expected;
    } cases[] = {
        {"line up at 50 %", LEVEL, 50, wheel(1), 51},
        {"line down at 50 %", LEVEL, 50, wheel(-1), 49},
        {"three lines up", LEVEL, 50, wheel(3), 53},
        {"line up with Shift", LEVEL, 50, wheel(1, shift()), 50.1f},
        {"line up at the top", LEVEL, 100, wheel(1), 100},
        {"choice: line up at 3", RATIO, 3, wheel(1), 4},
        {"choice: line down at 3", RATIO, 3, wheel(-1), 2},
        {"choice: a fraction of a line is a whole step", RATIO, 3, wheel(0.25f), 4},
        {"choice: Shift still takes a whole step", RATIO, 3, wheel(-1, shift()), 2},
        {"choice: line up at the last", RATIO, 7, wheel(1), 7},
        {"choice: line down at the first", RATIO, 0, wheel(-1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(knob(c.param));
        b.preset(c.param, c.start);
        b.send(c.wheel);
        EXPECT_NEAR(b.model.value(c.param), c.expected, 1e-3);
        // Each wheel event is one complete edit, and one undo step when it
        // changed the value.
        const auto log = b.logged();
        // Begin and End are logged even when the value is already at a limit and does not move.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.front().kind, K::Begin);
        EXPECT_EQ(log.back().kind, K::End);
        // An undo entry exists only when the value changed, so the cases at a limit expect none.
        EXPECT_EQ(b.undo().size(), c.expected == c.start ? 0u : 1u);
    }
}

// Two wheel events in a row are not merged: two undo steps, 50 to 51 to 52.
TEST(KnobBinding, EachWheelEventIsItsOwnUndoStep) {
    Bench b(knob(LEVEL));
    b.preset(LEVEL, 50);
    b.send(wheel(1));
    b.send(wheel(1));
    EXPECT_EQ(b.undo().size(), 2u);
    EXPECT_NEAR(b.model.value(LEVEL), 52.0f, 1e-3);
}

TEST(KnobBinding, WheelWithoutVerticalMovementAndOtherEventsAreIgnored) {
    // A wheel with only horizontal movement counts as no movement. Press, release, hover and arrow
    // keys do nothing to a knob, for a continuous and a choice param alike.
    const ControlEvent ignored[] = {
        wheel(0),
        wheel(0, {}, 1.0f),
        ev::Press{},
        ev::Release{},
        ev::HoverEnter{},
        ev::HoverMove{5, 5},
        ev::HoverHold{},
        ev::Key{Key{Key::ArrowUp}, {}, true},
    };
    for (std::uint32_t p : {LEVEL, RATIO}) {
        for (const ControlEvent& e : ignored) {
            // The event is named by its variant index, which tells the failing case apart.
            SCOPED_TRACE(testing::Message() << "param " << p << ", event " << e.index());
            Bench b(knob(p));
            // 3 lies inside both Level's and Ratio's range, so the same start serves both params.
            b.preset(p, 3);
            b.send(e);
            EXPECT_TRUE(b.logged().empty());
            EXPECT_EQ(b.model.value(p), 3.0f);
        }
    }
}

// ---- ParamToggle ------------------------------------------------------------

TEST(ToggleBinding, EachClickFlipsAsOneUndoStep) {
    Bench b(std::make_unique<ParamToggle>(DRY), TOGGLE);
    // A click opens and closes its own edit, logged as Begin, Value 1, End.
    b.send(click(1));
    EXPECT_EQ(b.model.value(DRY), 1.0f);
    EXPECT_THAT(b.logged(), ElementsAre(LogEntry{K::Begin, EditSource::User, DRY, 0},
                                        LogEntry{K::Value, EditSource::User, DRY, 1},
                                        LogEntry{K::End, EditSource::User, DRY, 0}));
    b.send(click(2));  // any click count flips
    EXPECT_EQ(b.model.value(DRY), 0.0f);
    // One entry per click, in order: 0 to 1, then 1 to 0.
    EXPECT_THAT(b.undo(), ElementsAre(UndoEntry{Change{DRY, 0, 1}}, UndoEntry{Change{DRY, 1, 0}}));

    // Undo takes the newest entry first: undoing 1 to 0 gives 1, then undoing 0 to 1 gives 0.
    EXPECT_TRUE(b.model.undo());
    EXPECT_EQ(b.model.value(DRY), 1.0f);
    EXPECT_TRUE(b.model.undo());
    EXPECT_EQ(b.model.value(DRY), 0.0f);
}

TEST(ToggleBinding, OnlyClicksCount) {
    Bench b(std::make_unique<ParamToggle>(DRY), TOGGLE);
    // Presses, drags, wheel and the Enter key neither flip the toggle nor log anything.
    const ControlEvent ignored[] = {
        ev::Press{}, ev::Release{}, ev::DragStart{}, drag_by(-100), ev::DragEnd{}, wheel(1),
        ev::Key{Key{Key::Enter}, {}, true},
    };
    for (const ControlEvent& e : ignored) b.send(e);
    EXPECT_EQ(b.model.value(DRY), 0.0f);
    EXPECT_TRUE(b.logged().empty());
}

// ---- What bindings show and list --------------------------------------------

TEST(Bindings, DisplayValueOriginAndSteps) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Binding>()> make;
        Control control;
        std::uint32_t param;
        float value;
        // Worked expectations: Level 25 of 0..100 shows 0.25. Tone 3 of -6..6 shows (3 + 6) / 12 =
        // 0.75, with origin 0.5 where 0 lies. Ratio 7 of 0..7 shows 1.0, with steps equal to its 8
        // labels. A toggle shows 2 steps, and Unbound shows a default state whatever Level holds.
        WidgetState expected;
    } cases[] = {
        {"knob on a linear param", [] { return knob(LEVEL); }, KNOB, LEVEL, 25,
         {.value = 0.25f, .origin = 0.0f, .steps = 0}},
        {"knob on a centred param", [] { return knob(TONE); }, KNOB, TONE, 3,
         {.value = 0.75f, .origin = 0.5f, .steps = 0}},
        {"knob on an 8-label choice", [] { return knob(RATIO); }, KNOB, RATIO, 7,
         {.value = 1.0f, .origin = 0.0f, .steps = 8}},
        {"toggle off", [] { return std::make_unique<ParamToggle>(DRY); }, TOGGLE, DRY, 0,
         {.value = 0.0f, .origin = 0.0f, .steps = 2}},
        {"toggle on", [] { return std::make_unique<ParamToggle>(DRY); }, TOGGLE, DRY, 1,
         {.value = 1.0f, .origin = 0.0f, .steps = 2}},
        {"unbound", [] { return std::make_unique<Unbound>(); }, control("scope", ck::Scope{}), LEVEL, 80,
         {.value = 0.0f, .origin = 0.0f, .steps = 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(c.make(), c.control);
        b.preset(c.param, c.value);
        // Every flag cleared: hover, press, focus and the rest are the view's.
        EXPECT_EQ(b.binding->display(b.model), c.expected);
        // None of these bindings supplies a description or a cursor.
        EXPECT_EQ(b.binding->describe(b.model), std::nullopt);
        EXPECT_EQ(b.binding->cursor(), std::nullopt);
    }
}

TEST(Bindings, ParamsListWhatEachBindingTouches) {
    EXPECT_THAT(knob(RATIO)->params(), ElementsAre(RATIO));
    EXPECT_THAT(ParamToggle(DRY).params(), ElementsAre(DRY));
    EXPECT_TRUE(Unbound().params().empty());
    // FnBinding lists its params in the order given, Tone before Level, without sorting.
    FnBinding fn({TONE, LEVEL}, [](const ControlEvent&, Edit&) {}, [](const Model&) { return WidgetState{}; });
    EXPECT_THAT(fn.params(), ElementsAre(TONE, LEVEL));
}

TEST(Bindings, FnBindingRunsItsFunctionsAndAcceptsAnyControl) {
    FnBinding fn(
        {LEVEL},
        [](const ControlEvent& e, Edit& edit) {
            // Only a Press sets Level; other events run the function and change nothing.
            if (std::holds_alternative<ev::Press>(e)) edit.set(LEVEL, 70);
        },
        [](const Model& m) { return WidgetState{.value = m.normalized(LEVEL), .steps = 2}; });
    Model model{SPECS};
    Edit edit = model.edit(EditSource::User);
    fn.on_event(ev::Press{}, edit);
    EXPECT_EQ(model.value(LEVEL), 70.0f);
    // The display function sees the edited model: 70 of 0..100 normalises to 0.7.
    EXPECT_EQ(fn.display(model), (WidgetState{.value = 0.7f, .steps = 2}));
    // FnBinding accepts any control kind, even with an empty param table.
    EXPECT_EQ(fn.attach(control("x", ck::Meter{}), SPECS), std::nullopt);
    EXPECT_EQ(fn.attach(KNOB, {}), std::nullopt);
}

// ---- attach -----------------------------------------------------------------

TEST(Bindings, AttachAcceptsWhatFits) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Binding>()> make;
        Control control;
    } cases[] = {
        {"knob on a continuous param", [] { return knob(LEVEL); }, KNOB},
        {"knob on a choice", [] { return knob(RATIO); }, KNOB},
        {"toggle on a toggle control", [] { return std::make_unique<ParamToggle>(DRY); }, TOGGLE},
        {"toggle on a button", [] { return std::make_unique<ParamToggle>(DRY); }, control("b", ck::Button{})},
        {"toggle on a two-frame skin", [] { return std::make_unique<ParamToggle>(DRY); },
         control("k", ck::Button{}, &KEY_SKIN)},
        {"unbound on a scope", [] { return std::make_unique<Unbound>(); }, control("s", ck::Scope{})},
        {"unbound on a meter", [] { return std::make_unique<Unbound>(); }, control("m", ck::Meter{})},
        {"unbound on a canvas", [] { return std::make_unique<Unbound>(); }, control("c", ck::Canvas{})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.make()->attach(c.control, SPECS), std::nullopt);
    }
}

// The cases fix the order of the checks. The param index comes first, so knob(9) on a fader
// reports the index. The control kind comes next, before the param's kind. A ParamToggle's skin
// frames are checked before its param.
TEST(Bindings, AttachRefusesWithTheExactProblem) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Binding>()> make;
        Control control;
        std::string problem;
    } cases[] = {
        {"knob beyond the table", [] { return knob(4); }, KNOB,
         "is bound to param 4 but the param table has only 4 entries"},
        {"the range is checked before the control", [] { return knob(9); }, control("f", ck::Fader{}),
         "is bound to param 9 but the param table has only 4 entries"},
        {"knob binding on a fader", [] { return knob(LEVEL); }, control("f", ck::Fader{}),
         "is a fader but is bound with ParamKnob, which drives knobs. Use the fader's own binding"},
        {"the control is checked before the param", [] { return knob(DRY); }, control("t", ck::Toggle{}),
         "is a toggle but is bound with ParamKnob, which drives knobs. Use the toggle's own binding"},
        {"knob on a toggle param", [] { return knob(DRY); }, KNOB,
         "uses ParamKnob on param \"Dry Cut\", which is discrete (a toggle). ParamKnob needs a continuous "
         "param; use a selector, toggle or radio control for discrete ones"},
        {"toggle beyond the table", [] { return std::make_unique<ParamToggle>(7); }, TOGGLE,
         "is bound to param 7 but the param table has only 4 entries"},
        {"toggle binding on a knob", [] { return std::make_unique<ParamToggle>(DRY); }, KNOB,
         "is a knob but is bound with ParamToggle, which drives toggles and buttons. Use the knob's own "
         "binding"},
        {"toggle binding on a selector", [] { return std::make_unique<ParamToggle>(DRY); },
         control("s", ck::Selector{}),
         "is a selector but is bound with ParamToggle, which drives toggles and buttons. Use the "
         "selector's own binding"},
        {"toggle binding on a non-toggle param", [] { return std::make_unique<ParamToggle>(LEVEL); }, TOGGLE,
         "uses ParamToggle on param \"Level\", which is not a toggle. Make it ParamSpec::toggle(..)"},
        {"toggle binding on a three-frame skin", [] { return std::make_unique<ParamToggle>(DRY); },
         control("s", ck::Button{}, &SWITCH_SKIN),
         "has skin \"switch\" of 3 frames, a 3-way switch, but is bound with ParamToggle, which flips "
         "between two. Bind it with ParamSelector to a stepped param"},
        {"the skin is checked before the param", [] { return std::make_unique<ParamToggle>(RATIO); },
         control("s", ck::Toggle{}, &SWITCH_SKIN),
         "has skin \"switch\" of 3 frames, a 3-way switch, but is bound with ParamToggle, which flips "
         "between two. Bind it with ParamSelector to a stepped param"},
        {"unbound on a knob", [] { return std::make_unique<Unbound>(); }, KNOB,
         "is a knob but is bound with Unbound, which binds only display controls (scope, meter, canvas). "
         "Use the knob's own binding"},
        {"unbound on a radio", [] { return std::make_unique<Unbound>(); },
         control("r", ck::Radio{.value = 1, .group = "g"}),
         "is a radio but is bound with Unbound, which binds only display controls (scope, meter, canvas). "
         "Use the radio's own binding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.make()->attach(c.control, SPECS), std::optional<std::string>(c.problem));
    }
}

TEST(Bindings, SpecOfAndControlIs) {
    std::optional<std::string> problem;
    // A valid index returns a pointer into the table and leaves problem empty; one out of range
    // returns nullptr and fills it.
    EXPECT_EQ(spec_of(SPECS, TONE, problem), &SPECS[TONE]);
    EXPECT_EQ(problem, std::nullopt);
    EXPECT_EQ(spec_of(SPECS, 16, problem), nullptr);
    EXPECT_EQ(problem, "is bound to param 16 but the param table has only 4 entries");

    EXPECT_EQ(control_is("ParamKnob", KNOB, ck::Knob{}), std::nullopt);
    // Radio and tab controls must stand for the same choice or page.
    const Control radio = control("r", ck::Radio{.value = 2, .group = "grid"});
    EXPECT_EQ(control_is("ParamRadio", radio, ck::Radio{.value = 2, .group = "grid"}), std::nullopt);
    EXPECT_EQ(control_is("ParamRadio", radio, ck::Radio{.value = 1, .group = "grid"}),
              "is a radio but is bound with ParamRadio, which drives radios. Use the radio's own binding");
    // A radio in another group is refused as well; only the fact of a problem is checked here, not
    // its text.
    EXPECT_NE(control_is("ParamRadio", radio, ck::Radio{.value = 2, .group = "mode"}), std::nullopt);
    const Control tab = control("t", ck::Tab{.page = 1, .group = "pages"});
    EXPECT_EQ(control_is("TabBinding", tab, ck::Tab{.page = 1, .group = "pages"}), std::nullopt);
    // A tab must match the expected page as well as the group, just as a radio must match its
    // value.
    EXPECT_EQ(control_is("TabBinding", tab, ck::Tab{.page = 0, .group = "pages"}),
              "is a tab but is bound with TabBinding, which drives tabs. Use the tab's own binding");
    EXPECT_EQ(control_is("ParamKnob", tab, ck::Knob{}),
              "is a tab but is bound with ParamKnob, which drives knobs. Use the tab's own binding");
}

// ---- Controller -------------------------------------------------------------

// A controller over three controls: a knob on Level, a toggle on Dry Cut and
// a function binding on Level and Tone that records its edit handles.
class ControllerTest : public ::testing::Test {
protected:
    // Bindings get control ids by position: 0 is the Level knob, 1 the Dry Cut toggle and 2 the
    // function binding.
    ControllerTest() : controller(make_bindings(), SPECS.size()) {}

    std::vector<std::unique_ptr<Binding>> make_bindings() {
        std::vector<std::unique_ptr<Binding>> b;
        b.push_back(knob(LEVEL));
        EXPECT_EQ(b.back()->attach(KNOB, SPECS), std::nullopt);
        b.push_back(std::make_unique<ParamToggle>(DRY));
        b.push_back(std::make_unique<FnBinding>(
            std::vector<std::uint32_t>{LEVEL, TONE},
            [this](const ControlEvent&, Edit& e) { sources.push_back(e.source()); },
            [](const Model&) { return WidgetState{}; }));
        return b;
    }
    // user sends an event to a control by id, host sends one value change, and load sends a whole
    // state of index/value pairs.
    void user(ControlId c, const ControlEvent& e) { controller.handle_control(model, c, e); }
    void host(std::uint32_t i, float v) { controller.handle_host(model, host_change::Single{i, v}); }
    void load(std::vector<std::pair<std::uint32_t, float>> pairs) {
        controller.handle_host(model, host_change::Whole{std::move(pairs)});
    }
    std::vector<LogEntry> logged() { return model.log().read(cursor); }
    const std::deque<UndoEntry>& undo() const { return model.history().undo_entries(); }

    Model model{SPECS};
    std::vector<EditSource> sources;
    Controller controller;
    std::uint64_t cursor = 0;
};

TEST_F(ControllerTest, RoutesEventsToTheControlsBindingAsUserEdits) {
    // Control 1 is the toggle, so the click flips Dry Cut and leaves Level at its default.
    user(1, click());
    EXPECT_EQ(model.value(DRY), 1.0f);
    EXPECT_EQ(model.value(LEVEL), 25.0f);
    user(2, ev::Press{});
    EXPECT_THAT(sources, ElementsAre(EditSource::User));
    for (const LogEntry& e : logged()) EXPECT_EQ(e.source, EditSource::User);
}

TEST_F(ControllerTest, KnowsTheControlsOfEachParam) {
    // The lookup runs from each param back to the controls whose bindings list it, in ascending id
    // order; Ratio has none.
    EXPECT_THAT(controller.controls_of(LEVEL), ElementsAre(0, 2));
    EXPECT_TRUE(controller.controls_of(RATIO).empty());
    EXPECT_THAT(controller.controls_of(TONE), ElementsAre(2));
    EXPECT_THAT(controller.controls_of(DRY), ElementsAre(1));
}

TEST(Controller, ABindingBeyondTheParamTableIsAProgrammingError) {
    std::vector<std::unique_ptr<Binding>> b;
    b.push_back(knob(4));
    // The controller checks every binding against the table size itself, and throws on an index
    // past it.
    EXPECT_ANY_THROW(Controller(std::move(b), SPECS.size()));
}

TEST_F(ControllerTest, HostValueIsLoggedLimitedAndNeverUndoable) {
    // A host change logs one Value entry and no Begin or End. Setting the same value again logs
    // nothing, 150 is clamped to 100, and a choice rounds 2.6 to 3.
    host(LEVEL, 60);
    host(LEVEL, 60);  // the same value again: nothing
    host(LEVEL, 150);
    host(RATIO, 2.6f);
    EXPECT_EQ(model.value(LEVEL), 100.0f);
    EXPECT_EQ(model.value(RATIO), 3.0f);
    EXPECT_THAT(logged(), ElementsAre(LogEntry{K::Value, EditSource::Host, LEVEL, 60},
                                      LogEntry{K::Value, EditSource::Host, LEVEL, 100},
                                      LogEntry{K::Value, EditSource::Host, RATIO, 3}));
    EXPECT_TRUE(undo().empty());
    // Host changes never open the param, and never reach the undo history.
    EXPECT_FALSE(model.is_open(LEVEL));
}

TEST(Controller, HostValueDuringADragStaysOutOfTheHistory) {
    // The drag's entry compares its start with the value at release, so a
    // host change in between decides what it records.
    struct Case {
        const char* what;
        float host_value;
        std::optional<Change> entry;
    } cases[] = {
        {"host moves it elsewhere", 40, Change{LEVEL, 25, 40}},
        {"host puts it back at the start", 25, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model model{SPECS};
        std::vector<std::unique_ptr<Binding>> b;
        b.push_back(knob(LEVEL));
        Controller controller(std::move(b), SPECS.size());
        controller.handle_control(model, 0, ev::DragStart{});
        controller.handle_control(model, 0, drag_by(-100));
        controller.handle_host(model, host_change::Single{LEVEL, c.host_value});
        EXPECT_TRUE(model.history().undo_entries().empty());
        // The host change leaves the knob's gesture open until its DragEnd.
        EXPECT_TRUE(model.is_open(LEVEL));
        controller.handle_control(model, 0, ev::DragEnd{});
        std::uint64_t cursor = 0;
        EXPECT_THAT(model.log().read(cursor),
                    ::testing::Contains(LogEntry{K::Value, EditSource::Host, LEVEL, c.host_value}));
        if (c.entry) {
            EXPECT_THAT(model.history().undo_entries(), ElementsAre(UndoEntry{*c.entry}));
        } else {
            EXPECT_TRUE(model.history().undo_entries().empty());
        }
    }
}

TEST_F(ControllerTest, WholeStateLoadsEveryValueAsHostEdits) {
    host(LEVEL, 80);
    host(TONE, 4);
    // Discards the entries of the two host changes above, so only the load is read below.
    logged();
    // Ratio 2.6 rounds to 3, and the later Tone pair gives -2, so the 3 is never logged. Level,
    // having no pair, returns from 80 to its default 25, and index 9 is dropped.
    load({
        {RATIO, 2.6f},  // a choice rounds
        {DRY, 1},
        {TONE, 3},
        {TONE, -2},     // a later pair for the same index wins
        {9, 50},        // beyond the table: ignored
    });
    EXPECT_EQ(model.value(LEVEL), 25.0f) << "a param without a pair takes its default";
    EXPECT_EQ(model.value(RATIO), 3.0f);
    EXPECT_EQ(model.value(TONE), -2.0f);
    EXPECT_EQ(model.value(DRY), 1.0f);
    // Changed values only, in index order, all from the host, no brackets.
    EXPECT_THAT(logged(), ElementsAre(LogEntry{K::Value, EditSource::Host, LEVEL, 25},
                                      LogEntry{K::Value, EditSource::Host, RATIO, 3},
                                      LogEntry{K::Value, EditSource::Host, TONE, -2},
                                      LogEntry{K::Value, EditSource::Host, DRY, 1}));
}

TEST_F(ControllerTest, NonFiniteLoadedValuesTakeTheDefault) {
    // Infinity is non-finite too, so Ratio and Tone fall to their defaults 0 instead of being
    // clamped to a limit.
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float INF = std::numeric_limits<float>::infinity();
    host(LEVEL, 80);
    host(RATIO, 5);
    host(TONE, 4);
    load({{LEVEL, NaN}, {RATIO, INF}, {TONE, -INF}, {DRY, 1}});
    EXPECT_EQ(model.value(LEVEL), 25.0f);
    EXPECT_EQ(model.value(RATIO), 0.0f);
    EXPECT_EQ(model.value(TONE), 0.0f);
    EXPECT_EQ(model.value(DRY), 1.0f);
    // A non-finite value after a finite one for the same index is skipped.
    load({{LEVEL, 70}, {LEVEL, NaN}});
    EXPECT_EQ(model.value(LEVEL), 70.0f);
}

TEST_F(ControllerTest, WholeStateClearsUndoAndRedo) {
    // Three flips give three entries; one undo leaves two to undo and one to redo.
    user(1, click());
    user(1, click());
    user(1, click());
    ASSERT_TRUE(model.undo());
    ASSERT_EQ(undo().size(), 2u);
    ASSERT_EQ(model.history().redo_entries().size(), 1u);
    // Even an empty load clears both lists, after which undo and redo have nothing to do.
    load({});
    EXPECT_TRUE(undo().empty());
    EXPECT_TRUE(model.history().redo_entries().empty());
    EXPECT_FALSE(model.undo());
    EXPECT_FALSE(model.redo());
}

TEST_F(ControllerTest, WholeStateLeavesAnOpenGroupOpen) {
    model.history().begin_group();
    // Loading neither closes nor breaks a group opened before it.
    load({{LEVEL, 60}});
    EXPECT_TRUE(model.history().group_open());
    // Ends the group the test opened, so the model is left balanced.
    model.history().end_group();
}

TEST_F(ControllerTest, AGestureOpenDuringALoadStartsFromTheLoadedValue) {
    user(0, ev::DragStart{});
    // The knob keeps its own normalised position, 0.75, and does not take the loaded 50 from the
    // model.
    user(0, drag_by(-100));  // 25 -> 75; the knob remembers 0.75
    load({{LEVEL, 50}});
    EXPECT_EQ(model.value(LEVEL), 50.0f);
    EXPECT_TRUE(model.is_open(LEVEL));
    // The move continues from the knob's 0.75, giving 0.80, i.e. 80. The entry's old value is the
    // loaded 50, not the drag's start 25.
    user(0, drag_by(-10));  // 0.75 + 0.05
    user(0, ev::DragEnd{});
    ASSERT_EQ(undo().size(), 1u);
    ASSERT_EQ(undo()[0].size(), 1u);
    EXPECT_EQ(undo()[0][0].old_value, 50.0f);
    EXPECT_NEAR(undo()[0][0].new_value, 80.0f, 1e-3);
}

TEST_F(ControllerTest, AGestureThatEndsOnTheLoadedValueLeavesNoHistory) {
    user(0, ev::DragStart{});
    user(0, drag_by(-100));
    load({{LEVEL, 50}});
    // The release finds Level at 50, the same as the value the load left, so no entry is made.
    user(0, ev::DragEnd{});
    EXPECT_TRUE(undo().empty());
}

}  // namespace
