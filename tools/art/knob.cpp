// The knob: a dark machined cap inside a knurled rim of 60 ridges, and an
// orange pointer on a layer of its own. The editor turns the pointer freely
// but can only choose among four body pictures, so the ridges are drawn
// turned by a quarter of their 6° period in each, while everything that
// depends on the light (shading, highlights, the shadow) stays put: the rim
// seems to turn under a fixed lamp.
//
// All sizes are fractions of the half-side R, so that every pixel size is
// the same knob drawn natively.
#include <cmath>

#include "art.h"
#include "shading.h"

namespace kestrel_art {

namespace {

constexpr int RIDGES = 60;
constexpr double TIP = 0.925;          // the ridges' tips: the silhouette
constexpr double ROOT_DEPTH = 0.022;   // how far the silhouette dips between tips
constexpr double RIM_IN = 0.760;       // inner edge of the knurled rim
constexpr double GROOVE_IN = 0.723;    // the dark gap between cap and rim
constexpr double CAP = 0.723;          // the cap, chamfer included
constexpr double CHAMFER_IN = 0.677;

const Rgb CAP_COLOUR = rgb8(40, 41, 46);
const Rgb RIM_COLOUR = rgb8(50, 51, 57);
const Rgb GROOVE_COLOUR = rgb8(9, 9, 11);

// A value that depends only on the distance from the centre, for the fine
// concentric turning marks of the cap: the same in every body picture.
double turning(double rho_px) {
    const auto ring = static_cast<std::uint64_t>(std::floor(rho_px * 2.5));
    Rng rng(0x6b6e6f62ULL * 31 + ring);
    return rng.uniform() * 2 - 1;
}

Rgba body_at(double u, double v, double R, double turn) {
    const double rho = std::hypot(u, v);
    // The light-fixed drop shadow: the knob stands about 0.1 R proud of the
    // panel, so its shadow falls that far towards the lower right.
    const double su = u - 0.085 * SHADOW_DX, sv = v - 0.085 * SHADOW_DY;
    const double sd = std::hypot(su, sv);
    double shadow = 0.55 * (1 - smoothstep(TIP - 0.09, TIP + 0.075, sd));
    shadow = std::max(shadow, 0.45 * (1 - smoothstep(TIP - 0.01, TIP + 0.04, rho)));
    // Faded out before the picture's edge, which must not show as a line.
    shadow *= 1 - smoothstep(0.90, 0.97, std::max(std::fabs(u), std::fabs(v)));
    Rgba out{0, 0, 0, shadow};

    const double phi = std::atan2(u, -v);  // clockwise from twelve o'clock
    const double period = 2 * PI / RIDGES;
    double t = (phi - turn) / period;
    t -= std::floor(t);  // 0 on a ridge's crest, 0.5 at the root between two
    const double edge = TIP - ROOT_DEPTH * (0.5 - 0.5 * std::cos(2 * PI * t));
    if (rho > edge) return out;

    const double ru = rho > 1e-9 ? u / rho : 0, rv = rho > 1e-9 ? v / rho : 0;
    auto normal = [&](double radial, double tangential) {
        // Radial slope outwards and tangential slope clockwise, as the tilt
        // of the surface normal.
        return normalized({radial * ru - tangential * rv, radial * rv + tangential * ru, 1.0});
    };

    Rgb c;
    if (rho >= RIM_IN) {
        // The knurl: each ridge has two flanks, one turned towards the light
        // and one away. The root of the sine sharpens the flanks into facets.
        const double s = std::sin(2 * PI * t);
        const double flank = (s >= 0 ? 1 : -1) * std::sqrt(std::fabs(s)) * 0.95;
        // The rim rounds off into the silhouette.
        const double roll = 0.28 + 1.6 * std::pow(smoothstep(RIM_IN + 0.06, edge, rho), 1.6);
        c = lit(RIM_COLOUR, normal(roll, flank), 0.42, 0.78, 0.22, 26);
        // The roots between ridges are deep and catch little light.
        c = scaled(c, 0.78 + 0.22 * (0.5 + 0.5 * std::cos(2 * PI * t)));
        // A crisp lip where the rim meets the groove.
        const double lip = 1 - smoothstep(RIM_IN, RIM_IN + 0.02, rho);
        c = mix(c, lit(RIM_COLOUR, normal(-0.8, 0), 0.5, 0.9, 0.35, 18), lip * 0.6);
    } else if (rho >= GROOVE_IN) {
        c = GROOVE_COLOUR;
    } else if (rho >= CHAMFER_IN) {
        // A bright turned chamfer round the cap's edge.
        const double k = (rho - CHAMFER_IN) / (CAP - CHAMFER_IN);
        c = lit(CAP_COLOUR, normal(0.55 + 0.6 * k, 0), 0.45, 0.85, 0.55, 22);
    } else {
        // The cap: barely domed, with fine turning marks and the broad
        // sheen that circular machining throws towards and away from the light.
        c = lit(CAP_COLOUR, normal(0.10 * rho / CHAMFER_IN, 0), 0.55, 0.55, 0.10, 10);
        const Vec3 l = light();
        const double towards = std::atan2(l.x, -l.y);
        const double sheen = std::pow(std::fabs(std::cos(phi - towards)), 5) * smoothstep(0.05, 0.35, rho);
        c = added(c, scaled(rgb8(255, 255, 255), 0.045 * sheen));
        c = added(c, scaled(rgb8(255, 255, 255), 0.010 * smoothstep(0.1, 0.5, rho) * turning(rho * R)));
        // A faint ring of shade just inside the chamfer gives the cap depth.
        c = scaled(c, 1 - 0.12 * smoothstep(CHAMFER_IN - 0.12, CHAMFER_IN, rho));
    }
    return over(out, c, 1.0);
}

}  // namespace

cairo_surface_t* draw_knob(int side, int layer) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
    const double R = side / 2.0;
    if (layer == 0) {
        // The pointer alone: a short orange bar on the cap, pointing up. A
        // thin dark halo keeps it legible over the sheen at every angle.
        cairo_t* cr = cairo_create(s);
        // An even number of pixels wide, so that upright it lies exactly on
        // the pixel grid either side of the centre line.
        const double w = std::max(2.0, 2.0 * std::round(0.105 * R / 2));
        const double y0 = R - 0.34 * R, y1 = R - 0.62 * R;
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, R, y0);
        cairo_line_to(cr, R, y1);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
        cairo_set_line_width(cr, w + 0.07 * R);
        cairo_stroke_preserve(cr);
        cairo_pattern_t* p = cairo_pattern_create_linear(0, y1, 0, y0);
        cairo_pattern_add_color_stop_rgb(p, 0, 1.0, 0.70, 0.36);
        cairo_pattern_add_color_stop_rgb(p, 0.35, ACCENT.r, ACCENT.g, ACCENT.b);
        cairo_pattern_add_color_stop_rgb(p, 1, ACCENT.r * 0.92, ACCENT.g * 0.9, ACCENT.b * 0.9);
        cairo_set_source(cr, p);
        cairo_set_line_width(cr, w);
        cairo_stroke(cr);
        cairo_pattern_destroy(p);
        cairo_destroy(cr);
        return s;
    }
    const double turn = (layer - 1) * 1.5 * PI / 180.0;
    paint_pixels(s, 4, [&](double x, double y) { return body_at((x - R) / R, (y - R) / R, R, turn); });
    return s;
}

}  // namespace kestrel_art
