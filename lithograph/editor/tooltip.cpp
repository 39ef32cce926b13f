#include "lithograph/editor/tooltip.h"

#include <algorithm>

#include "lithograph/core/widget.h"
#include "lithograph/editor/theme.h"

namespace lithograph {

Tip::Tip(std::string text, const Rect& control, Lettering lettering, float width, float height, float scale)
    : text_(std::move(text)), lettering_(std::move(lettering)) {
    const float tw = lettering_.text->width(*lettering_.face, text_, TEXT_SIZE, scale);
    const auto [ascent, descent] = lettering_.face->line_metrics(TEXT_SIZE);
    const float h = ascent - descent + 6;
    const float w = tw + 12;

    float y = control.y + control.h + 4;
    if (y + h > height - 2) {
        // No room below: above the control, but never off the top.
        y = control.y - 4 - h;
        if (!(y > 2)) y = 2;
    }
    // Centred on the control, then pushed back inside from the right and
    // finally from the left, so that a tip wider than the faceplate keeps its
    // start (where the text begins) in view.
    float x = std::min(control.x + control.w / 2 - w / 2, width - 2 - w);
    if (!(x > 2)) x = 2;

    rect_ = {x, y, w, h};
    origin_ = {x + 6, y + 3 + ascent};
}

void Tip::draw(Canvas& canvas, const Transform& t) {
    const Theme& theme = theme::current();
    const float s = t.sx;
    {
        Pen cr(canvas, t);
        // Inset by half a device pixel so that the one-pixel outline falls on
        // whole pixels.
        rounded_rect(*cr, {rect_.x + 0.5f / s, rect_.y + 0.5f / s, rect_.w - 1 / s, rect_.h - 1 / s}, 3);
        set_color(*cr, theme.panel_fill);
        cairo_fill_preserve(*cr);
        cairo_set_line_width(*cr, 1 / s);
        cairo_set_miter_limit(*cr, 4);
        cairo_set_line_cap(*cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(*cr, CAIRO_LINE_JOIN_MITER);
        set_color(*cr, theme.outline);
        cairo_stroke(*cr);
    }
    lettering_.text->draw(canvas, text_, TextStyle{lettering_.face.get(), Rgbaf::from(theme.text), TEXT_SIZE}, t,
                          origin_.first, origin_.second);
}

}  // namespace lithograph
