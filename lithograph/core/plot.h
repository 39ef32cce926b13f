#pragma once
// Fast drawing of graphs of a function, y(x), for scopes and spectra: a
// line, the area below it, and vertical gradient bars. Each is painted one
// device column at a time with exact area coverage at its edges, straight
// into the canvas's pixels (source-over, premultiplied). A general stroker
// spends most of its time sorting the edges of a long zig-zag line; a graph
// has one span per column, which this draws directly.
//
// Points are in faceplate units with non-decreasing x; the transform must
// be a scale and a translation. Nothing is drawn outside the canvas's clip.
#include <span>

#include "lithograph/core/canvas.h"
#include "lithograph/core/pixmap.h"

namespace lithograph {

struct PlotPoint {
    float x;
    float y;
};

// The curve through `points`, `width` units thick (measured vertically),
// with flat ends at the first and last point.
void plot_line(Canvas& canvas, const Transform& t, std::span<const PlotPoint> points, float width, Rgba8 color,
               float opacity);

// The area between the curve and the horizontal line y = `base` below it.
void plot_fill_below(Canvas& canvas, const Transform& t, std::span<const PlotPoint> points, float base, Rgba8 color,
                     float opacity);

// The rectangle from x0 to x1 and from `top` to `bottom`, its opacity
// running linearly from `top_opacity` at the top to `bottom_opacity` at the
// bottom; a bar less than a device pixel tall takes the mean of the two.
void plot_bar(Canvas& canvas, const Transform& t, float x0, float x1, float top, float bottom, Rgba8 color,
              float top_opacity, float bottom_opacity);

// Many bars, each painted as plot_bar paints it, in order: a graph's bands
// a column at a time, without a call per column.
struct PlotBar {
    float x0, x1, top, bottom;
    Rgba8 color;
    float top_opacity, bottom_opacity;
};
void plot_bars(Canvas& canvas, const Transform& t, std::span<const PlotBar> bars);

// A filled circle, anti-aliased by the distance of each pixel's centre to
// the rim.
void plot_disc(Canvas& canvas, const Transform& t, float cx, float cy, float radius, Rgba8 color, float opacity);

// Whole pixels, without anti-aliasing: `area` within the canvas's clip.
void fill_pixels(Canvas& canvas, const PixelRect& area, Rgba8 color, float opacity);

}  // namespace lithograph
