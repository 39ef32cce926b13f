// The faceplate: a dark anodised panel with a fine horizontal grain, the
// screen's frame sunk into it, a recess under every key and under the preset
// field, four screws, and the printed legends and scales that plan.cpp
// places.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "art.h"
#include "faceplate.h"
#include "kestrel/layout.h"

namespace kestrel_art {

namespace {

const Rgb PANEL_TOP = rgb8(40, 41, 46);
const Rgb PANEL_BOTTOM = rgb8(29, 30, 34);

// The panel's finish, pixel by pixel: a gentle fall of light from the upper
// left, and a brushed grain along the rows (each row its own slow wave plus
// a little per-pixel noise, which also dithers the gradient).
void paint_panel(cairo_surface_t* s, double scale) {
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    Rng rng(0x4b455354ULL + static_cast<std::uint64_t>(scale * 100));
    const int knot = std::max(8, static_cast<int>(36 * scale));
    std::vector<double> knots(static_cast<std::size_t>(w / knot + 3));
    for (int y = 0; y < h; ++y) {
        const double row = (rng.uniform() - 0.5) * 1.6;
        for (double& k : knots) k = (rng.uniform() - 0.5) * 2.4;
        auto* px = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            const double fx = static_cast<double>(x) / knot;
            const auto i = static_cast<std::size_t>(fx);
            const double t = smoothstep(0, 1, fx - i);
            const double streak = knots[i] + (knots[i + 1] - knots[i]) * t;
            const double grain = (rng.uniform() - 0.5) * 2.2;
            const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
            Rgb c = mix(PANEL_TOP, PANEL_BOTTOM, v);
            // The lamp sits off the upper left corner.
            c = added(c, scaled(rgb8(255, 255, 255), 0.012 * (1 - std::min(1.0, std::hypot(u * 0.8, v * 1.1)))));
            const double n = (row + streak + grain) / 255.0;
            auto byte = [](double x) { return static_cast<std::uint32_t>(std::lround(clamp01(x) * 255)); };
            px[x] = 0xff000000u | (byte(c.r + n) << 16) | (byte(c.g + n) << 8) | byte(c.b + n * 1.1);
        }
    }
    cairo_surface_mark_dirty(s);
}

void rounded_rect(cairo_t* cr, double x0, double y0, double x1, double y1, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -PI / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, PI / 2, PI);
    cairo_arc(cr, x0 + r, y0 + r, r, PI, 1.5 * PI);
    cairo_close_path(cr);
}

// A rounded recess cut into the panel: its upper and left walls face away
// from the light and fall into shade, the lower and right ones catch it.
// `depth` is how far the shadow reaches in, in faceplate units.
void recess(cairo_t* cr, Box b, double radius, Rgb floor_top, Rgb floor_bottom, double depth) {
    cairo_save(cr);
    rounded_rect(cr, b.x0, b.y0, b.x1, b.y1, radius);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, b.y0, 0, b.y1);
    cairo_pattern_add_color_stop_rgb(fill, 0, floor_top.r, floor_top.g, floor_top.b);
    cairo_pattern_add_color_stop_rgb(fill, 1, floor_bottom.r, floor_bottom.g, floor_bottom.b);
    cairo_set_source(cr, fill);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    cairo_clip(cr);
    // The shade cast by the upper and left edges: the outline stroked
    // again and again, a little further towards the lower right and
    // fainter each time.
    const int steps = 8;
    for (int i = steps; i >= 1; --i) {
        const double k = static_cast<double>(i) / steps;
        cairo_save(cr);
        cairo_translate(cr, depth * k * SHADOW_DX, depth * k * SHADOW_DY);
        rounded_rect(cr, b.x0 - depth, b.y0 - depth, b.x1 + depth, b.y1 + depth, radius + depth);
        rounded_rect(cr, b.x0, b.y0, b.x1, b.y1, radius);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.16 * (1 - k) + 0.03);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    cairo_restore(cr);
    // The rim: dark along the shaded walls, a fine light line on the lit
    // ones.
    cairo_save(cr);
    cairo_pattern_t* rim = cairo_pattern_create_linear(b.x0, b.y0, b.x0 + (b.y1 - b.y0) * 0.35, b.y1);
    cairo_pattern_add_color_stop_rgba(rim, 0, 0, 0, 0, 0.55);
    cairo_pattern_add_color_stop_rgba(rim, 0.55, 0, 0, 0, 0.35);
    cairo_pattern_add_color_stop_rgba(rim, 1, 1, 1, 1, 0.10);
    rounded_rect(cr, b.x0 + 0.35, b.y0 + 0.35, b.x1 - 0.35, b.y1 - 0.35, radius - 0.35);
    cairo_set_source(cr, rim);
    cairo_set_line_width(cr, 0.7);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
    // The panel's edge round the cut, lit from above on its lower side.
    cairo_pattern_t* lip = cairo_pattern_create_linear(0, b.y0, 0, b.y1);
    cairo_pattern_add_color_stop_rgba(lip, 0, 1, 1, 1, 0.0);
    cairo_pattern_add_color_stop_rgba(lip, 0.6, 1, 1, 1, 0.02);
    cairo_pattern_add_color_stop_rgba(lip, 1, 1, 1, 1, 0.10);
    rounded_rect(cr, b.x0 - 0.45, b.y0 - 0.45, b.x1 + 0.45, b.y1 + 0.45, radius + 0.45);
    cairo_set_source(cr, lip);
    cairo_set_line_width(cr, 0.6);
    cairo_stroke(cr);
    cairo_pattern_destroy(lip);
    cairo_restore(cr);
}

// The screen: a near-black frame sunk into the panel, and the glass under
// it sunk once more. The scope paints its own dark face over the glass; the
// frame round it is what the faceplate shows.
void screen(cairo_t* cr, const Plan& plan) {
    recess(cr, plan.bezel, 5.0, rgb8(21, 21, 24), rgb8(15, 15, 17), 3.2);
    // A faint sheen across the frame, from the light's side.
    cairo_save(cr);
    rounded_rect(cr, plan.bezel.x0, plan.bezel.y0, plan.bezel.x1, plan.bezel.y1, 5.0);
    rounded_rect(cr, plan.screen.x0, plan.screen.y0, plan.screen.x1, plan.screen.y1, 1.5);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_pattern_t* sheen = cairo_pattern_create_linear(plan.bezel.x0, plan.bezel.y0, plan.bezel.x1, plan.bezel.y1);
    cairo_pattern_add_color_stop_rgba(sheen, 0, 1, 1, 1, 0.030);
    cairo_pattern_add_color_stop_rgba(sheen, 0.5, 1, 1, 1, 0.0);
    cairo_set_source(cr, sheen);
    cairo_fill(cr);
    cairo_pattern_destroy(sheen);
    cairo_restore(cr);
    const Box glass{plan.screen.x0 - 0.5, plan.screen.y0 - 0.5, plan.screen.x1 + 0.5, plan.screen.y1 + 0.5};
    recess(cr, glass, 2.0, rgb8(9, 10, 11), rgb8(7, 8, 9), 2.0);
}

void screw(cairo_t* cr, const Screw& s) {
    const double r = s.radius;
    cairo_save(cr);
    cairo_translate(cr, s.x, s.y);
    // The countersink: shaded on the light's side, lit opposite.
    cairo_arc(cr, 0, 0, r * 1.22, 0, 2 * PI);
    cairo_pattern_t* sink = cairo_pattern_create_linear(-r, -r, r, r);
    cairo_pattern_add_color_stop_rgba(sink, 0, 0, 0, 0, 0.65);
    cairo_pattern_add_color_stop_rgba(sink, 1, 1, 1, 1, 0.10);
    cairo_set_source(cr, sink);
    cairo_fill(cr);
    cairo_pattern_destroy(sink);
    // The domed head.
    cairo_arc(cr, 0, 0, r, 0, 2 * PI);
    cairo_pattern_t* head = cairo_pattern_create_radial(-0.38 * r, -0.45 * r, 0.1 * r, 0, 0, r * 1.05);
    cairo_pattern_add_color_stop_rgb(head, 0, 0.50, 0.51, 0.54);
    cairo_pattern_add_color_stop_rgb(head, 0.55, 0.27, 0.28, 0.30);
    cairo_pattern_add_color_stop_rgb(head, 1, 0.13, 0.13, 0.15);
    cairo_set_source(cr, head);
    cairo_fill(cr);
    cairo_pattern_destroy(head);
    // A hex socket, turned as the screw happened to stop.
    cairo_rotate(cr, s.angle);
    for (int i = 0; i < 6; ++i) {
        const double a = i * PI / 3;
        const double q = 0.42 * r;
        if (i == 0) cairo_move_to(cr, q * std::cos(a), q * std::sin(a));
        else cairo_line_to(cr, q * std::cos(a), q * std::sin(a));
    }
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.06);
    cairo_fill_preserve(cr);
    cairo_rotate(cr, -s.angle);
    cairo_pattern_t* wall = cairo_pattern_create_linear(-0.4 * r, -0.4 * r, 0.4 * r, 0.4 * r);
    cairo_pattern_add_color_stop_rgba(wall, 0, 1, 1, 1, 0.0);
    cairo_pattern_add_color_stop_rgba(wall, 1, 1, 1, 1, 0.22);
    cairo_set_source(cr, wall);
    cairo_set_line_width(cr, 0.35);
    cairo_stroke(cr);
    cairo_pattern_destroy(wall);
    cairo_restore(cr);
}

// A line cut into the panel: a dark groove with a light far edge.
void divider(cairo_t* cr, double x, double y0, double y1) {
    cairo_save(cr);
    cairo_pattern_t* fade = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgba(fade, 0, 0, 0, 0, 0.0);
    cairo_pattern_add_color_stop_rgba(fade, 0.08, 0, 0, 0, 0.5);
    cairo_pattern_add_color_stop_rgba(fade, 0.92, 0, 0, 0, 0.5);
    cairo_pattern_add_color_stop_rgba(fade, 1, 0, 0, 0, 0.0);
    cairo_rectangle(cr, x - 0.5, y0, 1.0, y1 - y0);
    cairo_set_source(cr, fade);
    cairo_fill(cr);
    cairo_pattern_destroy(fade);
    cairo_pattern_t* edge = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgba(edge, 0, 1, 1, 1, 0.0);
    cairo_pattern_add_color_stop_rgba(edge, 0.08, 1, 1, 1, 0.07);
    cairo_pattern_add_color_stop_rgba(edge, 0.92, 1, 1, 1, 0.07);
    cairo_pattern_add_color_stop_rgba(edge, 1, 1, 1, 1, 0.0);
    cairo_rectangle(cr, x + 0.5, y0, 0.8, y1 - y0);
    cairo_set_source(cr, edge);
    cairo_fill(cr);
    cairo_pattern_destroy(edge);
    cairo_restore(cr);
}

// A stroke laid on the pixel grid where it runs straight: a horizontal or
// vertical line of odd pixel width is centred on a pixel, not between two.
void stroke(cairo_t* cr, const Stroke& st, double scale) {
    double x0 = st.x0 * scale, y0 = st.y0 * scale, x1 = st.x1 * scale, y1 = st.y1 * scale;
    const double w = std::max(1.0, std::round(st.width * scale));
    auto snap = [&](double v) { return static_cast<int>(w) % 2 ? std::floor(v) + 0.5 : std::round(v); };
    if (std::fabs(y0 - y1) < 1e-6) y0 = y1 = snap(y0);
    if (std::fabs(x0 - x1) < 1e-6) x0 = x1 = snap(x0);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_set_line_width(cr, std::fabs(x0 - x1) < 1e-6 || std::fabs(y0 - y1) < 1e-6 ? w : st.width * scale);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    set_source(cr, st.colour, st.alpha);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace

cairo_surface_t* draw_faceplate(double scale, const std::string& font_file) {
    const int w = static_cast<int>(std::lround(1000 * scale));
    const int h = static_cast<int>(std::lround(330 * scale));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
    const Lettering lettering(font_file);
    if (!lettering.ok()) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    const Plan plan = plan_faceplate(scale, lettering);

    paint_panel(s, scale);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, scale, scale);

    // The panel's own edges: lit along the top and left, shaded opposite.
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.06);
    cairo_move_to(cr, 0.5, 329.5);
    cairo_line_to(cr, 0.5, 0.5);
    cairo_line_to(cr, 999.5, 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_move_to(cr, 999.5, 0.5);
    cairo_line_to(cr, 999.5, 329.5);
    cairo_line_to(cr, 0.5, 329.5);
    cairo_stroke(cr);

    for (double x : plan.dividers) divider(cr, x, plan.divider_top, plan.divider_bottom);
    screen(cr, plan);
    for (const lithograph::Control& c : kestrel::CONTROLS) {
        const double m = 1.6;
        const Box around{c.rect.x - m, c.rect.y - m, c.rect.x + c.rect.w + m, c.rect.y + c.rect.h + m};
        if (std::holds_alternative<lithograph::control_kind::Button>(c.kind)) {
            recess(cr, around, 5.0, rgb8(17, 17, 19), rgb8(21, 21, 24), 2.0);
        } else if (std::holds_alternative<lithograph::control_kind::Preset>(c.kind)) {
            // The preset field sits in a slot like the keys': the editor
            // draws the name and arrows on its floor.
            recess(cr, around, 4.6, rgb8(13, 13, 15), rgb8(17, 17, 20), 1.8);
        }
    }
    for (const Screw& sc : plan.screws) screw(cr, sc);

    for (const Stroke& r : plan.rules) stroke(cr, r, scale);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    for (const Stroke& m : plan.marks) stroke(cr, m, scale);
    for (const Legend& g : plan.legends) {
        set_source(cr, g.colour, g.alpha);
        lettering.draw(cr, g.run, g.x, g.baseline);
    }
    cairo_destroy(cr);
    return s;
}

}  // namespace kestrel_art
