/*
 * Implements the one-line field over a UTF-32 buffer, with a cursor and an anchor whose span is
 * the selection. Widths come from the shared lettering at the scale of the last draw, which draw
 * records before it measures anything, so scrolling and hit testing follow that scale. Edits keep
 * cursor and anchor inside the buffer, and keep_cursor_in_view then moves scroll_ so that the
 * caret stays in the box. Pointer and key input drive the edits, while poll asks the prompt
 * provider and feeds its answer through set_text and the submit action.
 */
#include "lithograph/editor/textfield.h"

#include <algorithm>
#include <cmath>

#include "lithograph/core/widget.h"
#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/theme.h"
#include "lithograph/model/utf8.h"

namespace lithograph {

namespace {

// C0 controls, DEL and the C1 controls: nothing a name should hold.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// A Unicode scalar value: what UTF-8 can carry. A key layer that hands over
// a surrogate or something beyond U+10FFFF has not given us a character.
bool is_scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Decodes before cutting, so the limit counts characters: 70 ASCII letters keep 64, and 64
// two-byte letters (128 bytes) keep all 64.
std::u32string first_characters(std::string_view text, std::size_t n) {
    std::u32string chars = utf8_to_u32(text);
    if (chars.size() > n) chars.resize(n);
    return chars;
}

}  // namespace

TextField::TextField(const Rect& rect, std::string_view text, OnSubmit on_submit)
    : rect_(rect), on_submit_(std::move(on_submit)), lettering_(Lettering::shared()) {
    set_text(text);
}

// ---- editing ----------------------------------------------------------------------------

std::string TextField::text() const { return u32_to_utf8(text_); }

std::pair<std::size_t, std::size_t> TextField::selection() const {
    return {std::min(cursor_, anchor_), std::max(cursor_, anchor_)};
}

// The anchor at 0 and the cursor at the end select everything, so the first typed character
// replaces it: "Lead" gives the selection (0, 4). Scroll goes back to the start without
// remeasuring.
void TextField::set_text(std::string_view text) {
    text_ = first_characters(text, MAX_LENGTH);
    cursor_ = text_.size();
    anchor_ = 0;
    scroll_ = 0.0f;
}

// Expects from <= to <= the length; the selection collapses at from.
void TextField::remove(std::size_t from, std::size_t to) {
    text_.erase(from, to - from);
    cursor_ = anchor_ = from;
}

bool TextField::delete_selection() {
    const auto [start, end] = selection();
    if (start == end) return false;
    remove(start, end);
    return true;
}

void TextField::insert(char32_t c) {
    if (is_control(c) || !is_scalar(c)) return;
    const auto [start, end] = selection();
    // The limit is checked before the selection goes, so a full field still lets one character
    // replace any selection, while an empty selection blocks a 65th character.
    if (start == end && text_.size() >= MAX_LENGTH) return;
    delete_selection();
    text_.insert(cursor_, 1, c);
    // The cursor steps past the new character and the anchor follows it, leaving no selection.
    anchor_ = ++cursor_;
}

void TextField::paste(std::string_view text) {
    delete_selection();
    // Trimmed first, then each character goes through insert, with controls such as a tab turned
    // into blanks; with 60 held, pasting 10 keeps only the first 4.
    for (char32_t c : utf8_to_u32(trim_white_space(text))) {
        if (text_.size() >= MAX_LENGTH) break;
        insert(is_control(c) ? U' ' : c);
    }
    keep_cursor_in_view();
}

// ---- measuring ---------------------------------------------------------------------------

float TextField::x_of(std::size_t position) const {
    // Measures the prefix as one string at the recorded scale; position 0 and an empty text give 0
    // without measuring.
    const std::size_t n = std::min(position, text_.size());
    if (n == 0) return 0.0f;
    return lettering_.text->width(*lettering_.face, u32_to_utf8(std::u32string_view(text_).substr(0, n)), TEXT_SIZE,
                                  scale_);
}

// With w = 112 the view is 100 wide: a cursor at 150 and scroll 0 gives scroll 50, and the clamp
// keeps that when the text is 180 wide (its limit is 80).
void TextField::keep_cursor_in_view() {
    const float v = view_width();
    const float at = x_of(cursor_);
    if (scroll_ > at) scroll_ = at;
    if (at > scroll_ + v) scroll_ = at - v;
    // Clamped to [0, text width − view] so that no blank shows past the end; text narrower than
    // the view always scrolls to 0.
    scroll_ = std::min(std::max(scroll_, 0.0f), std::max(x_of(text_.size()) - v, 0.0f));
}

// Tries every boundary, measuring each prefix in turn, so the cost grows with the square of the
// length, which MAX_LENGTH bounds.
std::size_t TextField::position_at(float px) const {
    const float origin = rect_.x + PAD - scroll_;
    std::size_t best = 0;
    float best_distance = std::abs(origin - px);
    for (std::size_t i = 1; i <= text_.size(); ++i) {
        const float d = std::abs(origin + x_of(i) - px);
        // Strictly nearer: on a tie the earlier boundary keeps it.
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

// ---- drawing ------------------------------------------------------------------------------

void TextField::draw(Canvas& canvas, const Transform& t) {
    const Theme& theme = theme::current();
    // Only the horizontal scale is used, both for measuring and for device-pixel snapping.
    const float s = t.sx;
    // The tolerance of 2^-23 ignores float noise, so the scroll is recomputed only on a real
    // change of scale.
    if (std::abs(s - scale_) > 0x1p-23f) {
        // Text widths depend on the scale the glyphs are drawn at.
        scale_ = s;
        keep_cursor_in_view();
    }
    // Half a device pixel in, so that the one-pixel outline covers whole
    // pixels.
    const Rect box{rect_.x + 0.5f / s, rect_.y + 0.5f / s, rect_.w - 1 / s, rect_.h - 1 / s};
    const auto [ascent, descent] = lettering_.face->line_metrics(TEXT_SIZE);
    const float line = ascent - descent;
    // Centres the line box vertically in the field.
    const float top = rect_.y + rect_.h / 2 - line / 2;
    const float origin = rect_.x + PAD - scroll_;
    // The text may reach one unit into the padding on either side.
    const float left = rect_.x + PAD - 1;
    const float right = rect_.x + rect_.w - PAD + 1;

    {
        // Paints in order: fill and selection first, then the text, then the caret and the outline
        // on top.
        Pen cr(canvas, t);
        rounded_rect(*cr, box, 3);
        set_color(*cr, theme.panel_fill);
        cairo_fill(*cr);
        const auto [start, end] = selection();
        if (start != end) {
            // Clamped to the text area, so that a scrolled selection does not spill into the
            // padding or beyond the box.
            const float x0 = std::max(origin + x_of(start), left);
            const float x1 = std::min(origin + x_of(end), right);
            if (x1 > x0) {
                cairo_rectangle(*cr, x0, top, x1 - x0, line);
                set_color(*cr, theme.selection_fill);
                cairo_fill(*cr);
            }
        }
    }

    if (!text_.empty())
        lettering_.text->draw_clipped(canvas, text(), TextStyle{lettering_.face.get(), Rgbaf::from(theme.text), TEXT_SIZE},
                                      t, origin, top + ascent, ClipCorners{left, rect_.y, right, rect_.y + rect_.h});

    Pen cr(canvas, t);
    // The caret sits on a whole device pixel so that it stays one crisp
    // pixel wide.
    const float caret = std::round((origin + x_of(cursor_)) * s) / s;
    // A caret scrolled outside the text area is not drawn.
    if (caret >= left && caret <= right) {
        cairo_rectangle(*cr, caret, top, 1 / s, line);
        set_color(*cr, theme.text);
        cairo_fill(*cr);
    }
    // The outline is stroked last, so it lies over the caret where the two meet at the edges.
    rounded_rect(*cr, box, 3);
    cairo_set_line_width(*cr, 1 / s);
    set_color(*cr, theme.outline);
    cairo_stroke(*cr);
}

// ---- input -----------------------------------------------------------------------------------

Reply TextField::input(const RawInput& event, EditorState& state) {
    const RawKind& k = event.kind;
    if (const auto* d = std::get_if<raw_kind::Down>(&k)) {
        // A press puts the cursor at the nearest boundary; with Shift the anchor stays, extending
        // the selection, and a drag begins either way.
        cursor_ = position_at(d->x);
        if (!d->mods.shift) anchor_ = cursor_;
        dragging_ = true;
        return reply::Handled{};
    }
    if (std::holds_alternative<raw_kind::Up>(k)) {
        dragging_ = false;
        // A release ends the drag but leaves the event unhandled for others.
        return reply::Unhandled{};
    }
    if (const auto* m = std::get_if<raw_kind::Move>(&k)) {
        if (!dragging_) return reply::Unhandled{};
        // Dragging moves only the cursor, so the span back to the anchor set by the press becomes
        // the selection.
        cursor_ = position_at(m->x);
        keep_cursor_in_view();
        return reply::Redraw{{rect_}};
    }
    // Only key presses are handled; key releases fall through to Unhandled.
    if (const auto* key_event = std::get_if<raw_kind::Key>(&k); key_event && key_event->down)
        return key(*key_event, state);
    return reply::Unhandled{};
}

Reply TextField::key(const raw_kind::Key& event, EditorState& state) {
    const Modifiers& mods = event.mods;
    const bool shift = mods.shift;
    // Moves the cursor; the anchor comes along unless Shift extends the
    // selection.
    auto go = [this, shift](std::size_t to) {
        cursor_ = to;
        if (!shift) anchor_ = cursor_;
    };
    // Taken before the switch, so the arrow cases see the selection as it was before this key.
    const auto [start, end] = selection();
    switch (event.key.code) {
        case Key::Char: {
            const char32_t c = event.key.ch;
            // Select-all takes Command only; Ctrl+A falls to the unhandled branch.
            if (mods.command && (c == U'a' || c == U'A')) {
                anchor_ = 0;
                cursor_ = text_.size();
            } else if ((mods.ctrl || mods.command) && (c == U'v' || c == U'V')) {
                const auto& clipboard = state.clipboard_provider();
                if (!clipboard) return reply::Unhandled{};
                const std::optional<std::string> pasted = clipboard->text();
                if (!pasted) return reply::Unhandled{};
                paste(*pasted);
            } else if (mods.ctrl || mods.command) {
                return reply::Unhandled{};
            } else {
                insert(c);
            }
            break;
        }
        // The submit reply goes back as it is, without keep_cursor_in_view.
        case Key::Enter:
            if (!on_submit_) return reply::Unhandled{};
            return on_submit_(text(), state);
        case Key::Backspace:
            // Removes the selection, or else the character before the cursor; at position 0 it
            // does nothing.
            if (!delete_selection() && cursor_ > 0) remove(cursor_ - 1, cursor_);
            break;
        case Key::Delete:
            if (!delete_selection() && cursor_ < text_.size()) remove(cursor_, cursor_ + 1);
            break;
        // One line only, so Up and Down act like Home and End.
        case Key::ArrowUp:
        case Key::Home: go(0); break;
        case Key::ArrowDown:
        case Key::End: go(text_.size()); break;
        case Key::ArrowLeft:
            // A selection collapses to its start instead of moving one to the left of it, as in
            // most editors.
            if (start != end && !shift)
                cursor_ = anchor_ = start;
            else
                go(cursor_ > 0 ? cursor_ - 1 : 0);
            break;
        case Key::ArrowRight:
            if (start != end && !shift)
                cursor_ = anchor_ = end;
            else
                go(std::min(cursor_ + 1, text_.size()));
            break;
        default: return reply::Unhandled{};
    }
    // Every key that reaches here is handled and ends with the caret brought into view.
    keep_cursor_in_view();
    return reply::Handled{};
}

// ---- the native prompt -----------------------------------------------------------------------

bool TextField::ask(EditorState& state) {
    const auto& provider = state.prompt_provider();
    if (!provider) return false;
    // Once set, takes_text turns false and keys stop reaching the field.
    asked_ = true;
    // A prompt already out is not asked again; after an answer drops it, the next call asks anew.
    if (!prompt_) prompt_.emplace(provider->ask(label_, text()));
    return true;
}

// Nothing asked yet reads as Pending, the same as an answer that has not come.
PromptAnswer TextField::take_answer() {
    if (!prompt_) return prompt_answer::Pending{};
    PromptAnswer answer = prompt_->answer();
    if (!std::holds_alternative<prompt_answer::Pending>(answer)) prompt_.reset();
    return answer;
}

Reply TextField::poll(EditorState& state) {
    if (!ask(state)) return reply::Unhandled{};
    PromptAnswer answer = take_answer();
    // Cancelling the native prompt closes the panel.
    if (std::holds_alternative<prompt_answer::Cancelled>(answer)) return reply::Close{};
    const auto* given = std::get_if<prompt_answer::Text>(&answer);
    if (!given) return reply::Unhandled{};
    set_text(given->text);
    if (!on_submit_) return reply::Handled{};
    Reply r = on_submit_(text(), state);
    // The submit reply is passed on only when it changes panels; otherwise the poll reports
    // Handled.
    if (r.changes_panels()) return r;
    return reply::Handled{};
}

}  // namespace lithograph
