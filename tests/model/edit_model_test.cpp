// The edit model: what each edit stores, logs and leaves in the history.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "lithograph/model/model.h"

namespace {

using lithograph::Change;
using lithograph::EditSource;
using lithograph::LogEntry;
using lithograph::Model;
using lithograph::ParamKind;
using lithograph::ParamSpec;
using K = LogEntry::Kind;

// Labels for the choice parameter at position 1, one for each step of its 0..7 range.
constexpr std::array<std::string_view, 8> LABELS = {"1", "2", "3", "4", "5", "6", "7", "8"};

// The model addresses parameters by position in this array, not by id: 0 is Level, 1 the choice, 2
// Gain and 3 to 5 the 0..1 ones, so values start at 40, 1, 0, 0, 0, 0.
constexpr std::array<ParamSpec, 6> SPECS = {{
    {.id = 1, .name = "Level", .unit = "%", .min = 0, .max = 100, .default_value = 40},
    {.id = 2, .name = "Choice", .kind = ParamKind::choice(LABELS), .min = 0, .max = 7, .default_value = 1},
    {.id = 3, .name = "Gain", .min = -10, .max = 10, .default_value = 0},
    {.id = 4, .name = "A", .min = 0, .max = 1, .default_value = 0},
    {.id = 5, .name = "B", .min = 0, .max = 1, .default_value = 0},
    {.id = 6, .name = "C", .min = 0, .max = 1, .default_value = 0},
}};

class EditModel : public ::testing::Test {
protected:
    // The log entries since the last call.
    std::vector<LogEntry> logged() { return model.log().read(cursor); }
    // One user gesture on parameter i: begin, each value in turn, then end. The last value is
    // where the drag ends, and the history sees only its start and end.
    void drag(std::uint32_t i, std::initializer_list<float> values) {
        auto e = model.edit(EditSource::User);
        e.begin(i);
        for (float v : values) e.set(i, v);
        e.end(i);
    }
    std::size_t undo_steps() const { return model.history().undo_entries().size(); }

    // Each test gets a fresh model, so every value begins at its spec's default and the cursor
    // starts at the first log entry.
    Model model{SPECS};
    std::uint64_t cursor = 0;
};

// Start 40, end 40: every value and both markers are logged, Begin and End carrying 0 as their
// value, but a drag that returns to its start makes no undo step.
TEST_F(EditModel, ADragBackToItsStartLogsButLeavesNoHistory) {
    drag(0, {50, 60, 40});
    EXPECT_THAT(logged(), ::testing::ElementsAre(LogEntry{K::Begin, EditSource::User, 0, 0},
                                                 LogEntry{K::Value, EditSource::User, 0, 50},
                                                 LogEntry{K::Value, EditSource::User, 0, 60},
                                                 LogEntry{K::Value, EditSource::User, 0, 40},
                                                 LogEntry{K::End, EditSource::User, 0, 0}));
    EXPECT_EQ(undo_steps(), 0u);
}

TEST_F(EditModel, ADragIsOneUndoStepHoweverManyValues) {
    drag(0, {45, 50, 55, 60, 60, 60});
    ASSERT_EQ(undo_steps(), 1u);
    // A Change holds the index and the values before and after the whole drag, 40 and 60.
    EXPECT_EQ(model.history().undo_entries()[0], (lithograph::UndoEntry{Change{0, 40, 60}}));
    // Values that did not change logged nothing.
    EXPECT_EQ(logged().size(), 6u);
}

// Edits outside begin and end apply at once. 250 is clamped to Level's max of 100, the choice's
// 2.5 rounds half away from zero to 3, and normalised 0.75 on Gain's -10..10 gives -10 + 0.75 × 20
// = 5.
TEST_F(EditModel, ValuesAreLimitedAndSteppedKindsRounded) {
    auto e = model.edit(EditSource::User);
    e.set(0, 250);
    e.set(1, 2.5f);
    e.set_normalized(2, 0.75f);
    EXPECT_EQ(model.value(0), 100.0f);
    EXPECT_EQ(model.value(1), 3.0f);
    EXPECT_EQ(model.value(2), 5.0f);
}

// +0 and -0 compare equal as floats, so this shows the model compares bit patterns; the first
// logged() only moves the cursor to the end.
TEST_F(EditModel, BitForBitComparison) {
    auto e = model.edit(EditSource::User);
    logged();
    e.set(2, 0.0f);  // same as the default +0: nothing
    EXPECT_TRUE(logged().empty());
    e.set(2, -0.0f);  // a different pattern: a change
    EXPECT_EQ(logged().size(), 1u);
}

// Undo is refused while parameter 0 is open, and the open value stays. After end, the step 40 to
// 70 is undone, and with the history empty undo returns false.
TEST_F(EditModel, UndoIsRefusedDuringADragAndWorksAfter) {
    auto e = model.edit(EditSource::User);
    e.begin(0);
    e.set(0, 70);
    EXPECT_FALSE(model.undo());
    EXPECT_EQ(model.value(0), 70.0f);
    e.end(0);
    EXPECT_TRUE(model.undo());
    EXPECT_EQ(model.value(0), 40.0f);
    EXPECT_FALSE(model.undo());
}

// Against the defaults 40, 1, 0, 0, 0, 0 the preset differs at positions 0 to 4, so the group
// stores five changes in one step. Undo replays them tagged Replay, from position 4 back to 0, and
// restores the defaults.
TEST_F(EditModel, AGroupIsOneStepUndoneLastChangedFirst) {
    std::array<float, 6> preset = {10, 5, 2, 1, 1, 0};  // five differ from the defaults
    model.edit(EditSource::User).group(preset);
    ASSERT_EQ(undo_steps(), 1u);
    EXPECT_EQ(model.history().undo_entries()[0].size(), 5u);
    logged();
    ASSERT_TRUE(model.undo());
    std::vector<std::uint32_t> order;
    for (const LogEntry& l : logged()) {
        EXPECT_EQ(l.source, EditSource::Replay);
        if (l.kind == K::Value) order.push_back(l.index);
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{4, 3, 2, 1, 0}));
    EXPECT_THAT(model.values(), ::testing::ElementsAre(40, 1, 0, 0, 0, 0));
}

TEST_F(EditModel, HistoryKeepsTheNewestHundredSteps) {
    // k = 0 sets 90, then values alternate 10 and 90, so each of the 101 drags changes the value
    // and makes a step; the oldest, 40 to 90, is dropped at the limit of 100.
    for (int k = 0; k < 101; ++k) drag(0, {static_cast<float>(k % 2 ? 10 : 90)});
    EXPECT_EQ(undo_steps(), 100u);
    int undone = 0;
    while (model.undo()) ++undone;
    EXPECT_EQ(undone, 100);
    EXPECT_EQ(model.value(0), 90.0f);  // the first drag's result: its own step was dropped
}

TEST_F(EditModel, RedoRoundTripsAndANewEditClearsIt) {
    drag(0, {60});
    drag(2, {5});
    ASSERT_TRUE(model.undo());
    ASSERT_TRUE(model.redo());
    EXPECT_EQ(model.value(2), 5.0f);
    EXPECT_EQ(undo_steps(), 2u);
    EXPECT_FALSE(model.redo());

    ASSERT_TRUE(model.undo());
    ASSERT_TRUE(model.undo());
    EXPECT_EQ(model.history().redo_entries().size(), 2u);
    // Any new step, here on another parameter, empties the redo list.
    drag(3, {1});
    EXPECT_TRUE(model.history().redo_entries().empty());
}

// Reset while open closes the edit and records the step from the drag's start to the default.
// Outside a drag, reset is its own step: 80 back to the default 40.
TEST_F(EditModel, ResetDuringADragRunsFromTheDragStart) {
    auto e = model.edit(EditSource::User);
    e.begin(0);
    e.set(0, 80);
    e.reset(0);
    EXPECT_FALSE(model.is_open(0));
    // Start 40, default 40: an edit that ended where it began.
    EXPECT_EQ(undo_steps(), 0u);
    drag(0, {80});
    model.edit(EditSource::User).reset(0);
    ASSERT_EQ(undo_steps(), 2u);
    EXPECT_EQ(model.history().undo_entries()[1], (lithograph::UndoEntry{Change{0, 80, 40}}));
}

// Two handles with different sources share one model. The three entries are the host's begin, the
// user's value and the end.
TEST_F(EditModel, SecondBeginKeepsTheFirstOpenerAndEndOnIdleLogsNothing) {
    auto host = model.edit(EditSource::Host);
    auto user = model.edit(EditSource::User);
    logged();
    user.end(0);
    EXPECT_TRUE(logged().empty());
    host.begin(0);
    user.begin(0);  // nothing: the host opened it
    user.set(0, 70);
    user.end(0);
    EXPECT_EQ(logged().size(), 3u);
    EXPECT_EQ(undo_steps(), 0u);  // the opener was the host
}

// compact takes the readers' cursors and drops entries below the smallest: {5, 3} keeps from 3,
// {10, 7} from 7, leaving entries 7, 8 and 9. A cursor below base reads from base and is moved
// past the last entry, to 10; no cursors leaves base unchanged.
TEST_F(EditModel, EventLogReadAndCompact) {
    lithograph::EventLog log;
    for (std::uint32_t i = 0; i < 10; ++i) log.append({K::Value, EditSource::User, i, 0});
    std::uint64_t a = 5, b = 3;
    log.compact({a, b});
    EXPECT_EQ(log.base(), 3u);
    log.compact({10, 7});
    EXPECT_EQ(log.base(), 7u);
    EXPECT_EQ(log.size(), 3u);
    std::uint64_t behind = 0;  // a reader behind the oldest kept entry starts there
    const auto all = log.read(behind);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].index, 7u);
    EXPECT_EQ(behind, 10u);
    EXPECT_TRUE(log.read(behind).empty());
    log.compact(std::span<const std::uint64_t>{});
    EXPECT_EQ(log.base(), 7u);
}

}  // namespace
