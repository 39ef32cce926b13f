#pragma once
// The faceplate's plan: where every printed thing goes at one scale, worked
// out from the layout and parameter tables before anything is drawn, so that
// the drawing and the collision report see the same positions.
#include <string>
#include <vector>

#include "kestrel/layout.h"
#include "lettering.h"
#include "shading.h"

namespace kestrel_art {

// A rectangle in faceplate units.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A line of lettering, shaped at the plan's pixel size and placed with its
// origin on whole pixels.
struct Legend {
    std::string text;
    Run run;
    Rgb colour;
    double alpha = 1.0;
    double x = 0, baseline = 0;  // device pixels
    Box ink;                     // faceplate units
    // Printed on the screen's frame rather than on the panel.
    bool on_bezel = false;
};

// A straight stroke in faceplate units: a scale mark, or a heading's rule.
struct Stroke {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width = 1.0;
    Rgb colour;
    double alpha = 1.0;
    int owner = -1;  // the control whose scale it belongs to, if any
    bool on_bezel = false;
    Box box() const;
};

struct Screw {
    double x = 0, y = 0, radius = 0, angle = 0;
};

struct Plan {
    double scale = 1.0;
    std::vector<Legend> legends;
    std::vector<Stroke> marks;
    std::vector<Stroke> rules;
    std::vector<Screw> screws;
    std::vector<double> dividers;  // x of each engraved section line
    double divider_top = 0, divider_bottom = 0;
    Box bezel;   // the screen's frame, outer edge
    Box screen;  // the scope's own rectangle
};

Plan plan_faceplate(double scale, const Lettering& lettering);

// The light that shows held notes steering: a canvas like the scope's, but
// drawn from its own pictures and labelled like a key.
inline bool is_light(const lithograph::Control& c) { return c.skin == &kestrel::LIGHT; }

}  // namespace kestrel_art
