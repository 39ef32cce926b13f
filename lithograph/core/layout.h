#pragma once
// The static description of a faceplate: every control with its kind, area,
// art and visibility, the page groups, and the faceplate's size. A product
// writes one as constant tables; nothing in it changes at run time, so it
// holds views of those tables rather than copies.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lithograph/core/geom.h"
#include "lithograph/core/raster.h"

namespace lithograph {

// A control's position in its layout's control list. Everything kept per
// control in the editor is indexed by it.
using ControlId = std::uint16_t;

// The kinds of control. The order of the alternatives is the kinds' order,
// so `ControlKind::index()` is the kind's number.
namespace control_kind {
struct Knob { friend constexpr bool operator==(const Knob&, const Knob&) = default; };
struct Fader { friend constexpr bool operator==(const Fader&, const Fader&) = default; };
struct Selector { friend constexpr bool operator==(const Selector&, const Selector&) = default; };
struct Toggle { friend constexpr bool operator==(const Toggle&, const Toggle&) = default; };
struct Button { friend constexpr bool operator==(const Button&, const Button&) = default; };
struct Dropdown { friend constexpr bool operator==(const Dropdown&, const Dropdown&) = default; };
struct Preset { friend constexpr bool operator==(const Preset&, const Preset&) = default; };
struct Action { friend constexpr bool operator==(const Action&, const Action&) = default; };
struct Scope { friend constexpr bool operator==(const Scope&, const Scope&) = default; };
struct Meter { friend constexpr bool operator==(const Meter&, const Meter&) = default; };
struct Canvas { friend constexpr bool operator==(const Canvas&, const Canvas&) = default; };
// One choice of a set of radio controls that share `group`.
struct Radio {
    std::uint16_t value = 0;
    std::string_view group;
    friend constexpr bool operator==(const Radio&, const Radio&) = default;
};
// Shows page `page` of the page group named `group`.
struct Tab {
    std::uint16_t page = 0;
    std::string_view group;
    friend constexpr bool operator==(const Tab&, const Tab&) = default;
};
}  // namespace control_kind

using ControlKind =
    std::variant<control_kind::Knob, control_kind::Fader, control_kind::Selector,
                 control_kind::Toggle, control_kind::Button, control_kind::Dropdown,
                 control_kind::Preset, control_kind::Action, control_kind::Scope,
                 control_kind::Meter, control_kind::Canvas, control_kind::Radio,
                 control_kind::Tab>;

// The kind's lower-case name, as diagnostics and `svg_id` spell it ("knob").
std::string_view kind_name(const ControlKind& kind);

// Scopes and meters only display; every other kind takes pointer input.
constexpr bool is_hit_testable(const ControlKind& kind) {
    return !std::holds_alternative<control_kind::Scope>(kind) &&
           !std::holds_alternative<control_kind::Meter>(kind);
}

// The page of a page group under which a control is shown.
struct ShownWhen {
    std::uint16_t group = 0;
    std::uint16_t page = 0;

    friend constexpr bool operator==(const ShownWhen&, const ShownWhen&) = default;
};

struct Control {
    // Equal to the control's position in its layout.
    ControlId id = 0;
    // Short name within the faceplate, e.g. "mix".
    std::string_view name;
    ControlKind kind;
    // The control's area in faceplate units.
    Rect rect;
    // Drawn from this skin's images when set, by a vector widget otherwise.
    const Skin* skin = nullptr;
    // Shown only while that page of that group is shown; always when unset.
    std::optional<ShownWhen> shown_when;

    // `shown_pages` holds the shown page of each page group. A group beyond
    // the end of the list counts as showing its first page, so a short (or
    // empty) list shows exactly what a fresh editor shows.
    constexpr bool shown_under(std::span<const std::uint16_t> shown_pages) const {
        if (!shown_when) return true;
        const ShownWhen& w = *shown_when;
        if (w.group < shown_pages.size()) return shown_pages[w.group] == w.page;
        return w.page == 0;
    }
};

// The control's identifier in diagnostics: "radio.{group}.{value}" for a radio
// control (its name says little, the group and choice say which one it is),
// "{kind}.{name}" for every other kind, e.g. "knob.mix".
std::string svg_id(const Control& control);

// Controls that share one area of the faceplate, one page at a time.
struct PageGroup {
    // Unique within the layout; tab controls and saved editor settings refer
    // to the group by it.
    std::string_view name;
    // The art that fills `region` while each page is shown; the number of
    // entries is the number of pages.
    std::span<const RasterSpec> pages;
    // Not empty, and on the faceplate.
    Rect region;
};

struct Layout {
    // In drawing order: later controls are drawn over earlier ones and win
    // hit tests.
    std::span<const Control> controls;
    // At most 65,536, so that a group index fits 16 bits.
    std::span<const PageGroup> page_groups;
    // The faceplate's width and height in faceplate units.
    Size size;

    // The control with this id. An id beyond the list is a programming error
    // and throws std::out_of_range.
    const Control& control(ControlId id) const;

    // The index of the first page group named exactly `name` (byte for byte).
    std::optional<std::uint16_t> page_group(std::string_view name) const;

    // The topmost control that takes pointer input, is shown under
    // `shown_pages` and contains (x, y); none when there is no such control.
    std::optional<ControlId> hit_test_shown(std::span<const std::uint16_t> shown_pages,
                                            float x, float y) const;

    // The tab controls of page group `group`, ordered by page, controls with
    // the same page in layout order. Empty when `group` is not a group index.
    // The pointers are into `controls`.
    std::vector<const Control*> tabs(std::uint16_t group) const;
};

}  // namespace lithograph
