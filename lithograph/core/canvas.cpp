/*
 * Wraps one caller-owned pixel buffer twice, as a Cairo image surface and as a pixman image over
 * the same memory, and keeps Cairo's view coherent with direct writes. touched sets a flag so the
 * next cairo() marks the surface dirty; cairo() sets drew_ so the next pixels() flushes Cairo
 * first. The clip is stored and reaches the context only on the next cairo().
 */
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
    // Created after the status check, so the failure path has no pixman image to release.
    image_ = pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(view.width), static_cast<int>(view.height),
                                      reinterpret_cast<std::uint32_t*>(view.data), static_cast<int>(view.stride));
}

Canvas::~Canvas() {
    pixman_image_unref(image_);
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

cairo_t* Canvas::cairo() {
    if (dirty_) {
        cairo_surface_mark_dirty(surface_);
        dirty_ = false;
    }
    if (clip_pending_) {
        // The rectangle is built under the identity matrix, so the clip is in device pixels
        // whatever transform is current; the path outlives cairo_restore and is clipped
        // afterwards.
        cairo_reset_clip(cr_);
        if (!clip_.empty()) {
            cairo_save(cr_);
            cairo_identity_matrix(cr_);
            cairo_rectangle(cr_, clip_.x, clip_.y, clip_.w, clip_.h);
            cairo_restore(cr_);
            cairo_clip(cr_);
        }
        clip_pending_ = false;
    }
    drew_ = true;
    return cr_;
}

// Flushing pushes Cairo's pending drawing into memory before the caller reads or writes pixels
// directly.
PixelView Canvas::pixels() {
    if (drew_) {
        cairo_surface_flush(surface_);
        drew_ = false;
    }
    return view_;
}

void Canvas::touched() { dirty_ = true; }

void Canvas::clip_to(const PixelRect& area) {
    clip_ = area;
    clip_pending_ = true;
}

PixelRect Canvas::bounds() const {
    if (clip_.empty()) return {0, 0, view_.width, view_.height};
    return clip_;
}

void set_transform(cairo_t* cr, const Transform& t) {
    const cairo_matrix_t m{t.sx, t.ky, t.kx, t.sy, t.tx, t.ty};
    cairo_set_matrix(cr, &m);
}

// Channels map from 0–255 to 0–1; the opacity scales only the alpha.
void set_color(cairo_t* cr, Rgba8 c) { cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0); }

void set_color(cairo_t* cr, Rgba8 c, float opacity) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0 * opacity);
}

}  // namespace lithograph
