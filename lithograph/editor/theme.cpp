/*
 * Keeps one theme per thread, which current reads, and draws a panel's close cross in that theme.
 */
#include "lithograph/editor/theme.h"

#include <algorithm>

#include "lithograph/core/canvas.h"
#include "lithograph/core/widget.h"

namespace lithograph::theme {

Theme& detail::slot() {
    // Default-constructed on first use, so each thread starts from Theme's defaults until
    // theme::with swaps it.
    thread_local Theme current;
    return current;
}

const Theme& current() { return detail::slot(); }

void draw_close(Canvas& canvas, const Rect& rect, bool hovered, const Transform& t) {
    const Theme& theme = current();
    Pen cr(canvas, t);
    if (hovered) {
        rounded_rect(*cr, rect, 3);
        set_color(*cr, theme.hover_fill);
        cairo_fill(*cr);
    }
    const float cx = rect.x + rect.w / 2, cy = rect.y + rect.h / 2;
    // Small buttons keep a cross that still reads as one.
    const float d = std::max(0.2f * std::min(rect.w, rect.h), 2.5f);
    cairo_move_to(*cr, cx - d, cy - d);
    cairo_line_to(*cr, cx + d, cy + d);
    cairo_move_to(*cr, cx + d, cy - d);
    cairo_line_to(*cr, cx - d, cy + d);
    cairo_set_line_width(*cr, 1.4);
    cairo_set_line_cap(*cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(*cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(*cr, 4);
    // Hovering brightens the cross from the muted colour to the full text colour.
    set_color(*cr, hovered ? theme.text : theme.muted_text);
    cairo_stroke(*cr);
}

}  // namespace lithograph::theme
