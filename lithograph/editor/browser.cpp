/*
 * Runs the preset browser, a dialog with a list of places (factory groups and user folders) on the
 * left, the presets of the chosen place or of a search on the right, a search field, a row of
 * footer buttons and a message line. input() sends each event to press, release, move or key by
 * its kind. These hand it to the search field, a footer action, a pop-up menu or the two lists. A
 * list activation only notes its row in a shared cell; forward acts on it once the list has
 * returned, because acting rebuilds the lists. The menus, text fields and confirmations it pushes
 * report back through the shared BrowserShared (message, changed, pending). update() polls that
 * and the session's snapshot, then rebuilds both lists and chooses how much to repaint.
 */
#include "lithograph/editor/browser.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/theme.h"
#include "lithograph/model/utf8.h"

namespace lithograph {

namespace {

// Valid only for an entry in a user folder: std::get throws std::bad_variant_access for any other
// place. An empty optional stands for the root folder, which place_label shows as ROOT_NAME.
const std::optional<std::string>& folder_of(const PresetEntry& entry) {
    return std::get<preset_place::User>(entry.place).folder;
}

// A list's activation that only notes the row: the browser acts on it once
// the list's input call has returned, since acting may rebuild that list.
List::OnActivate picker(std::shared_ptr<std::optional<std::size_t>> cell) {
    // The closure shares the cell with the browser. forward empties it before the list sees an
    // event and takes the row out with std::exchange afterwards, so a pick never outlives the
    // event it came with.
    return [cell = std::move(cell)](std::size_t row, EditorState&) -> Reply {
        *cell = row;
        return reply::Handled{};
    };
}

// An event that no list row is under: it makes a list forget a press.
RawInput nowhere_up() {
    // Every comparison with NaN is false, so a point at NaN lies in no rectangle and under no row.
    // A list that receives it ends its press without activating anything.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return RawInput{raw_kind::Up{Modifiers{}, nan, nan}};
}

}  // namespace

// ---- places -----------------------------------------------------------------------------

std::string place_label(const PlaceRow& row) {
    // The three leading spaces indent place rows and the New Folder row under their headers. A
    // user folder with no name is the root and shows ROOT_NAME.
    if (const auto* h = std::get_if<place_row::Header>(&row)) return h->label;
    if (std::holds_alternative<place_row::NewFolder>(row)) return "   + New Folder";
    const PresetPlace& place = std::get<place_row::Place>(row).place;
    if (const auto* f = std::get_if<preset_place::Factory>(&place)) return "   " + f->group;
    const auto& folder = std::get<preset_place::User>(place).folder;
    return "   " + (folder ? *folder : std::string(ROOT_NAME));
}

// Row order: a FACTORY header and one row per distinct factory group in first-seen order, only
// when any factory preset exists; then a USER header, which is always present; one row per folder
// in session order; and the New Folder row last. For example, presets in groups A, B, A give
// FACTORY, A, B.
std::vector<PlaceRow> place_rows(const PresetSession& session) {
    std::vector<PlaceRow> rows;
    if (!session.factory.empty()) {
        rows.emplace_back(place_row::Header{"FACTORY"});
        std::vector<std::string> groups;
        for (const FactoryPreset& f : session.factory) {
            if (std::find(groups.begin(), groups.end(), f.group) != groups.end()) continue;
            groups.push_back(f.group);
            rows.emplace_back(place_row::Place{preset_place::Factory{f.group}});
        }
    }
    rows.emplace_back(place_row::Header{"USER"});
    for (const Folder& folder : session.folders())
        rows.emplace_back(place_row::Place{preset_place::User{folder.name}});
    rows.emplace_back(place_row::NewFolder{});
    return rows;
}

bool BrowserShared::report(const Status& outcome) {
    // On failure the error becomes the browser's message; success leaves any earlier message as it
    // was. The result says whether the step succeeded, so callers can stop early.
    if (!outcome) message = outcome.error();
    return outcome.ok();
}

Rect browser_rect(float width, float height) {
    // At most 520 by 320, with at least 8 units of margin on each side, centred and rounded to
    // whole units. For example, an editor of 600 by 300 gives w 520 and h 284 at (40, 8). A
    // non-finite editor size falls back to the full size at the origin.
    float w = std::min(520.0f, width - 16.0f);
    float h = std::min(320.0f, height - 16.0f);
    if (!std::isfinite(w) || !std::isfinite(h)) {
        w = 520.0f;
        h = 320.0f;
    }
    const float x = std::round((width - w) / 2.0f);
    const float y = std::round((height - h) / 2.0f);
    return Rect{std::isfinite(x) ? x : 0.0f, std::isfinite(y) ? y : 0.0f, w, h};
}

// ---- the browser ----------------------------------------------------------------------

PresetBrowser::PresetBrowser(const Rect& rect, SharedStore store, EditorState& state)
    : rect_(rect),
      shared_(std::make_shared<BrowserShared>()),
      search_(search_rect(), "", [](const std::string&, EditorState&) -> Reply { return reply::Unhandled{}; }),
      places_(places_rect(), {}, nullptr),
      presets_(presets_rect(), {}, nullptr),
      place_pick_(std::make_shared<std::optional<std::size_t>>()),
      entry_pick_(std::make_shared<std::optional<std::size_t>>()),
      selected_(preset_place::User{}),
      editor_(state.layout().size),
      store_(std::move(store)),
      io_(state.presets().io),
      lettering_(Lettering::shared()) {
    // The footer is laid out right-aligned in this order: Export and Import only when there is
    // preset I/O, Share only when that I/O can share, then Random, Init, Save and Save As. measure
    // must run after the list is complete, because footer_button and message_rect read widths_.
    // draw measures again at the real scale.
    if (io_) {
        buttons_.push_back(Button::Export);
        buttons_.push_back(Button::Import);
        if (io_->can_share()) buttons_.push_back(Button::Share);
    }
    for (Button b : {Button::Random, Button::Init, Button::Save, Button::SaveAs}) buttons_.push_back(b);
    measure(1.0f);

    // The starting place is the session's own place when it has one. Otherwise it is the place of
    // the first entry with the session's preset name, then the first factory group, and last the
    // user root.
    const PresetSession& s = state.presets();
    snapshot_ = Snapshot{s.name, s.place, s.flash};
    if (s.place) {
        selected_ = *s.place;
    } else {
        std::optional<PresetPlace> found;
        if (s.name) {
            for (const PresetEntry& e : s.entries())
                if (e.name == *s.name) {
                    found = e.place;
                    break;
                }
        }
        if (!found && !s.factory.empty()) found = preset_place::Factory{s.factory.front().group};
        selected_ = found.value_or(preset_place::User{});
    }
    // A session place whose folder has gone since opens on the root rather
    // than on an empty list that no row stands for.
    rows_ = lithograph::place_rows(s);
    if (!row_of(selected_)) selected_ = preset_place::User{};
    rebuild_places(state);
    rebuild_presets(state);
    // Records the message as already shown, so the first update does not repaint the message line
    // for it.
    message_seen_ = shared_->message;
}

// ---- geometry -----------------------------------------------------------------------------

float PresetBrowser::places_width() const { return std::clamp(0.36f * rect_.w, 100.0f, 170.0f); }

// The 27 units above the lists hold the search field and the close box; the 56 units taken from
// the height leave 29 below the lists for the footer. places_width is 36 % of the width held
// between 100 and 170, so a 520-wide browser gets 170.
Rect PresetBrowser::places_rect() const { return {rect_.x + 4, rect_.y + 27, places_width(), rect_.h - 56}; }

Rect PresetBrowser::presets_rect() const {
    const float pw = places_width();
    // The preset list starts 4 units after the places list (4 margin + 4 gap = 8) and stops 4
    // units short of the right edge, hence width minus pw minus 12.
    return {rect_.x + pw + 8, rect_.y + 27, rect_.w - pw - 12, rect_.h - 56};
}

Rect PresetBrowser::message_rect() const {
    const float left = rect_.x + 1;
    // The footer buttons sit at the right, so the message runs from the left edge to 4 units
    // before the first, leftmost button. It is never given a negative width.
    const float right = buttons_.empty() ? rect_.x + rect_.w - 1 : footer_button(0).x - 4;
    return {left, rect_.y + rect_.h - 29, std::max(right - left, 0.0f), 28};
}

std::string_view PresetBrowser::button_label(Button button) {
    switch (button) {
        case Button::Export: return "Export";
        case Button::Import: return "Import";
        case Button::Share: return "Share";
        case Button::Random: return "Random";
        case Button::Init: return "Init";
        case Button::Save: return "Save";
        case Button::SaveAs: return "Save As\u2026";
    }
    // Reached only for a value outside the enumerators above.
    return "";
}

void PresetBrowser::measure(float scale) {
    // Each width is the label's text width at this scale plus 16 units of padding, in the same
    // order as buttons_. scale_ lets draw tell when the widths have gone stale.
    scale_ = scale;
    widths_.clear();
    for (Button b : buttons_) widths_.push_back(lettering_.text->width(*lettering_.face, button_label(b), TEXT_SIZE, scale) + 16);
}

Rect PresetBrowser::footer_button(std::size_t index) const {
    // An index past the measured buttons gives an empty rectangle.
    if (index >= widths_.size()) return {};
    float total = 0;
    // Each button takes its width plus a 4-unit gap.
    for (float w : widths_) total += w + 4;
    // A browser narrower than its buttons shrinks them all alike.
    const float g = total > 0 ? std::min(1.0f, (rect_.w - 6) / total) : 1.0f;
    float tail = 0;
    // tail is the width from this button to the end of the row, so the button's left edge is tail
    // (scaled) before the right edge. For example, widths 60 and 50 in a browser at x 0, w 520
    // give total 118 and g 1; button 0 starts at 519 − 118 = 401 and button 1 at 519 − 54 = 465,
    // ending at 515 with 4 units to spare.
    for (std::size_t j = index; j < widths_.size(); ++j) tail += widths_[j] + 4;
    return {std::round(rect_.x + rect_.w - 1 - tail * g), rect_.y + rect_.h - 25, std::floor(g * widths_[index]), 20};
}

Rect PresetBrowser::export_menu_rect() const {
    // The Export menu opens above the Export button. It is held between x 2 and editor width minus
    // 152, and there is no rectangle when the browser has no Export button.
    const auto at = std::find(buttons_.begin(), buttons_.end(), Button::Export);
    if (at == buttons_.end()) return {};
    const Rect b = footer_button(static_cast<std::size_t>(at - buttons_.begin()));
    const float x = std::max(2.0f, std::min(b.x, editor_.w - 152));
    return {x, b.y - 42, browser::MENU_WIDTH, 42};
}

std::optional<std::size_t> PresetBrowser::drop_target() const {
    // A drop needs a drag in progress and an entry index that is still valid. The pointer must be
    // over a user folder row (not a header, factory group or New Folder row) other than the
    // entry's own place.
    if (!dragging_ || !pressed_entry_ || *pressed_entry_ >= entries_.size()) return std::nullopt;
    const std::optional<std::size_t> row = places_.row_at(drag_point_.first, drag_point_.second);
    if (!row || *row >= rows_.size()) return std::nullopt;
    const auto* place = std::get_if<place_row::Place>(&rows_[*row]);
    if (!place || !std::holds_alternative<preset_place::User>(place->place)) return std::nullopt;
    if (place->place == entries_[*pressed_entry_].place) return std::nullopt;
    return row;
}

Rect PresetBrowser::ghost_rect() const {
    // The ghost is the dragged preset's name padded by 12 units and 18 high. It sits 10 right of
    // and 9 above the pointer, pulled left so it ends inside the right edge and held between the
    // top and bottom edges. For example, with the browser at y 100 and h 320, a pointer at y 95
    // puts the ghost at 101, not 86.
    const std::string_view name =
        pressed_entry_ && *pressed_entry_ < entries_.size() ? std::string_view(entries_[*pressed_entry_].name) : "";
    const float w = lettering_.text->width(*lettering_.face, name, TEXT_SIZE, scale_) + 12;
    const float x = std::min(drag_point_.first + 10, rect_.x + rect_.w - 1 - w);
    const float y = std::max(rect_.y + 1, std::min(drag_point_.second - 9, rect_.y + rect_.h - 19));
    return {x, y, w, 18};
}

std::vector<Rect> PresetBrowser::drag_rects() const {
    // These are the areas a drag paints: the ghost and, when there is one, the highlighted drop
    // row. move redraws them before and after the pointer moves.
    if (!dragging_) return {};
    std::vector<Rect> rects{ghost_rect()};
    if (const auto target = drop_target()) rects.push_back(places_.row_rect(*target));
    return rects;
}

std::optional<Rect> PresetBrowser::opaque() const {
    // The browser's rectangle inset by 3 on each side. There is nothing when the browser is too
    // small for the inset to leave an area; the negated test also refuses NaN sizes.
    if (!(rect_.w > 6 && rect_.h > 6)) return std::nullopt;
    return Rect{rect_.x + 3, rect_.y + 3, rect_.w - 6, rect_.h - 6};
}

std::optional<std::size_t> PresetBrowser::mark_row(const List& list, float x, float y) {
    const Rect r = list.rect();
    const Rect area = list.rows_area();
    const float right = r.x + r.w;
    // The mark strip is 22 units wide and ends 8 units before the list's right edge, and only rows
    // inside the rows area count. It lies inside each row, so press must test it before the row
    // itself.
    if (!(x >= right - 30 && x < right - 8 && y >= area.y && y < area.y + area.h)) return std::nullopt;
    // The row index counts from 3 units below the list's top, plus the scroll. For example, a
    // point 3 + scroll + 2.5 × ROW below the top is row 2. A point above the rows gives a negative
    // value, and NaN fails both tests below.
    const float row = std::floor((y - (r.y + 3) + list.scroll()) / ROW);
    if (!(row >= 0.0f) || !(row < static_cast<float>(list.items().size()))) return std::nullopt;
    return static_cast<std::size_t>(row);
}

std::optional<std::size_t> PresetBrowser::row_of(const PresetPlace& place) const {
    // A linear search over Place rows only: headers and the New Folder row never match, so a place
    // that has no row gives nothing.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto* p = std::get_if<place_row::Place>(&rows_[i]);
        if (p && p->place == place) return i;
    }
    return std::nullopt;
}

bool PresetBrowser::named_folder(std::size_t row) const {
    // Only a user folder with a name gets a menu; the root (no name), factory groups and other
    // rows do not.
    if (row >= rows_.size()) return false;
    const auto* p = std::get_if<place_row::Place>(&rows_[row]);
    const auto* user = p ? std::get_if<preset_place::User>(&p->place) : nullptr;
    return user && user->folder;
}

// ---- lists ---------------------------------------------------------------------------------

void PresetBrowser::rebuild_places(const EditorState& state) {
    // rows_ is recomputed here as well, so the list's rows and rows_ always agree. The List is
    // replaced whole, which is why the hovered row is forgotten.
    rows_ = lithograph::place_rows(state.presets());
    std::vector<std::string> labels;
    std::vector<std::uint8_t> tags;
    for (const PlaceRow& row : rows_) {
        labels.push_back(place_label(row));
        // Headers read as titles over their rows, not as rows to pick.
        tags.push_back(std::holds_alternative<place_row::Header>(row) ? List::DIM : List::NORMAL);
    }
    places_ = List(places_rect(), std::move(labels), picker(place_pick_));
    places_.set_tags(std::move(tags));
    hovered_place_.reset();
    if (const auto row = row_of(selected_)) {
        places_.select(row);
        // Scrolls so that the selected place sits near the middle of the list. For example, row 10
        // in a list 264 high asks for a scroll of 10 × ROW − 120.
        places_.set_scroll(ROW * static_cast<float>(*row) - (places_.rect().h - 24) / 2);
    }
}

void PresetBrowser::rebuild_presets(const EditorState& state) {
    // With an empty search (after trimming and lower-casing) only the selected place's entries are
    // kept. With a search, entries from every place whose lower-cased name contains the text are
    // kept.
    const std::string needle = lower_unicode(trim_white_space(search_text_));
    entries_.clear();
    for (PresetEntry& e : state.presets().entries()) {
        const bool keep = needle.empty() ? e.place == selected_ : lower_unicode(e.name).find(needle) != std::string::npos;
        if (keep) entries_.push_back(std::move(e));
    }
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < entries_.size(); ++i) labels.push_back(entry_label(i));
    presets_ = List(presets_rect(), std::move(labels), picker(entry_pick_));
    hovered_entry_.reset();
    // A drag holds its entry by index: a rebuild ends it.
    pressed_entry_.reset();
    dragging_ = false;

    const PresetSession& s = state.presets();
    if (!s.name) return;
    // Selects and reveals the session's current preset: the first entry with its name, and with
    // its place too when the session knows the place.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].name != *s.name || (s.place && entries_[i].place != *s.place)) continue;
        presets_.select(i);
        presets_.scroll_into_view(i);
        break;
    }
}

std::string PresetBrowser::entry_label(std::size_t entry) const {
    if (entry >= entries_.size()) return {};
    const PresetEntry& e = entries_[entry];
    // Search results add their place, because names from different places can then be told apart.
    // For example, a factory preset Bass in group Leads reads "Bass  · Factory · Leads".
    if (trim_white_space(search_text_).empty()) return e.name;
    std::string place;
    if (const auto* f = std::get_if<preset_place::Factory>(&e.place)) {
        place = "Factory \u00B7 " + f->group;
    } else {
        place = "User \u00B7 " + folder_of(e).value_or(std::string(ROOT_NAME));
    }
    return e.name + "  \u00B7  " + place;
}

void PresetBrowser::load(std::size_t entry, EditorState& state) {
    if (entry >= entries_.size()) return;
    const Status loaded = state.presets().load(entries_[entry]);
    // A successful load clears the message line; a failed one shows the error.
    say(loaded ? std::nullopt : std::optional(loaded.error()));
}

void PresetBrowser::say(std::optional<std::string> text) { shared_->message = std::move(text); }

Reply PresetBrowser::forward(const RawInput& event, EditorState& state) {
    // Empties both cells first, so a row left from an earlier event cannot trigger an action here.
    place_pick_->reset();
    entry_pick_->reset();
    Reply r = reply::Unhandled{};
    const RawKind& k = event.kind;
    // Presses and wheel turns go only to the list under the pointer; elsewhere they are unhandled.
    auto to_list_at = [&](float x, float y) -> Reply {
        if (places_.rect().contains(x, y)) return places_.input(event, state);
        if (presets_.rect().contains(x, y)) return presets_.input(event, state);
        return reply::Unhandled{};
    };
    if (const auto* d = std::get_if<raw_kind::Down>(&k)) {
        r = to_list_at(d->x, d->y);
    } else if (const auto* w = std::get_if<raw_kind::Wheel>(&k)) {
        r = to_list_at(w->x, w->y);
    } else if (std::holds_alternative<raw_kind::Up>(k) || std::holds_alternative<raw_kind::Move>(k)) {
        // Both lists: a release ends whichever list's press or thumb drag,
        // and a move clears the hover of the list the pointer left.
        Reply a = places_.input(event, state);
        r = Reply::combine(std::move(a), presets_.input(event, state));
    } else if (std::holds_alternative<raw_kind::Key>(k)) {
        // Keys reach only the preset list, so Enter and the arrow keys move through and load
        // presets.
        r = presets_.input(event, state);
    }

    // A place pick comes before an entry pick and keeps the list's own reply. An entry pick loads
    // the preset and answers Handled.
    if (const std::optional<std::size_t> row = std::exchange(*place_pick_, std::nullopt))
        return Reply::combine(std::move(r), pick_place(*row, state));
    if (const std::optional<std::size_t> entry = std::exchange(*entry_pick_, std::nullopt)) {
        load(*entry, state);
        return reply::Handled{};
    }
    // The places list shows the selected place: a header never stands
    // selected, nor does a row whose press ended without a pick.
    if (const auto sel = places_.selected();
        sel && sel != row_of(selected_) &&
        (std::holds_alternative<place_row::Header>(rows_.at(*sel)) || std::holds_alternative<raw_kind::Up>(k))) {
        // Puts the highlight back on the selected place's row (or none when it has no row).
        places_.select(row_of(selected_));
        r = Reply::combine(std::move(r), reply::Handled{});
    }
    return r;
}

Reply PresetBrowser::pick_place(std::size_t row, EditorState& state) {
    // A Place row opens that place, clearing the search and rebuilding both lists. The New Folder
    // row creates a folder, opens it and pushes a rename field over its row. A header, or any
    // other row, just restores the highlight.
    if (row >= rows_.size()) return reply::Handled{};
    auto open = [&](PresetPlace place) {
        selected_ = std::move(place);
        search_.set_text("");
        search_text_.clear();
        rebuild_places(state);
        rebuild_presets(state);
    };
    if (const auto* p = std::get_if<place_row::Place>(&rows_[row])) {
        open(p->place);
        return reply::Handled{};
    }
    if (std::holds_alternative<place_row::NewFolder>(rows_[row])) {
        // If creating fails, the error is shown and the highlight goes back to the previously
        // selected place.
        Result<std::string> made = state.presets().create_folder();
        if (!made) {
            say(made.error());
            places_.select(row_of(selected_));
            return reply::Handled{};
        }
        say(std::nullopt);
        open(preset_place::User{*made});
        const std::size_t at = row_of(selected_).value_or(0);
        // Falls back to row 0 if the new folder has no row. select is true, so the folder stays
        // selected under its new name.
        const Rect field{places_.rect().x + 1, places_.row_top(at), places_width() - 2, ROW};
        return reply::Push{browser::folder_rename(frame(), *made, field, true)};
    }
    places_.select(row_of(selected_));
    return reply::Handled{};
}

Reply PresetBrowser::save_as(EditorState& state) {
    // Save As proposes the selected user folder; it proposes none when a factory group is
    // selected. When save_as_dialog gives no dialog, nothing is pushed.
    std::optional<std::string> folder;
    if (const auto* user = std::get_if<preset_place::User>(&selected_)) folder = user->folder;
    std::unique_ptr<SaveAs> dialog = save_as_dialog(state, rect_, folder);
    if (!dialog) return reply::Handled{};
    return reply::Push{std::move(dialog)};
}

// ---- input -----------------------------------------------------------------------------------

CursorKind PresetBrowser::cursor(float x, float y) const {
    // The lists set their own cursors; everywhere else shows the arrow.
    if (places_.rect().contains(x, y)) return places_.cursor(x, y);
    if (presets_.rect().contains(x, y)) return presets_.cursor(x, y);
    return CursorKind::Arrow;
}

Reply PresetBrowser::input(const RawInput& event, EditorState& state) {
    // Other event kinds are unhandled.
    const RawKind& k = event.kind;
    if (const auto* d = std::get_if<raw_kind::Down>(&k)) return press(event, d->x, d->y, state);
    if (std::holds_alternative<raw_kind::Up>(k)) return release(event, state);
    if (const auto* m = std::get_if<raw_kind::Move>(&k)) return move(event, m->x, m->y, state);
    if (std::holds_alternative<raw_kind::Wheel>(k)) return forward(event, state);
    if (const auto* key_event = std::get_if<raw_kind::Key>(&k)) return key(event, *key_event, state);
    return reply::Unhandled{};
}

Reply PresetBrowser::press(const RawInput& event, float x, float y, EditorState& state) {
    // A press forgets any earlier drag. The tests run in order: close box, search field, footer
    // buttons, a preset's menu mark (user presets only), a named folder's menu mark, and last the
    // lists.
    pressed_entry_.reset();
    dragging_ = false;
    if (close_area().contains(x, y)) return reply::Close{};
    if (search_rect().contains(x, y)) return search_.input(event, state);
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (footer_button(i).contains(x, y)) return footer_action(i, state);
    if (const auto row = mark_row(presets_, x, y); row && *row < entries_.size() && entries_[*row].user()) {
        const Rect field{presets_.rect().x + 1, presets_.row_top(*row), presets_.rect().w - 2, ROW};
        // The menu gets the row's rectangle, so Rename can open its text field right over the row.
        return reply::Push{browser::preset_menu(frame(), entries_[*row], x, y, field)};
    }
    if (const auto row = mark_row(places_, x, y); row && named_folder(*row)) {
        const auto& place = std::get<place_row::Place>(rows_[*row]).place;
        const std::string folder = *std::get<preset_place::User>(place).folder;
        const Rect field{places_.rect().x + 1, places_.row_top(*row), places_width() - 2, ROW};
        return reply::Push{browser::folder_menu(frame(), folder, x, y, field, place == selected_)};
    }
    if (const auto row = presets_.row_at(x, y); row && *row < entries_.size() && entries_[*row].user()) {
        // A press on a user preset is only remembered here. It becomes a drag once move sees the
        // pointer travel more than DRAG_DISTANCE; factory presets cannot be dragged.
        pressed_entry_ = row;
        press_point_ = {x, y};
    }
    return forward(event, state);
}

void PresetBrowser::end_drag() {
    pressed_entry_.reset();
    dragging_ = false;
}

Reply PresetBrowser::release(const RawInput& event, EditorState& state) {
    // Ends a selection being dragged in the search field.
    Reply field = search_.input(event, state);
    // Without a drag the remembered press was just a click, so it is dropped and the lists get the
    // release as usual.
    if (!dragging_) {
        pressed_entry_.reset();
        return Reply::combine(std::move(field), forward(event, state));
    }
    // The drop lands where the button comes up.
    const auto& up = std::get<raw_kind::Up>(event.kind);
    drag_point_ = {up.x, up.y};
    // The target must be found before end_drag, because drop_target needs pressed_entry_ and
    // dragging_. The entry is copied because the rebuild below replaces entries_.
    const std::optional<std::size_t> target = drop_target();
    const PresetEntry entry = entries_.at(*pressed_entry_);
    end_drag();
    // The lists forget the press the drag began with, so that it cannot
    // count towards a later pick.
    places_.input(nowhere_up(), state);
    presets_.input(nowhere_up(), state);
    if (target) {
        const std::optional<std::string> to =
            std::get<preset_place::User>(std::get<place_row::Place>(rows_[*target]).place).folder;
        const Status moved = state.presets().move(entry, to);
        if (moved) {
            // After a successful move the browser opens the target folder, so the moved preset
            // stays in view.
            selected_ = preset_place::User{to};
            say(std::nullopt);
        } else {
            say(moved.error());
        }
        // Both lists are rebuilt even after a failed move, which shows the error.
        rebuild_places(state);
        rebuild_presets(state);
    }
    return reply::Handled{};
}

Reply PresetBrowser::move(const RawInput& event, float x, float y, EditorState& state) {
    // While a selection is being dragged in the search field, every move goes to the field.
    if (search_.dragging()) return search_.input(event, state);
    if (pressed_entry_ && !dragging_ &&
        std::hypot(x - press_point_.first, y - press_point_.second) > DRAG_DISTANCE) {
        // The first move past the threshold only starts the drag; the ghost first appears with the
        // next move.
        dragging_ = true;
        drag_point_ = {x, y};
        // The menu marks give way to the ghost.
        return reply::Handled{};
    }
    if (dragging_) {
        // Collects the drag areas before and after drag_point_ changes, so the old ghost is erased
        // and the new one painted.
        reply::Redraw redraw{drag_rects()};
        drag_point_ = {x, y};
        for (const Rect& r : drag_rects()) redraw.rects.push_back(r);
        return redraw;
    }

    Reply r = forward(event, state);
    reply::Redraw redraw;
    // When a hovered item changes, both the old and the new item's rectangles are repainted, and
    // the held value follows.
    auto follow = [&](std::optional<std::size_t>& held, std::optional<std::size_t> now, auto rect_of) {
        if (held == now) return;
        if (held) redraw.rects.push_back(rect_of(*held));
        if (now) redraw.rects.push_back(rect_of(*now));
        held = now;
    };
    follow(hovered_entry_, presets_.row_at(x, y), [&](std::size_t i) { return presets_.row_rect(i); });
    follow(hovered_place_, places_.row_at(x, y), [&](std::size_t i) { return places_.row_rect(i); });
    std::optional<std::size_t> button;
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (footer_button(i).contains(x, y)) button = i;
    follow(hovered_button_, button, [&](std::size_t i) { return footer_button(i); });
    const bool over_close = close_area().contains(x, y);
    if (over_close != close_hovered_) {
        close_hovered_ = over_close;
        redraw.rects.push_back(close_rect());
    }
    if (redraw.rects.empty()) return r;
    return Reply::combine(std::move(r), std::move(redraw));
}

Reply PresetBrowser::key(const RawInput& event, const raw_kind::Key& key, EditorState& state) {
    // Enter, arrows and paging keys go to the preset list.
    switch (key.key.code) {
        case Key::Enter:
        case Key::ArrowUp:
        case Key::ArrowDown:
        case Key::PageUp:
        case Key::PageDown: return forward(event, state);
        default: break;
    }
    // Every other key edits the search; the list is rebuilt only when the text really changed.
    Reply r = search_.input(event, state);
    std::string text = search_.text();
    if (text == search_text_) return r;
    search_text_ = std::move(text);
    rebuild_presets(state);
    return Reply::combine(std::move(r), reply::Handled{});
}

Reply PresetBrowser::footer_action(std::size_t index, EditorState& state) {
    switch (buttons_.at(index)) {
        case Button::Export: return reply::Push{browser::export_menu(frame(), io_, export_menu_rect())};
        case Button::Import:
            if (io_) io_->import();
            return reply::Handled{};
        case Button::Share: {
            if (!io_) return reply::Handled{};
            const auto [name, text] = state.presets().current_text();
            // share gives an error text or nothing; nothing means success, shown as "Link copied".
            say(io_->share(name, text).value_or("Link copied"));
            return reply::Handled{};
        }
        case Button::Random:
            state.presets().randomise();
            say(std::nullopt);
            return reply::Handled{};
        case Button::Init:
            state.presets().init();
            say(std::nullopt);
            return reply::Handled{};
        case Button::Save: {
            PresetSession& session = state.presets();
            // With no saved preset to overwrite there is no status, and Save behaves as Save As. A
            // successful save sets the session's flash, which update copies into the message.
            const std::optional<Status> saved = session.save_in_place();
            if (!saved) return save_as(state);
            if (*saved) {
                session.flash = saved_message(session.name.value_or(""));
            } else {
                say(saved->error());
            }
            return reply::Handled{};
        }
        case Button::SaveAs: return save_as(state);
    }
    return reply::Unhandled{};
}

// ---- following the session ----------------------------------------------------------------

PanelRepaint PresetBrowser::update(EditorState& state) {
    // A new flash, different from the one last seen, becomes the message.
    const PresetSession& s = state.presets();
    Snapshot now{s.name, s.place, s.flash};
    if (now.flash && now.flash != snapshot_.flash) shared_->message = now.flash;
    // shared_->changed is set by the pop-ups after they change the session.
    const bool changed = !(now == snapshot_) || shared_->changed;
    snapshot_ = std::move(now);
    if (changed) {
        shared_->changed = false;
        // A place that a pop-up asked to open is applied before the check, so it is reset to the
        // root only if it has no row.
        if (shared_->pending) selected_ = *std::exchange(shared_->pending, std::nullopt);
        rows_ = lithograph::place_rows(s);
        if (!row_of(selected_)) selected_ = preset_place::User{};
        rebuild_places(state);
        rebuild_presets(state);
        message_seen_ = shared_->message;
        return panel_repaint::Whole{};
    }
    // Only the message changed: just its line is repainted.
    if (shared_->message != message_seen_) {
        message_seen_ = shared_->message;
        return panel_repaint::Rects{{message_rect()}};
    }
    return panel_repaint::Nothing{};
}

// ---- drawing ---------------------------------------------------------------------------------

void PresetBrowser::draw(Canvas& canvas, const Transform& t) {
    const float s = t.sx;
    // Widths depend on the scale the text is drawn at.
    if (std::abs(s - scale_) > 0x1p-23f) measure(s);
    const Theme& theme = theme::current();

    fill_rounded(canvas, theme.panel_fill, rect_, t, dialog::RADIUS);
    search_.draw(canvas, t);
    // An empty search field shows a dim "Search" placeholder.
    if (search_.len() == 0) {
        const Rect r = search_rect();
        dialog::label(lettering_, canvas, "Search", r, r.x + 8, theme.dim_text, t);
    }
    theme::draw_close(canvas, close_rect(), close_hovered_, t);
    places_.draw(canvas, t);
    presets_.draw(canvas, t);

    // The mark is hidden while dragging so it does not compete with the ghost.
    if (!dragging_) {
        auto mark = [&](const List& list, std::size_t row) {
            const Rect area = list.rows_area();
            const float cy = list.row_top(row) + 9;
            // Only on rows that show whole enough to hold it.
            if (cy - 2 < area.y || cy + 2 > area.y + area.h) return;
            const float right = list.rect().x + list.rect().w;
            // A long label (a search result with its place) runs under the
            // mark: the mark's span gets the row's own background back, so
            // the dots never sit on letters.
            const Rect row_box = list.row_rect(row);
            const float x0 = right - 30, x1 = std::min(right - 8, row_box.x + row_box.w);
            {
                Pen cr(canvas, t);
                // Paints the panel fill and then the row's selection or hover fill over the mark's
                // span, so the span looks like the row's own background even over a long label.
                for (const Rgba8 fill :
                     {theme.panel_fill, list.selected() == row ? theme.selection_fill : theme.hover_fill}) {
                    cairo_rectangle(*cr, x0, row_box.y, x1 - x0, row_box.h);
                    set_color(*cr, fill);
                    cairo_fill(*cr);
                }
            }
            dialog::dots(canvas, theme.text, t, right - 19, cy);
        };
        if (hovered_entry_ && *hovered_entry_ < entries_.size() && entries_[*hovered_entry_].user())
            mark(presets_, *hovered_entry_);
        if (hovered_place_ && named_folder(*hovered_place_)) mark(places_, *hovered_place_);
    }

    // The browser's own message takes precedence over a problem reported by the store.
    const std::optional<std::string> line = shared_->message ? shared_->message : store_.problem();
    if (line) {
        const Rect r = message_rect();
        dialog::label(lettering_, canvas, *line, r, r.x + 6, theme.text, t);
    }
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        dialog::button(lettering_, canvas, button_label(buttons_[i]), footer_button(i), hovered_button_ == i, false, t);

    // The drop row's outline and the ghost are drawn after everything else, so they show on top.
    if (dragging_ && pressed_entry_ && *pressed_entry_ < entries_.size()) {
        if (const auto target = drop_target()) dialog::outline_in(canvas, places_.row_rect(*target), DROP_COLOR, t, 2);
        const Rect g = ghost_rect();
        fill_rounded(canvas, theme.panel_fill, g, t, dialog::RADIUS);
        dialog::outline_in(canvas, g, theme.outline, t, 1 / s);
        dialog::label(lettering_, canvas, entries_[*pressed_entry_].name, g, g.x + 6, theme.text, t);
    }
    // A width of 1 / s is one device pixel.
    dialog::outline_in(canvas, rect_, theme.outline, t, 1 / s);
}

std::unique_ptr<PresetBrowser> browser_for(EditorState& state) {
    // There is no browser when the session has no store to browse.
    std::optional<SharedStore> store = state.presets().store_handle();
    if (!store) return nullptr;
    const Size size = state.layout().size;
    return std::make_unique<PresetBrowser>(browser_rect(size.w, size.h), std::move(*store), state);
}

// ---- menus, fields and confirmations -------------------------------------------------------

namespace browser {

Rect menu_rect(float x, float y, std::size_t items, Size editor) {
    // A menu is ROW per item plus 6 units high and is held 2 units inside the editor's sides. It
    // opens below y unless it would pass the bottom, in which case it ends at y, but never above
    // 2. For example, in an editor 300 high a menu at y 280 opens upward.
    const float h = List::ROW * static_cast<float>(items) + 6;
    const float mx = std::max(2.0f, std::min(x, editor.w - MENU_WIDTH - 2));
    const float my = y + h > editor.h - 2 ? std::max(y - h, 2.0f) : y;
    return {mx, my, MENU_WIDTH, h};
}

std::unique_ptr<List> preset_menu(const BrowserFrame& frame, const PresetEntry& entry, float x, float y,
                                  const Rect& field) {
    // Each action replaces this menu with its next panel. Move to… opens at the menu's own corner.
    const Rect at = menu_rect(x, y, 3, frame.editor);
    return std::make_unique<List>(
        at, std::vector<std::string>{"Rename", "Move to\u2026", "Delete"},
        [frame, entry, field, at](std::size_t row, EditorState& state) -> Reply {
            switch (row) {
                case 0: return reply::Replace{preset_rename(frame, entry, field)};
                case 1: return reply::Replace{move_menu(frame, state.presets(), entry, at.x, at.y)};
                case 2: return reply::Replace{preset_delete(frame, entry)};
                default: return reply::Close{};
            }
        });
}

std::unique_ptr<List> folder_menu(const BrowserFrame& frame, const std::string& folder, float x, float y,
                                  const Rect& field, bool select) {
    // select asks the rename to keep the renamed folder open in the browser.
    return std::make_unique<List>(
        menu_rect(x, y, 2, frame.editor), std::vector<std::string>{"Rename", "Delete"},
        [frame, folder, field, select](std::size_t row, EditorState& state) -> Reply {
            switch (row) {
                case 0: return reply::Replace{folder_rename(frame, folder, field, select)};
                case 1: return reply::Replace{folder_delete(frame, state.presets(), folder)};
                default: return reply::Close{};
            }
        });
}

std::unique_ptr<List> export_menu(const BrowserFrame& frame, std::shared_ptr<PresetIo> io, const Rect& rect) {
    // Row 0 exports the current preset as "<name>.preset" and row 1 exports every user preset as
    // one bank. An export failure becomes the browser's message; the menu always closes.
    return std::make_unique<List>(
        rect, std::vector<std::string>{"This preset\u2026", "All user presets\u2026"},
        [shared = frame.shared, io = std::move(io)](std::size_t row, EditorState& state) -> Reply {
            if (!io) return reply::Close{};
            if (row == 0) {
                const auto [name, text] = state.presets().current_text();
                io->export_text(name + ".preset", text);
            } else if (row == 1) {
                const Result<std::string> library = state.presets().export_all();
                if (library) {
                    io->export_text("User presets.presetbank", *library);
                } else {
                    shared->message = library.error();
                }
            }
            return reply::Close{};
        });
}

std::unique_ptr<List> move_menu(const BrowserFrame& frame, const PresetSession& session, const PresetEntry& entry,
                                float x, float y) {
    // Offers every folder except the entry's own, with the root labelled ROOT_NAME. The menu is at
    // least one row high even when there is no other folder.
    const std::optional<std::string> own = folder_of(entry);
    std::vector<std::optional<std::string>> targets;
    std::vector<std::string> labels;
    for (const Folder& folder : session.folders()) {
        if (folder.name == own) continue;
        targets.push_back(folder.name);
        labels.push_back(folder.name.value_or(std::string(ROOT_NAME)));
    }
    const Rect at = menu_rect(x, y, std::max<std::size_t>(targets.size(), 1), frame.editor);
    return std::make_unique<List>(
        at, std::move(labels), [shared = frame.shared, entry, targets](std::size_t row, EditorState& state) -> Reply {
            if (row >= targets.size()) return reply::Close{};
            // A failed move closes the menu with the error shown. A successful one asks update to
            // open the target folder.
            if (!shared->report(state.presets().move(entry, targets[row]))) return reply::Close{};
            shared->pending = preset_place::User{targets[row]};
            shared->message.reset();
            shared->changed = true;
            return reply::Close{};
        });
}

std::unique_ptr<TextField> preset_rename(const BrowserFrame& frame, const PresetEntry& entry, const Rect& field) {
    // The field starts with the current name. A successful rename clears the message and lets
    // update rebuild the lists.
    auto panel = std::make_unique<TextField>(
        field, entry.name, [shared = frame.shared, entry](const std::string& text, EditorState& state) -> Reply {
            // A refused name leaves the field open for another try.
            if (!shared->report(state.presets().rename(entry, text))) return reply::Handled{};
            shared->message.reset();
            shared->changed = true;
            return reply::Close{};
        });
    panel->set_label("Preset Name");
    return panel;
}

namespace {

// A confirmation over the browser whose answer runs `remove` and shows what
// it says.
std::unique_ptr<Confirm> confirm_delete(const BrowserFrame& frame, std::string question,
                                        std::function<Result<std::string>(PresetSession&)> remove) {
    // On success the remover's text becomes the message; on failure its error does. Only success
    // marks the session changed.
    const Rect at = dialog::centred_over(frame.browser, Confirm::WIDTH, Confirm::HEIGHT, frame.editor.w, frame.editor.h);
    return std::make_unique<Confirm>(at, std::move(question), "Delete",
                                     [shared = frame.shared, remove = std::move(remove)](EditorState& state) -> Reply {
                                         const Result<std::string> removed = remove(state.presets());
                                         if (!removed) {
                                             shared->message = removed.error();
                                             return reply::Close{};
                                         }
                                         shared->message = *removed;
                                         shared->changed = true;
                                         return reply::Close{};
                                     });
}

}  // namespace

std::unique_ptr<Confirm> preset_delete(const BrowserFrame& frame, const PresetEntry& entry) {
    // The question names the preset in curly quotes.
    return confirm_delete(frame, "Delete " + curly_quoted(entry.name) + "?",
                          [entry](PresetSession& session) { return session.remove(entry); });
}

std::unique_ptr<TextField> folder_rename(const BrowserFrame& frame, const std::string& folder, const Rect& field,
                                         bool select) {
    // The folder to open is named by the trimmed text, so the rename must store the name trimmed
    // for that folder to be found.
    auto panel = std::make_unique<TextField>(
        field, folder, [shared = frame.shared, folder, select](const std::string& text, EditorState& state) -> Reply {
            if (!shared->report(state.presets().rename_folder(folder, text))) return reply::Handled{};
            if (select) shared->pending = preset_place::User{std::string(trim_white_space(text))};
            shared->message.reset();
            shared->changed = true;
            return reply::Close{};
        });
    panel->set_label("Folder Name");
    return panel;
}

std::unique_ptr<Confirm> folder_delete(const BrowserFrame& frame, const PresetSession& session,
                                       const std::string& folder) {
    // The number of presets in the folder picks the wording: none gives just the name, one "and
    // its preset", and 3 gives "and its 3 presets".
    std::size_t count = 0;
    for (const Folder& f : session.folders())
        if (f.name == folder) count = f.presets.size();
    std::string question = "Delete " + curly_quoted(folder);
    if (count == 1) {
        question += " and its preset";
    } else if (count > 1) {
        question += " and its " + std::to_string(count) + " presets";
    }
    question += "?";
    return confirm_delete(frame, std::move(question),
                          [folder](PresetSession& session) { return session.remove_folder(folder); });
}

}  // namespace browser
}  // namespace lithograph
