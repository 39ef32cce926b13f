// The whole face assembled as the editor would show it, and the check that
// nothing printed on it runs into anything else.
#include "inspect.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <variant>

#include "art.h"
#include "faceplate.h"
#include "kestrel/editor.h"
#include "kestrel/layout.h"
#include "kestrel/params.h"

namespace kestrel_art {

namespace {

namespace kind = lithograph::control_kind;

// The editor's badge corner, which the faceplate leaves empty.
constexpr Box BADGE_CORNER{0, 308, 135, 330};

// Two boxes touch unless one lies at least `margin` clear of the other on some side, so a gap
// exactly equal to the margin counts as clear. For example, a.x1 = 10 and b.x0 = 11 with margin
// 1.0 gives 11 <= 11, which is clear; with margin 0, boxes that only share an edge do not touch.
bool touching(Box a, Box b, double margin) {
    return !(a.x1 + margin <= b.x0 || b.x1 + margin <= a.x0 || a.y1 + margin <= b.y0 || b.y1 + margin <= a.y0);
}

// Edges may coincide: a box equal to `outer` counts as inside.
bool inside(Box inner, Box outer) {
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

Box rect_box(const lithograph::Rect& r) { return {r.x, r.y, r.x + r.w, r.y + r.h}; }

// Takes ownership of `layer` and destroys it after painting, so callers pass a freshly drawn
// surface and never reuse it. The layer is assumed square: its width is used as the side to centre
// it on (cx, cy) in device pixels before rotating about that centre.
void paint_layer(cairo_t* cr, cairo_surface_t* layer, double cx, double cy, double degrees) {
    const double side = cairo_image_surface_get_width(layer);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, degrees * PI / 180);
    cairo_translate(cr, -side / 2, -side / 2);
    cairo_set_source_surface(cr, layer, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(layer);
}

}  // namespace

cairo_surface_t* draw_preview(double scale, const std::string& font_file) {
    cairo_surface_t* face = draw_faceplate(scale, font_file);
    // A null face (unreadable font) or one in an error state is returned unchanged, with nothing
    // composed on it.
    if (!face || cairo_surface_status(face) != CAIRO_STATUS_SUCCESS) return face;
    cairo_t* cr = cairo_create(face);
    const auto binds = kestrel::bindings();
    // Keys that share a parameter select its values in their order; a key
    // alone toggles its parameter.
    std::map<std::uint32_t, int> seen, total;
    // First pass: counts the keys bound to each parameter, so the second pass knows whether a key
    // belongs to a group or stands alone.
    for (std::size_t i = 0; i < kestrel::CONTROLS.size(); ++i) {
        if (std::holds_alternative<kind::Button>(kestrel::CONTROLS[i].kind) && !binds[i]->params().empty()) {
            ++total[binds[i]->params()[0]];
        }
    }
    for (std::size_t i = 0; i < kestrel::CONTROLS.size(); ++i) {
        const lithograph::Control& c = kestrel::CONTROLS[i];
        const double cx = (c.rect.x + c.rect.w / 2) * scale, cy = (c.rect.y + c.rect.h / 2) * scale;
        const auto params = binds[i]->params();
        if (std::holds_alternative<kind::Knob>(c.kind) && !params.empty()) {
            const auto& spec = kestrel::PARAMS[params[0]];
            // Maps the normalized default onto a 270° sweep centred on upright: 0.5 gives 0°, and
            // 0.75 gives 67.5°.
            const double turn = (spec.normalize(spec.default_value) - 0.5) * 270.0;
            const int side = static_cast<int>(std::lround(c.rect.w * scale));
            // Folds the turn into [0, 6) by adding 6 when fmod comes out negative, then picks the
            // nearest ridge layer. For 67.5°, within is 1.5, so the layer is body 2. For −10°,
            // fmod gives −4, which becomes 2, so the layer is again body 2. For 5.5°, lround gives
            // 4, which % 4 wraps back to body 1.
            double within = std::fmod(turn, 6.0);
            if (within < 0) within += 6.0;
            const int body = 1 + static_cast<int>(std::lround(within / 1.5)) % 4;
            // The body's ridges are drawn turned already; it is placed upright.
            paint_layer(cr, draw_knob(side, body), cx, cy, 0);
            // The pointer goes on top of the body and is the only layer rotated by the full turn.
            paint_layer(cr, draw_knob(side, 0), cx, cy, turn);
        } else if (std::holds_alternative<kind::Button>(c.kind) && !params.empty()) {
            const auto& spec = kestrel::PARAMS[params[0]];
            // `order` is this key's index among the keys sharing its parameter, in CONTROLS order.
            // A grouped key is lit when the default equals its index: three keys with default 2
            // light only the third. A lone key is lit when the default equals the maximum.
            const int order = seen[params[0]]++;
            const bool on = total[params[0]] > 1 ? spec.default_value == static_cast<float>(order)
                                                 : spec.default_value == spec.max;
            const int side = static_cast<int>(std::lround(c.rect.w * scale));
            paint_layer(cr, draw_key(side, on ? 1 : 0), cx, cy, 0);
        } else if (is_light(c)) {
            // Unlit: no notes are held.
            paint_layer(cr, draw_light(static_cast<int>(std::lround(c.rect.w * scale)), 0), cx, cy, 0);
        } else if (std::holds_alternative<kind::Canvas>(c.kind)) {
            // A stand-in for the scope's own face.
            cairo_rectangle(cr, c.rect.x * scale, c.rect.y * scale, c.rect.w * scale, c.rect.h * scale);
            cairo_set_source_rgb(cr, 0.055, 0.06, 0.068);
            cairo_fill(cr);
            cairo_set_line_width(cr, 1);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.05);
            for (int k = 1; k < 6; ++k) {
                // Five lines sit at sixths of the height, each floored and moved by half a pixel
                // onto pixel centres, so every 1-pixel line stays sharp; all five are drawn by the
                // single stroke below.
                const double y = std::floor((c.rect.y + c.rect.h * k / 6) * scale) + 0.5;
                cairo_move_to(cr, c.rect.x * scale, y);
                cairo_line_to(cr, (c.rect.x + c.rect.w) * scale, y);
            }
            cairo_stroke(cr);
        }
    }
    cairo_destroy(cr);
    return face;
}

std::vector<std::string> faceplate_collisions(double scale, const std::string& font_file) {
    std::vector<std::string> out;
    const Lettering lettering(font_file);
    // The one message makes the result non-empty, so a font failure never looks like a faceplate
    // with no collisions.
    if (!lettering.ok()) return {"the font could not be read"};
    const Plan plan = plan_faceplate(scale, lettering);

    struct Item {
        std::string what;
        Box box;
        bool text;
        int owner;
        bool on_bezel;
    };
    std::vector<Item> items;
    // Owner −1 marks legends, a control's index marks scale marks, and −2 marks heading rules;
    // pair skipping below relies on these values.
    for (const Legend& g : plan.legends) items.push_back({"\"" + g.text + "\"", g.ink, true, -1, g.on_bezel});
    for (const Stroke& m : plan.marks) {
        items.push_back({"a mark of " + std::string(kestrel::CONTROLS[static_cast<std::size_t>(m.owner)].name), m.box(),
                         false, m.owner, false});
    }
    for (const Stroke& r : plan.rules) items.push_back({"a heading rule", r.box(), false, -2, r.on_bezel});

    char buf[256];
    auto report = [&](const std::string& a, const std::string& b, Box box) {
        std::snprintf(buf, sizeof buf, "at %.1f: %s touches %s (%.1f, %.1f)-(%.1f, %.1f)", scale, a.c_str(), b.c_str(),
                      box.x0, box.y0, box.x1, box.y1);
        out.emplace_back(buf);
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& a = items[i];
        for (std::size_t j = i + 1; j < items.size(); ++j) {
            const Item& b = items[j];
            // Two strokes are compared only when they belong to different controls' scales and
            // neither is a heading rule; any pair involving a legend is always checked.
            if (!a.text && !b.text && (a.owner == b.owner || a.owner == -2 || b.owner == -2)) continue;
            // Legends keep a unit of air round them; marks may not touch.
            const double margin = a.text || b.text ? 1.0 : 0.3;
            // The reported coordinates are always the first item's box, not the overlap.
            if (touching(a.box, b.box, margin)) report(a.what, b.what, a.box);
        }
        for (const lithograph::Control& c : kestrel::CONTROLS) {
            // The screen is checked as a whole below.
            if (std::holds_alternative<kind::Canvas>(c.kind) && !is_light(c)) continue;
            if (touching(a.box, rect_box(c.rect), 0)) report(a.what, "control " + std::string(c.name), a.box);
        }
        if (a.on_bezel) {
            // Things printed on the frame must stay within its outer edge and keep half a unit off
            // the glass; everything else must keep one unit off the frame.
            if (!inside(a.box, plan.bezel) || touching(a.box, plan.screen, 0.5)) report(a.what, "the screen", a.box);
        } else if (touching(a.box, plan.bezel, 1.0)) {
            report(a.what, "the screen's frame", a.box);
        }
        if (touching(a.box, BADGE_CORNER, 0)) report(a.what, "the badge corner", a.box);
        for (const Screw& s : plan.screws) {
            // Each screw keeps clear a square of 1.3 × its radius, a little wider than the
            // countersink drawn at 1.22.
            const double r = s.radius * 1.3;
            if (touching(a.box, {s.x - r, s.y - r, s.x + r, s.y + r}, 0)) report(a.what, "a screw", a.box);
        }
    }
    for (const Screw& s : plan.screws) {
        const double r = s.radius * 1.3;
        // An empty box is passed, so this message always prints zeros for its coordinates.
        if (touching({s.x - r, s.y - r, s.x + r, s.y + r}, BADGE_CORNER, 0)) report("a screw", "the badge corner", {});
    }
    return out;
}

}  // namespace kestrel_art
