// The effect's editor bindings: which faceplate control drives which
// parameter, the knob settings, the choice keys, and the editor state built
// from them.
#include "kestrel/editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/layout.h"
#include "kestrel/params.h"
#include "lithograph/bridge/bridge.h"
#include "support/fake_link.h"

namespace kestrel {
namespace {

using lithograph::Binding;
using lithograph::ControlEvent;
using lithograph::ControlId;
using lithograph::EditorState;
using lithograph::EditSource;
using lithograph::LogEntry;
using lithograph::WidgetState;
namespace ev = lithograph::control_event;
namespace host_change = lithograph::host_change;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The five shapes a faceplate binding can take, so that a table can state each control's expected
// binding.
enum class Kind { Knob, Toggle, Choice, Unbound, PresetField };

// Sorts a binding by trying each concrete class in turn. Any binding that is none of the first
// four must be an FnBinding and counts as a choice key; anything else records a test failure but
// still returns Choice.
Kind kind_of(const Binding& b) {
    if (dynamic_cast<const lithograph::ParamKnob*>(&b)) return Kind::Knob;
    if (dynamic_cast<const lithograph::ParamToggle*>(&b)) return Kind::Toggle;
    if (dynamic_cast<const lithograph::Unbound*>(&b)) return Kind::Unbound;
    if (dynamic_cast<const lithograph::PresetFieldBinding*>(&b)) return Kind::PresetField;
    EXPECT_NE(dynamic_cast<const lithograph::FnBinding*>(&b), nullptr);
    return Kind::Choice;
}

// Control ids, in faceplate order.
constexpr ControlId MIX_KNOB = 0, MONO = 1, STEREO = 2, DRY_CUT_KEY = 3, DISPLAY = 10, GRID_LIN = 11,
                    GRID_IRR = 12, GRID_TET = 13, LATCH_KEY = 22, KEY_LIGHT = 23;

// Checks all three tables together: the bindings, the faceplate controls and the rows below,
// matched up by index.
TEST(EffectBindings, OnePerControlInFaceplateOrder) {
    struct Row {
        std::string_view control;
        Kind kind;
        std::vector<std::uint32_t> params;
    };
    // One row per control, in faceplate order. Both mode keys bind MODE, and the three grid keys
    // bind GRID.
    const Row rows[] = {
        {"mix", Kind::Knob, {MIX}},
        {"mono", Kind::Choice, {MODE}},
        {"stereo", Kind::Choice, {MODE}},
        {"dry_cut", Kind::Toggle, {DRY_CUT}},
        {"a_amount", Kind::Knob, {A_AMOUNT}},
        {"a_mult", Kind::Knob, {A_MULTIPLIER}},
        {"a_div", Kind::Knob, {A_DIVISOR}},
        {"b_amount", Kind::Knob, {B_AMOUNT}},
        {"b_mult", Kind::Knob, {B_MULTIPLIER}},
        {"b_div", Kind::Knob, {B_DIVISOR}},
        {"display", Kind::Unbound, {}},
        {"grid_lin", Kind::Choice, {GRID}},
        {"grid_irr", Kind::Choice, {GRID}},
        {"grid_tet", Kind::Choice, {GRID}},
        {"resonance", Kind::Knob, {RESONANCE}},
        {"focus", Kind::Knob, {FOCUS}},
        {"width", Kind::Knob, {WIDTH}},
        {"speed", Kind::Knob, {SPEED}},
        {"tone", Kind::Knob, {TONE}},
        {"threshold", Kind::Knob, {THRESHOLD}},
        {"decay", Kind::Knob, {DECAY}},
        {"preset", Kind::PresetField, {}},
        {"latch", Kind::Toggle, {LATCH}},
        {"key_light", Kind::Unbound, {}},
    };
    const auto b = bindings();
    // Both lists must be exactly as long as the table, so index i names the same control in each.
    ASSERT_EQ(b.size(), std::size(rows));
    ASSERT_EQ(CONTROLS.size(), std::size(rows));
    for (std::size_t i = 0; i < b.size(); ++i) {
        SCOPED_TRACE(rows[i].control);
        EXPECT_EQ(CONTROLS[i].name, rows[i].control);
        EXPECT_EQ(kind_of(*b[i]), rows[i].kind);
        // params() lists the parameters a binding drives. The display and the key light drive
        // none.
        EXPECT_THAT(b[i]->params(), ElementsAreArray(rows[i].params));
    }
}

// A choice key for GRID value 2 reads 0 while GRID rests at its default of 1, and reads 1 once
// GRID is 2. It always reports two steps: unlit or lit.
TEST(EffectBindings, ChoiceBindsOneParamAndShowsAKey) {
    const auto key = choice(GRID, 2);
    EXPECT_THAT(key->params(), ElementsAre(GRID));
    lithograph::Model model{PARAMS};
    EXPECT_EQ(key->display(model), (WidgetState{.value = 0.0f, .origin = 0.0f, .steps = 2}));
    model.edit(EditSource::Host).set(GRID, 2);
    EXPECT_EQ(key->display(model), (WidgetState{.value = 1.0f, .origin = 0.0f, .steps = 2}));
}

// The effect's editor state on a recording link.
class EffectEditor : public ::testing::Test {
protected:
    // Keeps a shared handle to the fake link's record while the link itself is moved into the
    // editor state, so the tests can still read what was sent after the state owns the link.
    EffectEditor() {
        auto [link, rec] = test_support::fake_link();
        record = rec;
        state = kestrel::state(std::move(link));
    }
    // Sends one faceplate event through the controller, then flushes to the engine so that
    // record->sent shows what the event produced.
    void user(ControlId c, const ControlEvent& e) {
        state->controller().handle_control(state->model(), c, e);
        state->flush_engine();
    }
    // A change from the host, made outside the controller. As the mode-key test shows, it adds
    // nothing to the undo history.
    void host(std::uint32_t p, float v) { state->handle_host(host_change::Single{p, v}); }
    float normalized(std::uint32_t p) const { return state->model().normalized(p); }
    const std::deque<lithograph::UndoEntry>& undo() const {
        return state->model().history().undo_entries();
    }
    // How lit a control shows: 1 for a selected or on key, 0 otherwise.
    float lit(ControlId c) { return state->controller().binding(c).display(state->model()).value; }

    std::shared_ptr<test_support::LinkRecord> record;
    std::unique_ptr<EditorState> state;
};

// Worked from 0.5: a drag of -20 is a tenth of the 200-unit range, giving 0.6. With Shift it adds
// a hundredth, giving 0.61. One wheel line adds 1 %, giving 0.62, and a shifted line down takes
// away a tenth of that, giving 0.619.
TEST_F(EffectEditor, ContinuousKnobsTurnWithTheEffectsSettings) {
    // 200 units of drag for the whole range, a tenth of that with Shift, and
    // 1 % of the range per wheel line.
    const std::uint32_t knobs[] = {MIX, A_AMOUNT, B_AMOUNT, RESONANCE, FOCUS, WIDTH, SPEED, TONE, THRESHOLD, DECAY};
    // The control ids of the knobs listed above, taken from the faceplate order in the bindings
    // table.
    const ControlId ids[] = {0, 4, 7, 14, 15, 16, 17, 18, 19, 20};
    for (std::size_t k = 0; k < std::size(knobs); ++k) {
        const std::uint32_t p = knobs[k];
        const ControlId c = ids[k];
        SCOPED_TRACE(std::string(PARAMS[p].name));
        host(p, PARAMS[p].denormalize(0.5f));
        ASSERT_NEAR(normalized(p), 0.5f, 1e-4);
        user(c, ev::DragStart{});
        user(c, ev::Drag{{}, 0, -20, 0, 0});
        EXPECT_NEAR(normalized(p), 0.6f, 1e-4);
        user(c, ev::Drag{{.shift = true}, 0, -20, 0, 0});
        EXPECT_NEAR(normalized(p), 0.61f, 1e-4);
        user(c, ev::DragEnd{});
        user(c, ev::Wheel{{}, 0, 1});
        EXPECT_NEAR(normalized(p), 0.62f, 1e-4);
        user(c, ev::Wheel{{.shift = true}, 0, -1});
        EXPECT_NEAR(normalized(p), 0.619f, 1e-4);
    }
}

// Ratio knobs map the normalised position onto the choices 0 to 7 and round. The shifted drag of
// -200 reaches 0.1, which is 0.7 and rounds to 1. The plain drag of -100 adds 0.5, reaching 0.6,
// which is 4.2 and rounds to 4. A wheel line moves one choice, from 4 to 5.
TEST_F(EffectEditor, RatioKnobsStepThroughTheirChoices) {
    const std::uint32_t knobs[] = {A_MULTIPLIER, A_DIVISOR, B_MULTIPLIER, B_DIVISOR};
    const ControlId ids[] = {5, 6, 8, 9};
    for (std::size_t k = 0; k < std::size(knobs); ++k) {
        const std::uint32_t p = knobs[k];
        const ControlId c = ids[k];
        SCOPED_TRACE(std::string(PARAMS[p].name));
        host(p, 0);
        user(c, ev::DragStart{});
        user(c, ev::Drag{{.shift = true}, 0, -200, 0, 0});  // normalised 0.1: 0.7 of 7
        EXPECT_EQ(state->value(p), 1.0f);
        user(c, ev::Drag{{}, 0, -100, 0, 0});  // 0.6: 4.2 of 7
        EXPECT_EQ(state->value(p), 4.0f);
        user(c, ev::DragEnd{});
        user(c, ev::Wheel{{}, 0, 1});
        EXPECT_EQ(state->value(p), 5.0f);
        // Eight steps, one for each value from 0 to 7.
        EXPECT_EQ(state->controller().binding(c).display(state->model()).steps, 8);
    }
}

// A single press sends one begin, value and end group to the link and leaves one undo entry from 1
// to 2. Undoing that entry restores both the value and the lit key.
TEST_F(EffectEditor, GridKeySelectsItsGridInOneUndoableStep) {
    ASSERT_EQ(state->value(GRID), 1.0f);
    EXPECT_THAT((std::vector<float>{lit(GRID_LIN), lit(GRID_IRR), lit(GRID_TET)}), ElementsAre(0, 1, 0));
    // Clears whatever was sent while the state was being built, so that only the press is checked.
    record->take_sent();

    user(GRID_TET, ev::Press{});
    EXPECT_EQ(state->value(GRID), 2.0f);
    EXPECT_THAT(undo(), ElementsAre(lithograph::UndoEntry{lithograph::Change{GRID, 1, 2}}));
    EXPECT_THAT(record->sent, ElementsAre("begin 12", "value 12 2", "end 12"));
    EXPECT_THAT((std::vector<float>{lit(GRID_LIN), lit(GRID_IRR), lit(GRID_TET)}), ElementsAre(0, 0, 1));

    EXPECT_TRUE(state->undo());
    EXPECT_EQ(state->value(GRID), 1.0f);
    EXPECT_THAT((std::vector<float>{lit(GRID_LIN), lit(GRID_IRR), lit(GRID_TET)}), ElementsAre(0, 1, 0));
}

// With MODE already 1, pressing Stereo still opens and closes a user gesture, but it changes no
// value and leaves no undo entry. Pressing Mono then makes a real, undoable change.
TEST_F(EffectEditor, PressingTheSelectedModeKeyIsAnEditWithoutHistory) {
    host(MODE, 1);
    // The view must be attached before read_view can return the edit log checked below.
    state->attach_view();
    record->take_sent();

    user(STEREO, ev::Press{});
    EXPECT_EQ(state->value(MODE), 1.0f);
    EXPECT_TRUE(undo().empty());
    using K = LogEntry::Kind;
    EXPECT_THAT(state->read_view(), ElementsAre(LogEntry{K::Begin, EditSource::User, MODE, 0},
                                                LogEntry{K::End, EditSource::User, MODE, 0}));
    EXPECT_THAT(record->sent, ElementsAre("begin 15", "end 15"));

    user(MONO, ev::Press{});
    EXPECT_EQ(state->value(MODE), 0.0f);
    EXPECT_EQ(undo().size(), 1u);
    EXPECT_EQ(lit(MONO), 1.0f);
    EXPECT_EQ(lit(STEREO), 0.0f);
}

// Choice keys respond to Press alone. A click, a drag, the wheel, hovering and the Enter key all
// leave MODE at 0 and GRID at 1, with nothing logged or undoable.
TEST_F(EffectEditor, KeysReactToPressesOnly) {
    const ControlEvent ignored[] = {
        ev::Release{}, ev::Click{{}, 1}, ev::Click{{}, 2}, ev::DragStart{}, ev::Drag{{}, 0, -50, 0, 0},
        ev::DragEnd{}, ev::Wheel{{}, 0, 1}, ev::HoverEnter{}, ev::HoverHold{},
        ev::Key{lithograph::Key{lithograph::Key::Enter}, {}, true},
    };
    for (ControlId c : {MONO, STEREO, GRID_LIN, GRID_TET}) {
        for (const ControlEvent& e : ignored) user(c, e);
    }
    EXPECT_EQ(state->value(MODE), 0.0f);
    EXPECT_EQ(state->value(GRID), 1.0f);
    EXPECT_EQ(state->model().log().size(), 0u);
    EXPECT_TRUE(undo().empty());
}

// The two on/off keys: a click flips the parameter as one undoable step,
// and the key is lit exactly while the parameter is on, however it got there.
TEST_F(EffectEditor, ToggleKeysFlipTheirParameterAndShowIt) {
    // Each row gives a toggle key, the parameter it flips, and the messages its first click sends
    // to the link.
    struct Row {
        const char* what;
        ControlId key;
        std::uint32_t param;
        std::vector<std::string> sent;  // by the first click
    };
    const Row rows[] = {
        {"dry cut", DRY_CUT_KEY, DRY_CUT, {"begin 14", "value 14 1", "end 14"}},
        {"latch", LATCH_KEY, LATCH, {"begin 17", "value 17 1", "end 17"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(state->value(r.param), 0.0f) << "off by default";
        EXPECT_EQ(lit(r.key), 0.0f);
        record->take_sent();
        // Counts the undo entries before the clicks, so that the two clicks can be checked to add
        // exactly two.
        const std::size_t undone = undo().size();

        user(r.key, ev::Click{});
        EXPECT_EQ(state->value(r.param), 1.0f);
        EXPECT_EQ(lit(r.key), 1.0f);
        EXPECT_THAT(record->sent, ElementsAreArray(r.sent));
        user(r.key, ev::Click{});
        EXPECT_EQ(state->value(r.param), 0.0f);
        EXPECT_EQ(lit(r.key), 0.0f);
        EXPECT_EQ(undo().size(), undone + 2);

        // Undoing the second click turns the parameter back on. The host then turns it off, and
        // the lamp follows either way.
        EXPECT_TRUE(state->undo());
        EXPECT_EQ(lit(r.key), 1.0f) << "undone back on";
        host(r.param, 0.0f);
        EXPECT_EQ(lit(r.key), 0.0f) << "the host turned it off";
        EXPECT_EQ(state->controller().binding(r.key).display(state->model()).steps, 2);
    }
    // Neither key touches the other's parameter.
    EXPECT_EQ(state->value(DRY_CUT), 0.0f);
    EXPECT_EQ(state->value(LATCH), 0.0f);
}

// The scope and the key light only show: no input reaches a parameter.
TEST_F(EffectEditor, TheDisplaysNeverChangeAParameter) {
    // A snapshot of every parameter, to compare against after each input.
    const std::vector<float> before(state->values().begin(), state->values().end());
    record->take_sent();
    // Covers every kind of input, including a double click and a ctrl-command click.
    const ControlEvent events[] = {
        ev::Press{},        ev::Release{},         ev::Click{{}, 1},
        ev::Click{{}, 2},   ev::Click{{.ctrl = true, .command = true}, 1},
        ev::DragStart{},    ev::Drag{{}, 0, -100, 0, 0},
        ev::DragEnd{},      ev::Wheel{{}, 0, 1},   ev::HoverHold{},
        ev::Key{lithograph::Key{lithograph::Key::ArrowUp}, {}, true},
    };
    for (const ControlId c : {DISPLAY, KEY_LIGHT}) {
        SCOPED_TRACE(c);
        for (const ControlEvent& e : events) user(c, e);
        EXPECT_THAT(state->values(), ElementsAreArray(before));
        EXPECT_THAT(record->sent, ::testing::IsEmpty());
        // Their bindings report a default WidgetState and no description, so the tooltip stays
        // empty.
        EXPECT_EQ(state->controller().binding(c).display(state->model()), WidgetState{});
        EXPECT_EQ(state->describe(c), std::nullopt) << "no tooltip";
    }
}

// Builds the state on a real bridge link instead of the fake one. It then checks the sizes and
// defaults, and checks that the layout and parameter table are the shared objects, compared by
// address.
TEST(EffectState, BuildsOnTheRealBridge) {
    std::vector<float> defaults;
    for (const auto& p : PARAMS) defaults.push_back(p.default_value);
    auto [ui, engine] = lithograph::bridge_with_frame(defaults, PARAMS.size(), 1024, 4);
    std::unique_ptr<EditorState> s;
    ASSERT_NO_THROW(s = state(std::make_unique<lithograph::UiLink>(std::move(ui))));
    EXPECT_EQ(s->controller().size(), CONTROL_COUNT);
    EXPECT_THAT(s->values(), ElementsAreArray(defaults));
    EXPECT_EQ(&s->layout(), &LAYOUT);
    EXPECT_EQ(s->params().data(), PARAMS.data());

    // An edit reaches the engine's end.
    s->controller().handle_control(s->model(), MIX_KNOB, ev::Click{{}, 2});  // already at its default
    s->controller().handle_control(s->model(), DRY_CUT_KEY, ev::Click{});
    s->flush_engine();
    lithograph::LinkMessage m;
    std::vector<std::uint16_t> kinds;
    while (engine.pop(m)) kinds.push_back(m.kind);
    EXPECT_THAT(kinds, ElementsAre(1, 2, 1, 0, 2));
}

}  // namespace
}  // namespace kestrel
