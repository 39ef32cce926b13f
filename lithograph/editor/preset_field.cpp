#include "lithograph/editor/preset_field.h"

#include <algorithm>

#include "lithograph/core/canvas.h"
#include "lithograph/core/widget.h"
#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/theme.h"

namespace lithograph {

namespace {

// An open chevron at (cx, cy) pointing left (d = −1) or right (d = +1).
void arrow(cairo_t* cr, float cx, float cy, float d) {
    cairo_move_to(cr, cx - 1.5f * d, cy - 3.0f);
    cairo_line_to(cr, cx + 1.5f * d, cy);
    cairo_line_to(cr, cx - 1.5f * d, cy + 3.0f);
    cairo_stroke(cr);
}

}  // namespace

bool PresetField::update(EditorState& state) {
    const PresetSession& s = state.presets();
    if (s.name == name_ && s.flash == flash_ && s.modified == modified_) return false;
    name_ = s.name;
    flash_ = s.flash;
    modified_ = s.modified;
    return true;
}

std::string PresetField::shown() const {
    if (flash_) return *flash_;
    return name_.value_or("Init");
}

void PresetField::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) const {
    const Theme& theme = theme::current();
    const float x = rect.x, y = rect.y, w = rect.w, h = rect.h;
    const float a = std::min(w / 4.0f, 16.0f);
    const float cy = y + h / 2.0f;
    {
        Pen pen(canvas, t);
        cairo_t* cr = *pen;
        rounded_rect(cr, rect, 3.0f);
        set_color(cr, theme.panel_fill);
        cairo_fill_preserve(cr);
        if (state.hovered) {
            set_color(cr, theme.hover_fill);
            cairo_fill_preserve(cr);
        }
        cairo_new_path(cr);
        // The outline's 1-unit line sits just inside the field.
        rounded_rect(cr, Rect{x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f}, 2.5f);
        cairo_set_line_width(cr, 1.0);
        set_color(cr, theme.outline);
        cairo_stroke(cr);
        set_color(cr, theme.text);
        cairo_set_line_width(cr, 1.2);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        arrow(cr, x + a / 2.0f, cy, -1.0f);
        arrow(cr, x + w - a / 2.0f, cy, 1.0f);
    }
    const auto [ascent, descent] = lettering_.face->line_metrics(TEXT_SIZE);
    const float baseline = cy + (ascent + descent) / 2.0f;
    const TextStyle style{lettering_.face.get(), Rgbaf::from(theme.text), TEXT_SIZE};
    float text_end = x + w - a;
    if (starred()) {
        text_end -= 8.0f;
        lettering_.text->draw_clipped(canvas, "*", style, t, text_end + 1.0f, baseline,
                                      ClipCorners{text_end, y, x + w - a, y + h});
    }
    lettering_.text->draw_clipped(canvas, shown(), style, t, x + a + 2.0f, baseline,
                                  ClipCorners{x + a, y, text_end, y + h});
}

}  // namespace lithograph
