// Where the faceplate's legends and marks go. Everything is derived from the
// layout table (control rectangles) and the parameter table (ranges and the
// host's texts), so the print stays on its controls if either changes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "faceplate.h"
#include "kestrel/editor.h"
#include "kestrel/layout.h"
#include "kestrel/params.h"

namespace kestrel_art {

namespace {

using lithograph::Control;
namespace kind = lithograph::control_kind;

struct Type {
    double size;      // em, in faceplate units
    double tracking;  // ems added between letters
};
constexpr Type NAME{23.0, 0.16};
constexpr Type SUBTITLE{6.4, 0.30};
constexpr Type HEADING{8.0, 0.24};
constexpr Type LABEL{6.9, 0.12};
constexpr Type VALUE{6.2, 0.04};

// Spacing, in faceplate units.
constexpr double MARK_GAP = 3.0;     // from a knob's rectangle to its marks
constexpr double VALUE_GAP = 2.3;    // from an end mark down to its value
constexpr double LABEL_GAP = 3.6;    // from a control down to its name
constexpr double STACK_GAP = 2.0;    // from a row of values down to a name
constexpr double CLEAR = 3.0;        // least room between legends on one line
constexpr double PAIR_CLEAR = 8.0;   // least room between two knobs' values
constexpr double HEADING_GAP = 8.0;  // from a heading down to the marks under it
constexpr double RULE_GAP = 4.5;     // between a heading and its rules

// The screen's frame round the scope: a deeper chin carries the grid
// keys' heading.
constexpr double BEZEL_SIDE = 9.0;
constexpr double BEZEL_TOP = 9.0;
constexpr double BEZEL_CHIN = 12.0;

const Rgb HEADING_INK = rgb8(228, 226, 218);
const Rgb RULE_INK = rgb8(120, 122, 128);
const Rgb MARK_INK = rgb8(156, 158, 163);
const Rgb MAJOR_MARK_INK = rgb8(200, 201, 204);

// The sections, each headed over its controls. The output knobs (mix and
// decay) are in none: the product's name heads their column.
struct Section {
    const char* heading;
    std::vector<std::string_view> members;
};
const Section SECTIONS[] = {
    {"BOOST A", {"a_amount", "a_mult", "a_div"}},
    {"BOOST B", {"b_amount", "b_mult", "b_div"}},
    {"FILTER", {"resonance", "focus", "width", "speed", "tone", "threshold"}},
    {"MODE", {"mono", "stereo", "dry_cut"}},
    {"GRID", {"grid_lin", "grid_irr", "grid_tet", "key_light", "latch"}},
};

Box rect_box(const lithograph::Rect& r) { return {r.x, r.y, r.x + r.w, r.y + r.h}; }
Box unite(Box a, Box b) { return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)}; }
bool apart(Box a, Box b, double margin) {
    return a.x1 + margin <= b.x0 || b.x1 + margin <= a.x0 || a.y1 + margin <= b.y0 || b.y1 + margin <= a.y0;
}

// A control's printed name: its table name without the section prefix, in
// capitals ("a_mult" reads MULT, "dry_cut" DRY CUT). A light is named for
// what it shows ("key_light" reads KEY).
std::string label_of(std::string_view name) {
    for (std::string_view prefix : {"a_", "b_", "grid_"}) {
        if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
    }
    if (name.ends_with("_light")) name.remove_suffix(std::string_view("_light").size());
    std::string out;
    for (char c : name) out += c == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

const char* section_of(std::string_view name) {
    for (const Section& s : SECTIONS) {
        for (std::string_view m : s.members) {
            if (m == name) return s.heading;
        }
    }
    return "";
}

// How far from a knob's centre, along the unit direction (dx, dy), a mark
// must start to stay `gap` clear of the knob's square: the marks follow the
// square's outline, since the editor draws the knob over all of it.
double clear_of_square(double dx, double dy, double half, double gap) {
    double lo = 0, hi = half * 1.5 + gap + 1;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        const double qx = std::max(std::fabs(mid * dx) - half, 0.0);
        const double qy = std::max(std::fabs(mid * dy) - half, 0.0);
        (std::hypot(qx, qy) < gap ? lo : hi) = mid;
    }
    return hi;
}

enum class Align { Left, Centre, Right };

class Planner {
public:
    Planner(double scale, const Lettering& lettering) : s_(scale), l_(lettering) {}

    // A legend whose ink is aligned on `x` and whose baseline is `baseline`
    // (faceplate units), moved onto whole pixels.
    Legend legend(std::string text, Type type, Rgb colour, double x, double baseline, Align align,
                  double alpha = 1.0) const {
        Legend g;
        g.text = std::move(text);
        g.run = l_.shape(g.text, type.size * s_, type.tracking);
        g.colour = colour;
        g.alpha = alpha;
        double left = x * s_;
        switch (align) {
            case Align::Left: left -= g.run.ink_left; break;
            case Align::Centre: left -= (g.run.ink_left + g.run.ink_right) / 2; break;
            case Align::Right: left -= g.run.ink_right; break;
        }
        g.x = std::round(left);
        g.baseline = std::round(baseline * s_);
        g.ink = {(g.x + g.run.ink_left) / s_, (g.baseline + g.run.ink_top) / s_, (g.x + g.run.ink_right) / s_,
                 (g.baseline + g.run.ink_bottom) / s_};
        return g;
    }

    // The width of a legend's ink, in faceplate units.
    double ink_width(std::string_view text, Type type) const {
        const Run r = l_.shape(text, type.size * s_, type.tracking);
        return (r.ink_right - r.ink_left) / s_;
    }

    double cap(Type type) const { return l_.cap_height() * type.size; }

private:
    double s_;
    const Lettering& l_;
};

// One knob's print before its name is placed: the marks and the two end
// values, and where the name goes on the values' line or under it.
struct KnobPrint {
    int control = 0;
    std::string name;
    double cx = 0, under = 0;
    std::vector<Stroke> marks;
    std::string low_text, high_text;
    double end_x[2] = {0, 0};
    double values_baseline = 0;
    Legend low, high;
    Legend name_inline, name_stacked;
    bool fits_inline = true;
};

// Places the name both ways, once the values are where they will stay.
void place_name(const Planner& p, KnobPrint& k) {
    k.name_inline = p.legend(k.name, LABEL, INK, k.cx, std::max(k.under, k.values_baseline), Align::Centre);
    k.fits_inline = apart(k.name_inline.ink, k.low.ink, CLEAR) && apart(k.name_inline.ink, k.high.ink, CLEAR);
    const double stacked = std::max(k.low.ink.y1, k.high.ink.y1) + STACK_GAP + p.cap(LABEL);
    k.name_stacked = p.legend(k.name, LABEL, INK, k.cx, std::max(k.under, stacked), Align::Centre);
}

KnobPrint knob_print(const Planner& p, const Control& c, const lithograph::ParamSpec& spec, int id) {
    KnobPrint k;
    k.control = id;
    const double half = c.rect.w / 2;
    const double cx = c.rect.x + half, cy = c.rect.y + c.rect.h / 2;
    // The marks end on a circle round the knob. Where the knob's square
    // reaches further out (towards its corners, where the scale's two ends
    // lie) a mark starts clear of the square and is shorter, or pushed out.
    const double length = half >= 40 ? 5.5 : half >= 32 ? 5.0 : 4.2;
    const double ring = half * 1.16 + length;
    const double shortest = 2.2;

    const bool stepped = !spec.kind.labels.empty();
    const int count = stepped ? static_cast<int>(spec.kind.labels.size()) : 11;
    double end_y = 0;
    for (int i = 0; i < count; ++i) {
        const double deg = -135.0 + 270.0 * i / (count - 1);
        const double dx = std::sin(deg * PI / 180), dy = -std::cos(deg * PI / 180);
        const bool end = i == 0 || i == count - 1;
        const bool major = stepped || end || 2 * i == count - 1;
        const double clear = clear_of_square(dx, dy, half, MARK_GAP);
        const double out = std::max(ring, clear + (end ? length : shortest));
        const double in = std::max(clear, out - (major ? length : length * 0.6));
        Stroke m;
        m.x0 = cx + dx * in;
        m.y0 = cy + dy * in;
        m.x1 = cx + dx * out;
        m.y1 = cy + dy * out;
        m.width = major ? 1.05 : 0.85;
        m.colour = major ? MAJOR_MARK_INK : MARK_INK;
        m.owner = id;
        k.marks.push_back(m);
        if (end) {
            k.end_x[i == 0 ? 0 : 1] = m.x1;
            end_y = std::max(end_y, m.y1);
        }
    }

    // The host's own texts for the two ends, hung under the end marks.
    k.values_baseline = end_y + VALUE_GAP + p.cap(VALUE);
    k.low_text = spec.format(spec.min);
    k.high_text = spec.format(spec.max);
    k.low = p.legend(k.low_text, VALUE, INK_DIM, k.end_x[0], k.values_baseline, Align::Centre);
    k.high = p.legend(k.high_text, VALUE, INK_DIM, k.end_x[1], k.values_baseline, Align::Centre);

    k.name = label_of(c.name);
    k.cx = cx;
    k.under = c.rect.y + c.rect.h + LABEL_GAP + p.cap(LABEL);
    place_name(p, k);
    return k;
}

// Where two knobs stand so close that their values would meet, each value
// tucks in under its own knob instead of centring on its end mark.
void tuck_values(const Planner& p, std::vector<KnobPrint>& knobs) {
    auto clashes = [&](const Legend& g, std::size_t self) {
        for (std::size_t j = 0; j < knobs.size(); ++j) {
            if (j == self) continue;
            // Values of two knobs must not read as a pair either.
            if (!apart(g.ink, knobs[j].low.ink, PAIR_CLEAR) || !apart(g.ink, knobs[j].high.ink, PAIR_CLEAR)) {
                return true;
            }
            for (const Stroke& m : knobs[j].marks) {
                if (!apart(g.ink, m.box(), 1.0)) return true;
            }
        }
        return false;
    };
    std::vector<std::pair<bool, bool>> tuck(knobs.size());
    for (std::size_t i = 0; i < knobs.size(); ++i) tuck[i] = {clashes(knobs[i].low, i), clashes(knobs[i].high, i)};
    for (std::size_t i = 0; i < knobs.size(); ++i) {
        KnobPrint& k = knobs[i];
        if (tuck[i].first) k.low = p.legend(k.low_text, VALUE, INK_DIM, k.end_x[0] - 0.5, k.values_baseline, Align::Left);
        if (tuck[i].second) k.high = p.legend(k.high_text, VALUE, INK_DIM, k.end_x[1] + 0.5, k.values_baseline, Align::Right);
        if (tuck[i].first || tuck[i].second) place_name(p, k);
    }
}

}  // namespace

Box Stroke::box() const {
    const double h = width / 2;
    return {std::min(x0, x1) - h, std::min(y0, y1) - h, std::max(x0, x1) + h, std::max(y0, y1) + h};
}

Plan plan_faceplate(double scale, const Lettering& lettering) {
    const Planner p(scale, lettering);
    Plan plan;
    plan.scale = scale;
    const auto& controls = kestrel::CONTROLS;
    const auto binds = kestrel::bindings();

    // Extent of every section's print, for headings and dividers.
    std::map<std::string, Box> extent;
    auto grow = [&](const std::string& section, Box b) {
        auto it = extent.find(section);
        if (it == extent.end()) extent.emplace(section, b);
        else it->second = unite(it->second, b);
    };

    // Knobs first: a section whose names do not all fit between their values
    // puts every name under its values, so that one section reads alike.
    std::vector<KnobPrint> knobs;
    std::map<std::string, bool> stack;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Control& c = controls[i];
        if (!std::holds_alternative<kind::Knob>(c.kind)) continue;
        const auto params = binds[i]->params();
        if (params.empty()) continue;
        knobs.push_back(knob_print(p, c, kestrel::PARAMS[params[0]], static_cast<int>(i)));
    }
    tuck_values(p, knobs);
    for (const KnobPrint& k : knobs) {
        if (!k.fits_inline) stack[section_of(controls[static_cast<std::size_t>(k.control)].name)] = true;
    }
    // Marks' extents per section, for the headings over them.
    std::map<std::string, Box> marks_extent;
    for (const KnobPrint& k : knobs) {
        const Control& c = controls[static_cast<std::size_t>(k.control)];
        const std::string section = section_of(c.name);
        for (const Stroke& m : k.marks) {
            plan.marks.push_back(m);
            grow(section, m.box());
            auto it = marks_extent.find(section);
            if (it == marks_extent.end()) marks_extent.emplace(section, m.box());
            else it->second = unite(it->second, m.box());
        }
        const Legend& name = stack[section] ? k.name_stacked : k.name_inline;
        for (const Legend* g : {&k.low, &k.high, &name}) {
            plan.legends.push_back(*g);
            grow(section, g->ink);
        }
        grow(section, rect_box(c.rect));
    }

    // Keys and the light: the name under each, all on one line.
    for (const Control& c : controls) {
        if (!std::holds_alternative<kind::Button>(c.kind) && !is_light(c)) continue;
        const double baseline = c.rect.y + c.rect.h + LABEL_GAP + p.cap(LABEL);
        plan.legends.push_back(p.legend(label_of(c.name), LABEL, INK, c.rect.x + c.rect.w / 2, baseline, Align::Centre));
        grow(section_of(c.name), plan.legends.back().ink);
        grow(section_of(c.name), rect_box(c.rect));
    }

    // The screen: a frame round the scope's rectangle.
    for (const Control& c : controls) {
        if (!std::holds_alternative<kind::Canvas>(c.kind) || is_light(c)) continue;
        plan.screen = rect_box(c.rect);
        plan.bezel = {plan.screen.x0 - BEZEL_SIDE, plan.screen.y0 - BEZEL_TOP, plan.screen.x1 + BEZEL_SIDE,
                      plan.screen.y1 + BEZEL_CHIN};
    }

    // Section headings with a rule either side. The headings over knobs
    // share one line, clear of the highest marks under any of them.
    double top_line = 1e9;
    for (const char* s : {"BOOST A", "BOOST B", "FILTER"}) {
        if (marks_extent.count(s)) top_line = std::min(top_line, marks_extent[s].y0 - HEADING_GAP);
    }
    auto heading = [&](const char* text, Box span, double baseline, bool on_bezel, Rgb ink, Rgb rule_ink) {
        const double mid = (span.x0 + span.x1) / 2;
        Legend g = p.legend(text, HEADING, ink, mid, baseline, Align::Centre);
        g.on_bezel = on_bezel;
        const double y = baseline - p.cap(HEADING) / 2;
        for (int side = 0; side < 2; ++side) {
            Stroke r;
            r.x0 = side == 0 ? span.x0 : g.ink.x1 + RULE_GAP;
            r.x1 = side == 0 ? g.ink.x0 - RULE_GAP : span.x1;
            r.y0 = r.y1 = y;
            r.width = 0.8;
            r.colour = rule_ink;
            r.alpha = 0.75;
            r.on_bezel = on_bezel;
            if (r.x1 - r.x0 > 2) plan.rules.push_back(r);
        }
        plan.legends.push_back(std::move(g));
    };
    for (const char* s : {"BOOST A", "BOOST B", "FILTER"}) {
        if (extent.count(s)) heading(s, marks_extent[s], top_line, false, HEADING_INK, RULE_INK);
    }
    // Keys right under the screen have their heading printed on the
    // screen's chin; keys elsewhere have theirs on the chin's line when that
    // leaves it clear of them.
    auto keys = [&](const char* section) {
        Box b{1e9, 1e9, -1e9, -1e9};
        for (const Control& c : controls) {
            if (std::string_view(section_of(c.name)) == section) b = unite(b, rect_box(c.rect));
        }
        return b;
    };
    auto under_screen = [&](Box b) {
        return b.x0 >= plan.bezel.x0 && b.x1 <= plan.bezel.x1 && b.y0 >= plan.bezel.y1;
    };
    const double chin_line = (plan.screen.y1 + plan.bezel.y1) / 2 + p.cap(HEADING) / 2;
    for (const char* s : {"MODE", "GRID"}) {
        const Box b = keys(s);
        if (under_screen(b)) {
            heading(s, b, chin_line, true, rgb8(170, 170, 166), rgb8(80, 81, 86));
        } else {
            heading(s, b, std::min(chin_line, b.y0 - HEADING_GAP), false, HEADING_INK, RULE_INK);
        }
    }

    // The first column: the output knobs, in no section, and the mode keys
    // when they stand under them rather than under the screen.
    Box first{1e9, 1e9, -1e9, -1e9};
    for (const Control& c : controls) {
        if (std::holds_alternative<kind::Knob>(c.kind) && *section_of(c.name) == '\0') {
            first = unite(first, rect_box(c.rect));
        }
    }
    Box output = extent[""];
    if (!under_screen(keys("MODE"))) {
        first = unite(first, keys("MODE"));
        output = unite(output, extent["MODE"]);
    }

    // The product's name on the headings' line, centred over the first
    // column, with the sub-title spaced out to the name's width under it.
    Legend name = p.legend("KESTREL", NAME, rgb8(236, 234, 228), (first.x0 + first.x1) / 2, top_line, Align::Centre);
    const double left = name.ink.x0;
    const double name_width = name.ink.x1 - name.ink.x0;
    const std::string subtitle = "SPECTRAL RESONATOR";
    double tracking = SUBTITLE.tracking;
    for (int i = 0; i < 3; ++i) {
        const double w = p.ink_width(subtitle, {SUBTITLE.size, tracking});
        tracking += (name_width - w) / static_cast<double>(subtitle.size() - 1) / SUBTITLE.size;
    }
    plan.legends.push_back(p.legend(subtitle, {SUBTITLE.size, tracking}, ACCENT, left, top_line + 13.0, Align::Left, 0.9));
    plan.legends.push_back(std::move(name));

    // Engraved lines between the sections, halfway between their print.
    auto between = [&](Box a, Box b) { return (a.x1 + b.x0) / 2; };
    if (extent.count("BOOST A")) plan.dividers.push_back(between(output, extent["BOOST A"]));
    if (extent.count("BOOST B")) plan.dividers.push_back(between(extent["BOOST B"], plan.bezel));
    if (extent.count("FILTER")) plan.dividers.push_back(between(plan.bezel, extent["FILTER"]));
    plan.divider_top = plan.bezel.y0;
    plan.divider_bottom = 318;

    // Screws near the four corners, the lower-left one kept clear of the
    // corner where the editor shows its version.
    const double sr = 4.6;
    plan.screws = {{14, 30, sr, 0.35}, {986, 30, sr, 1.10}, {14, 300, sr, 0.80}, {986, 300, sr, 0.15}};
    return plan;
}

}  // namespace kestrel_art
