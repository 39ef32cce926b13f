// The one-line text field: editing by characters (not bytes), keys and
// modifiers, paste, the length limit, pointer selection, scrolling, the
// native prompt and the picture it draws.
#include "lithograph/editor/textfield.h"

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

// Each fixture gets its own fresh state from the knob_state helper.
std::unique_ptr<EditorState> editor_state() { return test_support::knob_state(); }

constexpr Modifiers NONE{};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers ALT{.alt = true};
constexpr Modifiers CTRL{.ctrl = true};
// What the window layer gives for Control on Linux.
constexpr Modifiers PRIMARY{.ctrl = true, .command = true};

// These events carry no time stamp, and every pointer event sits at y 15, inside the field's band
// from 10 to 30, so only x varies.
RawInput key(Key k, Modifiers mods = NONE, bool down = true) { return {raw_kind::Key{k, mods, down}}; }
RawInput chr(char32_t c, Modifiers mods = NONE) { return key(Key::character(c), mods); }
RawInput down(float x, Modifiers mods = NONE) { return {raw_kind::Down{mods, x, 15}}; }
RawInput up(float x) { return {raw_kind::Up{{}, x, 15}}; }
RawInput move(float x) { return {raw_kind::Move{{}, x, 15}}; }

// True only for a plain Handled reply; a Redraw or Close is not counted.
bool handled(const Reply& r) { return std::holds_alternative<reply::Handled>(r.kind); }

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// text() returns whatever held is; nullopt stands for a clipboard with nothing on it.
struct FakeClipboard final : ClipboardProvider {
    std::optional<std::string> held;
    std::optional<std::string> text() override { return held; }
};

// Records what was asked and answers through a slot the test fills.
struct FakePrompts final : PromptProvider {
    struct Asked {
        std::string label;
        std::string initial;
    };
    std::vector<Asked> asked;
    // Each prompt made by ask shares this one slot, so an answer the test puts there reaches the
    // prompt last asked for.
    std::shared_ptr<PromptSlot> slot = std::make_shared<PromptSlot>();
    // Observes the platform side of the latest prompt, so a test can see when the field lets it
    // go.
    std::weak_ptr<int> platform;

    // Records the label and initial text, then makes a new platform side for each question and
    // keeps a weak view of it.
    Prompt ask(std::string_view label, std::string_view initial) override {
        asked.push_back({std::string(label), std::string(initial)});
        auto side = std::make_shared<int>(0);
        platform = side;
        return Prompt(slot, side);
    }
};

// A field at (10, 10), 120 × 20, holding `text`, that records what it
// submits and answers each submit with `answer`.
struct Fixture {
    std::unique_ptr<EditorState> state = editor_state();
    std::vector<std::string> submitted;
    // The owner's reply to each submit defaults to Handled; a test may swap it before submitting.
    std::function<Reply()> answer = [] { return Reply(reply::Handled{}); };
    TextField field;

    // The field's owner callback records each submitted text and returns whatever answer gives at
    // that moment.
    explicit Fixture(std::string_view text = "", Rect r = {10, 10, 120, 20})
        : field(r, text, [this](const std::string& t, EditorState&) {
              submitted.push_back(t);
              return answer();
          }) {}

    Reply send(const RawInput& e) { return field.input(e, *state); }
    // Cursor and anchor as the test wants them.
    void place(std::size_t cursor, std::size_t anchor) {
        // Home puts caret and anchor at 0, plain right arrows move both to anchor, and shift
        // arrows then move only the caret: place(5, 2) sends two rights and then three
        // shift-rights. This relies on the key handling tested below.
        send(key(Key::Home));
        for (std::size_t i = 0; i < anchor; ++i) send(key(Key::ArrowRight));
        const bool right = cursor >= anchor;
        for (std::size_t i = 0; i < (right ? cursor - anchor : anchor - cursor); ++i)
            send(key(right ? Key::ArrowRight : Key::ArrowLeft, SHIFT));
    }
};

// ---- content -----------------------------------------------------------------------------

TEST(TextFieldContent, StartsWithItsTextAllSelectedAndCountsCharacters) {
    const struct {
        std::string given;
        std::string held;
        std::size_t len;
    } cases[] = {
        {"", "", 0},
        {"Warm Pad", "Warm Pad", 8},
        {"Ünïcødé 日本", "Ünïcødé 日本", 10},
        {repeat("é", 70), repeat("é", 64), 64},
        {repeat("a", 64) + "🎹", repeat("a", 64), 64},
    };
    // The limit counts characters, not bytes: seventy é (140 bytes) are cut to 64, and an emoji
    // after 64 a's is dropped whole. A new field has its caret at the end and its anchor at 0, so
    // all of the text is selected.
    for (const auto& c : cases) {
        Fixture f(c.given);
        EXPECT_EQ(f.field.text(), c.held) << c.given;
        EXPECT_EQ(f.field.len(), c.len) << c.given;
        EXPECT_EQ(f.field.caret(), c.len) << c.given;
        EXPECT_EQ(f.field.anchor(), 0u) << c.given;
        EXPECT_EQ(f.field.scroll(), 0.0f);
        EXPECT_EQ(f.field.label(), "Name");
    }
}

TEST(TextFieldContent, SetTextCutsAtTheLimitSelectsAllAndScrollsHome) {
    Fixture f(repeat("w", 60));
    f.send(key(Key::End));
    // The inner box is 108 wide, the 120-wide rect less 6 of padding on each side, and sixty w's
    // are wider than that.
    ASSERT_GT(f.field.scroll(), 0.0f) << "sixty w's overflow a 108-unit box";
    // Sixty-five 日 are cut to 64, all selected, and the view scrolls back to the start.
    f.field.set_text(repeat("日", 65));
    EXPECT_EQ(f.field.len(), 64u);
    EXPECT_EQ(f.field.selection(), (std::pair<std::size_t, std::size_t>{0, 64}));
    EXPECT_EQ(f.field.scroll(), 0.0f);
}

TEST(TextFieldContent, InsertSkipsControlsAndRespectsTheLimit) {
    const struct {
        std::string text;
        std::size_t cursor, anchor;
        char32_t c;
        std::string after;
        std::size_t caret;
    } cases[] = {
        {"ab", 1, 1, U'x', "axb", 2},
        {"ab", 2, 0, U'x', "x", 1},              // replaces the selection
        {"ab", 1, 1, U'\u00E9', "aéb", 2},      // one character, two bytes
        {"ab", 1, 1, U'\U0001F3B9', "a🎹b", 2},  // four bytes
        {"ab", 1, 1, U'\t', "ab", 1},
        {"ab", 1, 1, U'\x1F', "ab", 1},
        {"ab", 1, 1, U'\x7F', "ab", 1},
        {"ab", 1, 1, U'\x9F', "ab", 1},         // C1 control
        {"ab", 1, 1, U'\xA0', "a\u00A0b", 2},   // the first after them
        {"ab", 2, 0, U'\n', "ab", 2},           // ignored: the selection stays
        {"ab", 1, 1, char32_t{0xD800}, "ab", 1},  // a surrogate is no character
        {"ab", 1, 1, char32_t{0x110000}, "ab", 1},
        {repeat("a", 64), 64, 64, U'x', repeat("a", 64), 64},
        {repeat("a", 64), 64, 63, U'x', repeat("a", 63) + "x", 64},
    };
    // Rejected: tab and the rest below U+0020, U+007F, the C1 range up to U+009F, surrogates and
    // values past U+10FFFF; U+00A0 is the first one accepted. At the limit an insert fits only
    // when a selection makes room.
    for (const auto& c : cases) {
        Fixture f(c.text);
        f.place(c.cursor, c.anchor);
        f.field.insert(c.c);
        EXPECT_EQ(f.field.text(), c.after) << c.text << " + U+" << std::hex << std::uint32_t(c.c);
        EXPECT_EQ(f.field.caret(), c.caret) << c.text;
    }
}

// place(5, 2) selects "rm " in "Warm Pad", characters 2 to 5, leaving "WaPad" with caret and
// anchor both at 2.
TEST(TextFieldContent, DeleteSelectionAnswersWhetherThereWasOne) {
    Fixture f("Warm Pad");
    f.place(5, 2);
    EXPECT_TRUE(f.field.delete_selection());
    EXPECT_EQ(f.field.text(), "WaPad");
    EXPECT_EQ(f.field.caret(), 2u);
    EXPECT_EQ(f.field.anchor(), 2u);
    EXPECT_FALSE(f.field.delete_selection());
    EXPECT_EQ(f.field.text(), "WaPad");
}

// ---- keys ----------------------------------------------------------------------------------

TEST(TextFieldKeys, EditAndMoveByCharacters) {
    // PRIMARY is ctrl and command together; ctrl alone with 'a' does not select all. Left and
    // right collapse a selection to its start and end, up and down act as Home and End, and
    // Escape, Tab, PageDown and key releases come back unhandled with the text untouched.
    enum Answer { HANDLED, UNHANDLED };
    const struct {
        const char* what;
        std::string text;
        std::size_t cursor, anchor;
        RawInput event;
        Answer answer;
        std::string after;
        std::size_t caret, anchor_after;
    } cases[] = {
        {"typing replaces the whole selection", "Warm Pad", 8, 0, chr(U'x'), HANDLED, "x", 1, 1},
        {"shift does not stop typing", "ab", 2, 2, chr(U'C', SHIFT), HANDLED, "abC", 3, 3},
        {"nor does alt", "ab", 2, 2, chr(U'@', ALT), HANDLED, "ab@", 3, 3},
        {"primary A selects all", "abc", 1, 1, chr(U'A', PRIMARY), HANDLED, "abc", 3, 0},
        {"control alone is not primary", "abc", 1, 1, chr(U'a', CTRL), UNHANDLED, "abc", 1, 1},
        {"other shortcuts pass", "abc", 1, 1, chr(U'z', PRIMARY), UNHANDLED, "abc", 1, 1},
        {"backspace", "abc", 2, 2, key(Key::Backspace), HANDLED, "ac", 1, 1},
        {"backspace at the start", "abc", 0, 0, key(Key::Backspace), HANDLED, "abc", 0, 0},
        {"backspace a selection", "abcd", 1, 3, key(Key::Backspace), HANDLED, "ad", 1, 1},
        {"backspace a wide character", "日本語", 3, 3, key(Key::Backspace), HANDLED, "日本", 2, 2},
        {"delete", "abc", 1, 1, key(Key::Delete), HANDLED, "ac", 1, 1},
        {"delete at the end", "abc", 3, 3, key(Key::Delete), HANDLED, "abc", 3, 3},
        {"delete a selection", "abcd", 3, 1, key(Key::Delete), HANDLED, "ad", 1, 1},
        {"home", "abc", 2, 2, key(Key::Home), HANDLED, "abc", 0, 0},
        {"arrow up is home", "abc", 2, 2, key(Key::ArrowUp), HANDLED, "abc", 0, 0},
        {"end", "abc", 1, 1, key(Key::End), HANDLED, "abc", 3, 3},
        {"arrow down is end", "abc", 1, 1, key(Key::ArrowDown), HANDLED, "abc", 3, 3},
        {"shift end extends", "abc", 1, 1, key(Key::End, SHIFT), HANDLED, "abc", 3, 1},
        {"shift home extends", "abc", 2, 2, key(Key::Home, SHIFT), HANDLED, "abc", 0, 2},
        {"left", "abc", 2, 2, key(Key::ArrowLeft), HANDLED, "abc", 1, 1},
        {"left at 0", "abc", 0, 0, key(Key::ArrowLeft), HANDLED, "abc", 0, 0},
        {"left collapses to the start", "abc", 3, 1, key(Key::ArrowLeft), HANDLED, "abc", 1, 1},
        {"shift left extends", "abc", 2, 3, key(Key::ArrowLeft, SHIFT), HANDLED, "abc", 1, 3},
        {"shift left at 0 keeps the selection", "abc", 0, 2, key(Key::ArrowLeft, SHIFT), HANDLED, "abc", 0, 2},
        {"right", "abc", 1, 1, key(Key::ArrowRight), HANDLED, "abc", 2, 2},
        {"right at the end", "abc", 3, 3, key(Key::ArrowRight), HANDLED, "abc", 3, 3},
        {"right collapses to the end", "abc", 1, 3, key(Key::ArrowRight), HANDLED, "abc", 3, 3},
        {"shift right extends", "abc", 1, 1, key(Key::ArrowRight, SHIFT), HANDLED, "abc", 2, 1},
        {"escape", "abc", 1, 1, key(Key::Escape), UNHANDLED, "abc", 1, 1},
        {"tab", "abc", 1, 1, key(Key::Tab), UNHANDLED, "abc", 1, 1},
        {"page down", "abc", 1, 1, key(Key::PageDown), UNHANDLED, "abc", 1, 1},
        {"a release", "abc", 1, 1, key(Key::character(U'x'), NONE, false), UNHANDLED, "abc", 1, 1},
    };
    for (const auto& c : cases) {
        Fixture f(c.text);
        f.place(c.cursor, c.anchor);
        const Reply r = f.send(c.event);
        // Handled and unhandled are checked apart because a reply can be neither, such as a
        // Redraw.
        EXPECT_EQ(handled(r), c.answer == HANDLED) << c.what;
        EXPECT_EQ(r.unhandled(), c.answer == UNHANDLED) << c.what;
        EXPECT_EQ(f.field.text(), c.after) << c.what;
        EXPECT_EQ(f.field.caret(), c.caret) << c.what;
        EXPECT_EQ(f.field.anchor(), c.anchor_after) << c.what;
    }
}

TEST(TextFieldKeys, EnterSubmitsTheTextAndPassesTheOwnersReplyOn) {
    Fixture f("Warm Pad");
    f.answer = [] { return Reply(reply::Close{}); };
    // Typing X replaces the whole initial selection, so Enter submits just "X", and the owner's
    // Close comes back from the field unchanged.
    f.send(chr(U'X'));
    EXPECT_TRUE(std::holds_alternative<reply::Close>(f.send(key(Key::Enter)).kind));
    EXPECT_THAT(f.submitted, ::testing::ElementsAre("X"));
}

// ---- paste -----------------------------------------------------------------------------------

TEST(TextFieldPaste, TrimsWhiteSpaceTurnsControlsIntoBlanksAndStopsAtTheLimit) {
    const struct {
        std::string before;
        std::size_t cursor, anchor;
        std::string pasted;
        std::string after;
        std::size_t caret;
    } cases[] = {
        {"", 0, 0, "  a\tb  ", "a b", 3},
        {"", 0, 0, "\u3000\u00A0Bell\u2028\n", "Bell", 4},
        {"", 0, 0, "a\x01" "b\u0085c", "a b c", 5},  // inner NEL is white space and a control
        {"Warm Pad", 5, 0, " Soft ", "SoftPad", 4},
        {repeat("x", 60), 60, 60, "abcdef", repeat("x", 60) + "abcd", 64},
        {repeat("x", 64), 2, 2, "abc", repeat("x", 64), 2},
        {"ab", 1, 1, "\xFF", "a\uFFFDb", 2},  // not UTF-8: one replacement character
        {"ab", 2, 0, "   ", "", 0},           // all white space: the selection still goes
    };
    // Leading and trailing white space is trimmed, U+3000, U+00A0, U+2028 and newlines among it;
    // each inner control or white space becomes one blank. The string is split as "a\x01" "b"
    // because \x01b would be read as the one hex escape 0x1b. Only what fits under 64 characters
    // goes in, a byte that is not UTF-8 becomes U+FFFD, and a paste that is all white space still
    // deletes the selection.
    for (const auto& c : cases) {
        Fixture f(c.before);
        f.place(c.cursor, c.anchor);
        f.field.paste(c.pasted);
        EXPECT_EQ(f.field.text(), c.after) << c.pasted;
        EXPECT_EQ(f.field.caret(), c.caret) << c.pasted;
        // After a paste the selection is collapsed: the anchor sits at the caret.
        EXPECT_EQ(f.field.anchor(), c.caret) << c.pasted;
    }
}

TEST(TextFieldPaste, ControlVTakesTheClipboardWhenThereIsOne) {
    Fixture f("Warm Pad");
    // With no clipboard provider, primary V is left unhandled; a provider holding nothing is
    // treated the same.
    EXPECT_TRUE(f.send(chr(U'v', PRIMARY)).unhandled()) << "no clipboard provider";
    EXPECT_EQ(f.field.text(), "Warm Pad");

    auto clipboard = std::make_shared<FakeClipboard>();
    f.state->set_clipboard_provider(clipboard);
    EXPECT_TRUE(f.send(chr(U'v', PRIMARY)).unhandled()) << "an empty clipboard";
    EXPECT_EQ(f.field.text(), "Warm Pad");

    clipboard->held = " Glass\tBell ";
    // Paste accepts ctrl alone, unlike select all; the clipboard text is trimmed, its tab becomes
    // a blank, and it replaces the whole initial selection.
    EXPECT_TRUE(handled(f.send(chr(U'V', CTRL)))) << "control alone pastes too";
    EXPECT_EQ(f.field.text(), "Glass Bell");
}

// ---- scrolling ------------------------------------------------------------------------------

TEST(TextFieldScroll, KeepsTheCursorInsideTheBoxAndNeverScrollsPastTheText) {
    Fixture f(repeat("w", 40));
    // The same 108-unit inner width as above.
    const float view = f.field.rect().w - 12;
    ASSERT_GT(f.field.x_of(40), view) << "the text must overflow for this test";
    // The caret is shown when its x less the scroll lies between 0 and the box width, with a small
    // tolerance for float rounding.
    auto cursor_shown = [&] {
        const float at = f.field.x_of(f.field.caret()) - f.field.scroll();
        return at >= -1e-3f && at <= view + 1e-3f;
    };

    f.send(key(Key::End));
    // At End the scroll puts the text's last boundary exactly at the box's right edge.
    EXPECT_FLOAT_EQ(f.field.scroll(), f.field.x_of(40) - view) << "at the end, the text's end at the box's";
    for (int i = 0; i < 30; ++i) {
        f.send(key(Key::ArrowLeft));
        ASSERT_TRUE(cursor_shown()) << i;
    }
    f.send(key(Key::Home));
    EXPECT_EQ(f.field.scroll(), 0.0f);

    // Shortening the text pulls the view back so no blank space shows.
    f.send(key(Key::End));
    // Thirty-five backspaces leave five w's, which fit the box, so the scroll returns to 0.
    for (int i = 0; i < 35; ++i) f.send(key(Key::Backspace));
    EXPECT_EQ(f.field.scroll(), 0.0f);
}

TEST(TextFieldScroll, MeasuresAtTheScaleItWasLastDrawnAt) {
    Fixture f("Warm Pad");
    const float at_1 = f.field.x_of(4);
    Pixmap p(300, 80);
    Canvas canvas(p.view());
    // Drawing at 2× records that scale, and x_of measures at it from then on.
    f.field.draw(canvas, Transform::scale_translate(2, 0, 0));
    EXPECT_EQ(f.field.scale(), 2.0f);
    // At the finer scale the same text measures within one unit of its width at scale 1.
    EXPECT_NEAR(f.field.x_of(4), at_1, 1.0f) << "the same text, measured at finer pixels";
    EXPECT_EQ(f.field.x_of(0), 0.0f);
    // Any index past the end measures as the end, so 99 gives the same x as 8.
    EXPECT_EQ(f.field.x_of(99), f.field.x_of(8)) << "past the end counts as the end";
}

// ---- pointer -------------------------------------------------------------------------------

TEST(TextFieldPointer, PressPlacesTheCursorAtTheNearestBoundaryAndDragSelects) {
    Fixture f("Warm Pad");
    // The text starts 6 units inside the rect, whose left edge is at x 10.
    const float origin = 10 + 6;
    const float b3 = origin + f.field.x_of(3), b4 = origin + f.field.x_of(4);

    // The press lands 20 % of the way from boundary 3 to boundary 4, so the nearest boundary is 3.
    EXPECT_TRUE(handled(f.send(down(b3 + 0.2f * (b4 - b3)))));
    EXPECT_EQ(f.field.caret(), 3u);
    EXPECT_EQ(f.field.anchor(), 3u) << "a plain press collapses the selection";
    EXPECT_TRUE(f.field.dragging());

    // The drag ends 90 % of the way from boundary 4 to boundary 5, so the caret goes to 5 and the
    // reply asks to redraw the whole field rect.
    const Reply dragged = f.send(move(b4 + 0.9f * (origin + f.field.x_of(5) - b4)));
    const auto* drag = std::get_if<reply::Redraw>(&dragged.kind);
    ASSERT_NE(drag, nullptr);
    EXPECT_THAT(drag->rects, ::testing::ElementsAre(f.field.rect()));
    EXPECT_EQ(f.field.selection(), (std::pair<std::size_t, std::size_t>{3, 5}));

    // Releasing ends the drag but is left unhandled; a later move, with no drag on, neither moves
    // the caret nor is handled.
    EXPECT_TRUE(f.send(up(0)).unhandled());
    EXPECT_FALSE(f.field.dragging());
    EXPECT_TRUE(f.send(move(origin)).unhandled()) << "a move without a drag";
    EXPECT_EQ(f.field.caret(), 5u);

    // A shift-press at x 0 moves only the caret, to 0, keeping the anchor at 3, so the selection
    // is {0, 3}; a press far right of the text puts the caret at its end, 8.
    f.send(down(0, SHIFT));
    EXPECT_EQ(f.field.selection(), (std::pair<std::size_t, std::size_t>{0, 3})) << "shift extends from the anchor";
    f.send(down(1000));
    EXPECT_EQ(f.field.caret(), 8u) << "beyond the text: its end";
}

// ---- native prompt ------------------------------------------------------------------------

TEST(TextFieldPrompt, WithoutAProviderKeysFeedTheField) {
    Fixture f("Warm Pad");
    // Without a provider ask fails, poll has nothing to report, and the field keeps taking typed
    // keys.
    EXPECT_FALSE(f.field.ask(*f.state));
    EXPECT_TRUE(f.field.poll(*f.state).unhandled());
    EXPECT_TRUE(f.field.takes_text());
    EXPECT_FALSE(f.field.asked());
}

TEST(TextFieldPrompt, AsksOnceAndSubmitsTheAnswer) {
    Fixture f("Warm Pad");
    auto prompts = std::make_shared<FakePrompts>();
    f.state->set_prompt_provider(prompts);
    f.field.set_label("Save Preset As");

    // With a provider, the first poll asks the native prompt with the field's label and current
    // text; while it is open the field stops taking typed keys.
    EXPECT_TRUE(f.field.poll(*f.state).unhandled()) << "asked, not yet answered";
    EXPECT_FALSE(f.field.takes_text());
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].label, "Save Preset As");
    EXPECT_EQ(prompts->asked[0].initial, "Warm Pad");
    // ask reports true while a prompt is pending but asks nothing more.
    EXPECT_TRUE(f.field.ask(*f.state));
    EXPECT_TRUE(f.field.poll(*f.state).unhandled());
    EXPECT_EQ(prompts->asked.size(), 1u) << "never asked twice while a prompt is pending";

    // Once answered, poll submits the answer, sets it as the field's text, returns the owner's
    // reply and releases the platform side.
    prompts->slot->put(prompt_answer::Text{"Glass Bell"});
    EXPECT_TRUE(handled(f.field.poll(*f.state))) << "the owner's Handled";
    EXPECT_THAT(f.submitted, ::testing::ElementsAre("Glass Bell"));
    EXPECT_EQ(f.field.text(), "Glass Bell");
    EXPECT_TRUE(prompts->platform.expired()) << "the platform's side is let go";
}

TEST(TextFieldPrompt, PassesOnlyPanelChangingRepliesAndClosesOnCancel) {
    const struct {
        const char* what;
        PromptAnswer answer;
        Reply (*owner)();
        bool closes;
        std::size_t submits;
    } cases[] = {
        {"text, owner closes", prompt_answer::Text{"A"}, [] { return Reply(reply::Close{}); }, true, 1},
        {"text, owner redraws", prompt_answer::Text{"A"}, [] { return Reply(reply::Redraw{{{1, 2, 3, 4}}}); }, false,
         1},
        {"cancelled", prompt_answer::Cancelled{}, [] { return Reply(reply::Handled{}); }, true, 0},
    };
    // An owner's Close is passed on, while any other reply, such as a Redraw, comes back as
    // Handled; a cancel closes without submitting. Either way no prompt remains pending.
    for (const auto& c : cases) {
        Fixture f("Warm Pad");
        f.answer = c.owner;
        auto prompts = std::make_shared<FakePrompts>();
        f.state->set_prompt_provider(prompts);
        f.field.poll(*f.state);
        prompts->slot->put(c.answer);
        const Reply r = f.field.poll(*f.state);
        EXPECT_EQ(std::holds_alternative<reply::Close>(r.kind), c.closes) << c.what;
        if (!c.closes) {
            EXPECT_TRUE(handled(r)) << c.what;
        }
        EXPECT_EQ(f.submitted.size(), c.submits) << c.what;
        EXPECT_FALSE(f.field.prompt_pending()) << c.what;
    }
}

// ---- drawing -------------------------------------------------------------------------------

Theme plain_theme() {
    Theme t;
    t.panel_fill = {0, 0, 0, 255};
    t.outline = {0, 0, 255, 255};
    t.text = {255, 255, 255, 255};
    t.selection_fill = {120, 0, 0, 255};
    return t;
}

// Draws the field onto a 140 × 40 pixmap under the plain theme with the identity transform.
Pixmap picture(TextField& field) {
    Pixmap p(140, 40);
    Canvas canvas(p.view());
    theme::with(plain_theme(), [&] { field.draw(canvas, Transform{}); });
    return p;
}

// Counts pixels of one colour in the half-open box from x0 to x1 and y0 to y1.
int count_where(const Pixmap& p, int x0, int x1, int y0, int y1, std::uint32_t color) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += p.at(x, y) == color;
    return n;
}

TEST(TextFieldDrawing, PaintsTheSelectionTextCaretAndOutline) {
    Fixture f("Warm Pad");
    // place(4, 0) selects "Warm", whose right edge sits at x 16 + x_of(4).
    f.place(4, 0);
    const Pixmap p = picture(f.field);
    const int sel_end = static_cast<int>(16 + f.field.x_of(4));
    // y 10 is the rect's top edge, where the outline runs; the row just above is left untouched,
    // with alpha 0.
    EXPECT_EQ(p.at(60, 10), pixel(0, 0, 255, 255)) << "outline";
    EXPECT_EQ(alpha_of(p.at(60, 9)), 0) << "outside";
    // A pixel is left out on each side of the selection's end, so the edge itself is not counted.
    EXPECT_GT(count_where(p, 16, sel_end - 1, 11, 29, pixel(120, 0, 0, 255)), 0) << "selection behind 'Warm'";
    EXPECT_EQ(count_where(p, sel_end + 2, 124, 11, 29, pixel(120, 0, 0, 255)), 0) << "none behind ' Pad'";
    // x 13 lies in the padding left of the text origin at 16, so it shows the panel fill.
    EXPECT_EQ(p.at(13, 20), pixel(0, 0, 0, 255)) << "panel fill left of the text";

    // The caret: a one-pixel column of text colour at the cursor.
    Fixture empty("");
    const Pixmap q = picture(empty.field);
    // In an empty field the caret is the white column at x 16, at least 8 pixels tall within rows
    // 11 to 28, and nothing else in the box is white.
    EXPECT_GE(count_where(q, 16, 17, 11, 29, pixel(255, 255, 255, 255)), 8) << "caret at the start";
    EXPECT_EQ(count_where(q, 18, 124, 11, 29, pixel(255, 255, 255, 255)), 0) << "nothing else";
}

TEST(TextFieldDrawing, KeepsLongTextInsideTheBox) {
    Fixture f(repeat("W", 40));
    f.send(key(Key::End));
    const Pixmap p = picture(f.field);
    // The padding columns, 11 to 14 on the left and 126 to 128 on the right, must keep a red level
    // under 10; white text and the dark red selection both carry far more, so any spill of glyphs
    // or selection would show.
    for (int y = 11; y < 29; ++y) {
        for (int x : {11, 12, 13, 14, 126, 127, 128})
            EXPECT_LT(red_of(p.at(x, y)), 10) << "padding at " << x << ", " << y;
    }
}

}  // namespace
