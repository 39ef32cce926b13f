/*
 * Answers a layout's lookups: kind names, diagnostic identifiers, bounds-checked control access,
 * page groups by name, hit tests and a group's tabs. kind_name reads a name table by the variant's
 * alternative index, and svg_id builds on it. hit_test_shown walks the controls from last to
 * first, so the control drawn on top wins. tabs matches tab controls by their group's name, then
 * sorts them by page.
 */
#include "lithograph/core/layout.h"

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>

namespace lithograph {

namespace {

// Indexed by the alternative's position in ControlKind.
constexpr std::array<std::string_view, 13> KIND_NAMES = {
    "knob",   "fader", "selector", "toggle", "button", "dropdown", "preset",
    "action", "scope", "meter",    "canvas", "radio",  "tab",
};
// The build fails if a kind is added to the variant without a name in this table, or a name
// without a kind.
static_assert(KIND_NAMES.size() == std::variant_size_v<ControlKind>);

}  // namespace

std::string_view kind_name(const ControlKind& kind) { return KIND_NAMES[kind.index()]; }

std::string svg_id(const Control& control) {
    if (const auto* radio = std::get_if<control_kind::Radio>(&control.kind)) {
        std::string id = "radio.";
        id += radio->group;
        id += '.';
        id += std::to_string(radio->value);
        return id;
    }
    std::string id{kind_name(control.kind)};
    id += '.';
    id += control.name;
    return id;
}

const Control& Layout::control(ControlId id) const {
    if (id >= controls.size()) {
        throw std::out_of_range("control " + std::to_string(id) + " is beyond the layout's " +
                                std::to_string(controls.size()) + " controls");
    }
    return controls[id];
}

std::optional<std::uint16_t> Layout::page_group(std::string_view name) const {
    // Only indices that fit 16 bits are answers; a longer list already breaks
    // the layout's limit on groups.
    const std::size_t n = std::min<std::size_t>(page_groups.size(), 65536);
    for (std::size_t i = 0; i < n; ++i) {
        if (page_groups[i].name == name) return static_cast<std::uint16_t>(i);
    }
    return std::nullopt;
}

std::optional<ControlId> Layout::hit_test_shown(std::span<const std::uint16_t> shown_pages,
                                                float x, float y) const {
    // `i-- > 0` tests before decrementing, so the loop visits size−1 down to 0 and does nothing on
    // an empty list.
    for (std::size_t i = controls.size(); i-- > 0;) {
        const Control& c = controls[i];
        if (is_hit_testable(c.kind) && c.shown_under(shown_pages) && c.rect.contains(x, y)) {
            return static_cast<ControlId>(i);
        }
    }
    return std::nullopt;
}

std::vector<const Control*> Layout::tabs(std::uint16_t group) const {
    std::vector<const Control*> found;
    // An index beyond the groups returns the empty list before any name is read.
    if (group >= page_groups.size()) return found;
    const std::string_view name = page_groups[group].name;
    for (const Control& c : controls) {
        const auto* tab = std::get_if<control_kind::Tab>(&c.kind);
        if (tab && tab->group == name) found.push_back(&c);
    }
    // Tabs of one page keep their table order (the pointers run in table order).
    std::sort(found.begin(), found.end(), [](const Control* a, const Control* b) {
        // std::get cannot throw here: every pointer in `found` passed the Tab test above.
        const auto pa = std::get<control_kind::Tab>(a->kind).page;
        const auto pb = std::get<control_kind::Tab>(b->kind).page;
        return pa != pb ? pa < pb : std::less<const Control*>{}(a, b);
    });
    return found;
}

}  // namespace lithograph
