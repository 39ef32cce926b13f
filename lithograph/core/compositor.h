#pragma once
// The editor's picture. The compositor keeps one widget per control, the
// damaged pixel rectangles, the overlays (panels and the tooltip), a small
// text badge and the cut-out art of page groups. Each render repaints only
// the damaged rectangles of the caller's pixel buffer, in place, and
// returns them, so that only those reach the screen. It never decides what
// changed: the editor view tells it.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lithograph/core/canvas.h"
#include "lithograph/core/geom.h"
#include "lithograph/core/layout.h"
#include "lithograph/core/pixmap.h"
#include "lithograph/core/raster.h"
#include "lithograph/core/widget.h"

namespace lithograph {

// Anything drawn above the widgets.
class Overlay {
public:
    virtual ~Overlay() = default;
    // The area it covers, faceplate units.
    virtual Rect rect() const = 0;
    virtual void draw(Canvas& canvas, const Transform& t) = 0;
    // An area in which it hides everything beneath it completely.
    virtual std::optional<Rect> opaque() const { return std::nullopt; }
};

class Compositor {
public:
    // One widget per control of `layout` (which outlives the compositor),
    // in control order; throws std::logic_error otherwise.
    Compositor(const Layout& layout, std::vector<std::unique_ptr<Widget>> widgets);

    std::pair<std::uint32_t, std::uint32_t> frame_size() const { return {width_, height_}; }
    float scale() const { return scale_; }
    // A new scale: a new frame size (the caller resizes its target), crops
    // dropped, everything damaged.
    void set_scale(float scale);

    void damage(const PixelRect& r);
    void damage_all();
    // The control's pixel rectangle, unless an opaque overlay hides it.
    void damage_control(ControlId id);
    void show_page(std::uint16_t group, std::uint16_t page);
    std::span<const std::uint16_t> shown_pages() const { return shown_pages_; }

    void push_overlay(std::unique_ptr<Overlay> overlay);
    void pop_overlay();
    void set_overlays(std::vector<std::unique_ptr<Overlay>> overlays);
    void set_top(std::unique_ptr<Overlay> top);
    std::size_t overlay_count() const { return overlays_.size(); }
    bool has_top() const { return top_ != nullptr; }

    void set_badge(std::optional<std::string> text);
    const std::optional<std::string>& badge() const { return badge_; }
    // The badge's rectangle for a text of `chars` characters on a faceplate
    // `height` units high.
    static Rect badge_rect(std::size_t chars, float height);
    PixelRect badge_pixels(std::size_t chars) const;

    // Whether the control is shown and overlaps the damage.
    bool will_draw(ControlId id) const;
    // Brings the damage into the form render needs; idempotent.
    void prepare();
    // Repaints the damaged areas of `target` (frame-sized, its rows a
    // multiple of four bytes apart) and returns them; no other pixel of it
    // changes. `states` holds one state per control.
    const std::vector<PixelRect>& render(PixelView target, RasterSource& faceplate,
                                         std::span<const WidgetState> states);

    const std::vector<PixelRect>& damage_list() const { return damage_; }
    const Layout& layout() const { return *layout_; }
    Widget& widget(ControlId id) { return *widgets_.at(id); }

private:
    struct Crop {
        bool from_store = false;
        std::uint64_t generation = 0;
        Pixmap pixels;
    };
    struct Group {
        std::vector<EmbeddedRaster> pages;
        std::vector<std::optional<Crop>> crops;
        std::optional<PixelRect> region;
    };

    PixelRect frame() const { return {0, 0, width_, height_}; }
    PixelRect to_pixels(const Rect& r) const { return r.to_physical(scale_); }
    void compute_regions();
    void merge_under(const PixelRect& r, bool& changed);
    void ensure_canvas(PixelView target);
    void draw_badge(Canvas& canvas, const Transform& t);
    PixelRect opaque_part(const PixelRect& area, std::span<const WidgetState> states) const;

    // The steps of a render: the crops of the shown pages, before anything
    // is drawn; then, for each damaged rectangle, its composition in the
    // target over its work area (the rectangle and a pixel of margin,
    // within the frame): faceplate, page art, controls, then badge and
    // overlays; the margin's pixels are put back as they were after, so
    // that the rectangle alone changes.
    void crop_shown_pages();
    void compose(const PixelRect& work, const Rendition& face, const Transform& t,
                 std::span<const WidgetState> states);
    void keep_margin(const PixelRect& damaged, const PixelRect& work);
    void restore_margin(const PixelRect& damaged, const PixelRect& work);
    void lay_faceplate(const PixelRect& area, const Rendition& face, std::span<const WidgetState> states);
    void lay_page_art(const PixelRect& area);
    void draw_controls(const PixelRect& area, const Transform& t, std::span<const WidgetState> states);
    void keep_beneath(const PixelRect& area);
    void fade_over_beneath(const PixelRect& area);
    void draw_above_controls(const PixelRect& area, const Transform& t);

    const Layout* layout_;
    std::vector<std::unique_ptr<Widget>> widgets_;
    std::vector<PixelRect> damage_;
    std::vector<PixelRect> drawn_;
    std::vector<std::unique_ptr<Overlay>> overlays_;
    std::unique_ptr<Overlay> top_;
    std::vector<std::uint16_t> shown_pages_;
    std::vector<Group> groups_;
    std::optional<std::string> badge_;
    std::uint32_t width_ = 1;
    std::uint32_t height_ = 1;
    float scale_ = 1.0f;

    // The canvas over the target last rendered into, kept while the caller
    // renders into the same buffer (a window's frame, until the scale
    // changes), so that the rasteriser's state lives on and a steady render
    // allocates nothing. The picture is composed in the target itself: no
    // frame-sized buffer of the compositor's own, and no copy of it.
    std::unique_ptr<Canvas> canvas_;
    PixelView canvas_target_{};
    // A dimmed control's background before it drew.
    std::vector<std::uint32_t> dim_scratch_;
    // The target's pixels in a work area's margin while it is composed.
    std::vector<std::uint32_t> margin_;
};

}  // namespace lithograph
