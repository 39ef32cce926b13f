/*
 * Draws and drives the editor's two modal dialogs, Save As and a two-button confirmation, on top
 * of small shared drawing helpers for inset outlines, vertically centred clipped labels, buttons
 * and placement over a rect. SaveAs combines a name field, a folder box that pushes a popup list,
 * and a message line. Its save action answers either with a Reply, which is passed up, or with a
 * string, which is shown while the dialog stays open. The chosen folder lives in a shared cell, so
 * the popup can write the pick back after it has been pushed over the dialog. save_as_dialog
 * builds the dialog from the preset session. Its action validates the typed name, swaps the dialog
 * for a Replace confirmation when the path exists, and otherwise creates the preset and flashes
 * the result.
 */
#include "lithograph/editor/dialog.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lithograph/core/widget.h"
#include "lithograph/editor/editor_state.h"
#include "lithograph/presets/presets.h"
#include "lithograph/editor/theme.h"
#include "lithograph/model/utf8.h"

namespace lithograph {

// ---- shared drawing -----------------------------------------------------------------

namespace dialog {

// Strokes a rounded rectangle whose whole line width lies inside rect; callers pass 1 / t.sx so
// the line is one device pixel wide at any scale.
void outline_in(Canvas& canvas, const Rect& rect, Rgba8 color, const Transform& t, float width) {
    Pen cr(canvas, t);
    cairo_set_antialias(*cr, CAIRO_ANTIALIAS_DEFAULT);
    // The stroke's centre line half a width in keeps all of it inside, so
    // neighbouring boxes never paint over each other's edges.
    const float half = width / 2;
    rounded_rect(*cr, {rect.x + half, rect.y + half, rect.w - width, rect.h - width}, RADIUS);
    cairo_set_line_width(*cr, width);
    cairo_set_line_cap(*cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(*cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(*cr, 4);
    set_color(*cr, color);
    cairo_stroke(*cr);
}

// Draws text starting at x, with the baseline set from the rect's middle by half the face's ascent
// plus descent at TEXT_SIZE, and clipped to rect so long text is cut at its edges.
void label(const Lettering& lettering, Canvas& canvas, std::string_view text, const Rect& rect, float x, Rgba8 color,
           const Transform& t) {
    const auto [ascent, descent] = lettering.face->line_metrics(TEXT_SIZE);
    lettering.text->draw_clipped(canvas, text, TextStyle{lettering.face.get(), Rgbaf::from(color), TEXT_SIZE}, t, x,
                                 rect.y + rect.h / 2 + (ascent + descent) / 2,
                                 ClipCorners{rect.x, rect.y, rect.x + rect.w, rect.y + rect.h});
}

void button(const Lettering& lettering, Canvas& canvas, std::string_view text, const Rect& rect, bool hovered,
            bool primary, const Transform& t) {
    const Theme& theme = theme::current();
    // The primary fill is painted first so the hover fill lies over it; a hovered primary button
    // shows both.
    if (primary) lithograph::fill_rounded(canvas, theme.selection_fill, rect, t, RADIUS);
    if (hovered) lithograph::fill_rounded(canvas, theme.hover_fill, rect, t, RADIUS);
    outline_in(canvas, rect, theme.outline, t, 1 / t.sx);
    // Measured at the transform's scale so the centring matches the width the text is drawn at.
    const float width = lettering.text->width(*lettering.face, text, TEXT_SIZE, t.sx);
    label(lettering, canvas, text, rect, rect.x + rect.w / 2 - width / 2, theme.text, t);
}

// Three filled dots of radius 1.2 spaced 4 apart and centred on (cx, cy); each arc starts a new
// sub-path so no connecting lines join them, and one fill paints all three.
void dots(Canvas& canvas, Rgba8 color, const Transform& t, float cx, float cy) {
    Pen cr(canvas, t);
    cairo_set_antialias(*cr, CAIRO_ANTIALIAS_DEFAULT);
    for (const float dx : {-4.0f, 0.0f, 4.0f}) {
        cairo_new_sub_path(*cr);
        cairo_arc(*cr, cx + dx, cy, 1.2, 0, 2 * std::numbers::pi);
    }
    set_color(*cr, color);
    cairo_fill(*cr);
}

Rect centred_over(const Rect& over, float width, float height, float editor_width, float editor_height) {
    // Centred, then kept 2 units inside the editor; a dialog larger than the
    // editor keeps its top-left corner (its title, its first field) in view.
    auto place = [](float start, float extent, float size, float room) {
        // Example: over.x 100, over.w 520, width 300 and room 600 give 100 + 260 − 150 = 210,
        // which lies within 2 … 298 and stays. With room 200 the upper bound is max(2, −102) = 2,
        // so v becomes 2.
        float v = start + extent / 2 - size / 2;
        v = std::max(v, 2.0f);
        v = std::min(v, std::max(2.0f, room - 2 - size));
        return std::round(v);
    };
    return {place(over.x, over.w, width, editor_width), place(over.y, over.h, height, editor_height), width, height};
}

}  // namespace dialog

namespace {

constexpr float BORDER_INSET = 3.0f;

// Leaves the rounded corners and border out of the opaque area; a rect 6 or less wide or high
// claims none.
std::optional<Rect> inset_opaque(const Rect& r) {
    if (!(r.w > 2 * BORDER_INSET && r.h > 2 * BORDER_INSET)) return std::nullopt;
    return Rect{r.x + BORDER_INSET, r.y + BORDER_INSET, r.w - 2 * BORDER_INSET, r.h - 2 * BORDER_INSET};
}

// The buttons whose look changes when the hover moves from `was` to `now`.
Reply hover_redraw(std::optional<std::size_t> was, std::optional<std::size_t> now, const Rect& cancel,
                   const Rect& action) {
    // Index 0 is the cancel button and 1 the action button. An unchanged hover repaints nothing;
    // moving from cancel to no button repaints only cancel's rect.
    if (was == now) return reply::Unhandled{};
    reply::Redraw redraw;
    for (const auto& b : {was, now})
        if (b) redraw.rects.push_back(*b == 0 ? cancel : action);
    return redraw;
}

std::optional<std::size_t> button_under(float x, float y, const Rect& cancel, const Rect& action) {
    // Cancel is tested first, which fixes the 0 = cancel, 1 = action numbering that hover_ and
    // draw rely on.
    if (cancel.contains(x, y)) return 0;
    if (action.contains(x, y)) return 1;
    return std::nullopt;
}

}  // namespace

// ---- Save As -------------------------------------------------------------------------

SaveAs::SaveAs(const Rect& rect, std::string_view suggested_name, std::vector<std::string> folders,
               std::optional<std::string> initial_folder, float editor_width, float editor_height, SaveAction save)
    : rect_(rect),
      // Enter belongs to the dialog, which saves; the field itself submits
      // nothing.
      name_({rect.x + 62, rect.y + 10, rect.w - 72, 20}, suggested_name,
            [](const std::string&, EditorState&) -> Reply { return reply::Unhandled{}; }),
      folders_(std::move(folders)),
      folder_(std::make_shared<std::optional<std::string>>(std::move(initial_folder))),
      editor_width_(editor_width),
      editor_height_(editor_height),
      save_(std::move(save)),
      lettering_(Lettering::shared()) {
    name_.set_label("Save Preset As");
}

std::optional<std::size_t> SaveAs::button_at(float x, float y) const {
    return button_under(x, y, cancel_rect(), save_rect());
}

CursorKind SaveAs::cursor(float x, float y) const { return button_at(x, y) ? CursorKind::Hand : CursorKind::Arrow; }

std::optional<Rect> SaveAs::opaque() const { return inset_opaque(rect_); }

Reply SaveAs::save(EditorState& state) {
    // Without a save action, a press on Save or Enter does nothing and the dialog stays open.
    if (!save_) return reply::Handled{};
    SaveAnswer answer = save_(name_.text(), *folder_, state);
    // A Reply (e.g. Close, or Replace with a confirmation) clears any shown message; a string
    // keeps the dialog open and is shown in its message line.
    if (auto* r = std::get_if<Reply>(&answer)) {
        message_.reset();
        return std::move(*r);
    }
    message_ = std::move(std::get<std::string>(answer));
    return reply::Handled{};
}

List::OnActivate SaveAs::folder_list() const {
    // Captures the shared cell and a copy of the names rather than the dialog, because the popup
    // calls back after being pushed over it. Row 0 is the root (no folder), row n is folders[n −
    // 1], and an out-of-range row leaves the choice unchanged. Every pick closes the popup.
    return [cell = folder_, folders = folders_](std::size_t row, EditorState&) -> Reply {
        if (row == 0)
            cell->reset();
        else if (row - 1 < folders.size())
            *cell = folders[row - 1];
        return reply::Close{};
    };
}

std::unique_ptr<List> SaveAs::folder_popup() const {
    std::vector<std::string> items;
    items.reserve(folders_.size() + 1);
    items.emplace_back(std::string(ROOT_NAME));
    items.insert(items.end(), folders_.begin(), folders_.end());

    const Rect box = folder_rect();
    // At most POPUP_ROWS rows tall plus 6; with three folders and POPUP_ROWS of four or more, the
    // popup is four rows high, the root included.
    const float height = static_cast<float>(std::min(items.size(), POPUP_ROWS)) * List::ROW + 6;
    float y = box.y + box.h + 1;
    // Short of room below, the popup opens above the box instead.
    if (y + height > editor_height_ - 2) y = std::max(box.y - 1 - height, 2.0f);

    // The current folder's row is its index plus one; the root, or a folder not among folders_,
    // selects row 0.
    std::size_t row = 0;
    if (*folder_) {
        const auto at = std::find(folders_.begin(), folders_.end(), **folder_);
        if (at != folders_.end()) row = static_cast<std::size_t>(at - folders_.begin()) + 1;
    }
    auto list = std::make_unique<List>(Rect{box.x, y, box.w, height}, std::move(items), folder_list());
    list->select(row);
    // The chosen row in the middle where the list allows it.
    list->set_scroll(List::ROW * static_cast<float>(row) - (height - 24) / 2);
    return list;
}

Reply SaveAs::input(const RawInput& event, EditorState& state) {
    const RawKind& k = event.kind;
    if (const auto* d = std::get_if<raw_kind::Down>(&k)) {
        // While the field reports asked(), a press on it puts the prompt again instead of editing
        // in place.
        if (name_rect().contains(d->x, d->y)) {
            if (name_.asked()) {
                name_.ask(state);
                return reply::Handled{};
            }
            return name_.input(event, state);
        }
        if (folder_rect().contains(d->x, d->y)) return reply::Push{folder_popup()};
        if (cancel_rect().contains(d->x, d->y)) return reply::Close{};
        if (save_rect().contains(d->x, d->y)) return save(state);
        // The dialog is modal: a press anywhere on it is its own.
        return reply::Handled{};
    }
    // Releases go to the field whatever their position.
    if (std::holds_alternative<raw_kind::Up>(k)) return name_.input(event, state);
    if (const auto* m = std::get_if<raw_kind::Move>(&k)) {
        // The field and the hover both see every move, and their replies are combined so neither
        // repaint is lost.
        Reply field = name_.input(event, state);
        const std::optional<std::size_t> now = button_at(m->x, m->y);
        Reply redraw = hover_redraw(hover_, now, cancel_rect(), save_rect());
        hover_ = now;
        return Reply::combine(std::move(field), std::move(redraw));
    }
    if (const auto* key_event = std::get_if<raw_kind::Key>(&k)) {
        // Enter saves from the dialog even while the field has focus; other keys go to the field.
        if (key_event->down && key_event->key == Key::Enter) return save(state);
        return name_.input(event, state);
    }
    return reply::Unhandled{};
}

Reply SaveAs::poll(EditorState& state) {
    // With no prompt provider there is nothing to poll, and the name is typed into the field.
    if (!state.prompt_provider()) return reply::Unhandled{};
    // The prompt is put once; after a cancel the user asks again by pressing
    // the name field.
    if (!prompted_) {
        prompted_ = true;
        name_.ask(state);
    }
    PromptAnswer answer = name_.take_answer();
    const auto* given = std::get_if<prompt_answer::Text>(&answer);
    // Only a text answer fills the field and saves; other answers leave the dialog as it is.
    if (!given) return reply::Unhandled{};
    name_.set_text(given->text);
    return save(state);
}

void SaveAs::draw(Canvas& canvas, const Transform& t) {
    using namespace dialog;
    const Theme& theme = theme::current();
    const float pixel = 1 / t.sx;
    lithograph::fill_rounded(canvas, theme.panel_fill, rect_, t, RADIUS);
    outline_in(canvas, rect_, theme.outline, t, pixel);

    const Rect name_label = name_label_rect();
    label(lettering_, canvas, "Name", name_label, name_label.x, theme.dim_text, t);
    name_.draw(canvas, t);

    const Rect folder_label = folder_label_rect();
    label(lettering_, canvas, "Folder", folder_label, folder_label.x, theme.dim_text, t);
    const Rect box = folder_rect();
    outline_in(canvas, box, theme.outline, t, pixel);
    // (c, d) is the chevron's centre, 10 in from the box's right edge at its vertical middle.
    const float c = box.x + box.w - 10;
    const float d = box.y + box.h / 2;
    // A long folder name stops short of the chevron rather than running
    // under it.
    const Rect text_box{box.x, box.y, std::max(c - 6 - box.x, 0.0f), box.h};
    // No chosen folder shows ROOT_NAME, matching the popup's first row.
    label(lettering_, canvas, *folder_ ? std::string_view(**folder_) : std::string_view(ROOT_NAME), text_box, box.x + 6,
          theme.text, t);
    {
        Pen cr(canvas, t);
        cairo_set_antialias(*cr, CAIRO_ANTIALIAS_DEFAULT);
        // A downward V 6 wide and 3 high, stroked with round caps.
        cairo_move_to(*cr, c - 3, d - 1.5);
        cairo_line_to(*cr, c, d + 1.5);
        cairo_line_to(*cr, c + 3, d - 1.5);
        cairo_set_line_width(*cr, 1.2);
        cairo_set_line_cap(*cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(*cr, CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(*cr, 4);
        set_color(*cr, theme.dim_text);
        cairo_stroke(*cr);
    }

    if (message_) {
        const Rect m = message_rect();
        label(lettering_, canvas, *message_, m, m.x, theme.text, t);
    }
    button(lettering_, canvas, "Cancel", cancel_rect(), hover_ == 0, false, t);
    // Save is drawn as the primary button, filled with the selection colour.
    button(lettering_, canvas, "Save", save_rect(), hover_ == 1, true, t);
}

// ---- confirmation ---------------------------------------------------------------------

Confirm::Confirm(const Rect& rect, std::string message, std::string action_label, Action action)
    : rect_(rect),
      message_(std::move(message)),
      action_label_(std::move(action_label)),
      action_(std::move(action)),
      lettering_(Lettering::shared()) {}

std::optional<std::size_t> Confirm::button_at(float x, float y) const {
    return button_under(x, y, cancel_rect(), action_rect());
}

CursorKind Confirm::cursor(float x, float y) const { return button_at(x, y) ? CursorKind::Hand : CursorKind::Arrow; }

std::optional<Rect> Confirm::opaque() const { return inset_opaque(rect_); }

Reply Confirm::act(EditorState& state) {
    // A confirmation without an action simply closes.
    if (!action_) return reply::Close{};
    return action_(state);
}

Reply Confirm::input(const RawInput& event, EditorState& state) {
    const RawKind& k = event.kind;
    if (const auto* d = std::get_if<raw_kind::Down>(&k)) {
        if (cancel_rect().contains(d->x, d->y)) return reply::Close{};
        if (action_rect().contains(d->x, d->y)) return act(state);
        // Only the buttons answer a question; a stray press neither
        // confirms nor dismisses it.
        return reply::Handled{};
    }
    if (const auto* m = std::get_if<raw_kind::Move>(&k)) {
        const std::optional<std::size_t> now = button_at(m->x, m->y);
        Reply redraw = hover_redraw(hover_, now, cancel_rect(), action_rect());
        hover_ = now;
        return redraw;
    }
    // Enter confirms; there is no key that cancels here.
    if (const auto* key_event = std::get_if<raw_kind::Key>(&k); key_event && key_event->down &&
                                                                 key_event->key == Key::Enter)
        return act(state);
    return reply::Unhandled{};
}

void Confirm::draw(Canvas& canvas, const Transform& t) {
    using namespace dialog;
    const Theme& theme = theme::current();
    lithograph::fill_rounded(canvas, theme.panel_fill, rect_, t, RADIUS);
    outline_in(canvas, rect_, theme.outline, t, 1 / t.sx);
    const Rect m = message_rect();
    label(lettering_, canvas, message_, m, m.x, theme.text, t);
    button(lettering_, canvas, "Cancel", cancel_rect(), hover_ == 0, false, t);
    button(lettering_, canvas, action_label_, action_rect(), hover_ == 1, true, t);
}

// ---- assembling Save As -------------------------------------------------------------------

std::unique_ptr<SaveAs> save_as_dialog(EditorState& state, const Rect& over,
                                       const std::optional<std::string>& default_folder) {
    const PresetSession& session = state.presets();
    std::optional<SharedStore> store = session.store_handle();
    // Without a preset store there is no dialog; callers get null.
    if (!store) return nullptr;

    const std::string suggested = session.name.value_or("New Preset");
    std::vector<std::string> folders;
    // Only named folders are listed; the root is the popup's fixed first row.
    for (const Folder& f : store->tree())
        if (f.name) folders.push_back(*f.name);
    std::optional<std::string> initial = default_folder;
    // A session on a user place suggests that place's folder over default_folder; any other place
    // keeps default_folder.
    if (session.place)
        if (const auto* user = std::get_if<preset_place::User>(&*session.place)) initial = user->folder;

    const Size editor = state.layout().size;
    const Rect rect = dialog::centred_over(over, SaveAs::WIDTH, SaveAs::HEIGHT, editor.w, editor.h);
    // Worked out now, because the confirmation later replaces the dialog, centred over the same
    // rect.
    const Rect replace_rect = dialog::centred_over(over, Confirm::WIDTH, Confirm::HEIGHT, editor.w, editor.h);

    SaveAs::SaveAction save = [store = std::move(*store), replace_rect](
                                  const std::string& typed, const std::optional<std::string>& folder,
                                  EditorState& state) -> SaveAnswer {
        Result<std::string> valid = valid_name(typed);
        // An invalid name comes back as a message in the dialog, which stays open.
        if (!valid) return valid.error();
        const std::string name = *valid;
        // An existing path is not overwritten at once: the dialog is replaced by a confirmation
        // whose action writes over it with write_user.
        if (store.exists(PresetPath(folder, name))) {
            auto replace = [name, folder](EditorState& state) -> Reply {
                PresetSession& session = state.presets();
                const Status written = session.write_user(name, folder);
                // The dialog is gone by now: the outcome can only be
                // flashed.
                session.flash = written ? saved_message(name) : written.error();
                return reply::Close{};
            };
            return Reply(reply::Replace{
                std::make_unique<Confirm>(replace_rect, "Replace " + curly_quoted(name) + "?", "Replace", std::move(replace))});
        }
        // Free when looked at, but another instance may take the name before
        // the write: creating never replaces, it moves on to a free number.
        PresetSession& session = state.presets();
        const Result<std::string> written = session.create_user(name, folder);
        if (!written) return written.error();
        // The created name can differ from the typed one, since creating moves on to a free
        // number, so the flash uses the returned name.
        session.flash = saved_message(*written);
        return Reply(reply::Close{});
    };
    return std::make_unique<SaveAs>(rect, suggested, std::move(folders), std::move(initial), editor.w, editor.h,
                                    std::move(save));
}

}  // namespace lithograph
