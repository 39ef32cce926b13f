// The preset dialogs: placement, the shared drawing pieces, Save As with its
// folder popup and native prompt, the confirmation, and the assembled Save
// As dialog saving into a store (asking before it replaces).
#include "lithograph/editor/dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/theme.h"
#include "support/knob_state.h"

namespace {

using namespace lithograph;
using ::testing::ElementsAre;

// Each test builds its own editor state through the shared support helper and owns it outright, so
// no state carries from one test to the next.
std::unique_ptr<EditorState> editor_state() { return test_support::knob_state(); }

// Presets kept in memory: folders in the order given, files by path text.
class MemoryStore final : public PresetStore {
public:
    // Folder names reported after the root by tree(), in this order; a folder listed here appears
    // even when no file lives in it.
    std::vector<std::string> folders;
    // Keyed by the path's text, "Folder/Name" or a bare "Name" for the root; std::map keeps the
    // names in each folder in text order.
    std::map<std::string, std::string> files;
    // When set, every write fails with this message and stores nothing.
    std::optional<std::string> refuse_writes;
    // Counts every write attempt, refused ones included, so tests can tell "never tried" from
    // "tried and failed".
    int writes = 0;

    // The root comes first with no name, then one entry per listed folder; a folder that appears
    // only in a file's path and not in `folders` is never reported.
    std::vector<Folder> tree() const override {
        std::vector<Folder> out{Folder{std::nullopt, names_in(std::nullopt)}};
        for (const auto& f : folders) out.push_back(Folder{f, names_in(f)});
        return out;
    }
    // An unknown path reads as nullopt rather than an empty text.
    std::optional<std::string> read(const PresetPath& path) const override {
        const auto at = files.find(path.text());
        return at == files.end() ? std::nullopt : std::optional(at->second);
    }
    Status write(const PresetPath& path, std::string_view text) override {
        // Counted before the refusal check, so a refused write still shows up in `writes`.
        ++writes;
        if (refuse_writes) return Status::fail(*refuse_writes);
        files[path.text()] = std::string(text);
        return ok_status();
    }
    // The dialogs under test only list, read and write, so every other store operation just
    // reports failure.
    Status remove(const PresetPath&) override { return Status::fail("unused"); }
    Status add_folder(std::string_view) override { return Status::fail("unused"); }
    Status rename_folder(std::string_view, std::string_view) override { return Status::fail("unused"); }
    Status remove_folder(std::string_view) override { return Status::fail("unused"); }
    Status rename(const PresetPath&, std::string_view) override { return Status::fail("unused"); }
    Status move_to(const PresetPath&, const std::optional<std::string>&) override { return Status::fail("unused"); }

private:
    // Splits each key at its first slash: "Keys/Warm" falls in folder "Keys" as "Warm", "Glass"
    // falls in the root; with "a/b/c" the folder is "a" and the name "b/c".
    std::vector<std::string> names_in(const std::optional<std::string>& folder) const {
        std::vector<std::string> names;
        for (const auto& [path, text] : files) {
            const auto slash = path.find('/');
            const std::optional<std::string> in =
                slash == std::string::npos ? std::nullopt : std::optional(path.substr(0, slash));
            if (in == folder) names.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
        }
        return names;
    }
};

constexpr Modifiers NONE{};
// Every synthetic event carries no modifiers; only position or key varies.
RawInput down(float x, float y) { return {raw_kind::Down{NONE, x, y}}; }
RawInput move(float x, float y) { return {raw_kind::Move{NONE, x, y}}; }
// A press by default; passing false builds the matching release.
RawInput key(Key k, bool pressed = true) { return {raw_kind::Key{k, NONE, pressed}}; }
RawInput chr(char32_t c) { return key(Key::character(c)); }
// The middle of a rectangle.
std::pair<float, float> mid(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
// Presses at the rectangle's centre, so a hit never depends on an edge being inclusive or
// exclusive.
RawInput press_on(const Rect& r) { return down(mid(r).first, mid(r).second); }
RawInput move_to(const Rect& r) { return move(mid(r).first, mid(r).second); }

// A reply can also be unhandled, which tests check through unhandled(); handled() means consumed
// without any other effect.
bool handled(const Reply& r) { return std::holds_alternative<reply::Handled>(r.kind); }
bool closes(const Reply& r) { return std::holds_alternative<reply::Close>(r.kind); }
// Any reply that is not a redraw gives an empty list, so an ElementsAre check fails rather than
// passing by accident.
std::vector<Rect> redrawn(const Reply& r) {
    const auto* d = std::get_if<reply::Redraw>(&r.kind);
    return d ? d->rects : std::vector<Rect>{};
}
// The panel a Push reply carries, if it is a P; nullptr for any other reply kind or panel type,
// which lets callers ASSERT_NE.
template <class P>
P* pushed(Reply& r) {
    auto* p = std::get_if<reply::Push>(&r.kind);
    return p ? dynamic_cast<P*>(p->panel.get()) : nullptr;
}
// Same as pushed, but for a Replace reply, where the new panel takes the current one's place.
template <class P>
P* replacing(Reply& r) {
    auto* p = std::get_if<reply::Replace>(&r.kind);
    return p ? dynamic_cast<P*>(p->panel.get()) : nullptr;
}

// Sends only presses, one per character; no releases follow, matching how the field is fed here.
void type(Panel& panel, EditorState& state, std::u32string_view text) {
    for (char32_t c : text) panel.input(chr(c), state);
}

// ---- placement ---------------------------------------------------------------------------

TEST(DialogPlacement, CentresOverTheGivenAreaInsideTheEditor) {
    // Worked cases: 400 − 280 = 120 halves to 60 and 300 − 130 = 170 to 85; with 401 × 301, 60.5
    // and 85.5 round up to 61 and 86; an area centred at (370, 300) would push the dialog out, so
    // it stops 2 units inside, at 400 − 280 − 2 = 118 and 300 − 130 − 2 = 168; too far left or up,
    // it is held at 2.
    const struct {
        const char* what;
        Rect over;
        float w, h, ew, eh;
        Rect placed;
    } cases[] = {
        {"centred", {0, 0, 400, 300}, 280, 130, 400, 300, {60, 85, 280, 130}},
        {"halves round away from zero", {0, 0, 401, 301}, 280, 130, 400, 300, {61, 86, 280, 130}},
        {"kept off the right and bottom", {350, 280, 40, 40}, 280, 130, 400, 300, {118, 168, 280, 130}},
        {"kept off the left and top", {0, 0, 10, 10}, 280, 130, 400, 300, {2, 2, 280, 130}},
        {"larger than the editor", {0, 0, 200, 100}, 280, 130, 200, 100, {2, 2, 280, 130}},
    };
    // The last case shows that when the dialog is larger than the editor, the 2-unit top-left
    // margin wins over the right and bottom.
    for (const auto& c : cases)
        EXPECT_EQ(dialog::centred_over(c.over, c.w, c.h, c.ew, c.eh), c.placed) << c.what;
}

// ---- shared drawing ---------------------------------------------------------------------

Theme plain_theme() {
    // Every colour is distinct, so a pixel shows which fill painted it; text and dim text are
    // white, so the red channel above 200 singles out glyphs (the red selection fill stops at
    // exactly 200).
    Theme t;
    t.panel_fill = {0, 0, 0, 255};
    t.outline = {0, 0, 255, 255};
    t.text = {255, 255, 255, 255};
    t.dim_text = {255, 255, 255, 255};
    t.hover_fill = {0, 100, 0, 255};
    t.selection_fill = {200, 0, 0, 255};
    return t;
}

// Renders into a transparent w × h pixmap with the plain theme applied only while `draw` runs.
template <class F>
Pixmap picture(int w, int h, F&& draw) {
    Pixmap p(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    Canvas canvas(p.view());
    theme::with(plain_theme(), [&] { draw(canvas); });
    return p;
}

// Largest red value over the half-open area [x0, x1) × [y0, y1); 0 means no text or red fill
// there.
int brightest_red(const Pixmap& p, int x0, int x1, int y0, int y1) {
    int most = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) most = std::max<int>(most, red_of(p.at(x, y)));
    return most;
}

// The first flag picks the hover fill and the second the primary (selection) fill, as the three
// pictures below show; a button with neither paints only its outline.
TEST(DialogDrawing, ButtonsFillOutlineInsideAndCentreTheirText) {
    const Lettering lettering = Lettering::shared();
    const Rect r{10, 10, 72, 22};
    const Pixmap primary = picture(100, 50, [&](Canvas& c) {
        dialog::button(lettering, c, "", r, false, true, Transform{});
    });
    // Sampled well inside the 72 × 22 rectangle at (10, 10), away from the outline.
    EXPECT_EQ(primary.at(40, 20), pixel(200, 0, 0, 255)) << "primary: the selection fill";
    EXPECT_EQ(primary.at(40, 10), pixel(0, 0, 255, 255)) << "outline on the rectangle's first row";
    EXPECT_EQ(primary.at(10, 20), pixel(0, 0, 255, 255)) << "and its first column";
    // The row above and the column at x = 82 are just past the rectangle, so the outline is drawn
    // inside it, not around it.
    EXPECT_EQ(alpha_of(primary.at(40, 9)), 0) << "nothing outside";
    EXPECT_EQ(alpha_of(primary.at(82, 20)), 0) << "nothing outside";

    const Pixmap hovered = picture(100, 50, [&](Canvas& c) {
        dialog::button(lettering, c, "", r, true, true, Transform{});
    });
    EXPECT_EQ(hovered.at(40, 20), pixel(0, 100, 0, 255)) << "the hover fill over the primary one";
    const Pixmap plain = picture(100, 50, [&](Canvas& c) {
        dialog::button(lettering, c, "", r, false, false, Transform{});
    });
    EXPECT_EQ(alpha_of(plain.at(40, 20)), 0) << "neither: no fill";

    const Pixmap text = picture(100, 50, [&](Canvas& c) {
        dialog::button(lettering, c, "OK", r, false, false, Transform{});
    });
    // The text's width at size 11; the button's centre is 10 + 72 / 2 = 46, so centred text spans
    // 46 ± w/2.
    const float w = lettering.text->width(*lettering.face, "OK", 11, 1);
    const int left = static_cast<int>(46 - w / 2), right = static_cast<int>(46 + w / 2);
    EXPECT_GT(brightest_red(text, left, right + 1, 12, 30), 200) << "text around the middle";
    // The bounds stop one pixel short of the text on the left and two on the right, which leaves
    // room for antialiased glyph edges.
    EXPECT_EQ(brightest_red(text, 12, left - 1, 12, 30), 0) << "nothing left of it";
    EXPECT_EQ(brightest_red(text, right + 2, 80, 12, 30), 0) << "nothing right of it";
}

TEST(DialogDrawing, LabelsClipToTheirRectangleAndDotsSitFourApart) {
    const Lettering lettering = Lettering::shared();
    const Pixmap p = picture(200, 40, [&](Canvas& c) {
        // The label's rectangle ends at x = 40, while twelve Ws at size 10 run far past it.
        dialog::label(lettering, c, "WWWWWWWWWWWW", {10, 10, 30, 20}, 10, {255, 255, 255, 255}, Transform{});
    });
    EXPECT_GT(brightest_red(p, 10, 40, 10, 30), 200);
    EXPECT_EQ(brightest_red(p, 40, 200, 0, 40), 0) << "clipped at the right edge";

    // Three dots centred on (20, 10), four units apart, so at x = 16, 20 and 24.
    const Pixmap d = picture(40, 20, [&](Canvas& c) { dialog::dots(c, {255, 255, 255, 255}, Transform{}, 20, 10); });
    // Each dot's centre is the top-left corner of the pixel sampled.
    for (int x : {16, 20, 24}) EXPECT_GT(alpha_of(d.at(x, 10)), 200) << "a dot at " << x;
    // Midway between neighbouring dots the coverage stays low, so the dots read as separate.
    for (int x : {18, 22}) EXPECT_LT(alpha_of(d.at(x, 10)), 60) << "a gap at " << x;
    // One unit past where the outer dots would still cover (16 − 3 and 24 + 3), nothing is drawn.
    for (int x : {13, 27}) EXPECT_EQ(alpha_of(d.at(x, 10)), 0) << "beyond the dots at " << x;
}

// ---- Save As ----------------------------------------------------------------------------------

// A Save As dialog at (60, 85) in a 400 × 300 editor suggesting "Warm Pad",
// whose save action records its calls and answers what the test says.
struct SaveFixture {
    // Each fixture owns its state, so the save action's EditorState& is always this one.
    std::unique_ptr<EditorState> state = editor_state();
    struct Call {
        std::string name;
        std::optional<std::string> folder;
    };
    // One entry per call of the save action, in call order; the dialog itself never writes
    // anything.
    std::vector<Call> calls;
    // By default a save closes the dialog; tests swap in an answer that carries a message string
    // to keep it open.
    std::function<SaveAnswer()> answer = [] { return SaveAnswer(Reply(reply::Close{})); };
    SaveAs dialog;

    // The dialog gets its rectangle, the suggested name, the folder list, the current folder
    // (nullopt is the root), an editor of width 400 and the given height, and the recording save
    // action.
    explicit SaveFixture(std::vector<std::string> folders = {"Keys", "Pads"},
                         std::optional<std::string> folder = std::nullopt, Rect r = {60, 85, 280, 130},
                         float editor_height = 300)
        : dialog(r, "Warm Pad", std::move(folders), std::move(folder), 400, editor_height,
                 [this](const std::string& name, const std::optional<std::string>& folder, EditorState&) {
                     // The call is recorded before `answer` runs, so it counts even when the
                     // answer keeps the dialog open.
                     calls.push_back({name, folder});
                     return answer();
                 }) {}

    Reply send(const RawInput& e) { return dialog.input(e, *state); }
};

TEST(SaveAsDialog, PutsTheNameFieldInItsBoxReadyToBeTypedOver) {
    SaveFixture f({}, std::nullopt, {100, 50, 280, 130});
    const SaveAs& d = f.dialog;
    EXPECT_EQ(d.name_field().rect(), d.name_rect());
    EXPECT_EQ(d.cursor(mid(d.save_rect()).first, mid(d.save_rect()).second), CursorKind::Hand);
    EXPECT_EQ(d.cursor(mid(d.name_rect()).first, mid(d.name_rect()).second), CursorKind::Arrow);
    EXPECT_EQ(d.name_field().label(), "Save Preset As");
    // "Warm Pad" has eight characters, so the whole suggestion starts selected and the first typed
    // character replaces it.
    EXPECT_EQ(d.name_field().selection(), (std::pair<std::size_t, std::size_t>{0, 8})) << "typing replaces it";
    // With no prompt provider set, the dialog takes keyboard text itself.
    EXPECT_TRUE(d.takes_text());
}

TEST(SaveAsDialog, SavesFromTheButtonOrEnterAndClosesFromCancel) {
    SaveFixture f({"Keys"}, "Keys");
    // Typing over the full selection leaves just "Bell" in the field.
    type(f.dialog, *f.state, U"Bell");
    EXPECT_TRUE(closes(f.send(key(Key::Enter))));
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].name, "Bell");
    EXPECT_EQ(f.calls[0].folder, "Keys");

    // The field still holds "Bell", so this is a second save with the same name.
    EXPECT_TRUE(closes(f.send(press_on(f.dialog.save_rect()))));
    EXPECT_EQ(f.calls.size(), 2u);

    EXPECT_TRUE(f.send(key(Key::Enter, false)).unhandled()) << "Enter's release goes to the field, which ignores it";
    EXPECT_TRUE(closes(f.send(press_on(f.dialog.cancel_rect()))));
    EXPECT_TRUE(handled(f.send(press_on(f.dialog.name_label_rect())))) << "a press elsewhere is consumed";
    // Just inside the dialog's top-left corner at (60, 85): a press on no part is still consumed,
    // so it does not fall through to the editor.
    EXPECT_TRUE(handled(f.send(down(61, 86))));
    EXPECT_EQ(f.calls.size(), 2u);
}

TEST(SaveAsDialog, ShowsTheSaveActionsMessageAndStaysOpen) {
    SaveFixture f;
    f.answer = [] { return SaveAnswer(std::string("a preset needs a name")); };
    // The string answer comes back as a handled reply, not a close.
    EXPECT_TRUE(handled(f.send(key(Key::Enter))));
    EXPECT_EQ(f.dialog.message(), "a preset needs a name");
    EXPECT_EQ(f.dialog.name_field().text(), "Warm Pad") << "the name as it was";

    f.answer = [] { return SaveAnswer(Reply(reply::Close{})); };
    // Calling save() directly runs the same path as Enter, and a closing answer clears the message
    // that was showing.
    EXPECT_TRUE(closes(f.dialog.save(*f.state)));
    EXPECT_EQ(f.dialog.message(), std::nullopt);
}

TEST(SaveAsDialog, RedrawsOnlyTheButtonsWhoseHoverChanged) {
    SaveFixture f;
    const Rect cancel = f.dialog.cancel_rect(), save = f.dialog.save_rect();
    EXPECT_THAT(redrawn(f.send(move_to(cancel))), ElementsAre(cancel));
    // Index 0 is Cancel; nullopt below means no button is hovered.
    EXPECT_EQ(f.dialog.hover(), 0u);
    // Moving inside the same button changes nothing, so nothing needs redrawing.
    EXPECT_TRUE(f.send(move(cancel.x + 1, cancel.y + 1)).unhandled()) << "still on Cancel";
    // Leaving one button for another redraws the one left first, then the one reached.
    EXPECT_THAT(redrawn(f.send(move_to(save))), ElementsAre(cancel, save));
    EXPECT_THAT(redrawn(f.send(move(0, 0))), ElementsAre(save));
    EXPECT_EQ(f.dialog.hover(), std::nullopt);
}

TEST(SaveAsDialog, PassesPressesDragsAndKeysToTheNameField) {
    SaveFixture f;
    const Rect name = f.dialog.name_rect();
    // A press just inside the field's left edge puts the caret before the first character.
    EXPECT_TRUE(handled(f.send(down(name.x + 1, name.y + 5))));
    EXPECT_EQ(f.dialog.name_field().caret(), 0u);
    // A drag that extends the selection is the field's redraw, joined with
    // the hover's.
    EXPECT_THAT(redrawn(f.send(move(name.x + name.w - 1, name.y + 5))), ElementsAre(name));
    // Dragging to the right edge selects all eight characters of "Warm Pad".
    EXPECT_EQ(f.dialog.name_field().selection(), (std::pair<std::size_t, std::size_t>{0, 8}));
    f.send({raw_kind::Up{NONE, 0, 0}});
    EXPECT_FALSE(f.dialog.name_field().dragging());
    // Backspace removes the whole selection at once.
    f.send(key(Key::Backspace));
    EXPECT_EQ(f.dialog.name_field().text(), "");
    // The dialog leaves Escape unhandled so the editor can close it; a pointer leaving the window
    // is ignored too.
    EXPECT_TRUE(f.send(key(Key::Escape)).unhandled()) << "Escape is the editor's";
    EXPECT_TRUE(f.send({raw_kind::Leave{}}).unhandled());
}

TEST(SaveAsFolders, PopupOpensBelowOrAboveWithTheCurrentFolderInTheMiddle) {
    std::vector<std::string> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back("F" + std::to_string(i));
    // Where the popup opens against the folder box: its top one unit below
    // the box, its bottom one unit above it, or pinned 2 units below the
    // editor's top edge.
    enum class Opens { Below, Above, AtTheTop };
    // Each case gives the folder list, the current folder, the dialog's top and the editor's
    // height, then where the popup should open, its height, the selected row and its starting
    // scroll.
    const struct {
        const char* what;
        std::vector<std::string> folders;
        std::optional<std::string> current;
        float y;
        float editor_height;
        Opens opens;
        float height;
        std::size_t row;
        float scroll;
    } cases[] = {
        {"few folders, root", {"Keys", "Pads"}, std::nullopt, 85, 300, Opens::Below, 60, 0, 0},
        {"a named folder", {"Keys", "Pads"}, "Pads", 85, 300, Opens::Below, 60, 2, 0},
        {"a folder that has gone", {"Keys", "Pads"}, "Leads", 85, 300, Opens::Below, 60, 0, 0},
        // 11 rows in 144 units: 54 to scroll; row 7 wants 126 − 63.
        {"ten folders scroll", ten, "F7", 85, 300, Opens::Below, 150, 7, 54},
        {"ten folders, early row", ten, "F3", 85, 300, Opens::Below, 150, 3, 0},
        {"no room below", ten, std::nullopt, 160, 300, Opens::Above, 150, 0, 0},
        {"no room either way", ten, std::nullopt, 100, 200, Opens::AtTheTop, 150, 0, 0},
    };
    for (const auto& c : cases) {
        SaveFixture f(c.folders, c.current, {60, c.y, 280, 130}, c.editor_height);
        const Rect box = f.dialog.folder_rect();
        Reply r = f.send(press_on(box));
        const List* popup = pushed<List>(r);
        ASSERT_NE(popup, nullptr) << c.what;
        const Rect p = popup->rect();
        EXPECT_EQ(p.x, box.x) << c.what;
        EXPECT_EQ(p.w, box.w) << c.what;
        EXPECT_EQ(p.h, c.height) << c.what;
        switch (c.opens) {
        case Opens::Below: EXPECT_EQ(p.y, box.y + box.h + 1) << c.what; break;
        case Opens::Above: EXPECT_EQ(p.y + p.h, box.y - 1) << c.what; break;
        case Opens::AtTheTop: EXPECT_EQ(p.y, 2) << c.what; break;
        }
        // The root comes first as "Uncategorised", so the list has one more item than there are
        // folders, and a folder's row is its index plus one ("Pads" is row 2).
        EXPECT_EQ(popup->items().front(), "Uncategorised") << c.what;
        EXPECT_EQ(popup->items().size(), c.folders.size() + 1) << c.what;
        EXPECT_EQ(popup->selected(), c.row) << c.what;
        EXPECT_FLOAT_EQ(popup->scroll(), c.scroll) << c.what;
    }
}

TEST(SaveAsFolders, PickingARowSetsTheFolderTheDialogShows) {
    SaveFixture f({"Keys", "Pads"}, "Keys");
    // The popup's activate callback, taken straight from the dialog, so picks can be tested
    // without opening the popup.
    const List::OnActivate pick = f.dialog.folder_list();
    EXPECT_TRUE(closes(pick(2, *f.state)));
    EXPECT_EQ(f.dialog.folder(), "Pads");
    EXPECT_TRUE(closes(pick(0, *f.state)));
    // Row 0 sets the folder back to the root.
    EXPECT_EQ(f.dialog.folder(), std::nullopt) << "Uncategorised is the root";

    // The popup itself, pressed and released on its second row.
    Reply r = f.send(press_on(f.dialog.folder_rect()));
    List* popup = pushed<List>(r);
    ASSERT_NE(popup, nullptr);
    // Nine units below row 1's top, which lands inside that row ("Keys").
    const float y = popup->row_top(1) + 9;
    popup->input(down(popup->rect().x + 20, y), *f.state);
    // Activation happens on release, not on press, and the popup closes itself.
    EXPECT_TRUE(closes(popup->input({raw_kind::Up{NONE, popup->rect().x + 20, y}}, *f.state)));
    EXPECT_EQ(f.dialog.folder(), "Keys");
    f.send(key(Key::Enter));
    // Enter after the pick saves into the folder chosen in the popup.
    EXPECT_EQ(f.calls.back().folder, "Keys");
}

// Records the label and starting text of each request, and hands every prompt the same slot, so a
// test answers whichever prompt is open by putting a value into it.
struct FakePrompts final : PromptProvider {
    std::vector<std::pair<std::string, std::string>> asked;
    std::shared_ptr<PromptSlot> slot = std::make_shared<PromptSlot>();
    Prompt ask(std::string_view label, std::string_view initial) override {
        asked.emplace_back(label, initial);
        return Prompt(slot, std::make_shared<int>(0));
    }
};

// Once a provider is set, the dialog uses the native prompt in place of its own field.
TEST(SaveAsPrompt, AsksOnceAndSavesTheAnswer) {
    SaveFixture f;
    EXPECT_TRUE(f.dialog.poll(*f.state).unhandled()) << "no provider";
    auto prompts = std::make_shared<FakePrompts>();
    f.state->set_prompt_provider(prompts);

    // The first poll asks; the second, with no answer yet, must not ask again, which the single
    // recorded request shows.
    EXPECT_TRUE(f.dialog.poll(*f.state).unhandled());
    EXPECT_TRUE(f.dialog.poll(*f.state).unhandled());
    // The prompt is labelled like the field and starts from the suggested name.
    EXPECT_THAT(prompts->asked, ElementsAre(std::pair<std::string, std::string>{"Save Preset As", "Warm Pad"}));
    // While the native prompt is open, the dialog stops taking typed text.
    EXPECT_FALSE(f.dialog.takes_text());

    prompts->slot->put(prompt_answer::Text{"Glass Bell"});
    // The answer reaches the save action on the next poll, and the poll returns whatever the save
    // replies.
    EXPECT_TRUE(closes(f.dialog.poll(*f.state))) << "the save's reply";
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].name, "Glass Bell");
}

TEST(SaveAsPrompt, ACancelledPromptLeavesTheDialogOpenUntilTheFieldIsPressed) {
    SaveFixture f;
    auto prompts = std::make_shared<FakePrompts>();
    f.state->set_prompt_provider(prompts);
    f.dialog.poll(*f.state);
    prompts->slot->put(prompt_answer::Cancelled{});
    // A cancel neither closes the dialog nor pushes anything, on this poll or the next.
    EXPECT_FALSE(f.dialog.poll(*f.state).changes_panels());
    EXPECT_FALSE(f.dialog.poll(*f.state).changes_panels());
    EXPECT_EQ(prompts->asked.size(), 1u) << "not asked again by itself";
    EXPECT_TRUE(f.calls.empty());

    // A press on the name box is the only way shown to reopen the prompt.
    EXPECT_TRUE(handled(f.send(press_on(f.dialog.name_rect()))));
    EXPECT_EQ(prompts->asked.size(), 2u) << "a press on the name asks again";
}

// ---- confirmation ---------------------------------------------------------------------------

struct ConfirmFixture {
    std::unique_ptr<EditorState> state = editor_state();
    int acted = 0;
    // The action counts each run and closes, so tests can tell a Cancel close from an action
    // close.
    Confirm confirm{{70, 113, 260, 74}, "Delete \u201CWarm Pad\u201D?", "Delete", [this](EditorState&) -> Reply {
                        ++acted;
                        return reply::Close{};
                    }};
    Reply send(const RawInput& e) { return confirm.input(e, *state); }
};

TEST(ConfirmDialog, OnlyItsButtonsAndEnterAnswer) {
    ConfirmFixture f;
    // A press on the message is swallowed without answering.
    EXPECT_TRUE(handled(f.send(press_on(f.confirm.message_rect())))) << "consumed, not closed";
    EXPECT_TRUE(f.send(key(Key::Escape)).unhandled()) << "Escape is the editor's";
    // Only Enter's press answers; its release is left unhandled.
    EXPECT_TRUE(f.send(key(Key::Enter, false)).unhandled());
    EXPECT_EQ(f.acted, 0);
    EXPECT_TRUE(closes(f.send(press_on(f.confirm.cancel_rect()))));
    EXPECT_EQ(f.acted, 0);
    // The action button and Enter each run the action once, which brings the count to two.
    EXPECT_TRUE(closes(f.send(press_on(f.confirm.action_rect()))));
    EXPECT_TRUE(closes(f.send(key(Key::Enter))));
    EXPECT_EQ(f.acted, 2);
}

TEST(ConfirmDialog, HoverRedrawsTheButtonsItLeavesAndReaches) {
    ConfirmFixture f;
    const Rect cancel = f.confirm.cancel_rect(), action = f.confirm.action_rect();
    EXPECT_THAT(redrawn(f.send(move_to(action))), ElementsAre(action));
    EXPECT_EQ(f.confirm.cursor(mid(action).first, mid(action).second), CursorKind::Hand);
    // A move that stays on the same button asks for no redraw.
    EXPECT_TRUE(f.send(move_to(action)).unhandled());
    EXPECT_THAT(redrawn(f.send(move_to(cancel))), ElementsAre(action, cancel));
    EXPECT_THAT(redrawn(f.send(move(0, 0))), ElementsAre(cancel));
    // Away from the buttons the pointer is an ordinary arrow.
    EXPECT_EQ(f.confirm.cursor(0, 0), CursorKind::Arrow);
}

// ---- layout -------------------------------------------------------------------------------------

// A dialog's layout by what matters in it rather than by its numbers: each
// part has room, lies inside the dialog's opaque body (which leaves the
// rounded corners out) and off every other part; the parts keep one margin
// from all four edges; the buttons are alike, Cancel left of the action,
// which closes the bottom-right corner; labels sit on their boxes' rows,
// left of them.

struct Part {
    const char* name;
    Rect rect;
};

// A dialog's rectangle, its opaque body and its parts, so one layout test can check both dialogs
// against the same rules.
struct DialogParts {
    Rect rect;
    // The part of the dialog drawn fully opaque, that is, inside the rounded corners.
    std::optional<Rect> opaque;
    // Every part, the buttons included.
    std::vector<Part> parts;
    Rect cancel;
    Rect action;
    // Label and box.
    std::vector<std::pair<Rect, Rect>> labelled;
};

// The message area counts as a part, so it too must keep off the boxes and the buttons.
DialogParts parts_of(const SaveAs& d) {
    return {d.rect(),
            d.opaque(),
            {{"name label", d.name_label_rect()},
             {"name", d.name_rect()},
             {"folder label", d.folder_label_rect()},
             {"folder", d.folder_rect()},
             {"message", d.message_rect()},
             {"Cancel", d.cancel_rect()},
             {"Save", d.save_rect()}},
            d.cancel_rect(),
            d.save_rect(),
            {{d.name_label_rect(), d.name_rect()}, {d.folder_label_rect(), d.folder_rect()}}};
}

// The confirmation has no labelled boxes, so the label-to-box checks pass over it.
DialogParts parts_of(const Confirm& c) {
    return {c.rect(),
            c.opaque(),
            {{"message", c.message_rect()}, {"Cancel", c.cancel_rect()}, {"the action", c.action_rect()}},
            c.cancel_rect(),
            c.action_rect(),
            {}};
}

float right(const Rect& r) { return r.x + r.w; }
float bottom(const Rect& r) { return r.y + r.h; }
// Edges are inclusive: a part may touch its container's edge.
bool inside(const Rect& inner, const Rect& outer) {
    return outer.x <= inner.x && outer.y <= inner.y && right(inner) <= right(outer) && bottom(inner) <= bottom(outer);
}
// Strict comparisons, so parts that share an edge do not count as overlapping.
bool overlap(const Rect& a, const Rect& b) {
    return a.x < right(b) && b.x < right(a) && a.y < bottom(b) && b.y < bottom(a);
}

TEST(DialogLayout, PartsLieInsideApartAndInOrder) {
    auto save_as = [](const Rect& r) {
        const SaveFixture f({}, std::nullopt, r);
        return parts_of(f.dialog);
    };
    auto confirm = [](const Rect& r) {
        // The action is null; only the layout is read, so it never runs.
        return parts_of(Confirm(r, "Delete \u201CWarm Pad\u201D?", "Delete", nullptr));
    };
    const struct {
        const char* what;
        DialogParts d;
    } cases[] = {
        {"Save As", save_as({100, 50, SaveAs::WIDTH, SaveAs::HEIGHT})},
        {"Save As in the corner", save_as({2, 2, SaveAs::WIDTH, SaveAs::HEIGHT})},
        {"Save As, larger", save_as({0, 0, SaveAs::WIDTH + 100, SaveAs::HEIGHT + 40})},
        {"confirmation", confirm({70, 113, Confirm::WIDTH, Confirm::HEIGHT})},
        {"confirmation, larger", confirm({0, 0, Confirm::WIDTH + 100, Confirm::HEIGHT + 40})},
    };
    for (const auto& [what, d] : cases) {
        SCOPED_TRACE(what);
        // Both dialogs must report a body; the tests below dereference it.
        ASSERT_TRUE(d.opaque.has_value());
        const Rect body = *d.opaque;
        EXPECT_TRUE(inside(body, d.rect));
        // The rounded corners and the outline's soft edge are see-through.
        EXPECT_GE(body.x - d.rect.x, dialog::RADIUS);
        EXPECT_GE(body.y - d.rect.y, dialog::RADIUS);
        EXPECT_GE(right(d.rect) - right(body), dialog::RADIUS);
        EXPECT_GE(bottom(d.rect) - bottom(body), dialog::RADIUS);

        // Each margin starts at the dialog's full size, so the first part always lowers it to a
        // real distance.
        float left_margin = d.rect.w, top_margin = d.rect.h, right_margin = d.rect.w, bottom_margin = d.rect.h;
        for (std::size_t i = 0; i < d.parts.size(); ++i) {
            const auto& [name, r] = d.parts[i];
            EXPECT_GT(r.w, 0) << name;
            EXPECT_GT(r.h, 0) << name;
            EXPECT_TRUE(inside(r, body)) << name;
            for (std::size_t j = i + 1; j < d.parts.size(); ++j)
                EXPECT_FALSE(overlap(r, d.parts[j].rect)) << name << " and " << d.parts[j].name;
            left_margin = std::min(left_margin, r.x - d.rect.x);
            top_margin = std::min(top_margin, r.y - d.rect.y);
            right_margin = std::min(right_margin, right(d.rect) - right(r));
            bottom_margin = std::min(bottom_margin, bottom(d.rect) - bottom(r));
        }
        // The smallest gap to each edge must be the same on all four sides.
        EXPECT_EQ(top_margin, left_margin);
        EXPECT_EQ(right_margin, left_margin);
        EXPECT_EQ(bottom_margin, left_margin);

        EXPECT_EQ(d.cancel.y, d.action.y) << "one row of buttons";
        EXPECT_EQ(d.cancel.w, d.action.w) << "alike";
        EXPECT_EQ(d.cancel.h, d.action.h) << "alike";
        // Strictly less, so the two buttons have a gap between them.
        EXPECT_LT(right(d.cancel), d.action.x) << "Cancel left of the action, apart";
        EXPECT_EQ(right(d.rect) - right(d.action), right_margin) << "the action closes the bottom-right corner";
        EXPECT_EQ(bottom(d.rect) - bottom(d.action), bottom_margin) << "the action closes the bottom-right corner";

        for (const auto& [label, box] : d.labelled) {
            EXPECT_EQ(label.y, box.y) << "a label on its box's row";
            EXPECT_EQ(label.h, box.h) << "a label on its box's row";
            EXPECT_LE(right(label), box.x) << "a label left of its box";
        }
    }
}

// ---- the assembled dialog ---------------------------------------------------------------------

// An editor with a memory store holding folders "Keys" and "Pads" and the
// preset "Keys/Warm".
struct StoreFixture {
    std::unique_ptr<EditorState> state = editor_state();
    // Points at the store handed to the state, so tests can inspect it or make writes fail after
    // set_presets has taken ownership.
    MemoryStore* store = nullptr;

    StoreFixture() {
        auto s = std::make_unique<MemoryStore>();
        store = s.get();
        s->folders = {"Keys", "Pads"};
        s->files["Keys/Warm"] = "old";
        state->set_presets(std::move(s));
    }

    // The folder is the caller's, for example the browser's current one; save_as_dialog gives
    // nullptr when the state has no store.
    std::unique_ptr<SaveAs> open(const std::optional<std::string>& folder = std::nullopt,
                                 const Rect& over = {0, 0, 400, 300}) {
        return save_as_dialog(*state, over, folder);
    }
};

// Centred over `over` to the nearest whole unit, and at its own size.
void expect_centred(const Rect& placed, const Rect& over, float width, float height) {
    EXPECT_EQ(placed.w, width);
    EXPECT_EQ(placed.h, height);
    EXPECT_EQ(placed.x, std::round(placed.x)) << "whole units";
    EXPECT_EQ(placed.y, std::round(placed.y)) << "whole units";
    EXPECT_LE(std::abs((placed.x + placed.w / 2) - (over.x + over.w / 2)), 0.5f);
    EXPECT_LE(std::abs((placed.y + placed.h / 2) - (over.y + over.h / 2)), 0.5f);
}

TEST(SaveAsAssembly, SaveAsAndItsQuestionAreCentredOverTheAreaTheyAreShownOver) {
    // The editor is 400 × 300.
    const struct {
        const char* what;
        Rect over;
    } cases[] = {
        {"the whole editor", {0, 0, 400, 300}},
        {"an area left of the middle", {20, 10, 300, 280}},
        {"off-centre, odd sizes", {97, 33, 291, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture f;
        auto d = f.open("Keys", c.over);
        ASSERT_NE(d, nullptr);
        expect_centred(d->rect(), c.over, SaveAs::WIDTH, SaveAs::HEIGHT);

        // "Warm" in "Keys" names the stored "Keys/Warm", so Enter asks before replacing, and that
        // question must centre over the same area.
        type(*d, *f.state, U"Warm");
        Reply r = d->input(key(Key::Enter), *f.state);
        const Confirm* confirm = replacing<Confirm>(r);
        ASSERT_NE(confirm, nullptr);
        expect_centred(confirm->rect(), c.over, Confirm::WIDTH, Confirm::HEIGHT);
    }
}

TEST(SaveAsAssembly, OpensNothingWithoutAStore) {
    auto state = editor_state();
    // Without a preset store there is nothing to save into, so no dialog is built.
    EXPECT_EQ(save_as_dialog(*state, {0, 0, 400, 300}, "Keys"), nullptr);
}

TEST(SaveAsAssembly, SuggestsTheCurrentPresetAndItsPlace) {
    const struct {
        const char* what;
        std::optional<std::string> name;
        std::optional<PresetPlace> place;
        std::optional<std::string> caller;
        std::string suggested;
        std::optional<std::string> folder;
    } cases[] = {
        {"no preset", std::nullopt, std::nullopt, std::nullopt, "New Preset", std::nullopt},
        {"no preset, from the browser", std::nullopt, std::nullopt, "Pads", "New Preset", "Pads"},
        {"a user preset in a folder", "EP", preset_place::User{"Keys"}, "Pads", "EP", "Keys"},
        {"a user preset in the root", "EP", preset_place::User{}, "Pads", "EP", std::nullopt},
        {"a factory preset", "Bell", preset_place::Factory{"Mallets"}, "Pads", "Bell", "Pads"},
        {"a factory preset, from the editor", "Bell", preset_place::Factory{"Mallets"}, std::nullopt, "Bell",
         std::nullopt},
    };
    for (const auto& c : cases) {
        StoreFixture f;
        f.state->presets().name = c.name;
        f.state->presets().place = c.place;
        const auto d = f.open(c.caller);
        ASSERT_NE(d, nullptr) << c.what;
        EXPECT_EQ(d->name_field().text(), c.suggested) << c.what;
        EXPECT_EQ(d->folder(), c.folder) << c.what;
        EXPECT_THAT(d->folders(), ElementsAre("Keys", "Pads")) << c.what;
        // The dialog takes its editor size from the state, 400 × 300 here.
        EXPECT_EQ(d->editor_size(), (Size{400, 300})) << c.what;
    }
}

TEST(SaveAsAssembly, RefusesABlankNameInsideTheDialog) {
    StoreFixture f;
    auto d = f.open();
    // Three spaces replace the selected suggestion, which leaves a name that trims to nothing.
    type(*d, *f.state, U"   ");
    EXPECT_TRUE(handled(d->input(key(Key::Enter), *f.state)));
    EXPECT_EQ(d->message(), "a preset needs a name");
    // The blank name is refused before the store is touched.
    EXPECT_EQ(f.store->writes, 0);
}

TEST(SaveAsAssembly, SavesANewNameTrimmedAndFlashesIt) {
    StoreFixture f;
    auto d = f.open("Pads");
    // The surrounding spaces are trimmed away before the name is used as the path and in the
    // flash.
    type(*d, *f.state, U" Glass ");
    EXPECT_TRUE(closes(d->input(key(Key::Enter), *f.state)));
    EXPECT_TRUE(f.store->files.contains("Pads/Glass"));
    EXPECT_EQ(f.state->presets().flash, "Saved \u201CGlass\u201D");
    EXPECT_EQ(f.state->presets().name, "Glass");
}

TEST(SaveAsAssembly, KeepsTheDialogOpenWithTheStoresMessageWhenAWriteFails) {
    StoreFixture f;
    f.store->refuse_writes = "the disk is full";
    auto d = f.open();
    type(*d, *f.state, U"Glass");
    // A failed write keeps the dialog open with the store's own message, and nothing is flashed.
    EXPECT_TRUE(handled(d->input(key(Key::Enter), *f.state)));
    EXPECT_EQ(d->message(), "the disk is full");
    EXPECT_EQ(f.state->presets().flash, std::nullopt);
}

TEST(SaveAsAssembly, AsksBeforeReplacingAndWritesOnlyOnReplace) {
    for (const bool replace : {true, false}) {
        StoreFixture f;
        auto d = f.open("Keys");
        // The trailing space is trimmed, so "Warm " still matches the stored "Keys/Warm".
        type(*d, *f.state, U"Warm ");
        Reply r = d->input(key(Key::Enter), *f.state);
        Confirm* confirm = replacing<Confirm>(r);
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->message(), "Replace \u201CWarm\u201D?");
        EXPECT_EQ(confirm->action_label(), "Replace");
        // Only the confirmation's action writes; Cancel closes without a write.
        EXPECT_EQ(f.store->writes, 0) << "nothing written before the answer";

        const Rect button = replace ? confirm->action_rect() : confirm->cancel_rect();
        EXPECT_TRUE(closes(confirm->input(press_on(button), *f.state)));
        EXPECT_EQ(f.store->writes, replace ? 1 : 0);
        // The old text stays unless the replacement went ahead.
        EXPECT_EQ(f.store->files["Keys/Warm"] != "old", replace);
        EXPECT_EQ(f.state->presets().flash,
                  replace ? std::optional<std::string>("Saved \u201CWarm\u201D") : std::nullopt);
    }
}

TEST(SaveAsAssembly, FlashesAFailedReplacement) {
    StoreFixture f;
    f.store->refuse_writes = "the disk is full";
    auto d = f.open("Keys");
    type(*d, *f.state, U"Warm");
    Reply r = d->input(key(Key::Enter), *f.state);
    Confirm* confirm = replacing<Confirm>(r);
    ASSERT_NE(confirm, nullptr);
    // Enter on the confirmation runs the replace; the question closes even when the write fails,
    // so the store's message goes to the flash instead.
    EXPECT_TRUE(closes(confirm->input(key(Key::Enter), *f.state)));
    EXPECT_EQ(f.state->presets().flash, "the disk is full");
}

}  // namespace
