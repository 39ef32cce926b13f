#pragma once
// The ten colours that panels, menus and the tooltip draw with. The editor
// state owns the theme in use; drawing code reads the per-thread current
// one, which the editor view sets for the length of each render.
#include <array>
#include <utility>

#include "lithograph/core/geom.h"
#include "lithograph/core/pixmap.h"

namespace lithograph {

class Canvas;

struct Theme {
    Rgba8 panel_fill{24, 24, 27, 255};
    Rgba8 outline{220, 220, 220, 90};
    Rgba8 text{237, 237, 237, 255};
    Rgba8 dim_text{237, 237, 237, 96};
    Rgba8 muted_text{180, 180, 186, 255};
    Rgba8 hover_fill{255, 255, 255, 18};
    Rgba8 selection_fill{226, 38, 46, 150};
    Rgba8 warm_accent{255, 107, 96, 255};
    Rgba8 scroll_track{255, 255, 255, 14};
    Rgba8 scroll_thumb{255, 255, 255, 70};

    friend bool operator==(const Theme&, const Theme&) = default;
};

namespace theme {

// This thread's current theme; the defaults until first set.
const Theme& current();

// Runs `action` with `t` current, restoring the previous theme on every way
// out.
template <class F>
decltype(auto) with(const Theme& t, F&& action);

// The close button of a panel: a cross, on a hover square while hovered,
// in the current theme's colours.
void draw_close(Canvas& canvas, const Rect& rect, bool hovered, const Transform& t);

namespace detail {
Theme& slot();
}

template <class F>
decltype(auto) with(const Theme& t, F&& action) {
    struct Restore {
        Theme saved;
        ~Restore() { detail::slot() = saved; }
    } restore{std::exchange(detail::slot(), t)};
    return std::forward<F>(action)();
}

}  // namespace theme
}  // namespace lithograph
