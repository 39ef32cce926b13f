#pragma once
// A pixel view with the vector rasteriser (Cairo) attached: what widgets,
// overlays and text draw on. Building one costs a few small allocations, so
// the compositor keeps its canvas for as long as its buffer stays put.
#include <cairo.h>
#include <pixman.h>

#include "lithograph/core/geom.h"
#include "lithograph/core/pixmap.h"

namespace lithograph {

class Canvas {
public:
    explicit Canvas(PixelView view);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // The pixels, for code that writes them itself (text, copies). Call
    // `touched` after writing, before the next vector drawing.
    PixelView pixels();
    void touched();
    // The rasteriser's context, with the clip applied. Drawing code takes it
    // through a Pen, which restores the context's state afterwards, so that
    // it leaves none behind. Every operation on it may allocate: drawing that
    // must not (the steady-state picture) uses the pixel and pixman forms
    // instead.
    cairo_t* cairo();
    // The pixels as a compositing destination (never clipped: callers limit
    // their composite to clip()).
    pixman_image_t* pixman() const { return image_; }
    // Limits all drawing to this pixel rectangle until the next call; an
    // empty one lifts the limit.
    void clip_to(const PixelRect& area);
    const PixelRect& clip() const { return clip_; }
    // The clip, or the whole canvas without one.
    PixelRect bounds() const;

private:
    PixelView view_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    pixman_image_t* image_ = nullptr;
    PixelRect clip_{};
    // The clip reaches the context only when the context is used.
    bool clip_pending_ = false;
    bool drew_ = false;
    // Pixels were written directly since the context last drew.
    bool dirty_ = false;
};

// Drawing helpers over a context.
void set_transform(cairo_t* cr, const Transform& t);
void set_color(cairo_t* cr, Rgba8 c);
void set_color(cairo_t* cr, Rgba8 c, float opacity);

// Brackets a drawing in faceplate units: the canvas's context with `t` set
// (cairo_save), its state restored on the way out (cairo_restore). After
// writing pixels directly (text, copies), take a new pen rather than keep
// one across the writing: taking the context is what tells the rasteriser
// about them.
class Pen {
public:
    Pen(Canvas& canvas, const Transform& t) : cr_(canvas.cairo()) {
        cairo_save(cr_);
        set_transform(cr_, t);
    }
    ~Pen() { cairo_restore(cr_); }
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;
    cairo_t* operator*() const { return cr_; }

private:
    cairo_t* cr_;
};

}  // namespace lithograph
