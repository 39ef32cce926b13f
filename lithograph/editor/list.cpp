/*
 * Implements the List panel declared in list.h. Every geometry query is computed afresh from
 * rect_, the number of items and scroll_, so there is no stored layout to keep in step. draw
 * paints the background, then the visible rows with their fills, icons and clipped text, then the
 * scroll bar and the outline. input sorts each raw event by kind. A press may start a thumb drag,
 * page the list, or select and remember a row. A release activates only the row that was pressed,
 * and only if the owner gave an action. Every path that moves scroll_ keeps it within 0 …
 * max_scroll().
 */
#include "lithograph/editor/list.h"

#include <algorithm>
#include <cmath>

#include "lithograph/core/widget.h"
#include "lithograph/editor/theme.h"

namespace lithograph {

namespace {

// The scroll bar's track runs from 8 to 3 units inside the right edge; the
// bar's pointer area reaches one unit further in, up to the edge.
constexpr float TRACK_IN = 8.0f;
// With a list 200 units wide at x = 0, the track covers x 192 to 197 and the bar's pointer area
// covers 191 to 200.
constexpr float TRACK_OUT = 3.0f;
constexpr float BAR_IN = 9.0f;

// If v is NaN, the result is NaN, because both comparisons fail. Callers that may pass NaN test
// for it themselves.
float limit(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// lo ≤ v < hi: a near edge belongs to an area, a far edge to the next one,
// as with Rect::contains.
bool within(float lo, float v, float hi) { return lo <= v && v < hi; }

}  // namespace

// Starts with nothing selected, hovered or pressed, and with scroll 0.
List::List(const Rect& rect, std::vector<std::string> items, OnActivate on_activate)
    : rect_(rect), items_(std::move(items)), on_activate_(std::move(on_activate)), lettering_(Lettering::shared()) {}

// ---- geometry ------------------------------------------------------------------

Rect List::rows_area() const { return {rect_.x + 1, rect_.y + 3, rect_.w - 2, rect_.h - 6}; }

// The rows area is rect_.h − 6 high. For example, 10 rows in a list 100 high reach 180 − 94 = 86
// beyond it. The result is negative when the rows fit.
float List::overflow() const { return ROW * static_cast<float>(items_.size()) - (rect_.h - 6); }

float List::max_scroll() const { return std::max(overflow(), 0.0f); }

// With a scroll bar, a row ends at the right edge minus 9, exactly where the bar's pointer area
// (BAR_IN) begins.
float List::row_width() const { return has_scroll_bar() ? rect_.w - 10 : rect_.w - 2; }

// This is the content position less the scroll, so rows scrolled above the area have tops above
// it.
float List::row_top(std::size_t row) const { return rect_.y + 3 + ROW * static_cast<float>(row) - scroll_; }

// The row is clamped to the rows area from above and below. A row wholly outside gets zero height.
// For example, with scroll 10, row 0 keeps only its lower 8 units.
Rect List::row_rect(std::size_t row) const {
    const Rect area = rows_area();
    const float top = std::max(row_top(row), area.y);
    const float bottom = std::min(row_top(row) + ROW, area.y + area.h);
    return {area.x, top, row_width(), std::max(bottom - top, 0.0f)};
}

bool List::on_bar(float x) const { return has_scroll_bar() && x >= rect_.x + rect_.w - BAR_IN; }

std::optional<std::size_t> List::row_at(float x, float y) const {
    if (!rows_area().contains(x, y) || on_bar(x)) return std::nullopt;
    // The point's depth into the content, divided by ROW. For example, 20 units below the area top
    // with scroll 0 gives floor(20/18) = row 1. The negated tests below also reject NaN.
    const float r = std::floor((y - (rect_.y + 3) + scroll_) / ROW);
    if (!(r >= 0.0f) || !(r < static_cast<float>(items_.size()))) return std::nullopt;
    return static_cast<std::size_t>(r);
}

// One row less than the visible height, so the last row shown before a page click is still shown
// after it.
float List::page() const { return rect_.h - 6 - ROW; }

// At least 1, even when the list is shorter than a row.
std::size_t List::page_rows() const {
    const float rows = std::floor((rect_.h - 6) / ROW);
    return rows >= 1.0f ? static_cast<std::size_t>(rows) : 1;
}

Rect List::track() const { return {rect_.x + rect_.w - TRACK_IN, rect_.y + 5, TRACK_IN - TRACK_OUT, rect_.h - 10}; }

// The thumb's share of the track matches the visible share of the content, between 16 and the
// track's length. For example, h 100 and 10 rows give 94 × 90 / 180 = 47. With 100 rows the share
// would be 4.7, so it becomes 16.
float List::thumb_length() const {
    const float room = rect_.h - 10;
    return std::min(std::max((rect_.h - 6) * room / (ROW * static_cast<float>(items_.size())), 16.0f), room);
}

// The thumb's top moves along the free track in proportion to scroll_ / overflow. For example, h
// 100, y 0, thumb 47 and scroll 43 of 86 give top round(5 + 43 × 0.5) = 27 and end 74.
std::pair<float, float> List::thumb() const {
    const float t = thumb_length();
    const float o = overflow();
    const float along = o > 0 ? scroll_ / o : 0.0f;
    const float top = std::round(rect_.y + 5 + (rect_.h - 10 - t) * along);
    return {top, std::round(top + t)};
}

// The area is inset 3 on every side, the corner radius, so the rounded corners and the outline
// stay outside it. There is none when the list is 6 units or less across.
std::optional<Rect> List::opaque() const {
    if (!(rect_.w > 6 && rect_.h > 6)) return std::nullopt;
    return Rect{rect_.x + 3, rect_.y + 3, rect_.w - 6, rect_.h - 6};
}

// ---- owner's settings ------------------------------------------------------------

void List::select(std::optional<std::size_t> row) {
    // An out-of-range row becomes no selection rather than being kept.
    if (row && *row >= items_.size()) row.reset();
    selected_ = row;
}

// NaN becomes 0, because limit would let it through.
void List::set_scroll(float scroll) { scroll_ = limit(std::isnan(scroll) ? 0.0f : scroll, 0.0f, max_scroll()); }

// Works in content coordinates. For example, with a view of 94 and scroll 0, row 6 (top 108) ends
// at 126 > 94, so scroll becomes 126 − 94 = 32. A row above the view scrolls to its top. Results
// are capped at max_scroll().
void List::scroll_into_view(std::size_t row) {
    const float top = ROW * static_cast<float>(row);
    const float view = rect_.h - 6;
    if (scroll_ > top) scroll_ = std::min(top, max_scroll());
    if (scroll_ + view < top + ROW) scroll_ = std::min(std::max(top + ROW - view, 0.0f), max_scroll());
}

// ---- drawing -------------------------------------------------------------------------

void List::draw(Canvas& canvas, const Transform& t) {
    // The theme is read at each paint, so a theme change shows at the next repaint.
    const Theme& theme = theme::current();
    const float s = t.sx;
    // The panel's outline sits half a device pixel in, so that a one-pixel
    // stroke covers whole pixels.
    const Rect panel{rect_.x + 0.5f / s, rect_.y + 0.5f / s, rect_.w - 1 / s, rect_.h - 1 / s};
    {
        Pen cr(canvas, t);
        rounded_rect(*cr, panel, 3);
        set_color(*cr, theme.panel_fill);
        cairo_fill(*cr);
    }

    const Rect area = rows_area();
    const float bottom = area.y + area.h;
    const auto [ascent, descent] = lettering_.face->line_metrics(TEXT_SIZE);
    const float text_x = rect_.x + (icon_ ? 33.0f : 9.0f);
    // Starts at the first row that can show, floor(scroll_ / ROW), and stops at the first row
    // whose top reaches the area's bottom. For example, scroll 43 starts at row 2.
    for (std::size_t i = static_cast<std::size_t>(std::max(std::floor(scroll_ / ROW), 0.0f)); i < items_.size(); ++i) {
        const float top = row_top(i);
        if (!(top < bottom)) break;
        const Rect row = row_rect(i);
        // Selection takes precedence over hover on the same row.
        const std::optional<Rgba8> fill = selected_ == i  ? std::optional(theme.selection_fill)
                                          : hovered_ == i ? std::optional(theme.hover_fill)
                                                          : std::nullopt;
        if (fill) {
            Pen cr(canvas, t);
            cairo_rectangle(*cr, row.x, row.y, row.w, row.h);
            set_color(*cr, *fill);
            cairo_fill(*cr);
        }
        const Rgba8 color = tag(i) == DIM ? theme.dim_text : theme.text;
        if (icon_) {
            const Rect box{rect_.x + 9, top + 3, 18, 12};
            // A half-shown icon would be cut mid-shape: icons show whole or
            // not at all.
            if (box.x >= area.x && box.x + box.w <= area.x + area.w && box.y >= area.y && box.y + box.h <= bottom)
                icon_(canvas, t, i, box, color);
        }
        // The text starts at 33 when icons are drawn (icon box 9 … 27) and at 9 otherwise. It is
        // clipped to the row's cut rectangle, so partly scrolled rows stay inside the rows area.
        lettering_.text->draw_clipped(canvas, items_[i], TextStyle{lettering_.face.get(), Rgbaf::from(color), TEXT_SIZE},
                                      t, text_x, top + ROW / 2 + (ascent + descent) / 2,
                                      ClipCorners{row.x, row.y, row.x + row.w, row.y + row.h});
    }

    Pen cr(canvas, t);
    if (has_scroll_bar()) {
        const Rect tr = track();
        cairo_rectangle(*cr, tr.x, tr.y, tr.w, tr.h);
        set_color(*cr, theme.scroll_track);
        cairo_fill(*cr);
        const auto [top, end] = thumb();
        cairo_rectangle(*cr, tr.x, top, tr.w, end - top);
        set_color(*cr, theme.scroll_thumb);
        cairo_fill(*cr);
    }
    // The outline is stroked last so it lies over the row fills and the scroll bar.
    rounded_rect(*cr, panel, 3);
    cairo_set_line_width(*cr, 1 / s);
    set_color(*cr, theme.outline);
    cairo_stroke(*cr);
}

// ---- input ---------------------------------------------------------------------------

CursorKind List::cursor(float x, float y) const { return row_at(x, y) ? CursorKind::Hand : CursorKind::Arrow; }

Reply List::input(const RawInput& event, EditorState& state) {
    const RawKind& k = event.kind;
    // Keys count only when pressed. Any other event kind is unhandled.
    if (const auto* d = std::get_if<raw_kind::Down>(&k)) return press(d->x, d->y);
    if (const auto* u = std::get_if<raw_kind::Up>(&k)) return release(u->x, u->y, state);
    if (const auto* m = std::get_if<raw_kind::Move>(&k)) return move(m->x, m->y);
    if (const auto* w = std::get_if<raw_kind::Wheel>(&k)) return wheel(w->dy);
    if (const auto* key_event = std::get_if<raw_kind::Key>(&k); key_event && key_event->down)
        return key(key_event->key, state);
    return reply::Unhandled{};
}

Reply List::press(float x, float y) {
    // Only a press on a row can lead to an activation at its release.
    pressed_.reset();
    if (has_scroll_bar()) {
        const float right = rect_.x + rect_.w;
        const auto [top, end] = thumb();
        // The thumb's columns are tested first. A press on it starts a drag instead of paging.
        if (within(right - TRACK_IN, x, right - TRACK_OUT) && within(top, y, end)) {
            drag_ = Drag{y, scroll_};
            return reply::Handled{};
        }
        const Rect area = rows_area();
        if (within(right - BAR_IN, x, right) && within(area.y, y, area.y + area.h)) {
            // A press above the thumb pages up. Any other press in the bar area pages down.
            const float step = y < top ? -page() : page();
            scroll_ = limit(scroll_ + step, 0.0f, max_scroll());
            return reply::Handled{};
        }
    }
    const std::optional<std::size_t> row = row_at(x, y);
    // A press outside every row leaves pressed_ cleared, so the next release cannot activate.
    if (!row) return reply::Unhandled{};
    pressed_ = row;
    // A press selects at once. Activation waits for the release.
    selected_ = row;
    return reply::Handled{};
}

Reply List::release(float x, float y, EditorState& state) {
    // The end of a thumb drag never activates a row.
    if (drag_) {
        drag_.reset();
        pressed_.reset();
        return reply::Handled{};
    }
    const std::optional<std::size_t> pressed = std::exchange(pressed_, std::nullopt);
    // The release must land on the very row that was pressed. The owner's reply becomes the
    // panel's answer.
    if (!pressed || row_at(x, y) != pressed || !on_activate_) return reply::Unhandled{};
    return on_activate_(*pressed, state);
}

Reply List::move(float x, float y) {
    if (drag_) {
        const auto [top, end] = thumb();
        // The thumb follows the pointer: its free travel maps to the whole
        // overflow.
        const float travel = std::max(rect_.h - 10 - (end - top), 1.0f);
        // Pointer travel maps onto the whole overflow. For example, h 100 and a thumb of 47 leave
        // 43 units of travel for 86 of scroll, so 10 units down scroll by 20. The floor of 1 keeps
        // the division finite when the thumb fills the track.
        scroll_ = limit(drag_->start_scroll + (y - drag_->start_y) * max_scroll() / travel, 0.0f, max_scroll());
        return reply::Handled{};
    }
    const std::optional<std::size_t> now = row_at(x, y);
    // An unchanged hover repaints nothing. A change repaints only the old and new rows.
    if (now == hovered_) return reply::Unhandled{};
    reply::Redraw redraw;
    if (hovered_ && *hovered_ < items_.size()) redraw.rects.push_back(row_rect(*hovered_));
    if (now) redraw.rects.push_back(row_rect(*now));
    hovered_ = now;
    return redraw;
}

Reply List::wheel(float lines) {
    const float before = scroll_;
    // Positive lines scroll toward row 0, ROW units each: 2 lines move 36.
    scroll_ = limit(scroll_ - ROW * lines, 0.0f, max_scroll());
    if (std::isnan(scroll_)) scroll_ = before;
    // Unhandled when nothing moved, for example at either end.
    return scroll_ != before ? Reply(reply::Handled{}) : Reply(reply::Unhandled{});
}

Reply List::key(const Key& key, EditorState& state) {
    const std::size_t n = items_.size();
    // An empty list leaves every key, Enter included, unhandled.
    if (n == 0) return reply::Unhandled{};
    const std::size_t last = n - 1;
    // An owner's selection beyond the rows counts as the last row.
    const std::optional<std::size_t> at =
        selected_ ? std::optional<std::size_t>(std::min(*selected_, last)) : std::nullopt;
    std::size_t next = 0;
    switch (key.code) {
        case Key::Enter:
            if (at && on_activate_) return on_activate_(*at, state);
            return reply::Handled{};
        // With no selection, the movement keys other than End go to row 0.
        case Key::ArrowUp: next = at ? (*at > 0 ? *at - 1 : 0) : 0; break;
        case Key::ArrowDown: next = at ? std::min(*at + 1, last) : 0; break;
        case Key::Home: next = 0; break;
        case Key::End: next = last; break;
        // The subtraction is capped at *at so the unsigned index cannot wrap. For example, with 10
        // rows, page_rows 5 and row 7, PageUp gives 2 and PageDown gives min(12, 9) = 9.
        case Key::PageUp: next = at ? *at - std::min(*at, page_rows()) : 0; break;
        case Key::PageDown: next = at ? std::min(*at + std::min(page_rows(), last), last) : 0; break;
        default: return reply::Unhandled{};
    }
    selected_ = next;
    // Keyboard movement scrolls the row into view. A pointer press does not scroll.
    scroll_into_view(next);
    return reply::Handled{};
}

}  // namespace lithograph
