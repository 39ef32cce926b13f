// The editor state: host changes in, the editor's edits out to the engine,
// pages, and the editor settings the instance saves and restores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/editor.h"
#include "kestrel/layout.h"
#include "kestrel/params.h"
#include "lithograph/editor/editor_state.h"
#include "support/fake_link.h"

namespace {

using namespace lithograph;
namespace ev = control_event;
namespace ck = control_kind;
using test_support::fake_link;
using test_support::LinkRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Pairs = SettingPairs;

constexpr std::array<std::string_view, 4> RATIO_LABELS = {"1:1", "2:1", "4:1", "8:1"};

// Indexes into SPECS, not the params' ids. Engine messages, host changes and model calls in these
// tests use these indexes, while Preset values are keyed by the spec's id field.
constexpr std::uint32_t LEVEL = 0, RATIO = 1, BYPASS = 2;

// Three params of different kinds: a continuous one with a unit, a four-way choice and a toggle.
// This gives the constructor's binding checks a case for each kind, and the defaults give the
// starting values 50, 0 and 0 that the creation test expects.
constexpr std::array<ParamSpec, 3> SPECS = {{
    {.id = 1, .name = "Level", .unit = "%", .min = 0, .max = 100, .default_value = 50},
    {.id = 2, .name = "Ratio", .kind = ParamKind::choice(RATIO_LABELS), .min = 0, .max = 3,
     .default_value = 0},
    {.id = 3, .name = "Bypass", .kind = ParamKind::toggle(), .min = 0, .max = 1, .default_value = 0},
}};

// Control ids of the layout below.
constexpr ControlId LEVEL_KNOB = 0, BYPASS_TOGGLE = 1, PRESET = 2, SCOPE = 3, RATIO_KNOB = 4;

// Gives each control the same rect, no skin and no visibility condition, so controls differ only
// in id, name and kind.
constexpr Control ctl(ControlId id, std::string_view name, ControlKind kind) {
    return Control{.id = id, .name = name, .kind = kind, .rect = {0, 0, 10, 10}, .skin = nullptr,
                   .shown_when = std::nullopt};
}

// The entries are in ControlId order, so each control's id is also its index, and the binding list
// below is indexed the same way.
constexpr std::array<Control, 5> CONTROLS = {{
    ctl(LEVEL_KNOB, "level", ck::Knob{}),
    ctl(BYPASS_TOGGLE, "bypass", ck::Toggle{}),
    ctl(PRESET, "preset", ck::Preset{}),
    ctl(SCOPE, "scope", ck::Scope{}),
    ctl(RATIO_KNOB, "ratio", ck::Knob{}),
}};

// Value-initialized rasters whose array sizes give the filter group three pages and the env group
// two; the page range checks below go by these counts.
constexpr std::array<RasterSpec, 3> THREE_PAGES{};
constexpr std::array<RasterSpec, 2> TWO_PAGES{};
// This order is the order of shown_pages and of the page pairs in ui_state, and the names form the
// keys "page.filter" and "page.env".
constexpr std::array<PageGroup, 2> GROUPS = {{
    {.name = "filter", .pages = THREE_PAGES, .region = {0, 0, 50, 50}},
    {.name = "env", .pages = TWO_PAGES, .region = {50, 0, 50, 50}},
}};

constexpr Layout LAYOUT{.controls = CONTROLS, .page_groups = GROUPS, .size = {100, 100}};

// A binding with no params, an event handler that edits nothing and a default widget state. It
// fills the preset control's slot, so that control's tooltip falls through to the preset comment.
std::unique_ptr<Binding> no_op() {
    return std::make_unique<FnBinding>(
        std::vector<std::uint32_t>{}, [](const ControlEvent&, Edit&) {},
        [](const Model&) { return WidgetState{}; });
}

// One binding per control, indexed by control id. The constructor refuses a list of any other
// length, or a binding whose kind does not suit its control, as the creation tests show.
std::vector<std::unique_ptr<Binding>> bindings() {
    std::vector<std::unique_ptr<Binding>> b;
    b.push_back(std::make_unique<ParamKnob>(LEVEL, 200.0f, 0.1f, 0.01f));
    b.push_back(std::make_unique<ParamToggle>(BYPASS));
    b.push_back(no_op());
    // The scope is a display control, the only kind Unbound may bind.
    b.push_back(std::make_unique<Unbound>());
    b.push_back(std::make_unique<ParamKnob>(RATIO, 200.0f, 0.1f, 0.01f));
    return b;
}

// The message a constructor stops with.
std::string construction_error(const Layout& layout, std::span<const ParamSpec> specs,
                               std::vector<std::unique_ptr<Binding>> b) {
    // The record is not read here; only the thrown message matters.
    auto [link, record] = fake_link();
    // An exception other than logic_error passes out of this helper and fails the test. A
    // successful build returns "(built)", so a missing error shows up as a mismatch against the
    // expected message.
    try {
        EditorState state(layout, specs, std::move(b), std::move(link));
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "(built)";
}

class EditorStateTest : public ::testing::Test {
protected:
    EditorStateTest() {
        // fake_link returns the link, which the state takes over, and a shared record of what
        // crossed it. Keeping the record lets tests read the sends after the link has been moved
        // away.
        auto [link, rec] = fake_link();
        record = rec;
        // Building the state already sends one page message per group, so most tests clear
        // record->sent before acting.
        state = std::make_unique<EditorState>(LAYOUT, SPECS, bindings(), std::move(link));
    }
    // A control event as the view delivers it: dispatched, then flushed.
    void user(ControlId c, const ControlEvent& e) {
        // Edits reach the model first and go to the engine only at the flush. Tests that call the
        // controller directly skip the flush to check how edits are batched.
        state->controller().handle_control(state->model(), c, e);
        state->flush_engine();
    }
    // Copies the span into a vector so the gmock matchers can compare it.
    std::vector<std::uint16_t> shown() const {
        return {state->shown_pages().begin(), state->shown_pages().end()};
    }

    std::shared_ptr<LinkRecord> record;
    std::unique_ptr<EditorState> state;
};

// ---- Creation ---------------------------------------------------------------

TEST_F(EditorStateTest, CreationTellsTheEngineEachGroupsFirstPage) {
    // Each group starts on page 0, nothing is pending, the preset is unmodified and the values are
    // the spec defaults.
    EXPECT_THAT(record->sent, ElementsAre("page 0 0", "page 1 0"));
    EXPECT_THAT(shown(), ElementsAre(0, 0));
    EXPECT_FALSE(state->pending_host_flush());
    EXPECT_FALSE(state->take_pages_changed());
    EXPECT_FALSE(state->presets().modified);
    EXPECT_THAT(state->values(), ElementsAre(50.0f, 0.0f, 0.0f));
}

// Each case breaks one rule of the binding table and checks the exact logic_error text. Controls
// are named in messages as kind.name.
TEST(EditorStateCreation, RefusesTablesThatDoNotFit) {
    struct Case {
        const char* what;
        std::function<std::vector<std::unique_ptr<Binding>>()> make;
        std::string error;
    } cases[] = {
        {"a binding short",
         [] {
             auto b = bindings();
             // Leaves five controls with four bindings.
             b.pop_back();
             return b;
         },
         "one binding per control is required"},
        {"a binding over",
         [] {
             auto b = bindings();
             // Gives five controls six bindings.
             b.push_back(no_op());
             return b;
         },
         "one binding per control is required"},
        {"unbound on a knob",
         [] {
             auto b = bindings();
             b[LEVEL_KNOB] = std::make_unique<Unbound>();
             return b;
         },
         "control \"knob.level\" is a knob but is bound with Unbound, which binds only display controls "
         "(scope, meter, canvas). Use the knob's own binding"},
        {"knob binding on a toggle",
         [] {
             auto b = bindings();
             b[BYPASS_TOGGLE] = std::make_unique<ParamKnob>(LEVEL, 200.0f, 0.1f, 0.01f);
             return b;
         },
         "control \"toggle.bypass\" is a toggle but is bound with ParamKnob, which drives knobs. Use the "
         "toggle's own binding"},
        {"knob on a toggle param",
         [] {
             auto b = bindings();
             // The control kind and binding kind now agree, but the param, Bypass, is a discrete
             // toggle, which ParamKnob refuses.
             b[RATIO_KNOB] = std::make_unique<ParamKnob>(BYPASS, 200.0f, 0.1f, 0.01f);
             return b;
         },
         "control \"knob.ratio\" uses ParamKnob on param \"Bypass\", which is discrete (a toggle). "
         "ParamKnob needs a continuous param; use a selector, toggle or radio control for discrete ones"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(construction_error(LAYOUT, SPECS, c.make()), c.error);
    }
}

// Runs the same checks on the effect's own layout and params by replacing the binding of control
// 0, which the messages name "knob.mix".
TEST(EditorStateCreation, NamesTheEffectsControlInItsProblem) {
    struct Case {
        const char* what;
        std::unique_ptr<Binding> mix;
        std::string error;
    } cases[] = {
        {"beyond the table", std::make_unique<ParamKnob>(kestrel::PARAM_COUNT, 200.0f, 0.1f, 0.01f),
         "control \"knob.mix\" is bound to param 18 but the param table has only 18 entries"},
        {"toggle binding", std::make_unique<ParamToggle>(kestrel::DRY_CUT),
         "control \"knob.mix\" is a knob but is bound with ParamToggle, which drives toggles and buttons. "
         "Use the knob's own binding"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // kestrel::bindings gives the effect's full table; only slot 0 is replaced in each case.
        auto b = kestrel::bindings();
        b[0] = std::move(c.mix);
        EXPECT_EQ(construction_error(kestrel::LAYOUT, kestrel::PARAMS, std::move(b)), c.error);
    }
}

// ---- Edits out, host changes in ---------------------------------------------

TEST_F(EditorStateTest, FlushWithoutNewEditsSendsNothingAndLeavesPendingAlone) {
    // Clears the page messages sent at creation.
    record->take_sent();
    state->flush_engine();
    EXPECT_THAT(record->sent, IsEmpty());
    EXPECT_FALSE(state->pending_host_flush());

    user(BYPASS_TOGGLE, ev::Click{});
    record->take_sent();
    ASSERT_TRUE(state->pending_host_flush());
    // user() has already flushed, so this second flush finds no new edits and sends nothing.
    // Pending stays set, because only take_pending_host_flush reports it and clears it.
    state->flush_engine();
    EXPECT_THAT(record->sent, IsEmpty());
    EXPECT_TRUE(state->pending_host_flush());
    EXPECT_TRUE(state->take_pending_host_flush());
    EXPECT_FALSE(state->pending_host_flush());
}

TEST_F(EditorStateTest, ADragSendsOneBeginItsValuesAndOneEnd) {
    record->take_sent();
    // Across the drag the level goes 50, 62.5, 75, 87.5: each of the three moves carrying -25 adds
    // 12.5. One begin opens the gesture and one end closes it, all for param index 0.
    user(LEVEL_KNOB, ev::DragStart{{}, 5, 5});
    user(LEVEL_KNOB, ev::Drag{{}, 0, -25, 5, -20});
    user(LEVEL_KNOB, ev::Drag{{}, 0, 0, 5, -20});  // no change: nothing to send
    user(LEVEL_KNOB, ev::Drag{{}, 0, -25, 5, -45});
    user(LEVEL_KNOB, ev::Drag{{}, 0, -25, 5, -70});
    user(LEVEL_KNOB, ev::DragEnd{std::nullopt, {}});
    EXPECT_THAT(record->sent,
                ElementsAre("begin 0", "value 0 62.5", "value 0 75", "value 0 87.5", "end 0"));
    EXPECT_TRUE(state->pending_host_flush());
    EXPECT_TRUE(state->presets().modified);
}

TEST_F(EditorStateTest, EditsMadeBetweenFlushesGoOutInOrderAtTheNextFlush) {
    record->take_sent();
    auto& controller = state->controller();
    // Two edits are made before a single flush: a click turns Bypass from 0 to 1, and one wheel
    // step moves Ratio from 0 to 1. The flush sends each as its own begin/value/end group, in the
    // order the edits were made.
    controller.handle_control(state->model(), BYPASS_TOGGLE, ev::Click{});
    controller.handle_control(state->model(), RATIO_KNOB, ev::Wheel{{}, 0, 1});
    state->flush_engine();
    EXPECT_THAT(record->sent,
                ElementsAre("begin 2", "value 2 1", "end 2", "begin 1", "value 1 1", "end 1"));
}

TEST_F(EditorStateTest, OnlyValueChangesMarkThePresetModified) {
    state->presets().name = "Init";
    // A wheel line up on a choice already at its last value: an edit with a
    // begin and an end but no value.
    state->model().edit(EditSource::User).set(RATIO, 3);
    // This flush and the resets below clear the effects of the setup edit, so only the wheel
    // step's effects are checked.
    state->flush_engine();
    state->presets().modified = false;
    state->take_pending_host_flush();
    record->take_sent();

    // Ratio is already at its max of 3, so the step changes no value. Pending is still set by the
    // begin/end pair, while modified stays false.
    user(RATIO_KNOB, ev::Wheel{{}, 0, 1});
    EXPECT_THAT(record->sent, ElementsAre("begin 1", "end 1"));
    EXPECT_TRUE(state->pending_host_flush());
    EXPECT_FALSE(state->presets().modified);
}

TEST_F(EditorStateTest, ApplyingAPresetDoesNotMarkItModified) {
    // Preset values are keyed by the param's id (3 for Bypass), not by its index.
    Preset bypassed;
    bypassed.values.push_back({SPECS[BYPASS].id, 1.0f});
    state->presets().load(bypassed);
    EXPECT_EQ(state->value(BYPASS), 1.0f);
    EXPECT_FALSE(state->presets().modified);
    EXPECT_TRUE(state->pending_host_flush());
}

TEST_F(EditorStateTest, PumpAppliesHostChangesWithoutSendingThemBack) {
    // With a view attached, the log keeps the host entries so read_view can return them below.
    state->attach_view();
    record->take_sent();
    // The third change is above Level's max of 100. The state stores 100, and the view log records
    // the first change as 70 and the last as 100.
    record->host = {{LEVEL, 70}, {BYPASS, 1}, {LEVEL, 150}};
    // pump returns how many host changes it applied; the host queue is emptied, so the second pump
    // below applies none.
    EXPECT_EQ(state->pump(), 3u);
    EXPECT_EQ(state->value(LEVEL), 100.0f);
    EXPECT_EQ(state->value(BYPASS), 1.0f);
    EXPECT_THAT(record->sent, IsEmpty());
    EXPECT_THAT(record->loads, IsEmpty());
    EXPECT_FALSE(state->pending_host_flush());
    EXPECT_FALSE(state->presets().modified);
    EXPECT_TRUE(state->model().history().undo_entries().empty());
    // The view still learns of them, to repaint.
    using K = LogEntry::Kind;
    EXPECT_THAT(state->read_view(), ElementsAre(LogEntry{K::Value, EditSource::Host, LEVEL, 70},
                                                LogEntry{K::Value, EditSource::Host, BYPASS, 1},
                                                LogEntry{K::Value, EditSource::Host, LEVEL, 100}));
    EXPECT_EQ(state->pump(), 0u);
}

TEST_F(EditorStateTest, PumpAlsoSendsTheEditorsUnflushedEdits) {
    record->take_sent();
    // This edit is left unflushed. pump sends it to the engine while applying and counting the one
    // host change.
    state->controller().handle_control(state->model(), BYPASS_TOGGLE, ev::Click{});
    record->host = {{LEVEL, 10}};
    EXPECT_EQ(state->pump(), 1u);
    EXPECT_THAT(record->sent, ElementsAre("begin 2", "value 2 1", "end 2"));
    EXPECT_TRUE(state->pending_host_flush());
}

TEST_F(EditorStateTest, HostValueChangeIsNotEchoed) {
    record->take_sent();
    state->handle_host(host_change::Single{LEVEL, 20});
    EXPECT_EQ(state->value(LEVEL), 20.0f);
    EXPECT_THAT(record->sent, IsEmpty());
    EXPECT_THAT(record->loads, IsEmpty());
    EXPECT_FALSE(state->pending_host_flush());
}

TEST_F(EditorStateTest, WholeStateLoadsTheEngineAndAsksTheHostToFlush) {
    // The click leaves an undo entry and a pending host flush, which the whole-state change must
    // replace.
    user(BYPASS_TOGGLE, ev::Click{});
    state->take_pending_host_flush();
    state->presets().modified = false;
    record->take_sent();

    // There is no param at index 7, so that pair has no place in the values. Bypass is absent from
    // the list and, though the click set it to 1, it ends at 0.
    state->handle_host(host_change::Whole{{{RATIO, 2}, {LEVEL, 80}, {7, 1}}});
    EXPECT_THAT(state->values(), ElementsAre(80.0f, 2.0f, 0.0f));
    ASSERT_EQ(record->loads.size(), 1u);
    // The engine receives the whole value list in one load, in param index order.
    EXPECT_THAT(record->loads[0], ElementsAre(80.0f, 2.0f, 0.0f));
    EXPECT_THAT(record->sent, IsEmpty()) << "host values are not sent back one by one";
    EXPECT_TRUE(state->pending_host_flush());
    EXPECT_FALSE(state->presets().modified);
    // After the whole-state change there is nothing to undo, so the click's entry is gone.
    EXPECT_FALSE(state->undo());
}

TEST_F(EditorStateTest, UndoAndRedoReplayToTheEngine) {
    user(BYPASS_TOGGLE, ev::Click{});
    state->take_pending_host_flush();
    record->take_sent();

    // Undo and redo each replay as a complete begin/value/end edit and request a host flush.
    EXPECT_TRUE(state->undo());
    EXPECT_EQ(state->value(BYPASS), 0.0f);
    EXPECT_THAT(record->take_sent(), ElementsAre("begin 2", "value 2 0", "end 2"));
    EXPECT_TRUE(state->take_pending_host_flush());

    EXPECT_TRUE(state->redo());
    EXPECT_EQ(state->value(BYPASS), 1.0f);
    EXPECT_THAT(record->take_sent(), ElementsAre("begin 2", "value 2 1", "end 2"));
    EXPECT_TRUE(state->take_pending_host_flush());

    // At the end of the redo history nothing happens, nothing is sent and no flush is requested.
    EXPECT_FALSE(state->redo());
    EXPECT_THAT(record->take_sent(), IsEmpty());
    EXPECT_FALSE(state->take_pending_host_flush());
}

TEST_F(EditorStateTest, UndoIsRefusedDuringADrag) {
    user(BYPASS_TOGGLE, ev::Click{});
    // A drag that is started and moved but not yet ended.
    user(LEVEL_KNOB, ev::DragStart{});
    user(LEVEL_KNOB, ev::Drag{{}, 0, -50, 0, 0});
    record->take_sent();
    // Undo is refused while the drag is open: the click is not reverted and nothing is sent.
    EXPECT_FALSE(state->undo());
    EXPECT_EQ(state->value(BYPASS), 1.0f);
    EXPECT_THAT(record->sent, IsEmpty());
    user(LEVEL_KNOB, ev::DragEnd{});
    // Once the drag ends, the newest entry is the drag, so undo returns Level to its value before
    // the drag.
    EXPECT_TRUE(state->undo());
    EXPECT_EQ(state->value(LEVEL), 50.0f);
}

// ---- The log ----------------------------------------------------------------

TEST_F(EditorStateTest, WithoutAViewTheLogIsEmptiedAtEveryFlush) {
    // Fifty rounds of a user edit plus a host change, each ending in a flush. The log must be
    // empty after every round, so without a view it cannot grow.
    for (int i = 0; i < 50; ++i) {
        user(BYPASS_TOGGLE, ev::Click{});
        record->host = {{LEVEL, static_cast<float>(i)}};
        state->pump();
        EXPECT_EQ(state->model().log().size(), 0u) << "after round " << i;
    }
}

TEST_F(EditorStateTest, AnAttachedViewKeepsEntriesUntilItHasReadThem) {
    state->attach_view();
    user(BYPASS_TOGGLE, ev::Click{});
    // One click makes three log entries: begin, value and end.
    EXPECT_EQ(state->model().log().size(), 3u);
    using K = LogEntry::Kind;
    EXPECT_THAT(state->read_view(), ElementsAre(LogEntry{K::Begin, EditSource::User, BYPASS, 0},
                                                LogEntry{K::Value, EditSource::User, BYPASS, 1},
                                                LogEntry{K::End, EditSource::User, BYPASS, 0}));
    EXPECT_EQ(state->model().log().size(), 0u);
    EXPECT_THAT(state->read_view(), IsEmpty());

    // Once it is gone, nothing is held back for it.
    state->detach_view();
    // After detach_view, the flush empties the log just as when no view was ever attached.
    user(BYPASS_TOGGLE, ev::Click{});
    EXPECT_EQ(state->model().log().size(), 0u);
}

TEST_F(EditorStateTest, ANewViewSeesOnlyWhatHappensAfterItAttached) {
    // Entries made before the view attached are not kept for it; only the host change that follows
    // is read.
    user(BYPASS_TOGGLE, ev::Click{});
    state->attach_view();
    EXPECT_THAT(state->read_view(), IsEmpty());
    state->handle_host(host_change::Single{LEVEL, 10});
    EXPECT_EQ(state->read_view().size(), 1u);
}

// ---- Pages ------------------------------------------------------------------

TEST_F(EditorStateTest, ShowPageStoresAndTellsTheEngineOnce) {
    record->take_sent();
    // Showing a new page sets pages_changed and sends one page message. Showing the page that is
    // already shown does neither.
    state->show_page(0, 2);
    EXPECT_THAT(shown(), ElementsAre(2, 0));
    EXPECT_THAT(record->take_sent(), ElementsAre("page 0 2"));
    EXPECT_TRUE(state->take_pages_changed());

    state->show_page(0, 2);
    EXPECT_THAT(record->take_sent(), IsEmpty());
    EXPECT_FALSE(state->take_pages_changed());

    state->show_page(1, 1);
    EXPECT_THAT(shown(), ElementsAre(2, 1));
    EXPECT_THAT(record->take_sent(), ElementsAre("page 1 1"));
    EXPECT_FALSE(state->pending_host_flush()) << "pages are not parameter edits";
}

TEST_F(EditorStateTest, ShowPageBeyondTheGroupIsAnInvariantViolation) {
    // Each case names a page at or past its group's page count. show_page throws logic_error
    // naming the group and the page, and the shown pages stay at 0, 0.
    struct Case {
        std::uint16_t group, page;
        std::string error;
    } cases[] = {
        {0, 3, "page group filter has no page 3"},
        {1, 2, "page group env has no page 2"},
        {1, 65535, "page group env has no page 65535"},
    };
    for (const Case& c : cases) {
        try {
            state->show_page(c.group, c.page);
            // Reached only if show_page returns instead of throwing.
            ADD_FAILURE() << "no error for page " << c.page;
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    EXPECT_THAT(shown(), ElementsAre(0, 0));
}

// ---- Editor settings --------------------------------------------------------

TEST(EditorStateSettings, RestoresPagesOnlyFromWellFormedPairs) {
    // A value is accepted only as plain decimal digits with at most one leading plus, below the
    // group's page count, under a key that matches a group name exactly. Any other pair leaves the
    // pages at 0, 0.
    struct Case {
        std::string key, value;
        std::vector<std::uint16_t> shown;
    } cases[] = {
        {"page.filter", "+2", {2, 0}},
        {"page.filter", "2", {2, 0}},
        {"page.filter", "1", {1, 0}},
        {"page.filter", "0", {0, 0}},
        {"page.env", "1", {0, 1}},
        {"page.filter", "-1", {0, 0}},
        {"page.filter", "2x", {0, 0}},
        {"page.filter", "70000", {0, 0}},
        {"page.filter", "65536", {0, 0}},
        {"page.filter", "3", {0, 0}},  // the group has three pages
        {"page.filter", "", {0, 0}},
        {"page.filter", "+", {0, 0}},
        {"page.filter", "++2", {0, 0}},
        {"page.filter", "-0", {0, 0}},
        {"page.filter", " 2", {0, 0}},
        {"page.filter", "2 ", {0, 0}},
        {"page.filter", "0x2", {0, 0}},
        {"page.filter", "2.0", {0, 0}},
        {"page.Filter", "2", {0, 0}},
        {"page.missing", "1", {0, 0}},
        {"page.", "1", {0, 0}},
        {"pages.filter", "1", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " = \"" + c.value + "\"");
        auto [link, record] = fake_link();
        EditorState state(LAYOUT, SPECS, bindings(), std::move(link));
        record->take_sent();
        state.restore_ui_state({{c.key, c.value}});
        EXPECT_THAT(std::vector<std::uint16_t>(state.shown_pages().begin(), state.shown_pages().end()),
                    ::testing::ElementsAreArray(c.shown));
        // A rejected pair sends nothing. So does a restored page equal to the one already shown,
        // as with "0", just as for show_page; any other accepted page sends one message.
        if (c.shown == std::vector<std::uint16_t>{0, 0}) {
            EXPECT_THAT(record->sent, IsEmpty());
        } else {
            EXPECT_THAT(record->sent, ::testing::SizeIs(1));
        }
    }
}

TEST_F(EditorStateTest, BadPairsDoNotStopTheRestOfTheRecord) {
    // Unknown keys and unparsable values are skipped pair by pair, and the later good
    // "page.filter" pair still applies after the earlier bad one.
    state->restore_ui_state({{"junk", "x"},
                             {"page.filter", "x"},
                             {"page.env", "1"},
                             {"preset.modified", "maybe"},
                             {"preset.name", "Bright"},
                             {"page.filter", "+2"}});
    EXPECT_THAT(shown(), ElementsAre(2, 1));
    EXPECT_EQ(state->presets().name, "Bright");
}

TEST(EditorStateSettings, RestoresThePresetRecord) {
    // Each case starts from a filled preset record. The restore replaces the whole record, so any
    // key absent from the pairs ends cleared and modified ends false.
    struct Case {
        const char* what;
        Pairs pairs;
        std::optional<std::string> name, comment;
        std::optional<PresetPlace> place;
        bool modified;
    } cases[] = {
        {"nothing: everything cleared", {}, {}, {}, std::nullopt, false},
        {"modified \"1\"", {{"preset.modified", "1"}}, {}, {}, std::nullopt, true},
        {"modified \"yes\"", {{"preset.modified", "yes"}}, {}, {}, std::nullopt, false},
        {"modified \"true\"", {{"preset.modified", "true"}}, {}, {}, std::nullopt, false},
        {"modified \"0\"", {{"preset.modified", "0"}}, {}, {}, std::nullopt, false},
        {"modified \"1 \"", {{"preset.modified", "1 "}}, {}, {}, std::nullopt, false},
        {"modified, then not", {{"preset.modified", "1"}, {"preset.modified", "no"}}, {}, {}, std::nullopt,
         false},
        {"name and comment", {{"preset.name", "Glass"}, {"preset.comment", "Bright and wide"}}, "Glass",
         "Bright and wide", std::nullopt, false},
        {"an empty name is a name", {{"preset.name", ""}}, "", {}, std::nullopt, false},
        {"a factory group", {{"preset.place", "factory:Warm"}}, {}, {}, preset_place::Factory{"Warm"}, false},
        {"a factory group the product lacks", {{"preset.place", "factory:Cold"}}, {}, {}, std::nullopt, false},
        {"a factory place without a group", {{"preset.place", "factory:"}}, {}, {}, std::nullopt, false},
        {"a user folder", {{"preset.place", "user:Pads"}}, {}, {}, preset_place::User{"Pads"}, false},
        {"the user root", {{"preset.place", "user:"}}, {}, {}, preset_place::User{}, false},
        {"an unknown place", {{"preset.place", "Warm"}}, {}, {}, std::nullopt, false},
        {"a later bad place clears an earlier one",
         {{"preset.place", "factory:Warm"}, {"preset.place", "cloud:x"}}, {}, {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [link, record] = fake_link();
        EditorState state(LAYOUT, SPECS, bindings(), std::move(link));
        PresetSession& s = state.presets();
        // Factory places are checked against this list: "Warm" is restored, "Cold" is dropped.
        s.factory = {{"Warm", "Low", ""}, {"Bright", "High", ""}};
        // Whatever was there before is replaced by the record.
        s.name = "Old";
        s.comment = "Old comment";
        s.place = preset_place::Factory{"Bright"};
        s.modified = true;
        state.restore_ui_state(c.pairs);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.comment, c.comment);
        EXPECT_EQ(s.place, c.place);
        EXPECT_EQ(s.modified, c.modified);
    }
}

TEST_F(EditorStateTest, SettingsWithoutAPresetAreThePagesInLayoutOrder) {
    // Page pairs come in layout group order, whatever order the pages were shown in.
    EXPECT_EQ(state->ui_state(), (Pairs{{"page.filter", "0"}, {"page.env", "0"}}));
    state->show_page(1, 1);
    state->show_page(0, 2);
    EXPECT_EQ(state->ui_state(), (Pairs{{"page.filter", "2"}, {"page.env", "1"}}));
}

TEST_F(EditorStateTest, SettingsListThePresetAfterThePages) {
    // Preset pairs follow the page pairs in the order name, comment, place, modified. Only fields
    // that are set appear, and modified appears, as "1", only when true.
    struct Case {
        const char* what;
        std::function<void(PresetSession&)> set;
        Pairs preset_pairs;
    } cases[] = {
        {"everything",
         [](PresetSession& s) {
             s.name = "Glass";
             s.comment = "Bright";
             s.place = preset_place::Factory{"Glass"};
             s.modified = true;
         },
         {{"preset.name", "Glass"},
          {"preset.comment", "Bright"},
          {"preset.place", "factory:Glass"},
          {"preset.modified", "1"}}},
        {"a comment alone", [](PresetSession& s) { s.comment = "Note"; }, {{"preset.comment", "Note"}}},
        {"a user place with a path",
         [](PresetSession& s) {
             s.name = "Mine";
             s.place = preset_place::User{"Pads"};
         },
         {{"preset.name", "Mine"}, {"preset.place", "user:Pads"}}},
        {"the user root", [](PresetSession& s) { s.place = preset_place::User{}; }, {{"preset.place", "user:"}}},
        {"modified alone", [](PresetSession& s) { s.modified = true; }, {{"preset.modified", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PresetSession& s = state->presets();
        // All cases share the fixture's state, so every field is reset before each case sets its
        // own.
        s.name.reset();
        s.comment.reset();
        s.place.reset();
        s.modified = false;
        c.set(s);
        Pairs expected{{"page.filter", "0"}, {"page.env", "0"}};
        expected.insert(expected.end(), c.preset_pairs.begin(), c.preset_pairs.end());
        EXPECT_EQ(state->ui_state(), expected);
    }
}

TEST_F(EditorStateTest, SettingsRoundTrip) {
    // Both states need Glass in their factory list, or the restored place would be dropped and the
    // round trip would differ.
    state->presets().factory = {{"Glass", "Glass", ""}};
    state->show_page(0, 1);
    state->restore_ui_state({{"preset.name", "Glass"},
                             {"preset.comment", "Bright"},
                             {"preset.place", "factory:Glass"},
                             {"preset.modified", "1"}});
    const Pairs saved = state->ui_state();

    auto [link, record] = fake_link();
    EditorState other(LAYOUT, SPECS, bindings(), std::move(link));
    other.presets().factory = {{"Glass", "Glass", ""}};
    // The second state gets its pages and preset record from the saved pairs alone.
    other.restore_ui_state(saved);
    EXPECT_EQ(other.ui_state(), saved);
}

// ---- Tooltips ---------------------------------------------------------------

class Described final : public Binding {
public:
    void on_event(const ControlEvent&, Edit&) override {}
    WidgetState display(const Model&) const override { return {}; }
    // Reports the one param, Level, whose value describe reads.
    std::span<const std::uint32_t> params() const override { return {&param_, 1}; }
    std::optional<std::string> describe(const Model& m) const override {
        // Reads the model, so the text follows Level's current value: "own 50" at the default.
        return "own " + std::to_string(static_cast<int>(m.value(param_)));
    }

private:
    std::uint32_t param_ = LEVEL;
};

TEST_F(EditorStateTest, DescribeNamesTheFirstParamAndItsText) {
    // The text is the first param's name, two spaces, then its value text: a number with its unit,
    // a toggle as Off, a choice as its label. The scope has no param, so it gives nullopt.
    EXPECT_EQ(state->describe(LEVEL_KNOB), "Level  50 %");
    EXPECT_EQ(state->describe(BYPASS_TOGGLE), "Bypass  Off");
    EXPECT_EQ(state->describe(RATIO_KNOB), "Ratio  1:1");
    state->handle_host(host_change::Single{RATIO, 2});
    EXPECT_EQ(state->describe(RATIO_KNOB), "Ratio  4:1");
    EXPECT_EQ(state->describe(SCOPE), std::nullopt);
}

TEST_F(EditorStateTest, DescribeOnAPresetControlGivesTheComment) {
    // A preset control whose binding gives no text shows the preset comment, or nothing when there
    // is no comment.
    EXPECT_EQ(state->describe(PRESET), std::nullopt);
    state->presets().comment = "Bright and wide";
    EXPECT_EQ(state->describe(PRESET), "Bright and wide");
}

// A binding's own describe wins over both the preset comment and the name-and-value text.
TEST(EditorStateDescribe, ABindingsOwnDescriptionComesFirst) {
    auto b = bindings();
    b[PRESET] = std::make_unique<Described>();
    b[LEVEL_KNOB] = std::make_unique<Described>();
    auto [link, record] = fake_link();
    EditorState state(LAYOUT, SPECS, std::move(b), std::move(link));
    state.presets().comment = "A comment";
    EXPECT_EQ(state.describe(PRESET), "own 50");
    EXPECT_EQ(state.describe(LEVEL_KNOB), "own 50");
}

// ---- The effect's editor state ----------------------------------------------

class EffectState : public ::testing::Test {
protected:
    EffectState() {
        auto [link, rec] = fake_link();
        record = rec;
        // kestrel::state builds the effect's complete editor state over the given link.
        state = kestrel::state(std::move(link));
    }
    std::shared_ptr<LinkRecord> record;
    std::unique_ptr<EditorState> state;
};

TEST_F(EffectState, DescribesTheMixKnobAndNotTheDisplay) {
    // Control 0 is the mix knob; control 10 has no text.
    EXPECT_EQ(state->describe(0), "Mix  100 %");
    EXPECT_EQ(state->describe(10), std::nullopt);
}

TEST_F(EffectState, HasNoPagesSoNoSettingsWithoutAPreset) {
    // With no page groups there are no page messages at creation and no page pairs to save, and an
    // unknown page key is ignored.
    EXPECT_THAT(record->sent, IsEmpty());
    EXPECT_THAT(state->ui_state(), IsEmpty());
    state->restore_ui_state({{"page.main", "1"}});
    EXPECT_THAT(state->ui_state(), IsEmpty());
}

// ---- Live telemetry and level matching -------------------------------------

TEST_F(EditorStateTest, MatchLevelSetsAGainSoTheMeterReadsTheTarget) {
    // A reading of 0.5 (−6 dB) and a target of 0 dB: the gain becomes 2,
    // limited by the parameter's range, as one complete user edit.
    state->live().engine_meters[1] = {0.25f, 0.5f};
    // The match is one complete edit, sent after the creation page messages that were never
    // cleared, and a single undo restores Level to 50.
    EXPECT_TRUE(state->match_level(1, LEVEL, 0.0f));
    EXPECT_FLOAT_EQ(state->value(LEVEL), 2.0f);
    EXPECT_THAT(record->sent, ElementsAre("page 0 0", "page 1 0", "begin 0", "value 0 2", "end 0"));
    EXPECT_FALSE(state->match_level(1, LEVEL, 0.0f)) << "already there";
    // Meter 2's reading is judged too quiet to match, and meter 4 is not among the entries set
    // here; both calls return false.
    state->live().engine_meters[2] = {0.001f, 0.0f};
    EXPECT_FALSE(state->match_level(2, LEVEL, 0.0f)) << "too quiet to match";
    EXPECT_FALSE(state->match_level(4, LEVEL, 0.0f)) << "no such meter";
    EXPECT_TRUE(state->undo());
    EXPECT_FLOAT_EQ(state->value(LEVEL), 50.0f);
}

}  // namespace
