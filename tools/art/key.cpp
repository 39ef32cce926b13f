// The key: a dark rounded cap with a bevelled edge and a small lamp lens in
// its middle, dark when off and glowing warm yellow when lit. Sizes are
// fractions of the side so that every pixel size is the same key.
#include <cmath>

#include "art.h"
#include "shading.h"

namespace kestrel_art {

namespace {

constexpr double HALF = 0.412;    // the cap's half-side
constexpr double CORNER = 0.125;  // its corner radius
constexpr double BEVEL = 0.065;   // width of the rounded edge
constexpr double LENS = 0.095;    // the lamp's radius
constexpr double BEZEL = 0.034;   // the dark ring the lens sits in

const Rgb FACE = rgb8(46, 47, 53);

// Signed distance from a rounded square of half-side `h` and corner `r`.
double rounded_box(double x, double y, double h, double r) {
    const double qx = std::fabs(x) - h + r, qy = std::fabs(y) - h + r;
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0) - r;
}

Rgba key_at(double x, double y, bool lamp_on) {
    // The cap stands a little proud of the panel: a soft shadow to the lower
    // right, kept inside the picture.
    const double ds = rounded_box(x - 0.035 * SHADOW_DX, y - 0.035 * SHADOW_DY, HALF, CORNER);
    const double fade = 1 - smoothstep(0.44, 0.48, std::max(std::fabs(x), std::fabs(y)));
    Rgba out{0, 0, 0, 0.55 * (1 - smoothstep(-0.025, 0.075, ds)) * fade};

    const double d = rounded_box(x, y, HALF, CORNER);
    if (d > 0) return out;

    // The outward direction of the edge, from the distance field's gradient.
    const double e = 1e-4;
    double gx = rounded_box(x + e, y, HALF, CORNER) - rounded_box(x - e, y, HALF, CORNER);
    double gy = rounded_box(x, y + e, HALF, CORNER) - rounded_box(x, y - e, HALF, CORNER);
    const double gn = std::hypot(gx, gy);
    if (gn > 0) {
        gx /= gn;
        gy /= gn;
    }

    const double rho = std::hypot(x, y);
    Rgb c;
    if (d > -BEVEL) {
        const double k = (d + BEVEL) / BEVEL;
        const double slope = 0.25 + 1.5 * k * k;
        c = lit(FACE, normalized({slope * gx, slope * gy, 1}), 0.45, 0.75, 0.30, 20);
    } else {
        // The top is very slightly dished, as a fingertip expects.
        const double tilt = -0.07 * std::min(1.0, rho / 0.35);
        const double ux = rho > 1e-9 ? x / rho : 0, uy = rho > 1e-9 ? y / rho : 0;
        c = lit(FACE, normalized({tilt * ux, tilt * uy, 1}), 0.55, 0.55, 0.08, 8);
        // A soft top-to-bottom falloff of the light across the face.
        c = scaled(c, 1.04 - 0.10 * (y + 0.4));
    }

    if (rho < LENS + BEZEL) {
        const double ux = rho > 1e-9 ? x / rho : 0, uy = rho > 1e-9 ? y / rho : 0;
        if (rho >= LENS) {
            // The ring the lens sits in: its far wall catches the light.
            const double facing = -(ux * light().x + uy * light().y);
            c = mix(rgb8(12, 12, 14), rgb8(70, 71, 78), 0.5 * smoothstep(0.0, 1.0, -facing) *
                                                           smoothstep(LENS, LENS + BEZEL * 0.6, rho));
        } else {
            c = lamp_lens(x, y, rho, LENS, lamp_on);
        }
    }
    if (lamp_on) {
        // The lamp's light spills warm across the cap round it.
        const double glow = std::exp(-std::pow(rho / 0.19, 2)) * (rho > LENS ? 1.0 : 0.0);
        c = added(c, scaled(rgb8(255, 170, 60), 0.38 * glow));
        c = added(c, scaled(rgb8(255, 150, 50), 0.05 * (1 - smoothstep(0.0, HALF, rho))));
    }
    return over(out, c, 1.0);
}

}  // namespace

cairo_surface_t* draw_key(int side, int layer) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
    const double S = side;
    paint_pixels(s, 4, [&](double px, double py) { return key_at(px / S - 0.5, py / S - 0.5, layer != 0); });
    return s;
}

}  // namespace kestrel_art
