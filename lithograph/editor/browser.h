#pragma once
// The preset browser: a panel over the faceplate with the places (factory
// groups and user folders) on the left, the presets of the chosen place on
// the right, a search field above and a row of buttons below. Presets load
// with a click or Enter; user presets and folders are renamed, moved and
// deleted through small menus, fields and confirmations, and a user preset
// moves by dragging it onto a folder.
//
// The browser keeps no presets of its own: every list is read from the
// editor's preset session when it is rebuilt, and every change is one of the
// session's operations. Its menus and dialogs outlive the moment they were
// opened in, so they hold only the browser's shared part and report back
// through it (a message, a place to select, a changed flag) rather than
// through the browser itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lithograph/editor/dialog.h"
#include "lithograph/editor/list.h"
#include "lithograph/editor/panel.h"
#include "lithograph/editor/textfield.h"
#include "lithograph/presets/preset_io.h"
#include "lithograph/presets/preset_session.h"
#include "lithograph/presets/presets.h"
#include "lithograph/text/text.h"

namespace lithograph {

class EditorState;

// Where the preset browser (and the Save As dialog opened without it) sits
// on an editor of this size: at most 520 × 320, 8 units clear of each
// edge, centred on whole units.
Rect browser_rect(float width, float height);

// One row of the places list.
namespace place_row {
// "FACTORY" or "USER"; never selected.
struct Header {
    std::string label;
    friend bool operator==(const Header&, const Header&) = default;
};
struct Place {
    PresetPlace place;
    friend bool operator==(const Place&, const Place&) = default;
};
// "+ New Folder".
struct NewFolder {
    friend bool operator==(const NewFolder&, const NewFolder&) = default;
};
}  // namespace place_row
using PlaceRow = std::variant<place_row::Header, place_row::Place, place_row::NewFolder>;

// A header's label; every other row indented by three blanks:
// "Uncategorised" (the root), the folder's or group's name, "+ New Folder".
std::string place_label(const PlaceRow& row);

// The factory header and groups (only with factory presets), the user
// header, the store's folders root first, and the new-folder row.
std::vector<PlaceRow> place_rows(const PresetSession& session);

// The part of the browser that its menus, fields and dialogs hold too.
struct BrowserShared {
    // Shown at the bottom of the browser.
    std::optional<std::string> message;
    // Selected the next time the browser updates.
    std::optional<PresetPlace> pending;
    // Something changed the store: the browser rebuilds its lists.
    bool changed = false;

    // Shows a failed operation's message and keeps the lists; answers
    // whether it worked.
    bool report(const Status& outcome);
};

// What the browser's menus, fields and dialogs need besides the shared part:
// where the browser is (dialogs centre over it) and the editor's size (menus
// and dialogs stay inside it).
struct BrowserFrame {
    std::shared_ptr<BrowserShared> shared;
    Rect browser;
    Size editor;
};

class PresetBrowser final : public Panel {
public:
    static constexpr float TEXT_SIZE = 11.0f;
    static constexpr float ROW = List::ROW;
    // A press that moves further than this from a user preset row drags it.
    static constexpr float DRAG_DISTANCE = 4.0f;
    // The drop target's outline.
    static constexpr Rgba8 DROP_COLOR{226, 38, 46, 255};

    enum class Button : std::uint8_t { Export, Import, Share, Random, Init, Save, SaveAs };

    // Opens on the session's place (or the place of the first preset with
    // the session's name, the first factory group, the user root), with an
    // empty search and no message.
    PresetBrowser(const Rect& rect, SharedStore store, EditorState& state);

    // Panel.
    Rect rect() const override { return rect_; }
    void draw(Canvas& canvas, const Transform& t) override;
    CursorKind cursor(float x, float y) const override;
    Reply input(const RawInput& event, EditorState& state) override;
    std::optional<Rect> opaque() const override;
    bool takes_text() const override { return true; }
    PanelRepaint update(EditorState& state) override;

    // The places list from the store, the selected place's row selected
    // and scrolled to the middle.
    void rebuild_places(const EditorState& state);
    // The presets list: the selected place's presets, or with a search
    // every preset whose name holds it; the session's preset selected.
    void rebuild_presets(const EditorState& state);
    // Makes entry `entry` the current preset, or says why it cannot.
    void load(std::size_t entry, EditorState& state);
    // Hands the event to the list it concerns and acts on a picked row.
    Reply forward(const RawInput& event, EditorState& state);
    // The Save As dialog over the browser, suggesting the selected folder.
    Reply save_as(EditorState& state);
    void say(std::optional<std::string> text);
    // The name, or in a search "{name}  ·  {place}".
    std::string entry_label(std::size_t entry) const;

    // ---- geometry, faceplate units ----
    // The places list's width: 0.36 W within 100 … 170.
    float places_width() const;
    Rect search_rect() const { return {rect_.x + 5, rect_.y + 5, rect_.w - 36, 18}; }
    Rect close_rect() const { return {rect_.x + rect_.w - 23, rect_.y + 5, 18, 18}; }
    // Where a press closes the browser: larger than the drawn button.
    Rect close_area() const { return {rect_.x + rect_.w - 27, rect_.y + 1, 26, 26}; }
    Rect places_rect() const;
    Rect presets_rect() const;
    Rect message_rect() const;
    // The buttons, left to right.
    const std::vector<Button>& buttons() const { return buttons_; }
    static std::string_view button_label(Button button);
    Rect footer_button(std::size_t index) const;
    Rect export_menu_rect() const;
    // The places row under the dragged preset that would take it.
    std::optional<std::size_t> drop_target() const;
    // The dragged preset's ghost beside the pointer.
    Rect ghost_rect() const;
    // What a drag step repaints: the ghost and the target's row.
    std::vector<Rect> drag_rects() const;

    // ---- what it shows ----
    const std::shared_ptr<BrowserShared>& shared() const { return shared_; }
    const std::optional<std::string>& message() const { return shared_->message; }
    const PresetPlace& selected_place() const { return selected_; }
    const std::vector<PlaceRow>& place_rows() const { return rows_; }
    const std::vector<PresetEntry>& entries() const { return entries_; }
    const List& places() const { return places_; }
    List& places() { return places_; }
    const List& presets() const { return presets_; }
    List& presets() { return presets_; }
    const TextField& search() const { return search_; }
    const std::string& search_text() const { return search_text_; }
    bool dragging() const { return dragging_; }
    std::optional<std::size_t> hovered_place() const { return hovered_place_; }
    std::optional<std::size_t> hovered_entry() const { return hovered_entry_; }
    std::optional<std::size_t> hovered_button() const { return hovered_button_; }
    bool close_hovered() const { return close_hovered_; }

private:
    struct Snapshot {
        std::optional<std::string> name;
        std::optional<PresetPlace> place;
        std::optional<std::string> flash;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };
    using PickCell = std::shared_ptr<std::optional<std::size_t>>;

    BrowserFrame frame() const { return {shared_, rect_, editor_}; }
    void measure(float scale);
    Reply press(const RawInput& event, float x, float y, EditorState& state);
    Reply release(const RawInput& event, EditorState& state);
    Reply move(const RawInput& event, float x, float y, EditorState& state);
    Reply key(const RawInput& event, const raw_kind::Key& key, EditorState& state);
    Reply footer_action(std::size_t index, EditorState& state);
    Reply pick_place(std::size_t row, EditorState& state);
    void end_drag();
    // The row of `list` whose menu mark lies under (x, y).
    static std::optional<std::size_t> mark_row(const List& list, float x, float y);
    std::optional<std::size_t> row_of(const PresetPlace& place) const;
    bool named_folder(std::size_t row) const;
    Rect mark_rect(const List& list, std::size_t row) const;

    Rect rect_;
    std::shared_ptr<BrowserShared> shared_;
    TextField search_;
    std::string search_text_;
    List places_;
    List presets_;
    PickCell place_pick_;
    PickCell entry_pick_;
    std::vector<PlaceRow> rows_;
    std::vector<PresetEntry> entries_;
    PresetPlace selected_;
    Snapshot snapshot_;
    std::optional<std::string> message_seen_;
    // Pointer state.
    std::optional<std::size_t> pressed_entry_;
    std::pair<float, float> press_point_{0, 0};
    bool dragging_ = false;
    std::pair<float, float> drag_point_{0, 0};
    std::optional<std::size_t> hovered_place_;
    std::optional<std::size_t> hovered_entry_;
    std::optional<std::size_t> hovered_button_;
    bool close_hovered_ = false;
    Size editor_;
    // Read for the store's problem when nothing else is said.
    SharedStore store_;
    std::shared_ptr<PresetIo> io_;
    std::vector<Button> buttons_;
    // The buttons' natural widths at the scale last drawn at.
    std::vector<float> widths_;
    float scale_ = 1.0f;
    Lettering lettering_;
};

// The browser over an editor of the state's layout size, centred; none when
// the editor has no preset store.
std::unique_ptr<PresetBrowser> browser_for(EditorState& state);

// The browser's menus, fields and confirmations.
namespace browser {

// Popup menus are this wide, 18 per item plus 6 high.
inline constexpr float MENU_WIDTH = 150.0f;

// A menu of `items` rows opened at (x, y): kept 2 inside the editor's
// width, and above y when it would reach below the editor's bottom.
Rect menu_rect(float x, float y, std::size_t items, Size editor);

// "Rename", "Move to…", "Delete" for a user preset; `field` is the row the
// rename field covers.
std::unique_ptr<List> preset_menu(const BrowserFrame& frame, const PresetEntry& entry, float x, float y,
                                  const Rect& field);
// "Rename", "Delete" for a named folder; `select` makes a renamed folder the
// selected place.
std::unique_ptr<List> folder_menu(const BrowserFrame& frame, const std::string& folder, float x, float y,
                                  const Rect& field, bool select);
// "This preset…" and "All user presets…" through the import and export
// service.
std::unique_ptr<List> export_menu(const BrowserFrame& frame, std::shared_ptr<PresetIo> io, const Rect& rect);

// The places a user preset can move to (the root and the named folders,
// but not its own), opened at (x, y).
std::unique_ptr<List> move_menu(const BrowserFrame& frame, const PresetSession& session, const PresetEntry& entry,
                                float x, float y);
std::unique_ptr<TextField> preset_rename(const BrowserFrame& frame, const PresetEntry& entry, const Rect& field);
std::unique_ptr<Confirm> preset_delete(const BrowserFrame& frame, const PresetEntry& entry);
std::unique_ptr<TextField> folder_rename(const BrowserFrame& frame, const std::string& folder, const Rect& field,
                                         bool select);
std::unique_ptr<Confirm> folder_delete(const BrowserFrame& frame, const PresetSession& session,
                                       const std::string& folder);

}  // namespace browser
}  // namespace lithograph
