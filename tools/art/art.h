#pragma once
// The art program's pictures. Each function draws one picture natively at
// its pixel size (never by resizing another) into a new ARGB32 surface that
// the caller owns.
#include <cairo.h>

#include <string>

namespace kestrel_art {

// The faceplate at `scale` (1.0, 1.5 or 2.0): 1000 × 330 × scale pixels.
// `font_file` is the interface font (Jost Medium) for all its lettering.
cairo_surface_t* draw_faceplate(double scale, const std::string& font_file);

// A knob of `side` pixels: layer 0 the pointer, layers 1 to 4 the body with
// its serrations turned by 0°, 1.5°, 3° and 4.5°, lit identically.
cairo_surface_t* draw_knob(int side, int layer);

// A key of `side` pixels: layer 0 unlit, 1 lit.
cairo_surface_t* draw_key(int side, int layer);

// The light of `side` pixels: layer 0 unlit, 1 lit.
cairo_surface_t* draw_light(int side, int layer);

}  // namespace kestrel_art
