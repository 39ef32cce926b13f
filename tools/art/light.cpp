// The light: a round lamp set into the panel in a dark metal bezel, with a
// domed lens that is dark amber when off and glows the keys' warm yellow
// when lit, its light spilling onto the panel round the bezel. It is no key:
// there is no cap to press, so it stands lower and smaller than one. Sizes
// are fractions of the side so that every pixel size is the same light.
#include <cmath>

#include "art.h"
#include "shading.h"

namespace kestrel_art {

namespace {

constexpr double RIM = 0.235;   // the bezel's outer radius
constexpr double LENS = 0.150;  // the lens's radius, inside the bezel
constexpr double GLOW = 0.49;   // how far the lit lamp's spill reaches

const Rgb BEZEL = rgb8(58, 59, 65);

Rgba light_at(double x, double y, bool lamp_on) {
    const double rho = std::hypot(x, y);
    const double ux = rho > 1e-9 ? x / rho : 0, uy = rho > 1e-9 ? y / rho : 0;
    // Nothing may reach the picture's edge: the editor clips to it.
    const double fade = 1 - smoothstep(0.45, 0.495, std::max(std::fabs(x), std::fabs(y)));

    // Outside the bezel: its shadow to the lower right and, when lit, the
    // lamp's warm spill on the panel.
    if (rho > RIM) {
        const double ds = std::hypot(x - 0.03 * SHADOW_DX, y - 0.03 * SHADOW_DY) - RIM;
        Rgba out{0, 0, 0, 0.5 * (1 - smoothstep(-0.02, 0.05, ds)) * fade};
        if (lamp_on) {
            const double spill = std::exp(-std::pow((rho - RIM) / 0.085, 2)) * (1 - smoothstep(GLOW - 0.1, GLOW, rho));
            out = over(out, rgb8(255, 168, 58), 0.30 * spill * fade);
        }
        return out;
    }

    Rgb c;
    if (rho >= LENS) {
        // The bezel: a rounded ring, its profile rising from the panel and
        // falling again to the lens, lit from the upper left.
        const double t = (rho - LENS) / (RIM - LENS);  // 0 at the lens, 1 at the panel
        const double slope = (t - 0.45) * 2.4;         // outward tilt of the surface
        c = lit(BEZEL, normalized({slope * ux, slope * uy, 1}), 0.40, 0.70, 0.35, 24);
        // A dark seat where the glass meets the metal.
        c = scaled(c, 0.35 + 0.65 * smoothstep(0.0, 0.18, t));
        if (lamp_on) c = added(c, scaled(rgb8(255, 160, 50), 0.22 * (1 - smoothstep(0.0, 0.6, t))));
    } else {
        c = lamp_lens(x, y, rho, LENS, lamp_on);
    }
    return over({}, c, 1.0);
}

}  // namespace

cairo_surface_t* draw_light(int side, int layer) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
    const double S = side;
    paint_pixels(s, 4, [&](double px, double py) { return light_at(px / S - 0.5, py / S - 0.5, layer != 0); });
    return s;
}

}  // namespace kestrel_art
