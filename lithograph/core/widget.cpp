/*
 * Draws the built-in widgets as Cairo paths through a Pen, and skinned sprite widgets by
 * compositing prepared layer images with pixman through draw_layer, then chooses a widget for a
 * control. Shared helpers keep them consistent: clamp_value limits values to [0, 1], knob_angle
 * maps them to −135°..135°, and FaderGeometry gives Fader, Selector and SpriteFader the same thumb
 * size and travel. widget_for prefers a sprite widget when the control has a skin and its kind has
 * one; otherwise default_widget picks by kind.
 */
#include "lithograph/core/widget.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lithograph/core/telemetry.h"

namespace lithograph {

namespace {

constexpr double DEG = std::numbers::pi / 180.0;

void fill_circle(cairo_t* cr, Rgba8 color, float cx, float cy, float r) {
    // A new sub-path keeps the circle from being joined to any point already in the path.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
    set_color(cr, color);
    cairo_fill(cr);
}

// The point at `degrees` (0 at twelve o'clock, clockwise) on a circle.
std::pair<float, float> on_circle(float cx, float cy, float r, float degrees) {
    const double a = degrees * DEG;
    // y grows downward, so 90° gives (cx + r, cy) and 180° gives (cx, cy + r).
    return {static_cast<float>(cx + r * std::sin(a)), static_cast<float>(cy - r * std::cos(a))};
}

void stroke_arc(cairo_t* cr, float cx, float cy, float r, float start, float end, float scale) {
    // Same segment count as Knob::arc, so drawn arcs match the points it returns.
    const std::size_t n = Knob::arc_segments(r, start, end, scale);
    for (std::size_t i = 0; i <= n; ++i) {
        const auto [px, py] = on_circle(cx, cy, r, start + (end - start) * static_cast<float>(i) / n);
        if (i == 0)
            cairo_move_to(cr, px, py);
        else
            cairo_line_to(cr, px, py);
    }
}

bool lit(const WidgetState& s) { return s.hovered || s.pressed; }

}  // namespace

void rounded_rect(cairo_t* cr, const Rect& rect, float radius) {
    const float x = rect.x, y = rect.y, w = rect.w, h = rect.h;
    // The radius is capped at half the shorter side; a negative or NaN result fails r > 0 and
    // becomes 0.
    float r = std::min({radius, w / 2, h / 2});
    if (!(r > 0.0f)) r = 0.0f;
    // A quadratic curve from p0 over control point c to p1, as the cubic the
    // rasteriser takes.
    auto quad = [&](float x0, float y0, float cx, float cy, float x1, float y1) {
        // A quadratic raised to a cubic: each cubic control point lies two thirds of the way from
        // an end point toward c.
        cairo_curve_to(cr, x0 + 2.0f / 3 * (cx - x0), y0 + 2.0f / 3 * (cy - y0), x1 + 2.0f / 3 * (cx - x1),
                       y1 + 2.0f / 3 * (cy - y1), x1, y1);
    };
    cairo_new_sub_path(cr);
    // Traced clockwise from the end of the top-left corner, each corner a quadratic whose control
    // point is the rectangle's corner.
    cairo_move_to(cr, x + r, y);
    cairo_line_to(cr, x + w - r, y);
    quad(x + w - r, y, x + w, y, x + w, y + r);
    cairo_line_to(cr, x + w, y + h - r);
    quad(x + w, y + h - r, x + w, y + h, x + w - r, y + h);
    cairo_line_to(cr, x + r, y + h);
    quad(x + r, y + h, x, y + h, x, y + h - r);
    cairo_line_to(cr, x, y + r);
    quad(x, y + r, x, y, x + r, y);
    cairo_close_path(cr);
}

void fill_rounded(cairo_t* cr, Rgba8 color, const Rect& r, float radius) {
    rounded_rect(cr, r, radius);
    set_color(cr, color);
    cairo_fill(cr);
}

void fill_rounded(Canvas& canvas, Rgba8 color, const Rect& r, const Transform& t, float radius) {
    Pen cr(canvas, t);
    cairo_set_antialias(*cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_fill_rule(*cr, CAIRO_FILL_RULE_WINDING);
    fill_rounded(*cr, color, r, radius);
}

// A 10 × 30 rect gets min(3, 4) = 3; any shorter side above 13.3 gets the 4 cap.
float widget_radius(const Rect& r) { return std::min(0.3f * std::min(r.w, r.h), 4.0f); }

Disc Disc::of(const Rect& r) {
    // std::min with a NaN operand depends on argument order, so a NaN side picks r.h outright.
    const float m = std::isnan(r.w) || std::isnan(r.h) ? r.h : std::min(r.w, r.h);
    return {r.x + r.w / 2, r.y + r.h / 2, m / 2};
}

// NaN fails both comparisons and clamps to 0.
float clamp_value(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// 0 maps to −135°, 0.5 to 0° (twelve o'clock) and 1 to 135°.
float knob_angle(float v) { return v * 270.0f - 135.0f; }

// --- Knob ---

std::size_t Knob::arc_segments(float r, float start, float end, float device_scale) {
    // Arc length in device pixels, split into about 3-pixel chords and clamped to 2..512 (NaN
    // gives 2); r = 20, 270° at scale 2 is about 188.5 pixels, so 63 segments.
    const double length = std::fabs(end - start) * DEG * r * device_scale;
    const double n = std::ceil(length / 3.0);
    if (!(n >= 2.0)) return 2;
    return n > 512.0 ? 512 : static_cast<std::size_t>(n);
}

std::vector<std::pair<float, float>> Knob::arc(float cx, float cy, float r, float start, float end,
                                               float device_scale) {
    const std::size_t n = arc_segments(r, start, end, device_scale);
    std::vector<std::pair<float, float>> points;
    points.reserve(n + 1);
    for (std::size_t i = 0; i <= n; ++i)
        points.push_back(on_circle(cx, cy, r, start + (end - start) * static_cast<float>(i) / n));
    return points;
}

std::optional<std::pair<float, float>> Knob::value_arc(const WidgetState& s) {
    // The highlighted arc runs between the origin and the value, whichever way round.
    const float a = knob_angle(clamp_value(s.origin)), b = knob_angle(clamp_value(s.value));
    // No value arc is drawn when origin and value lie within 0.01° of each other.
    if (std::fabs(a - b) <= 0.01f) return std::nullopt;
    return std::pair{std::min(a, b), std::max(a, b)};
}

void Knob::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    const Disc d = Disc::of(rect);
    const float R = d.radius, s = t.device_scale();
    Pen cr(canvas, t);
    cairo_set_line_cap(*cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(*cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(*cr, 4);
    // All strokes and radii scale with R: track at 0.88R, cap 0.66R, pointer from 0.18R to 0.56R.
    cairo_set_line_width(*cr, 0.12 * R);
    stroke_arc(*cr, d.cx, d.cy, 0.88f * R, -135.0f, 135.0f, s);
    set_color(*cr, colors_.track);
    cairo_stroke(*cr);
    if (const auto a = value_arc(state)) {
        stroke_arc(*cr, d.cx, d.cy, 0.88f * R, a->first, a->second, s);
        set_color(*cr, colors_.accent);
        cairo_stroke(*cr);
    }
    fill_circle(*cr, lit(state) ? colors_.cap_lit : colors_.cap, d.cx, d.cy, 0.66f * R);
    const float angle = knob_angle(clamp_value(state.value));
    const auto [x0, y0] = on_circle(d.cx, d.cy, 0.18f * R, angle);
    const auto [x1, y1] = on_circle(d.cx, d.cy, 0.56f * R, angle);
    cairo_move_to(*cr, x0, y0);
    cairo_line_to(*cr, x1, y1);
    cairo_set_line_width(*cr, 0.09 * R);
    set_color(*cr, state.pressed ? colors_.accent : colors_.pointer);
    cairo_stroke(*cr);
}

// --- Fader and Selector ---

FaderGeometry FaderGeometry::of(const Rect& r, float value) {
    // Thumb height g is the smaller of 60% of the width and 25% of the height. A 20 × 100 rect
    // gives g = 12 and travel 88, so value 0.25 puts thumb_top at y + 66.
    const float g = std::min(0.6f * r.w, 0.25f * r.h);
    const float travel = std::max(1.0f, r.h - g);
    return {g, travel, r.y + (1.0f - clamp_value(value)) * travel};
}

namespace {

void draw_thumb(cairo_t* cr, const Rect& rect, const FaderGeometry& f, const WidgetState& state,
                const FaderColors& c) {
    const Rect thumb{rect.x, f.thumb_top, rect.w, f.g};
    fill_rounded(cr, lit(state) ? c.thumb_lit : c.thumb, thumb, widget_radius(thumb));
    const float th = std::max(1.0f, 0.12f * f.g);
    // A bar 70% of the thumb's width at its vertical centre, at least 1 unit thick.
    const Rect line{rect.x + 0.15f * rect.w, f.thumb_top + f.g / 2 - th / 2, 0.7f * rect.w, th};
    fill_rounded(cr, state.pressed ? c.accent : c.thumb_line, line, widget_radius(line));
}

Rect slot_rect(const Rect& rect, const FaderGeometry& f) {
    const float k = std::max(1.0f, 0.18f * rect.w);
    // The slot spans only the thumb centre's range, from y + g/2 for `travel`.
    return {rect.x + rect.w / 2 - k / 2, rect.y + f.g / 2, k, f.travel};
}

}  // namespace

void Fader::draw_slot(Canvas& canvas, const Rect& rect, const Transform& t, float value, const FaderColors& c) {
    const FaderGeometry f = FaderGeometry::of(rect, value);
    Pen cr(canvas, t);
    const Rect slot = slot_rect(rect, f);
    fill_rounded(*cr, c.slot, slot, widget_radius(slot));
    // At value 0 top equals bottom, so no lit part is drawn.
    const float top = f.thumb_top + f.g / 2, bottom = rect.y + rect.h - f.g / 2;
    if (bottom > top) {
        const Rect lit_part{slot.x, top, slot.w, bottom - top};
        fill_rounded(*cr, c.accent, lit_part, widget_radius(lit_part));
    }
}

void Fader::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    // The slot uses its own Pen, which is gone before this one draws the thumb over it.
    draw_slot(canvas, rect, t, state.value, colors_);
    Pen cr(canvas, t);
    draw_thumb(*cr, rect, FaderGeometry::of(rect, state.value), state, colors_);
}

std::vector<float> Selector::mark_centres(const Rect& rect, std::uint16_t steps) {
    const FaderGeometry f = FaderGeometry::of(rect, 0.0f);
    // At least two marks so m − 1 is never zero; index 0 is the bottom mark.
    const std::size_t m = std::max<std::size_t>(steps, 2);
    std::vector<float> out(m);
    for (std::size_t i = 0; i < m; ++i) {
        const float frac = std::min(1.0f, static_cast<float>(i) / static_cast<float>(m - 1));
        // steps 3 gives frac 0, 0.5, 1: marks at the bottom, middle and top of travel, where the
        // thumb centre sits for those values.
        out[i] = rect.y + f.g / 2 + (1.0f - frac) * f.travel;
    }
    return out;
}

void Selector::draw_slot(Canvas& canvas, const Rect& rect, const Transform& t, std::uint16_t steps,
                         const FaderColors& c) {
    const FaderGeometry f = FaderGeometry::of(rect, 0.0f);
    Pen cr(canvas, t);
    const Rect slot = slot_rect(rect, f);
    fill_rounded(*cr, c.slot, slot, widget_radius(slot));
    const float k = slot.w;
    const float u = std::max(1.0f, 0.012f * rect.h);
    // Marks fill each half beside the slot, leaving a gap of k/2 on either side of it.
    const float mw = rect.w / 2 - k;
    const float radius = std::min(0.3f * std::min(mw, u), 4.0f);
    for (const float centre : mark_centres(rect, steps)) {
        rounded_rect(*cr, {rect.x, centre - u / 2, mw, u}, radius);
        rounded_rect(*cr, {rect.x + rect.w / 2 + k, centre - u / 2, mw, u}, radius);
    }
    set_color(*cr, c.marks);
    // All marks form one path, filled once.
    cairo_fill(*cr);
}

void Selector::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    draw_slot(canvas, rect, t, state.steps, colors_);
    Pen cr(canvas, t);
    draw_thumb(*cr, rect, FaderGeometry::of(rect, state.value), state, colors_);
}

// --- Bat, Lamp, Push, Field, Tab ---

Bat::Lever Bat::lever(const WidgetState& s) {
    const float v = clamp_value(s.value);
    // Only a three-step toggle has a middle: values strictly within 0.25 of 0.5 give Middle, so
    // 0.3 is Middle, 0.75 Up, 0.2 Down.
    if (s.steps == 3 && std::fabs(v - 0.5f) < 0.25f) return Lever::Middle;
    return v >= 0.5f ? Lever::Up : Lever::Down;
}

void Bat::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    const Disc d = Disc::of(rect);
    Pen cr(canvas, t);
    fill_circle(*cr, colors_.base, d.cx, d.cy, 0.45f * d.radius);
    const Rgba8 color = state.pressed ? colors_.lever_pressed : colors_.lever;
    const Lever l = lever(state);
    if (l == Lever::Middle) {
        fill_circle(*cr, color, d.cx, d.cy, 0.176f * d.radius);
        return;
    }
    cairo_move_to(*cr, d.cx, d.cy);
    // A stroke from the centre 0.85 of the radius up or down.
    cairo_line_to(*cr, d.cx, l == Lever::Up ? d.cy - 0.85f * d.radius : d.cy + 0.85f * d.radius);
    cairo_set_line_width(*cr, 0.22 * d.radius);
    cairo_set_line_cap(*cr, CAIRO_LINE_CAP_ROUND);
    set_color(*cr, color);
    cairo_stroke(*cr);
}

void Lamp::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    const float b = 0.12f * std::min(rect.w, rect.h);
    const Rect r{rect.x + b, rect.y + b, rect.w - 2 * b, rect.h - 2 * b};
    // The on colour wins over hover; hover only changes the off colour.
    const Rgba8 color = clamp_value(state.value) >= 0.5f ? colors_.on : lit(state) ? colors_.off_lit : colors_.off;
    Pen cr(canvas, t);
    fill_rounded(*cr, color, r, 0.2f * std::min(r.w, r.h));
}

void Push::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    // At rest a Push draws nothing.
    if (!lit(state)) return;
    Pen cr(canvas, t);
    fill_rounded(*cr, state.pressed ? colors_.pressed : colors_.hover, rect, 0.2f * std::min(rect.w, rect.h));
}

void Field::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    const float s = t.sx;
    // The 1/s-wide outline is stroked centred on the path, so insetting by 0.5/s keeps it inside
    // rect.
    const Rect r{rect.x + 0.5f / s, rect.y + 0.5f / s, rect.w - 1 / s, rect.h - 1 / s};
    Pen cr(canvas, t);
    rounded_rect(*cr, r, 3);
    set_color(*cr, lit(state) ? colors_.fill_lit : colors_.fill);
    // Preserving the path lets the outline stroke reuse it.
    cairo_fill_preserve(*cr);
    cairo_set_line_width(*cr, 1 / s);
    cairo_set_line_cap(*cr, CAIRO_LINE_CAP_BUTT);
    set_color(*cr, colors_.outline);
    cairo_stroke(*cr);
    // The chevron sits centred in an e × e square at the right end, e = min(h, 16), with
    // half-width d at least 2.
    const float e = std::min(rect.h, 16.0f), d = std::max(2.0f, 0.18f * e);
    const float cx = rect.x + rect.w - e / 2, cy = rect.y + rect.h / 2;
    cairo_move_to(*cr, cx - d, cy - d / 2);
    cairo_line_to(*cr, cx, cy + d / 2);
    cairo_line_to(*cr, cx + d, cy - d / 2);
    cairo_set_line_width(*cr, 1.4);
    cairo_set_line_cap(*cr, CAIRO_LINE_CAP_ROUND);
    set_color(*cr, colors_.chevron);
    cairo_stroke(*cr);
}

void Tab::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    Pen cr(canvas, t);
    rounded_rect(*cr, rect, 0.2f * rect.h);
    set_color(*cr, state.selected ? colors_.fill_selected : colors_.fill);
    cairo_fill_preserve(*cr);
    // Outline width is 1 faceplate unit, not one device pixel as in Field.
    cairo_set_line_width(*cr, 1.0);
    cairo_set_line_cap(*cr, CAIRO_LINE_CAP_BUTT);
    set_color(*cr, colors_.outline);
    cairo_stroke(*cr);
    // The dot is 0.3h across, centred vertically, its left edge 1.8e from the right edge.
    const float e = 0.3f * rect.h;
    fill_rounded(*cr, clamp_value(state.value) >= 0.5f ? colors_.dot_on : colors_.dot_off,
                 {rect.x + rect.w - 1.8f * e, rect.y + rect.h / 2 - e / 2, e, e}, e / 2);
}

// --- Sprite widgets ---

void draw_layer(Canvas& canvas, Rendition& layer, const Transform& t, float x, float y, float degrees, float cx,
                float cy, const Rect& clip) {
    // Layer pixels to canvas pixels: the canvas transform, the turn about
    // (cx, cy), the layer's place, and 1/s so that one layer pixel is one
    // device pixel.
    const double s = t.device_scale();
    const double a = degrees * DEG, c = std::cos(a), sn = std::sin(a);
    // Turn about (cx, cy), then place: p ↦ R·(p + (x, y) − (cx, cy)) + (cx, cy).
    const double ux = x - cx, uy = y - cy;
    // l maps a layer pixel p to faceplate units: p/s, plus (x, y) − (cx, cy), turned, plus (cx,
    // cy).
    const double l[2][3] = {{c / s, -sn / s, c * ux - sn * uy + cx}, {sn / s, c / s, sn * ux + c * uy + cy}};
    pixman_f_transform m{};
    // m is the canvas transform composed with l, mapping layer pixels straight to canvas pixels.
    for (int r = 0; r < 2; ++r) {
        const double tr[3] = {r == 0 ? t.sx : t.ky, r == 0 ? t.kx : t.sy, r == 0 ? t.tx : t.ty};
        m.m[r][0] = tr[0] * l[0][0] + tr[1] * l[1][0];
        m.m[r][1] = tr[0] * l[0][1] + tr[1] * l[1][1];
        m.m[r][2] = tr[0] * l[0][2] + tr[1] * l[1][2] + tr[2];
    }
    m.m[2][2] = 1.0;

    // The destination: the clip rectangle's pixels within the canvas's clip.
    const float xs[2] = {clip.x, clip.x + clip.w}, ys[2] = {clip.y, clip.y + clip.h};
    // The destination box is the bounding box of the clip's four transformed corners.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (float px : xs) {
        for (float py : ys) {
            const double dx = t.sx * px + t.kx * py + t.tx, dy = t.ky * px + t.sy * py + t.ty;
            x0 = std::min(x0, dx), x1 = std::max(x1, dx), y0 = std::min(y0, dy), y1 = std::max(y1, dy);
        }
    }
    const PixelRect b = canvas.bounds();
    // Rounded outward and intersected with the canvas bounds in long long, so a clip mapped far
    // off-canvas cannot overflow int32.
    const long long ax0 = std::max<long long>(b.x, static_cast<long long>(std::floor(x0)));
    const long long ay0 = std::max<long long>(b.y, static_cast<long long>(std::floor(y0)));
    const long long ax1 = std::min<long long>(static_cast<long long>(b.x) + b.w, static_cast<long long>(std::ceil(x1)));
    const long long ay1 = std::min<long long>(static_cast<long long>(b.y) + b.h, static_cast<long long>(std::ceil(y1)));
    if (ax0 >= ax1 || ay0 >= ay1) return;
    const auto X = static_cast<std::int32_t>(ax0), Y = static_cast<std::int32_t>(ay0);
    const auto W = static_cast<std::int32_t>(ax1 - ax0), H = static_cast<std::int32_t>(ay1 - ay0);
    canvas.pixels();  // anything drawn through the rasteriser first lands

    // Unturned at whole pixels (the usual case: bodies, keys, an upright
    // pointer): a plain copy-over from an offset in the layer.
    const double tx = m.m[0][2], ty = m.m[1][2];
    // Whole when m has no scale or turn left and its offset is within 1e-4 of integers.
    const bool whole = std::fabs(m.m[0][0] - 1) < 1e-6 && std::fabs(m.m[1][1] - 1) < 1e-6 &&
                       std::fabs(m.m[0][1]) < 1e-6 && std::fabs(m.m[1][0]) < 1e-6 &&
                       std::fabs(tx - std::round(tx)) < 1e-4 && std::fabs(ty - std::round(ty)) < 1e-4;
    if (whole) {
        const auto ox = static_cast<std::int32_t>(std::lround(tx)), oy = static_cast<std::int32_t>(std::lround(ty));
        // Destination pixel X takes layer pixel X − ox, so the source origin is shifted by the
        // offset.
        pixman_image_composite32(PIXMAN_OP_OVER, layer.plain(), nullptr, canvas.pixman(), X - ox, Y - oy, 0, 0, X, Y,
                                 W, H);
    } else {
        pixman_f_transform inverse;
        // pixman transforms map destination to source, hence the inverse; a singular matrix or one
        // fixed point cannot hold draws nothing.
        if (!pixman_f_transform_invert(&inverse, &m)) return;
        pixman_transform_t fixed;
        if (!pixman_transform_from_pixman_f_transform(&fixed, &inverse)) return;
        pixman_image_t* src = layer.turned();
        pixman_image_set_transform(src, &fixed);
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, canvas.pixman(), X, Y, 0, 0, X, Y, W, H);
    }
    canvas.touched();
}

namespace {

Rendition& rendition(SkinRaster& skin, std::size_t layer, float s) { return skin.layers[layer].faceplate(s); }

}  // namespace

SpriteKnob::Pose SpriteKnob::pose(std::size_t n, float sweep, float period, float value) {
    const float v = clamp_value(value);
    const float degrees = (v - 0.5f) * sweep;
    // Periodic knob: layers 1..n−1 are bodies for one period, picked by the phase, while layer 0
    // is drawn turned by the full angle. n = 5, period 90°, 100° gives phase 10°, 0.44 of 4
    // bodies, k = 0, body 1; phase 80° rounds to 4, which wraps to 0.
    if (period > 0.0f && n >= 2) {
        float phase = std::fmod(degrees, period);
        if (phase < 0.0f) phase += period;
        const auto bodies = static_cast<long>(n - 1);
        const long k = std::lround(phase / period * static_cast<float>(bodies)) % bodies;
        return {static_cast<std::size_t>(1 + k), std::size_t{0}, degrees};
    }
    // Up to two layers: layer 0 stays still and layer 1, if present, turns.
    if (n < 3) return {0, n > 1 ? std::optional<std::size_t>(1) : std::nullopt, degrees};
    // Three or more without a period form a filmstrip, chosen by value and drawn unturned: n = 11,
    // v = 0.37 gives 3.7, frame 4.
    const auto frame = static_cast<std::size_t>(std::lround(static_cast<float>(n - 1) * v));
    return {std::min(n - 1, frame), std::nullopt, 0.0f};
}

void SpriteKnob::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    const float s = t.device_scale();
    skin_->prepare(s);
    const Pose p = pose(skin_->layers.size(), sweep_, period_, state.value);
    // Turned layers rotate about the rect's centre.
    const float cx = rect.x + rect.w / 2, cy = rect.y + rect.h / 2;
    draw_layer(canvas, rendition(*skin_, p.still, s), t, rect.x, rect.y, 0.0f, cx, cy, rect);
    if (p.turned) draw_layer(canvas, rendition(*skin_, *p.turned, s), t, rect.x, rect.y, p.degrees, cx, cy, rect);
}

std::size_t SpriteSwitch::layer(std::size_t n, float value) {
    const float v = clamp_value(value);
    // Two states for up to two layers; with one layer the 1 is clamped back to 0 by the caller.
    if (n <= 2) return v >= 0.5f ? 1 : 0;
    // n = 3 and value 0.5 give layer 1.
    return static_cast<std::size_t>(std::lround(static_cast<float>(n - 1) * v));
}

void SpriteSwitch::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    const float s = t.device_scale();
    skin_->prepare(s);
    const std::size_t k = std::min(layer(skin_->layers.size(), state.value), skin_->layers.size() - 1);
    // Unturned, so the rotation centre does not matter.
    draw_layer(canvas, rendition(*skin_, k, s), t, rect.x, rect.y, 0.0f, 0, 0, rect);
}

std::size_t SpriteTab::layer(std::size_t n, const WidgetState& state) {
    // Under four layers only selection shows; with four, layer = 2·selected + on.
    if (n < 4) return state.selected ? 1 : 0;
    return (state.selected ? 2 : 0) + (clamp_value(state.value) >= 0.5f ? 1 : 0);
}

void SpriteTab::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    const float s = t.device_scale();
    skin_->prepare(s);
    const std::size_t k = std::min(layer(skin_->layers.size(), state), skin_->layers.size() - 1);
    draw_layer(canvas, rendition(*skin_, k, s), t, rect.x, rect.y, 0.0f, 0, 0, rect);
}

// Only a four-layer fader has a dimmed thumb (layer 3).
bool SpriteFader::draws_dimmed() const { return !selector_ && skin_->layers.size() == 4; }

void SpriteFader::draw(Canvas& canvas, const Rect& rect, const Transform& t, const WidgetState& state) {
    const float s = t.device_scale();
    skin_->prepare(s);
    const std::size_t n = skin_->layers.size();
    const FaderGeometry f = FaderGeometry::of(rect, state.value);
    // One layer is just the thumb: the vector slot is drawn under it and the layer is placed at
    // thumb_top.
    if (n == 1) {
        if (selector_)
            Selector::draw_slot(canvas, rect, t, state.steps, colors_);
        else
            Fader::draw_slot(canvas, rect, t, state.value, colors_);
        draw_layer(canvas, rendition(*skin_, 0, s), t, rect.x, f.thumb_top, 0.0f, 0, 0, rect);
        return;
    }
    draw_layer(canvas, rendition(*skin_, 0, s), t, rect.x, rect.y, 0.0f, 0, 0, rect);
    // Layer 1 is the lit track, clipped to below the thumb centre; it is skipped with two layers,
    // or with four when dimmed.
    if (n > 2 && !(n == 4 && state.dimmed)) {
        // The lit part of the track, below the thumb's centre.
        const float top = f.thumb_top + f.g / 2;
        if (rect.y + rect.h > top)
            draw_layer(canvas, rendition(*skin_, 1, s), t, rect.x, rect.y, 0.0f, 0, 0,
                       {rect.x, top, rect.w, rect.y + rect.h - top});
    }
    // With four layers the thumb is 2, or 3 when dimmed; otherwise it is the last layer.
    const std::size_t thumb = n == 4 ? (state.dimmed ? 3 : 2) : n - 1;
    draw_layer(canvas, rendition(*skin_, thumb, s), t, rect.x, f.thumb_top, 0.0f, 0, 0, rect);
}

// --- Selection ---

std::unique_ptr<Widget> default_widget(const ControlKind& kind) {
    namespace ck = control_kind;
    // Each variant alternative maps to one widget type; any kind not listed gets a Tab.
    return std::visit(
        [](const auto& k) -> std::unique_ptr<Widget> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, ck::Knob>) return std::make_unique<Knob>();
            else if constexpr (std::is_same_v<K, ck::Fader>) return std::make_unique<Fader>();
            else if constexpr (std::is_same_v<K, ck::Selector>) return std::make_unique<Selector>();
            else if constexpr (std::is_same_v<K, ck::Toggle>) return std::make_unique<Bat>();
            else if constexpr (std::is_same_v<K, ck::Button> || std::is_same_v<K, ck::Radio>) return std::make_unique<Lamp>();
            else if constexpr (std::is_same_v<K, ck::Dropdown> || std::is_same_v<K, ck::Preset>) return std::make_unique<Field>();
            else if constexpr (std::is_same_v<K, ck::Action>) return std::make_unique<Push>();
            else if constexpr (std::is_same_v<K, ck::Scope>) return std::make_unique<Scope>();
            else if constexpr (std::is_same_v<K, ck::Meter>) return std::make_unique<Meter>();
            else if constexpr (std::is_same_v<K, ck::Canvas>) return std::make_unique<Blank>();
            else return std::make_unique<Tab>();
        },
        kind);
}

std::unique_ptr<Widget> widget_for(const Control& control, SkinCache& skins) {
    namespace ck = control_kind;
    // Skinned kinds not matched below fall through to the default widget.
    if (control.skin) {
        const Skin& skin = *control.skin;
        const ControlKind& k = control.kind;
        if (std::holds_alternative<ck::Knob>(k))
            return std::make_unique<SpriteKnob>(skins.get(skin), skin.sweep, skin.period);
        if (std::holds_alternative<ck::Fader>(k)) return std::make_unique<SpriteFader>(skins.get(skin), false);
        if (std::holds_alternative<ck::Selector>(k))
            return std::make_unique<SpriteFader>(skins.get(skin), true);
        if (std::holds_alternative<ck::Toggle>(k) || std::holds_alternative<ck::Button>(k) || std::holds_alternative<ck::Radio>(k))
            return std::make_unique<SpriteSwitch>(skins.get(skin));
        if (std::holds_alternative<ck::Tab>(k)) return std::make_unique<SpriteTab>(skins.get(skin));
    }
    return default_widget(control.kind);
}

}  // namespace lithograph
