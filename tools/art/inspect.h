#pragma once
// Looking at the art as a whole, for whoever draws it: the faceplate with
// its controls in place, and a report of anything printed on top of
// anything else.
#include <cairo.h>

#include <string>
#include <vector>

namespace kestrel_art {

// The faceplate at `scale` with every knob and key layer composed at its
// control, the knobs turned to their parameters' defaults and the keys lit
// as the defaults would light them, the light unlit, and a dark stand-in for
// the scope.
cairo_surface_t* draw_preview(double scale, const std::string& font_file);

// Every pair of printed things that touch at `scale` (legends, marks, the
// controls' rectangles, the screen, the corner kept for the editor's badge),
// one sentence each; empty when the faceplate is clean.
std::vector<std::string> faceplate_collisions(double scale, const std::string& font_file);

}  // namespace kestrel_art
