#include "lithograph/core/canvas.h"

#include <stdexcept>

namespace lithograph {

Canvas::Canvas(PixelView view) : view_(view) {
    surface_ = cairo_image_surface_create_for_data(view.data, CAIRO_FORMAT_ARGB32, static_cast<int>(view.width),
                                                   static_cast<int>(view.height), static_cast<int>(view.stride));
    cr_ = cairo_create(surface_);
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
        const char* why = cairo_status_to_string(cairo_status(cr_));
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
        throw std::runtime_error(std::string("cannot draw on a pixel buffer: ") + why);
    }
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

PixelView Canvas::pixels() {
    cairo_surface_flush(surface_);
    return view_;
}

void Canvas::touched() { cairo_surface_mark_dirty(surface_); }

void Canvas::clip_to(const PixelRect& area) {
    cairo_reset_clip(cr_);
    clip_ = area;
    if (area.empty()) return;
    cairo_identity_matrix(cr_);
    cairo_rectangle(cr_, area.x, area.y, area.w, area.h);
    cairo_clip(cr_);
}

void set_transform(cairo_t* cr, const Transform& t) {
    const cairo_matrix_t m{t.sx, t.ky, t.kx, t.sy, t.tx, t.ty};
    cairo_set_matrix(cr, &m);
}

void set_color(cairo_t* cr, Rgba8 c) { cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0); }

void set_color(cairo_t* cr, Rgba8 c, float opacity) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0 * opacity);
}

}  // namespace lithograph
