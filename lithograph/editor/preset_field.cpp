/*
 * Draws the preset field: the flash text, else the preset name, else "Init", with a star when
 * starred() and a chevron at each end. update copies name, flash and modified from state.presets()
 * and reports whether any changed. draw blits the frame (fill, hover tint, outline, chevrons) from
 * a cached pixel copy when the transform has no skew. That copy is rebuilt for both hover states
 * only when the transform, rectangle or theme changes. The text is drawn fresh over it each time.
 */
#include "lithograph/editor/preset_field.h"

#include <algorithm>
#include <cmath>

#include <pixman.h>

#include "lithograph/core/canvas.h"
#include "lithograph/core/widget.h"
#include "lithograph/editor/editor_state.h"
#include "lithograph/editor/theme.h"
#include "lithograph/model/binding.h"

namespace lithograph {

namespace {

// An open chevron at (cx, cy) pointing left (d = −1) or right (d = +1).
void arrow(cairo_t* cr, float cx, float cy, float d) {
    // For d = +1 the path runs (cx − 1.5, cy − 3) → (cx + 1.5, cy) → (cx − 1.5, cy + 3), a tip
    // pointing right. d = −1 mirrors it.
    cairo_move_to(cr, cx - 1.5f * d, cy - 3.0f);
    cairo_line_to(cr, cx + 1.5f * d, cy);
    cairo_line_to(cr, cx - 1.5f * d, cy + 3.0f);
    cairo_stroke(cr);
}

}  // namespace

bool PresetField::update(EditorState& state) {
    const PresetSession& s = state.presets();
    // Nothing changed means no repaint.
    if (s.name == name_ && s.flash == flash_ && s.modified == modified_) return false;
    name_ = s.name;
    flash_ = s.flash;
    modified_ = s.modified;
    return true;
}

std::string_view PresetField::shown() const {
    if (flash_) return *flash_;
    if (name_) return *name_;
    return "Init";
}

void PresetField::paint_frame(cairo_t* cr, const Rect& rect, bool hovered) {
    const Theme& theme = theme::current();
    const float x = rect.x, y = rect.y, w = rect.w, h = rect.h;
    const float a = PresetFieldBinding::arrow_span(w);
    const float cy = y + h / 2.0f;
    rounded_rect(cr, rect, 3.0f);
    set_color(cr, theme.panel_fill);
    // The path is kept so that the hover tint covers exactly the filled shape.
    cairo_fill_preserve(cr);
    if (hovered) {
        set_color(cr, theme.hover_fill);
        cairo_fill_preserve(cr);
    }
    // Clears the kept path so the outline does not also stroke the fill's shape.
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

bool PresetField::draw_kept_frame(Canvas& canvas, const Rect& rect, const Transform& t, bool hovered) const {
    // With a skewed transform, false asks the caller to paint the frame directly.
    if (t.kx != 0.0f || t.ky != 0.0f) return false;
    const Theme& theme = theme::current();
    if (!frame_.plain || !(frame_.t == t) || !(frame_.rect == rect) || !(frame_.theme == theme)) {
        // Device-pixel bounds are floored and ceiled to cover every touched pixel. For example, sx
        // 2, tx 0, x 10.3 and w 50 give x0 20 and x1 121.
        const auto x0 = static_cast<std::int32_t>(std::floor(t.sx * rect.x + t.tx));
        const auto y0 = static_cast<std::int32_t>(std::floor(t.sy * rect.y + t.ty));
        const auto x1 = static_cast<std::int32_t>(std::ceil(t.sx * (rect.x + rect.w) + t.tx));
        const auto y1 = static_cast<std::int32_t>(std::ceil(t.sy * (rect.y + rect.h) + t.ty));
        // An empty box draws nothing, yet it counts as done, so no direct paint follows. The old
        // cache is kept.
        if (x1 <= x0 || y1 <= y0) return true;
        frame_ = Frame{t, rect, theme, x0, y0, std::make_unique<Rendition>(), std::make_unique<Rendition>()};
        for (const bool hover : {false, true}) {
            Rendition& r = hover ? *frame_.hovered : *frame_.plain;
            r.pixels.resize(static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
            cairo_surface_t* surface = cairo_image_surface_create_for_data(
                reinterpret_cast<unsigned char*>(r.pixels.data()), CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0,
                (x1 - x0) * 4);
            cairo_t* cr = cairo_create(surface);
            // The transform is shifted by −x0, −y0, so the cached image's first pixel lands at
            // device (x0, y0).
            set_transform(cr, Transform{t.sx, 0.0f, 0.0f, t.sy, t.tx - static_cast<float>(x0),
                                        t.ty - static_cast<float>(y0)});
            paint_frame(cr, rect, hover);
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    }
    Rendition& r = hovered ? *frame_.hovered : *frame_.plain;
    // The blit is cut to the canvas. The source offset is the distance from the cache's origin.
    const PixelRect at = intersect(PixelRect{frame_.x, frame_.y, r.width(), r.height()}, canvas.bounds());
    if (at.w == 0 || at.h == 0) return true;
    canvas.pixels();  // anything drawn through the vector painter first lands
    pixman_image_composite32(PIXMAN_OP_OVER, r.plain(), nullptr, canvas.pixman(), at.x - frame_.x, at.y - frame_.y, 0,
                             0, at.x, at.y, static_cast<int>(at.w), static_cast<int>(at.h));
    canvas.touched();
    return true;
}

void PresetField::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) const {
    const Theme& theme = theme::current();
    const float x = rect.x, y = rect.y, w = rect.w, h = rect.h;
    const float a = PresetFieldBinding::arrow_span(w);
    const float cy = y + h / 2.0f;
    // Painted directly only when the cached frame cannot be used.
    if (!draw_kept_frame(canvas, rect, t, state.hovered)) {
        Pen pen(canvas, t);
        paint_frame(*pen, rect, state.hovered);
    }
    const auto [ascent, descent] = lettering_.face->line_metrics(TEXT_SIZE);
    const float baseline = cy + (ascent + descent) / 2.0f;
    const TextStyle style{lettering_.face.get(), Rgbaf::from(theme.text), TEXT_SIZE};
    float text_end = x + w - a;
    if (starred()) {
        // 8 units before the right chevron are kept for the star.
        text_end -= 8.0f;
        lettering_.text->draw_clipped(canvas, "*", style, t, text_end + 1.0f, baseline,
                                      ClipCorners{text_end, y, x + w - a, y + h});
    }
    // The name starts 2 units past the left chevron and is clipped where the star or the right
    // chevron begins.
    lettering_.text->draw_clipped(canvas, shown(), style, t, x + a + 2.0f, baseline,
                                  ClipCorners{x + a, y, text_end, y + h});
}

}  // namespace lithograph
