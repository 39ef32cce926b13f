// The preset browser: what it opens on, its places and presets, search,
// loading, folders and presets changed through its menus, fields and
// confirmations, dragging onto a folder, and the footer buttons.
#include "lithograph/editor/browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_store.h"
#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/theme.h"
#include "lithograph/model/utf8.h"
#include "support/fake_io.h"
#include "support/fake_link.h"

namespace {

using namespace lithograph;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using User = preset_place::User;
using Factory = preset_place::Factory;

// Only Level (id 1) is written by preset_text. Its default 50 is what Init restores, and Save
// writes it as "p1 = 50".
constexpr std::array<ParamSpec, 2> SPECS = {{
    {.id = 1, .name = "Level", .min = 0, .max = 100, .default_value = 50},
    {.id = 2, .name = "Tone", .min = 0, .max = 100, .default_value = 0},
}};

// A 600 × 400 editor: the browser is at most 520 × 320, so it is centred
// with room to spare.
constexpr float EW = 600, EH = 400;
// Used only for the bare EditorState that has no preset store.
constexpr Layout LAYOUT{{}, {}, {EW, EH}};
// Where the browser opens on it, for placing the pointer.
constexpr float BX = 40, BY = 40, BW = 520, BH = 320;

// The relations between rectangles that the browser's layout keeps.
bool inside(const Rect& inner, const Rect& outer) {
    // Edges may coincide: a rectangle counts as inside itself.
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}
// Touching edges count, so adjacent parts pass.
bool left_of(const Rect& a, const Rect& b) { return a.x + a.w <= b.x; }
bool above(const Rect& a, const Rect& b) { return a.y + a.h <= b.y; }
// Centred over `over` to the whole unit.
bool centred_over(const Rect& r, const Rect& over) {
    // Both centres must agree to within 1 unit on each axis.
    return std::abs((r.x + r.w / 2) - (over.x + over.w / 2)) <= 1 &&
           std::abs((r.y + r.h / 2) - (over.y + over.h / 2)) <= 1;
}

// The name inside the text can differ from the name it is stored under, which the loading test
// relies on.
std::string preset_text(const std::string& name, float level) {
    Preset p;
    p.name = name;
    p.product = "Kestrel";
    p.version = "0.3.0";
    p.values = {{1, level}};
    return p.to_text(SPECS);
}

using test_support::FakeIo;

// io installs a FakeIo preset service, which adds Export and Import; sharing also turns on Share.
struct Options {
    std::vector<FactoryPreset> factory;
    bool io = false;
    bool sharing = false;
    Size editor{EW, EH};
};

struct Fixture {
    // Owned by the editor state's shared store.
    MemoryStore* store = nullptr;
    std::shared_ptr<FakeIo> io;
    std::unique_ptr<Layout> layout;
    std::unique_ptr<EditorState> state;
    std::unique_ptr<PresetBrowser> browser;

    explicit Fixture(Options o = {}) {
        layout = std::make_unique<Layout>(Layout{{}, {}, o.editor});
        // Only the link is used; the record is dropped.
        auto [link, record] = test_support::fake_link();
        state = std::make_unique<EditorState>(*layout, SPECS, std::vector<std::unique_ptr<Binding>>{}, std::move(link));
        // Matches the product and version that preset_text writes.
        state->set_product("Kestrel", "0.3.0");
        auto owned = std::make_unique<MemoryStore>();
        store = owned.get();
        // The fixture's factory list moves into the state, so o.factory is empty afterwards.
        state->set_presets(std::move(owned), std::move(o.factory));
        if (o.io) {
            io = std::make_shared<FakeIo>();
            io->sharing = o.sharing;
            state->set_preset_io(io);
        }
    }

    // A named folder is created before the write; nullopt means the root, listed as Uncategorised.
    void put(const std::optional<std::string>& folder, const std::string& name, float level = 10) {
        if (folder) store->add_folder(*folder);
        ASSERT_TRUE(store->write(PresetPath(folder, name), preset_text(name, level)));
    }
    // browser_for returns null without a preset store; every fixture sets one, so open does not
    // check.
    PresetBrowser& open() {
        browser = browser_for(*state);
        return *browser;
    }
    PresetSession& session() { return state->presets(); }

    Reply send(RawKind k) { return browser->input(RawInput{std::move(k)}, *state); }
    Reply press(float x, float y) { return send(raw_kind::Down{{}, x, y}); }
    Reply release(float x, float y) { return send(raw_kind::Up{{}, x, y}); }
    Reply move(float x, float y) { return send(raw_kind::Move{{}, x, y}); }
    // The press's answer when it opens or closes something, else the
    // release's.
    Reply click(float x, float y) {
        Reply down = press(x, y);
        Reply up = release(x, y);
        // A press that pushes, replaces or closes a panel is what a caller must see, so the
        // release's answer is used only otherwise.
        return down.changes_panels() ? std::move(down) : std::move(up);
    }
    Reply key(Key k) { return send(raw_kind::Key{k, {}, true}); }
    void type(std::string_view text) {
        // Each byte goes in as its own character key, so only ASCII text types correctly.
        for (char c : text) key(Key::character(static_cast<unsigned char>(c)));
    }
    PanelRepaint update() { return browser->update(*state); }

    // Centres of rows, and of a row's menu mark.
    std::pair<float, float> preset_row(std::size_t i) const {
        // A row is 18 high, so row_top + 9 is its vertical centre; 60 and 40 units in are well
        // inside the label area.
        return {browser->presets_rect().x + 60, browser->presets().row_top(i) + 9};
    }
    std::pair<float, float> place_row(std::size_t i) const {
        return {browser->places_rect().x + 40, browser->places().row_top(i) + 9};
    }
    // 19 units in from the list's right edge lands on the menu mark of that row.
    std::pair<float, float> preset_mark(std::size_t i) const {
        const Rect r = browser->presets_rect();
        return {r.x + r.w - 19, browser->presets().row_top(i) + 9};
    }
    std::pair<float, float> place_mark(std::size_t i) const {
        const Rect r = browser->places_rect();
        return {r.x + r.w - 19, browser->places().row_top(i) + 9};
    }
    Reply click_at(std::pair<float, float> p) { return click(p.first, p.second); }
    Reply press_at(std::pair<float, float> p) { return press(p.first, p.second); }

    // A miss records a non-fatal failure and returns 0, so the test goes on with row 0.
    std::size_t place_index(const PresetPlace& place) const {
        const auto& rows = browser->place_rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == PlaceRow{place_row::Place{place}}) return i;
        ADD_FAILURE() << "no such place row";
        return 0;
    }
    std::size_t entry_index(const std::string& name) const {
        const auto& entries = browser->entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == name) return i;
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }
    std::vector<std::string> entry_names() const {
        std::vector<std::string> out;
        for (const PresetEntry& e : browser->entries()) out.push_back(e.name);
        return out;
    }
    std::vector<std::string> place_labels() const { return browser->places().items(); }
    // A miss returns an empty Rect, whose centre is the origin.
    Rect button(std::string_view label) const {
        for (std::size_t i = 0; i < browser->buttons().size(); ++i)
            if (PresetBrowser::button_label(browser->buttons()[i]) == label) return browser->footer_button(i);
        ADD_FAILURE() << "no button " << label;
        return {};
    }
    Reply click_button(std::string_view label) {
        const Rect r = button(label);
        return click(r.x + r.w / 2, r.y + r.h / 2);
    }
    // Picks row `row` of a popup list by a press and release on it.
    Reply pick(Panel& panel, std::size_t row) {
        // dynamic_cast on a reference throws if the panel is not a List.
        auto& list = dynamic_cast<List&>(panel);
        const Rect r = list.row_rect(row);
        const float x = r.x + r.w / 2, y = r.y + r.h / 2;
        // Input goes straight to the popup, not through the browser.
        list.input(RawInput{raw_kind::Down{{}, x, y}}, *state);
        return list.input(RawInput{raw_kind::Up{{}, x, y}}, *state);
    }
    // Replaces a text field's content and presses Enter.
    Reply submit(Panel& panel, std::string_view text) {
        auto& field = dynamic_cast<TextField&>(panel);
        field.set_text("");
        field.delete_selection();
        // Converting to code points inserts each multi-byte character as one.
        for (char32_t c : utf8_to_u32(text)) field.insert(c);
        return field.input(RawInput{raw_kind::Key{Key::Enter, {}, true}}, *state);
    }
    Reply confirm(Panel& panel) {
        auto& c = dynamic_cast<Confirm&>(panel);
        const Rect r = c.action_rect();
        // A press 5 units inside the action button is enough; no release is sent.
        return c.input(RawInput{raw_kind::Down{{}, r.x + 5, r.y + 5}}, *state);
    }
};

template <class T>
T* pushed(Reply& r) {
    // Null when the reply is not a Push or its panel is not a T.
    auto* p = std::get_if<reply::Push>(&r.kind);
    return p ? dynamic_cast<T*>(p->panel.get()) : nullptr;
}
template <class T>
T* replaced(Reply& r) {
    auto* p = std::get_if<reply::Replace>(&r.kind);
    return p ? dynamic_cast<T*>(p->panel.get()) : nullptr;
}
bool closes(const Reply& r) { return std::holds_alternative<reply::Close>(r.kind); }

// ---- opening ---------------------------------------------------------------------------------

TEST(BrowserOpening, PlacementAndNoneWithoutAStore) {
    // At 200 × 150 the browser cannot reach 520 × 320 and must shrink to fit.
    for (const Size editor : {Size{EW, EH}, Size{200, 150}}) {
        SCOPED_TRACE(editor.w);
        // io and sharing give the fullest footer, seven buttons.
        Fixture f({.factory = {}, .io = true, .sharing = true, .editor = editor});
        const PresetBrowser& b = f.open();
        const Rect r = b.rect();
        EXPECT_TRUE(inside(r, Rect{0, 0, editor.w, editor.h}));
        EXPECT_TRUE(centred_over(r, Rect{0, 0, editor.w, editor.h}));
        EXPECT_LE(r.w, 520);
        EXPECT_LE(r.h, 320);
        // The search field and the close button on top, the two lists side
        // by side below them, the message and the buttons at the bottom.
        for (const Rect& part : {b.search_rect(), b.close_rect(), b.places_rect(), b.presets_rect(), b.message_rect()})
            EXPECT_TRUE(inside(part, r));
        EXPECT_TRUE(left_of(b.search_rect(), b.close_rect()));
        EXPECT_TRUE(left_of(b.places_rect(), b.presets_rect()));
        EXPECT_TRUE(above(b.search_rect(), b.places_rect()));
        EXPECT_EQ(b.places_rect().y, b.presets_rect().y);
        EXPECT_EQ(b.places_rect().h, b.presets_rect().h);
        EXPECT_TRUE(above(b.presets_rect(), b.message_rect()));
        EXPECT_TRUE(above(b.presets_rect(), b.footer_button(0)));
        // The close button lies inside a larger hit area, which BrowserPointer probes.
        EXPECT_TRUE(inside(b.close_rect(), b.close_area())) << "the close button is easy to hit";
        ASSERT_TRUE(b.opaque());
        EXPECT_TRUE(inside(*b.opaque(), r));
        EXPECT_TRUE(inside(b.places_rect(), *b.opaque()));
    }
    Fixture f;
    f.open();
    EXPECT_TRUE(f.browser->takes_text());

    auto [link, record] = test_support::fake_link();
    // An EditorState with no set_presets call has no store, so no browser.
    EditorState bare(LAYOUT, SPECS, {}, std::move(link));
    EXPECT_EQ(browser_for(bare), nullptr);
}

struct OpeningCase {
    const char* what;
    std::optional<std::string> name;
    std::optional<PresetPlace> place;
    bool factory;
    PresetPlace expected;
};

TEST(BrowserOpening, SelectsThePlaceOfTheSessionsPreset) {
    // User Bass is at the root and Warm in Pads. With no place given, Warm is found only in Pads,
    // while Bass exists as a factory preset in Keys and as a user preset. The factory one wins.
    const std::vector<OpeningCase> cases = {
        {"the session's place", "Warm", User{"Pads"}, true, User{"Pads"}},
        {"a factory place", "Bass", Factory{"Keys"}, true, Factory{"Keys"}},
        {"no place: the first preset of that name", "Warm", std::nullopt, true, User{"Pads"}},
        {"no place, a factory preset of that name first", "Bass", std::nullopt, true, Factory{"Keys"}},
        {"nothing: the first factory group", std::nullopt, std::nullopt, true, Factory{"Keys"}},
        {"nothing and no factory: the root", std::nullopt, std::nullopt, false, User{}},
        {"a folder that has gone: the root", "Warm", User{"Gone"}, false, User{}},
    };
    for (const OpeningCase& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        // Factory entries are (group, name, text); Keys comes before Leads.
        if (c.factory) o.factory = {{"Keys", "Bass", preset_text("Bass", 1)}, {"Leads", "Saw", preset_text("Saw", 2)}};
        Fixture f(o);
        f.put(std::nullopt, "Bass");
        f.put("Pads", "Warm");
        f.session().name = c.name;
        f.session().place = c.place;
        f.open();
        EXPECT_EQ(f.browser->selected_place(), c.expected);
        // The places list highlights the row for the expected place.
        EXPECT_EQ(f.browser->places().selected(), f.place_index(c.expected));
        EXPECT_EQ(f.browser->search_text(), "");
        EXPECT_EQ(f.browser->message(), std::nullopt);
    }
}

TEST(BrowserOpening, SelectsTheSessionsPresetInItsList) {
    Fixture f;
    for (const char* name : {"A", "B", "C"}) f.put("Pads", name);
    f.session().name = "B";
    f.session().place = User{"Pads"};
    f.open();
    // A, B and C are written in that order, so list order matches either way here.
    EXPECT_THAT(f.entry_names(), ElementsAre("A", "B", "C"));
    EXPECT_EQ(f.browser->presets().selected(), 1u);
}

// ---- places ---------------------------------------------------------------------------------

TEST(BrowserPlaces, RowsAndLabels) {
    // The two Keys entries share one group row.
    Fixture f({.factory = {{"Keys", "Bass", "x"}, {"Pads", "Air", "x"}, {"Keys", "Bell", "x"}}});
    f.put("Drafts", "One");
    f.store->add_folder("Pads");
    f.open();
    // Headers FACTORY and USER, places indented three spaces, the root shown as Uncategorised, and
    // a last row to make a folder.
    EXPECT_THAT(f.place_labels(), ElementsAre("FACTORY", "   Keys", "   Pads", "USER", "   Uncategorised",
                                              "   Drafts", "   Pads", "   + New Folder"));
    // Header rows are drawn dim; place rows are normal.
    EXPECT_EQ(f.browser->places().tag(0), List::DIM);
    EXPECT_EQ(f.browser->places().tag(3), List::DIM);
    EXPECT_EQ(f.browser->places().tag(1), List::NORMAL);
    EXPECT_EQ(f.browser->place_rows()[6], PlaceRow{place_row::Place{User{"Pads"}}});
    EXPECT_EQ(f.browser->place_rows()[7], PlaceRow{place_row::NewFolder{}});

    Fixture plain;
    plain.open();
    // Without factory presets the FACTORY section is left out.
    EXPECT_THAT(plain.place_labels(), ElementsAre("USER", "   Uncategorised", "   + New Folder"));
}

TEST(BrowserPlaces, PickingAPlaceShowsItsPresetsAndHeadersStayUnselected) {
    Fixture f({.factory = {{"Keys", "Bass", "x"}}});
    f.put(std::nullopt, "Root One");
    f.put("Pads", "Warm");
    f.put("Pads", "Soft");
    f.open();
    // An empty session opens on the first factory group, Keys.
    EXPECT_THAT(f.entry_names(), ElementsAre("Bass"));

    f.click_at(f.place_row(f.place_index(User{"Pads"})));
    EXPECT_EQ(f.browser->selected_place(), (PresetPlace{User{"Pads"}}));
    // Warm was written before Soft, yet Soft is listed first: user presets are in name order.
    EXPECT_THAT(f.entry_names(), ElementsAre("Soft", "Warm"));

    const std::size_t before = *f.browser->places().selected();
    // Headers cannot be selected by press or by release.
    f.press_at(f.place_row(0));  // "FACTORY"
    EXPECT_EQ(f.browser->places().selected(), before);
    f.release(f.place_row(0).first, f.place_row(0).second);
    EXPECT_EQ(f.browser->places().selected(), before);
    EXPECT_EQ(f.browser->selected_place(), (PresetPlace{User{"Pads"}}));

    // A press on a place released elsewhere leaves the selection where it was.
    f.press_at(f.place_row(f.place_index(User{})));
    f.release(300, 200);
    EXPECT_EQ(f.browser->places().selected(), before);
}

// ---- search ---------------------------------------------------------------------------------

TEST(BrowserSearch, FindsNamesInEveryPlaceAndClearingShowsThePlaceAgain) {
    Fixture f({.factory = {{"Keys", "Pad Organ", "x"}, {"Keys", "Bass", "x"}}});
    f.put(std::nullopt, "Bright PAD");
    f.put("Pads", "Warm Pad");
    f.put("Pads", "Lead");
    f.session().place = User{"Pads"};
    f.open();
    // The search spans every place, not only Pads, and ignores case.
    f.type("pad");
    EXPECT_EQ(f.browser->search_text(), "pad");
    // Factory matches come first, then the user root, then user folders; Lead does not match.
    EXPECT_THAT(f.browser->presets().items(),
                ElementsAre("Pad Organ  \u00B7  Factory \u00B7 Keys", "Bright PAD  \u00B7  User \u00B7 Uncategorised",
                            "Warm Pad  \u00B7  User \u00B7 Pads"));

    // Blanks around the search do not count.
    f.key(Key::character(' '));
    EXPECT_THAT(f.entry_names(), ElementsAre("Pad Organ", "Bright PAD", "Warm Pad"));

    // Four backspaces remove the trailing blank and "pad".
    for (int i = 0; i < 4; ++i) f.key(Key::Backspace);
    EXPECT_EQ(f.browser->search_text(), "");
    // With the search empty, the list shows Pads again, without place suffixes.
    EXPECT_THAT(f.browser->presets().items(), ElementsAre("Lead", "Warm Pad"));
}

TEST(BrowserSearch, PickingAPlaceClearsTheSearch) {
    Fixture f;
    f.put("Pads", "Warm");
    f.open();
    f.type("w");
    f.click_at(f.place_row(f.place_index(User{"Pads"})));
    EXPECT_EQ(f.browser->search_text(), "");
    // The field's content is emptied too, not only the filter.
    EXPECT_EQ(f.browser->search().len(), 0u);
    EXPECT_THAT(f.browser->presets().items(), ElementsAre("Warm"));
}

// ---- loading ---------------------------------------------------------------------------------

TEST(BrowserLoading, ByClickAndByEnterUnderTheListedName) {
    Fixture f({.factory = {{"Keys", "Bell", preset_text("Bell", 70)}}});
    // The file's own name line differs from the name it is stored under.
    ASSERT_TRUE(f.store->write(PresetPath(std::nullopt, "Soft"), preset_text("Something else", 25)));
    f.session().place = User{};
    f.open();
    // A successful load clears any earlier message.
    f.browser->say("old news");

    // The session place is the root, so row 0 is Soft.
    EXPECT_FALSE(f.click_at(f.preset_row(0)).unhandled());
    EXPECT_EQ(f.session().name, "Soft");
    EXPECT_EQ(f.session().place, (PresetPlace{User{}}));
    EXPECT_EQ(f.state->value(0), 25);
    EXPECT_EQ(f.browser->message(), std::nullopt);

    f.click_at(f.place_row(f.place_index(Factory{"Keys"})));
    // Arrow keys only move the selection; Enter loads the selected entry.
    f.key(Key::ArrowDown);
    EXPECT_EQ(f.session().name, "Soft") << "moving the selection loads nothing";
    f.key(Key::Enter);
    EXPECT_EQ(f.session().name, "Bell");
    EXPECT_EQ(f.session().place, (PresetPlace{Factory{"Keys"}}));
    EXPECT_EQ(f.state->value(0), 70);
}

TEST(BrowserLoading, SaysWhyAPresetCannotLoad) {
    Fixture f;
    f.put(std::nullopt, "Gone");
    ASSERT_TRUE(f.store->write(PresetPath(std::nullopt, "Broken"), "not a preset\n"));
    f.open();
    // Marked unreadable after opening, so its row is still listed but the read fails.
    f.store->unreadable.insert("Gone");
    f.click_at(f.preset_row(f.entry_index("Gone")));
    EXPECT_EQ(f.browser->message(), "\u201CGone\u201D has gone");
    f.click_at(f.preset_row(f.entry_index("Broken")));
    // A parse failure gives the quoted name, then the reader's own text, which is not pinned.
    EXPECT_THAT(f.browser->message().value_or(""), StartsWith("\u201C" "Broken\u201D: "));
    // Neither failed load changes the session.
    EXPECT_EQ(f.session().name, std::nullopt);
}

// ---- folders ---------------------------------------------------------------------------------

TEST(BrowserFolders, NewFolderTwiceEachOpenForRenaming) {
    Fixture f;
    f.open();
    // The last place row is the "+ New Folder" action.
    const std::size_t new_row = f.browser->place_rows().size() - 1;
    Reply r = f.click_at(f.place_row(new_row));
    TextField* field = pushed<TextField>(r);
    ASSERT_NE(field, nullptr);
    // The default name; a second folder gets "New Folder 2".
    EXPECT_EQ(field->text(), "New Folder");
    EXPECT_EQ(field->label(), "Folder Name");
    const std::size_t row = f.place_index(User{"New Folder"});
    // The field overlays the new folder's row: 45 in, 168 wide, one 18-unit row high.
    EXPECT_EQ(field->rect(), (Rect{45, f.browser->places().row_top(row), 168, 18}));
    EXPECT_EQ(f.browser->selected_place(), (PresetPlace{User{"New Folder"}}));

    Reply again = f.click_at(f.place_row(f.browser->place_rows().size() - 1));
    ASSERT_NE(pushed<TextField>(again), nullptr);
    EXPECT_EQ(pushed<TextField>(again)->text(), "New Folder 2");

    // Renaming from the new-folder field selects the renamed folder.
    EXPECT_TRUE(closes(f.submit(*pushed<TextField>(again), " Drums ")));
    f.update();
    EXPECT_EQ(f.browser->selected_place(), (PresetPlace{User{"Drums"}}));
    // Only the second folder was renamed; the first stays as New Folder, after Drums in name
    // order.
    EXPECT_THAT(f.place_labels(), ElementsAre("USER", "   Uncategorised", "   Drums", "   New Folder", "   + New Folder"));
}

TEST(BrowserFolders, NewFolderFailureIsSaid) {
    Fixture f;
    f.open();
    // refuse_changes makes the store fail every change with this text.
    f.store->refuse_changes = "disk full";
    Reply r = f.click_at(f.place_row(f.browser->place_rows().size() - 1));
    // No field opens, the failure becomes the message, and the selection stays on the root.
    EXPECT_EQ(pushed<Panel>(r), nullptr);
    EXPECT_EQ(f.browser->message(), "disk full");
    EXPECT_EQ(f.browser->places().selected(), f.place_index(User{}));
}

TEST(BrowserFolders, MenuOnlyOnNamedFolders) {
    Fixture f;
    f.put("Pads", "Warm");
    f.open();
    // The root is not a named folder, so its mark opens nothing.
    Reply on_root = f.press_at(f.place_mark(f.place_index(User{})));
    EXPECT_EQ(pushed<Panel>(on_root), nullptr);
    const auto mark = f.place_mark(f.place_index(User{"Pads"}));
    Reply menu = f.press_at(mark);
    List* list = pushed<List>(menu);
    ASSERT_NE(list, nullptr);
    EXPECT_THAT(list->items(), ElementsAre("Rename", "Delete"));
    // The menu opens at the press point, 150 wide and 2 × 18 + 6 = 42 high.
    EXPECT_EQ(list->rect(), (Rect{mark.first, mark.second, 150, 42}));
}

TEST(BrowserFolders, RenameThroughTheMenu) {
    Fixture f;
    f.put("Pads", "Warm");
    f.store->add_folder("Drafts");
    f.session().name = "Warm";
    f.session().place = User{"Pads"};
    f.open();
    const std::size_t row = f.place_index(User{"Pads"});
    Reply menu = f.press_at(f.place_mark(row));
    // Row 0 is Rename; the menu is replaced by the field in place.
    Reply r = f.pick(*pushed<List>(menu), 0);
    TextField* field = replaced<TextField>(r);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Pads");
    EXPECT_EQ(field->rect(), (Rect{45, f.browser->places().row_top(row), 168, 18}));

    // A clash leaves the field open and sets the message; update then repaints parts, not the
    // whole.
    Reply taken = f.submit(*field, "Drafts");
    EXPECT_TRUE(std::holds_alternative<reply::Handled>(taken.kind)) << "the field stays open";
    EXPECT_EQ(f.browser->message(), "a folder called \"Drafts\" already exists");
    EXPECT_TRUE(std::holds_alternative<panel_repaint::Rects>(f.update()));

    // "Strings " is trimmed; the session's place follows the rename and the next update repaints
    // everything.
    EXPECT_TRUE(closes(f.submit(*field, "Strings ")));
    EXPECT_EQ(f.session().place, (PresetPlace{User{"Strings"}}));
    EXPECT_EQ(f.browser->message(), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<panel_repaint::Whole>(f.update()));
    EXPECT_EQ(f.browser->selected_place(), (PresetPlace{User{"Strings"}}));
    EXPECT_THAT(f.entry_names(), ElementsAre("Warm"));
}

TEST(BrowserFolders, DeleteAsksWithTheCountAndFallsBackToTheRoot) {
    struct Case {
        int presets;
        const char* question;
    };
    // The question names the count: nothing for no presets, "its preset" for one, and "its 3
    // presets" for three.
    for (const Case& c : {Case{0, "Delete \u201CPads\u201D?"}, Case{1, "Delete \u201CPads\u201D and its preset?"},
                          Case{3, "Delete \u201CPads\u201D and its 3 presets?"}}) {
        SCOPED_TRACE(c.presets);
        Fixture f;
        f.store->add_folder("Pads");
        for (int i = 0; i < c.presets; ++i) f.put("Pads", "P" + std::to_string(i));
        f.session().place = User{"Pads"};
        f.open();
        Reply menu = f.press_at(f.place_mark(f.place_index(User{"Pads"})));
        Reply r = f.pick(*pushed<List>(menu), 1);
        Confirm* confirm = replaced<Confirm>(r);
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->message(), c.question);
        EXPECT_EQ(confirm->action_label(), "Delete");
        EXPECT_TRUE(centred_over(confirm->rect(), f.browser->rect())) << "centred over the browser";

        // Confirming closes the dialog, drops the session's place and selects the root.
        EXPECT_TRUE(closes(f.confirm(*confirm)));
        EXPECT_EQ(f.session().place, std::nullopt);
        EXPECT_EQ(f.browser->message(), "Deleted \u201CPads\u201D");
        f.update();
        EXPECT_EQ(f.browser->selected_place(), (PresetPlace{User{}}));
        EXPECT_THAT(f.place_labels(), ElementsAre("USER", "   Uncategorised", "   + New Folder"));
    }
}

// ---- presets: menu, rename, move, delete ------------------------------------------------

TEST(BrowserPresets, MenuOnlyOnUserPresets) {
    Fixture f({.factory = {{"Keys", "Bell", preset_text("Bell", 1)}}});
    f.open();
    // A factory group is selected on opening, and factory presets have no menu.
    Reply on_factory = f.press_at(f.preset_mark(0));
    EXPECT_EQ(pushed<Panel>(on_factory), nullptr);

    f.put(std::nullopt, "Soft");
    f.click_at(f.place_row(f.place_index(User{})));
    const auto mark = f.preset_mark(0);
    Reply menu = f.press_at(mark);
    ASSERT_NE(pushed<List>(menu), nullptr);
    EXPECT_THAT(pushed<List>(menu)->items(), ElementsAre("Rename", "Move to\u2026", "Delete"));
    // Kept 2 inside the editor's right edge.
    const Rect at = pushed<List>(menu)->rect();
    // The mark is near the right edge, so the 150-wide menu is shifted left to end at 598.
    EXPECT_EQ(at.x + at.w, EW - 2);
    EXPECT_EQ(at.y, mark.second);
    EXPECT_EQ(f.session().name, std::nullopt) << "the mark's press loads nothing";
}

TEST(BrowserPresets, MenusStayInsideTheEditor) {
    struct Case {
        const char* what;
        float x, y;
        Size editor;
        // Where the menu must open: at the point, or moved to stay inside.
        bool at_x, at_y, above_y;
    };
    // The menu is 3 × 18 + 6 = 60 high. At y = 340 it would reach 400, past 398, so it opens above
    // at 280. At 338 it ends at 398 and fits. In a 60-high editor it fits neither above nor below.
    const Case cases[] = {
        {"room everywhere", 100, 100, {EW, EH}, true, true, false},
        {"near the right edge", 590, 100, {EW, EH}, false, true, false},
        {"left of the editor", -20, 100, {EW, EH}, false, true, false},
        {"near the bottom: above the point", 100, 340, {EW, EH}, true, false, true},
        {"just fits below", 100, 338, {EW, EH}, true, true, false},
        {"room neither above nor below", 100, 30, {EW, 60}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rect m = browser::menu_rect(c.x, c.y, 3, c.editor);
        EXPECT_EQ(m.w, browser::MENU_WIDTH);
        EXPECT_EQ(m.h, 3 * List::ROW + 6) << "18 per item plus 6";
        EXPECT_GE(m.y, 2) << "never above the editor";
        // The inside check needs room for the menu plus 2 units each side: 60 + 4 ≤ height.
        if (m.h + 4 <= c.editor.h) {
            EXPECT_TRUE(inside(m, Rect{2, 2, c.editor.w - 4, c.editor.h - 4})) << "2 inside";
        }
        EXPECT_EQ(m.x == c.x, c.at_x);
        EXPECT_EQ(m.y == c.y, c.at_y);
        EXPECT_EQ(m.y + m.h == c.y, c.above_y);
    }
}

TEST(BrowserPresets, RenameFollowsTheCurrentPreset) {
    Fixture f;
    f.put("Pads", "Warm");
    f.put("Pads", "Soft");
    f.session().name = "Warm";
    f.session().place = User{"Pads"};
    f.open();
    const std::size_t row = f.entry_index("Warm");
    Reply menu = f.press_at(f.preset_mark(row));
    Reply r = f.pick(*pushed<List>(menu), 0);
    TextField* field = replaced<TextField>(r);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Warm");
    EXPECT_EQ(field->label(), "Preset Name");
    // In the preset list the field sits 219 in and is 336 wide.
    EXPECT_EQ(field->rect(), (Rect{219, f.browser->presets().row_top(row), 336, 18}));

    f.submit(*field, "Soft");
    // A clash is reported with the folder and name joined by a slash.
    EXPECT_EQ(f.browser->message(), "a preset called \"Pads/Soft\" already exists");
    EXPECT_TRUE(closes(f.submit(*field, " Warmer ")));
    EXPECT_EQ(f.session().name, "Warmer");
    f.update();
    EXPECT_THAT(f.entry_names(), ElementsAre("Soft", "Warmer"));
    // The selection follows the renamed preset, now second in name order.
    EXPECT_EQ(f.browser->presets().selected(), 1u);
}

TEST(BrowserPresets, MoveMenuLeavesOutTheOwnPlace) {
    Fixture f;
    f.put("Pads", "Warm");
    f.store->add_folder("Drafts");
    f.session().name = "Warm";
    f.session().place = User{"Pads"};
    f.open();
    Reply menu = f.press_at(f.preset_mark(0));
    const Rect at = pushed<List>(menu)->rect();
    Reply r = f.pick(*pushed<List>(menu), 1);
    List* targets = replaced<List>(r);
    ASSERT_NE(targets, nullptr);
    // Pads, the preset's own place, is left out; two targets make a 42-high list at the menu's
    // top-left.
    EXPECT_THAT(targets->items(), ElementsAre("Uncategorised", "Drafts"));
    EXPECT_EQ(targets->rect(), (Rect{at.x, at.y, 150, 42}));

    // Row 1 is Drafts.
    EXPECT_TRUE(closes(f.pick(*targets, 1)));
    EXPECT_TRUE(f.store->contents().at("Drafts").count("Warm"));
    EXPECT_EQ(f.session().place, (PresetPlace{User{"Drafts"}}));
    f.update();
    EXPECT_EQ(f.browser->selected_place(), (PresetPlace{User{"Drafts"}}));
    EXPECT_THAT(f.entry_names(), ElementsAre("Warm"));
}

TEST(BrowserPresets, MoveFailureIsSaid) {
    Fixture f;
    f.put(std::nullopt, "Warm");
    f.put("Pads", "Warm");
    f.open();
    Reply menu = f.press_at(f.preset_mark(0));
    Reply r = f.pick(*pushed<List>(menu), 1);
    // Opened on the root, whose Warm can go only to Pads, where a Warm already exists; the list
    // closes anyway.
    EXPECT_TRUE(closes(f.pick(*replaced<List>(r), 0)));
    EXPECT_EQ(f.browser->message(), "a preset called \"Pads/Warm\" already exists");
    // Root presets are stored under the empty folder key.
    EXPECT_TRUE(f.store->contents().at("").count("Warm"));
}

TEST(BrowserPresets, DeletingTheCurrentPresetKeepsItsNameButNotItsPlace) {
    Fixture f;
    f.put(std::nullopt, "Soft");
    f.session().name = "Soft";
    f.session().place = User{};
    f.open();
    Reply menu = f.press_at(f.preset_mark(0));
    // Row 2 is Delete.
    Reply r = f.pick(*pushed<List>(menu), 2);
    Confirm* confirm = replaced<Confirm>(r);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->message(), "Delete \u201CSoft\u201D?");
    EXPECT_TRUE(closes(f.confirm(*confirm)));
    EXPECT_EQ(f.browser->message(), "Deleted \u201CSoft\u201D");
    EXPECT_EQ(f.session().name, "Soft");
    // The name stays, but with no place Save has nowhere to write.
    EXPECT_EQ(f.session().place, std::nullopt);
    f.update();
    EXPECT_THAT(f.entry_names(), IsEmpty());
    // Nothing to save in place: Save asks for a name.
    Reply save = f.click_button("Save");
    EXPECT_NE(pushed<SaveAs>(save), nullptr);
}

// ---- dragging ----------------------------------------------------------------------------------

TEST(BrowserDrag, OntoAnotherFolderMovesAndSelectsIt) {
    Fixture f;
    f.put("Pads", "Warm");
    f.store->add_folder("Drafts");
    f.session().name = "Warm";
    f.session().place = User{"Pads"};
    f.open();
    const auto [px, py] = f.preset_row(0);
    f.press(px, py);
    f.move(px + 3, py);
    EXPECT_FALSE(f.browser->dragging()) << "4 units or less is not a drag";

    const auto own = f.place_row(f.place_index(User{"Pads"}));
    f.move(own.first, own.second);
    EXPECT_TRUE(f.browser->dragging());
    // A drag over its own folder shows no target.
    EXPECT_EQ(f.browser->drop_target(), std::nullopt) << "its own folder";
    // The ghost: the name's width + 12, 10 right of the pointer, 9 above.
    const Rect g = f.browser->ghost_rect();
    EXPECT_EQ(g.x, own.first + 10);
    EXPECT_EQ(g.y, own.second - 9);
    EXPECT_EQ(g.h, 18);
    EXPECT_GT(g.w, 12);

    const std::size_t drafts = f.place_index(User{"Drafts"});
    const auto target = f.place_row(drafts);
    Reply step = f.move(target.first, target.second);
    EXPECT_EQ(f.browser->drop_target(), drafts);
    // The redraw includes the target row, so its outline appears.
    ASSERT_TRUE(std::holds_alternative<reply::Redraw>(step.kind));
    EXPECT_THAT(std::get<reply::Redraw>(step.kind).rects, ::testing::Contains(f.browser->places().row_rect(drafts)));

    f.release(target.first, target.second);
    EXPECT_FALSE(f.browser->dragging());
    EXPECT_TRUE(f.store->contents().at("Drafts").count("Warm"));
    EXPECT_EQ(f.session().place, (PresetPlace{User{"Drafts"}}));
    EXPECT_EQ(f.browser->selected_place(), (PresetPlace{User{"Drafts"}}));
    EXPECT_THAT(f.entry_names(), ElementsAre("Warm"));
    EXPECT_EQ(f.session().name, "Warm") << "a drag loads nothing";
}

TEST(BrowserDrag, GhostStaysInsideTheBrowser) {
    Fixture f;
    f.put(std::nullopt, "Soft");
    f.open();
    const auto [px, py] = f.preset_row(0);
    f.press(px, py);
    // Dragged past the top-right corner, the ghost is held 1 unit inside the right and top edges.
    f.move(BX + BW - 2, BY - 30);
    const Rect g = f.browser->ghost_rect();
    EXPECT_EQ(g.x + g.w, BX + BW - 1);
    EXPECT_EQ(g.y, BY + 1);
    f.move(px, BY + BH + 50);
    // BY + BH − 19 = 341 keeps the 18-high ghost 1 unit above the bottom edge.
    EXPECT_EQ(f.browser->ghost_rect().y, BY + BH - 19);
}

TEST(BrowserDrag, ReleasingElsewhereOrAFactoryPresetMovesNothing) {
    Fixture f({.factory = {{"Keys", "Bell", preset_text("Bell", 1)}}});
    f.put(std::nullopt, "Soft");
    f.store->add_folder("Drafts");
    f.open();
    // With no session, the factory group is selected, so row 0 is the factory Bell.
    const auto [fx, fy] = f.preset_row(0);  // the factory group is selected
    f.press(fx, fy);
    f.move(fx + 40, fy + 40);
    // 40 units is well past the drag threshold, yet a factory preset does not drag.
    EXPECT_FALSE(f.browser->dragging());
    f.release(fx + 40, fy + 40);

    f.click_at(f.place_row(f.place_index(User{})));
    const auto [px, py] = f.preset_row(0);
    f.press(px, py);
    f.move(px + 50, py + 100);
    EXPECT_TRUE(f.browser->dragging());
    // Releasing over its own row ends the drag without loading or moving it.
    f.release(px, py);  // back over its own row: not a target, and no click
    EXPECT_FALSE(f.browser->dragging());
    EXPECT_TRUE(f.store->contents().at("").count("Soft"));
    EXPECT_EQ(f.session().name, std::nullopt);
}

// ---- footer -----------------------------------------------------------------------------------

std::vector<std::string> button_labels(const PresetBrowser& b) {
    std::vector<std::string> out;
    for (PresetBrowser::Button k : b.buttons()) out.emplace_back(PresetBrowser::button_label(k));
    return out;
}

TEST(BrowserFooter, ButtonsByService) {
    Fixture plain;
    // The plain footer has four buttons; io adds Export and Import in front, and sharing adds
    // Share after them.
    EXPECT_THAT(button_labels(plain.open()), ElementsAre("Random", "Init", "Save", "Save As\u2026"));
    Fixture io({.factory = {}, .io = true});
    EXPECT_THAT(button_labels(io.open()), ElementsAre("Export", "Import", "Random", "Init", "Save", "Save As\u2026"));
    Fixture share({.factory = {}, .io = true, .sharing = true});
    EXPECT_THAT(button_labels(share.open()),
                ElementsAre("Export", "Import", "Share", "Random", "Init", "Save", "Save As\u2026"));
}

TEST(BrowserFooter, RightAlignedAndShrunkAlikeWhenNarrow) {
    for (const float editor_w : {EW, 200.0f}) {
        SCOPED_TRACE(editor_w);
        Fixture f({.factory = {}, .io = true, .sharing = true, .editor = {editor_w, EH}});
        const PresetBrowser& b = f.open();
        const Rect r = b.rect();
        // Natural widths: the label at size 11 plus 16; all shrink by one
        // factor when they do not fit in W - 6.
        const Lettering l = Lettering::shared();
        // Each width is followed by a 4-unit gap, and total adds both.
        std::vector<float> w;
        float total = 0;
        for (PresetBrowser::Button k : b.buttons()) {
            w.push_back(l.text->width(*l.face, PresetBrowser::button_label(k), 11, 1) + 16);
            total += w.back() + 4;
        }
        // The shrink factor is capped at 1; at 600 wide everything fits, so only the narrow editor
        // shrinks.
        const float g = std::min(1.0f, (r.w - 6) / total);
        EXPECT_EQ(g < 1, editor_w < EW);
        // tail is the width of this button and all after it, with gaps, before shrinking.
        float tail = total;
        for (std::size_t i = 0; i < w.size(); ++i) {
            const Rect btn = b.footer_button(i);
            EXPECT_TRUE(inside(btn, r));
            EXPECT_NEAR(btn.w, g * w[i], 1) << "its natural width, shrunk like the others";
            // The last button starts at right − 1 − (w + 4) g, so the row ends 1 + 4g units inside
            // the right edge.
            EXPECT_NEAR(btn.x, r.x + r.w - 1 - tail * g, 1) << "right-aligned with the ones after it";
            if (i + 1 < w.size()) {
                EXPECT_LE(btn.x + btn.w, b.footer_button(i + 1).x) << "no overlap";
            }
            tail -= w[i] + 4;
        }
        EXPECT_GE(b.footer_button(0).x, r.x + 4);
        const Rect m = b.message_rect();
        EXPECT_TRUE(inside(m, r));
        EXPECT_TRUE(left_of(m, b.footer_button(0))) << "the message ends before the buttons";
        EXPECT_LT(m.y, b.footer_button(0).y);
        // The message's box spans the buttons' height.
        EXPECT_GT(m.y + m.h, b.footer_button(0).y + b.footer_button(0).h) << "level with the buttons";
    }
}

TEST(BrowserFooter, RandomInitAndSave) {
    Fixture f;
    f.put("Pads", "Warm", 30);
    f.open();
    f.browser->say("old news");
    // Random names the session "Random" and clears the message.
    f.click_button("Random");
    EXPECT_EQ(f.session().name, "Random");
    EXPECT_EQ(f.browser->message(), std::nullopt);

    f.browser->say("old news");
    f.click_button("Init");
    EXPECT_EQ(f.session().name, std::nullopt);
    // Init drops the name and restores Level to its default of 50.
    EXPECT_EQ(f.state->value(0), 50);
    EXPECT_EQ(f.browser->message(), std::nullopt);

    f.session().name = "Warm";
    f.session().place = User{"Pads"};
    // With a name and a user place, Save writes in place without a dialog and leaves a flash.
    Reply saved = f.click_button("Save");
    EXPECT_EQ(pushed<Panel>(saved), nullptr);
    EXPECT_EQ(f.session().flash, "Saved \u201CWarm\u201D");
    EXPECT_THAT(f.store->contents().at("Pads").at("Warm"), ::testing::HasSubstr("p1 = 50"));
    f.update();
    // The flash reaches the message only on the next update.
    EXPECT_EQ(f.browser->message(), "Saved \u201CWarm\u201D") << "the flash shows as the message";

    // A refused save shows the store's text.
    f.store->refuse_changes = "read-only";
    f.click_button("Save");
    EXPECT_EQ(f.browser->message(), "read-only");
}

TEST(BrowserFooter, SaveAsSuggestsTheSelectedNamedFolder) {
    Fixture f({.factory = {{"Keys", "Bell", preset_text("Bell", 1)}}});
    f.store->add_folder("Pads");
    f.open();
    struct Case {
        PresetPlace place;
        std::optional<std::string> folder;
    };
    // Factory places and the root suggest no folder; only a named user folder is suggested.
    for (const Case& c : {Case{Factory{"Keys"}, std::nullopt}, Case{User{}, std::nullopt}, Case{User{"Pads"}, "Pads"}}) {
        f.click_at(f.place_row(f.place_index(c.place)));
        Reply r = f.click_button("Save As\u2026");
        SaveAs* dialog = pushed<SaveAs>(r);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->folder(), c.folder);
        EXPECT_TRUE(centred_over(dialog->rect(), f.browser->rect()));
        EXPECT_TRUE(inside(dialog->rect(), f.browser->rect()));
    }
}

TEST(BrowserFooter, ImportAndShareGoToTheService) {
    Fixture f({.factory = {}, .io = true, .sharing = true});
    f.open();
    f.click_button("Import");
    EXPECT_EQ(f.io->imports, 1);
    f.click_button("Share");
    // With no name in the session, the current sound is shared as Init.
    EXPECT_THAT(f.io->shared_names, ElementsAre("Init"));
    EXPECT_EQ(f.browser->message(), "Link copied");
    f.io->share_answer = "no network";
    f.click_button("Share");
    EXPECT_EQ(f.browser->message(), "no network");
}

TEST(BrowserFooter, ExportMenu) {
    Fixture f({.factory = {}, .io = true});
    f.open();
    Reply menu = f.click_button("Export");
    List* list = pushed<List>(menu);
    ASSERT_NE(list, nullptr);
    EXPECT_THAT(list->items(), ElementsAre("This preset\u2026", "All user presets\u2026"));
    const Rect b = f.button("Export");
    EXPECT_EQ(list->rect().x, b.x) << "over the Export button";
    // The list ends at the Export button's top, so it opens upward.
    EXPECT_EQ(list->rect().y + list->rect().h, b.y);
    EXPECT_EQ(list->rect().h, 2 * List::ROW + 6);

    // With no user presets, the export is skipped and a message is set, but the list still closes.
    EXPECT_TRUE(closes(f.pick(*list, 1)));
    EXPECT_THAT(f.io->exports, IsEmpty());
    EXPECT_EQ(f.browser->message(), "No user presets to export");

    f.session().name = "Warm";
    EXPECT_TRUE(closes(f.pick(*list, 0)));
    ASSERT_EQ(f.io->exports.size(), 1u);
    // This preset is exported under the session's name with the .preset extension.
    EXPECT_EQ(f.io->exports[0].first, "Warm.preset");
    EXPECT_THAT(f.io->exports[0].second, ::testing::HasSubstr("name = Warm"));

    f.put("Pads", "Soft");
    f.pick(*list, 1);
    ASSERT_EQ(f.io->exports.size(), 2u);
    // All user presets go into one bank, with a section per folder and name.
    EXPECT_EQ(f.io->exports[1].first, "User presets.presetbank");
    EXPECT_THAT(f.io->exports[1].second, ::testing::HasSubstr("[Pads/Soft]"));
}

// ---- closing, hover and following the session ---------------------------------------------

TEST(BrowserPointer, CloseAreaAndHover) {
    Fixture f;
    f.put(std::nullopt, "Soft");
    f.open();
    // Presses 27 in from the right edge along the top, and near the corner 26.5 down, close the
    // browser; 28 in does not.
    EXPECT_TRUE(closes(f.press(BX + BW - 27, BY + 1)));
    EXPECT_TRUE(closes(f.press(BX + BW - 1.5f, BY + 26.5f)));
    EXPECT_FALSE(closes(f.press(BX + BW - 28, BY + 10)));

    // Hovering the close button redraws only that button.
    Reply hover = f.move(BX + BW - 10, BY + 10);
    EXPECT_TRUE(f.browser->close_hovered());
    ASSERT_TRUE(std::holds_alternative<reply::Redraw>(hover.kind));
    EXPECT_THAT(std::get<reply::Redraw>(hover.kind).rects, ElementsAre(f.browser->close_rect()));

    const auto row = f.preset_row(0);
    Reply over_row = f.move(row.first, row.second);
    EXPECT_EQ(f.browser->hovered_entry(), 0u);
    EXPECT_FALSE(f.browser->close_hovered());
    ASSERT_TRUE(std::holds_alternative<reply::Redraw>(over_row.kind));
    EXPECT_THAT(std::get<reply::Redraw>(over_row.kind).rects, ::testing::Contains(f.browser->presets().row_rect(0)));
    // The pointer shows a hand over rows and an arrow over empty footer space.
    EXPECT_EQ(f.browser->cursor(row.first, row.second), CursorKind::Hand);
    EXPECT_EQ(f.browser->cursor(BX + 100, BY + BH - 10), CursorKind::Arrow);

    const Rect b = f.button("Init");
    f.move(b.x + 2, b.y + 2);
    // In the plain footer, Init is button 1.
    EXPECT_EQ(f.browser->hovered_button(), 1u);
    // Moving within the same button changes nothing, so the move is left unhandled.
    EXPECT_TRUE(f.move(b.x + 3, b.y + 2).unhandled()) << "nothing changed";
}

TEST(BrowserUpdate, FollowsTheSessionAndTheStore) {
    Fixture f;
    f.put("Pads", "Warm");
    f.open();
    // With nothing changed, update asks for no repaint.
    EXPECT_TRUE(std::holds_alternative<panel_repaint::Nothing>(f.update()));

    f.state->presets().flash = "Imported \u201CX\u201D";
    // A new flash repaints everything and becomes the message.
    EXPECT_TRUE(std::holds_alternative<panel_repaint::Whole>(f.update()));
    EXPECT_EQ(f.browser->message(), "Imported \u201CX\u201D");
    // The flash going away leaves the message.
    f.session().flash.reset();
    f.update();
    // Clearing the flash leaves the message as it was.
    EXPECT_EQ(f.browser->message(), "Imported \u201CX\u201D");

    // Changes made elsewhere show once something asks for a rebuild.
    f.click_at(f.place_row(f.place_index(User{"Pads"})));
    f.store->remove_folder("Pads");
    f.put(std::nullopt, "Fresh");
    // Setting changed forces a rebuild; Pads is gone, so the selection falls back to the root.
    f.browser->shared()->changed = true;
    f.update();
    EXPECT_EQ(f.browser->selected_place(), (PresetPlace{User{}}));
    EXPECT_THAT(f.entry_names(), ElementsAre("Fresh"));
}

// ---- the picture ----------------------------------------------------------------------------

// Writes the browser as drawn to $KESTREL_SHOT_DIR/{name}.png, when set.
void shoot(Pixmap& p, const std::string& name) {
    const char* dir = std::getenv("KESTREL_SHOT_DIR");
    if (!dir || !*dir) return;
    // The surface wraps the pixmap's memory without copying it; the stride is 4 bytes a pixel, and
    // destroying the surface leaves the pixmap's data alone.
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(p.data()),
                                                             CAIRO_FORMAT_ARGB32, static_cast<int>(p.width()),
                                                             static_cast<int>(p.height()), static_cast<int>(p.width() * 4));
    EXPECT_EQ(cairo_surface_write_to_png(s, (std::string(dir) + "/" + name + ".png").c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
}

TEST(BrowserDrawing, PaintsItsPartsInsideItsRectangle) {
    // At scale 2 every editor unit is two pixels, hence the × 2 in the pixel reads.
    constexpr float SCALE = 2;
    Fixture f({.factory = {{"Keys", "Glass Bells", preset_text("Glass Bells", 1)}, {"Pads", "Air", "x"}},
               .io = true,
               .sharing = true});
    for (const char* name : {"Dark Drone", "Soft Choir", "Warm Pad", "Wide Strings"}) f.put("Pads", name);
    f.put(std::nullopt, "Sketch");
    f.store->add_folder("Drafts");
    f.session().name = "Soft Choir";
    f.session().place = User{"Pads"};
    f.open();
    f.browser->say("Saved \u201CSoft Choir\u201D");
    const auto row = f.preset_row(2);
    f.move(row.first, row.second);

    Pixmap p(static_cast<std::uint32_t>(EW * SCALE), static_cast<std::uint32_t>(EH * SCALE));
    Canvas canvas(p.view());
    const Transform t = Transform::scale_translate(SCALE, 0, 0);
    // Drawing runs with the default Theme in force.
    theme::with(Theme{}, [&] { f.browser->draw(canvas, t); });
    shoot(p, "browser");

    // Outside the browser nothing is touched; inside, the panel fill.
    EXPECT_EQ(alpha_of(p.at(30 * 2, 30 * 2)), 0);
    EXPECT_EQ(alpha_of(p.at(static_cast<std::uint32_t>((BX + BW + 2) * 2), 200 * 2)), 0);
    EXPECT_EQ(p.at(static_cast<std::uint32_t>((BX + 2) * 2), static_cast<std::uint32_t>((BY + BH - 28) * 2)),
              pixel(24, 24, 27, 255));

    // Dragging a preset onto another folder: the target outline and the ghost.
    f.press(row.first, row.second);
    const auto drafts = f.place_row(f.place_index(User{"Drafts"}));
    f.move(drafts.first, drafts.second);
    ASSERT_TRUE(f.browser->drop_target());
    Pixmap q(static_cast<std::uint32_t>(EW * SCALE), static_cast<std::uint32_t>(EH * SCALE));
    Canvas qc(q.view());
    theme::with(Theme{}, [&] { f.browser->draw(qc, t); });
    shoot(q, "browser_drag");
    const Rect target = f.browser->places().row_rect(*f.browser->drop_target());
    // A pixel on the target row's top edge, 20 units in, must have the outline's red and green
    // values.
    const std::uint32_t edge = q.at(static_cast<std::uint32_t>((target.x + 20) * 2), static_cast<std::uint32_t>(target.y * 2));
    EXPECT_EQ(red_of(edge), 226);
    EXPECT_EQ(green_of(edge), 38);
}

TEST(BrowserDrawing, NarrowEditorInSearch) {
    // A 330-wide editor forces the footer buttons to shrink.
    constexpr float SCALE = 2, W = 330, H = 240;
    Fixture f({.factory = {{"Keys", "Pad Organ", preset_text("Pad Organ", 1)}},
               .io = true,
               .sharing = true,
               .editor = {W, H}});
    f.put("Pads", "Warm Pad");
    f.put(std::nullopt, "Bright Pad");
    f.open();
    f.type("pad");
    // Row 1 of the search results is hovered for the picture.
    const auto row = f.preset_row(1);
    f.move(row.first, row.second);
    Pixmap p(static_cast<std::uint32_t>(W * SCALE), static_cast<std::uint32_t>(H * SCALE));
    Canvas canvas(p.view());
    theme::with(Theme{}, [&] { f.browser->draw(canvas, Transform::scale_translate(SCALE, 0, 0)); });
    shoot(p, "browser_narrow_search");
    // The buttons shrank to fit: the first starts 5 in from the browser.
    EXPECT_EQ(f.browser->footer_button(0).x, f.browser->rect().x + 5);
}

}  // namespace
