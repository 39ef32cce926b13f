/*
 * Redraws a faceplate incrementally. Callers record damage (page switches, overlay and badge
 * changes, controls), and render turns the damage list into the drawn list, composing each
 * rectangle from the faceplate raster, the cropped art of each group's shown page, the controls,
 * and then the badge and overlays, on one canvas kept across frames. Damage stays clipped to the
 * frame with no rectangle inside another; prepare drops stale page crops and merges damage under
 * overlays. set_scale invalidates the crops and damages everything.
 */
#include "lithograph/core/compositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "lithograph/core/assets.h"
#include "lithograph/core/plot.h"
#include "lithograph/core/text.h"

namespace lithograph {

namespace {

// A pixel rectangle by its edges, in 64 bits so that sums never wrap.
struct Edges {
    std::int64_t x0, y0, x1, y1;
    // Example: x = 2147483000 with w = 1000 would overflow 32 bits; in 64 bits the right edge is
    // 2147484000.
    static Edges of(const PixelRect& r) { return {r.x, r.y, std::int64_t{r.x} + r.w, std::int64_t{r.y} + r.h}; }
    PixelRect rect() const {
        return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
                static_cast<std::uint32_t>(y1 - y0)};
    }
};

bool contains(const PixelRect& outer, const PixelRect& inner) {
    const Edges a = Edges::of(outer), b = Edges::of(inner);
    return a.x0 <= b.x0 && a.y0 <= b.y0 && b.x1 <= a.x1 && b.y1 <= a.y1;
}

bool overlaps(const PixelRect& a, const PixelRect& b) { return !intersect(a, b).empty(); }

// The overlay's opaque area in pixels, shrunk by a pixel on every side when
// it is wide and tall enough, so that its anti-aliased border still counts
// as see-through.
std::optional<PixelRect> opaque_pixels(const Overlay& o, float scale) {
    // Example: a 10×10 area at (5, 5) becomes 8×8 at (6, 6); an area 2 pixels wide or tall is kept
    // whole.
    const auto a = o.opaque();
    if (!a) return std::nullopt;
    PixelRect p = a->to_physical(scale);
    if (p.w > 2 && p.h > 2) p = {p.x + 1, p.y + 1, p.w - 2, p.h - 2};
    return p;
}

}  // namespace

Compositor::Compositor(const Layout& layout, std::vector<std::unique_ptr<Widget>> widgets)
    : layout_(&layout), widgets_(std::move(widgets)) {
    // Widgets and states are indexed by control id, so there must be exactly one widget per
    // control.
    if (widgets_.size() != layout.controls.size()) throw std::logic_error("one widget per control is required");
    shown_pages_.assign(layout.page_groups.size(), 0);
    groups_.resize(layout.page_groups.size());
    for (std::size_t g = 0; g < layout.page_groups.size(); ++g) {
        // Each page is built with a fully transparent colour; its crop slot stays empty until the
        // page is first shown.
        for (const RasterSpec& page : layout.page_groups[g].pages) groups_[g].pages.emplace_back(page, Rgbaf{0, 0, 0, 0});
        groups_[g].crops.resize(layout.page_groups[g].pages.size());
    }
    // The frame starts at scale 1 until set_scale.
    width_ = pixel_extent(layout.size.w);
    height_ = pixel_extent(layout.size.h);
    compute_regions();
    // The first render paints the whole frame.
    damage_.push_back(frame());
}

void Compositor::compute_regions() {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        // A region lying wholly off the frame becomes empty, and that group's art is never laid or
        // cropped.
        const PixelRect r = intersect(to_pixels(layout_->page_groups[g].region), frame());
        groups_[g].region = r.empty() ? std::nullopt : std::optional(r);
    }
}

void Compositor::set_scale(float scale) {
    scale_ = scale;
    // Crops were cut at the old scale and would not fit the new frame.
    for (Group& g : groups_)
        for (auto& c : g.crops) c.reset();
    width_ = pixel_extent(layout_->size.w * scale);
    height_ = pixel_extent(layout_->size.h * scale);
    compute_regions();
    damage_all();
}

// A rectangle inside existing damage is dropped, and existing damage inside it is removed, so no
// rectangle in the list lies inside another; partial overlaps stay as separate entries.
void Compositor::damage(const PixelRect& r) {
    const PixelRect clipped = intersect(r, frame());
    if (clipped.empty()) return;
    for (const PixelRect& d : damage_)
        if (contains(d, clipped)) return;
    std::erase_if(damage_, [&](const PixelRect& d) { return contains(clipped, d); });
    damage_.push_back(clipped);
}

void Compositor::damage_all() {
    damage_.clear();
    damage_.push_back(frame());
}

// A control wholly under an overlay's opaque interior cannot show, so its change adds no damage.
void Compositor::damage_control(ControlId id) {
    const PixelRect r = to_pixels(layout_->control(id).rect);
    auto hides = [&](const Overlay* o) {
        if (!o) return false;
        const auto p = opaque_pixels(*o, scale_);
        return p && contains(*p, r);
    };
    for (const auto& o : overlays_)
        if (hides(o.get())) return;
    if (hides(top_.get())) return;
    damage(r);
}

void Compositor::show_page(std::uint16_t group, std::uint16_t page) {
    const PageGroup& g = layout_->page_groups[group];
    if (page >= g.pages.size())
        throw std::logic_error("page group " + std::string(g.name) + " has no page " + std::to_string(page));
    // Showing the page already shown costs no redraw.
    if (shown_pages_[group] == page) return;
    shown_pages_[group] = page;
    damage(to_pixels(g.region));
}

void Compositor::push_overlay(std::unique_ptr<Overlay> overlay) {
    damage(to_pixels(overlay->rect()));
    overlays_.push_back(std::move(overlay));
}

void Compositor::pop_overlay() {
    if (overlays_.empty()) return;
    damage(to_pixels(overlays_.back()->rect()));
    overlays_.pop_back();
}

// Both the old and the new overlays' areas are damaged, since either may differ from the other.
void Compositor::set_overlays(std::vector<std::unique_ptr<Overlay>> overlays) {
    for (const auto& o : overlays_) damage(to_pixels(o->rect()));
    for (const auto& o : overlays) damage(to_pixels(o->rect()));
    overlays_ = std::move(overlays);
}

void Compositor::set_top(std::unique_ptr<Overlay> top) {
    if (top_) damage(to_pixels(top_->rect()));
    if (top) damage(to_pixels(top->rect()));
    top_ = std::move(top);
}

// Example: 2 characters give 6 + (8 − 1) × 1.5 = 16.5 units of width, no text gives 6; the badge
// sits 4 units in from the left and its 13.5-unit height ends 4 above the bottom.
Rect Compositor::badge_rect(std::size_t n, float height) {
    const float w = n > 0 ? 6.0f + (4.0f * static_cast<float>(n) - 1.0f) * 1.5f : 6.0f;
    return {4.0f, height - 17.5f, w, 13.5f};
}

PixelRect Compositor::badge_pixels(std::size_t n) const {
    const Rect r = badge_rect(n, layout_->size.h);
    // The bottom edge is H − 4 exactly (the height is 13.5 units).
    return Rect{r.x, r.y, r.w, (layout_->size.h - 4.0f) - r.y}.to_physical(scale_);
}

void Compositor::set_badge(std::optional<std::string> text) {
    // Unchanged text costs nothing; otherwise both the old and the new area are damaged, because
    // the width follows the character count.
    if (text == badge_) return;
    if (badge_) damage(badge_pixels(count_scalars(*badge_)));
    badge_ = std::move(text);
    if (badge_) damage(badge_pixels(count_scalars(*badge_)));
}

// Answers, before render, whether a shown control overlaps pending damage.
bool Compositor::will_draw(ControlId id) const {
    const Control& c = layout_->control(id);
    if (!c.shown_under(shown_pages_)) return false;
    const PixelRect r = to_pixels(c.rect);
    for (const PixelRect& d : damage_)
        if (overlaps(d, r)) return true;
    return false;
}

// When two or more damage rectangles overlap R, they are replaced by their bounding box, added
// through damage() so that containment still holds. Example: (0,0,10,10) and (20,0,10,10) under
// one overlay become (0,0,30,10).
void Compositor::merge_under(const PixelRect& R, bool& changed) {
    std::size_t hits = 0;
    for (const PixelRect& d : damage_) hits += overlaps(d, R);
    // Below two hits there is nothing to merge, and `changed` is left as it was.
    if (hits < 2) return;
    Edges box{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    for (const PixelRect& d : damage_) {
        if (!overlaps(d, R)) continue;
        const Edges e = Edges::of(d);
        box = {std::min(box.x0, e.x0), std::min(box.y0, e.y0), std::max(box.x1, e.x1), std::max(box.y1, e.y1)};
    }
    std::erase_if(damage_, [&](const PixelRect& d) { return overlaps(d, R); });
    damage(box.rect());
    changed = true;
}

void Compositor::prepare() {
    // 1. Crops whose store-sourced art went stale.
    const std::uint64_t generation = Store::current().generation();
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        for (std::size_t p = 0; p < groups_[g].crops.size(); ++p) {
            auto& crop = groups_[g].crops[p];
            if (crop && crop->from_store && crop->generation != generation) {
                crop.reset();
                // Only the shown page's region needs repainting; a hidden page's crop is simply
                // cut again when that page is shown.
                if (p == shown_pages_[g] && groups_[g].region) damage(*groups_[g].region);
            }
        }
    }
    // 2. Damage under overlays merges into one rectangle per overlay.
    if ((overlays_.empty() && !top_) || damage_.size() < 2) return;
    bool changed = true;
    // A merged box may now overlap more damage under another overlay, so the pass repeats; each
    // merge replaces at least two rectangles with one, so the list shrinks and the loop ends.
    while (changed && damage_.size() >= 2) {
        changed = false;
        for (const auto& o : overlays_) merge_under(to_pixels(o->rect()), changed);
        if (top_) merge_under(to_pixels(top_->rect()), changed);
    }
}

void Compositor::ensure_canvas(PixelView target) {
    const PixelView& was = canvas_target_;
    // The canvas is rebuilt only when the buffer's address or geometry changes.
    if (canvas_ && was.data == target.data && was.width == target.width && was.height == target.height &&
        was.stride == target.stride)
        return;
    canvas_.reset();
    canvas_ = std::make_unique<Canvas>(target);
    canvas_target_ = target;
    // The largest margin a work area can have: a row above and below, a
    // pixel each side of the rows between.
    margin_.reserve(2 * (std::size_t{width_} + height_));
}

// Returns a single rectangle, the largest by area, or an empty one when no control qualifies.
PixelRect Compositor::opaque_part(const PixelRect& area, std::span<const WidgetState> states) const {
    // The whole pixels inside the largest opaque area of a shown, undimmed
    // control (a faded control needs what lies beneath it).
    PixelRect best{};
    std::uint64_t best_area = 0;
    for (const Control& c : layout_->controls) {
        if (!c.shown_under(shown_pages_) || states[c.id].dimmed) continue;
        const auto o = widgets_[c.id]->opaque(c.rect);
        if (!o) continue;
        const PixelRect in = intersect(o->to_physical_inside(scale_), area);
        const std::uint64_t size = std::uint64_t{in.w} * in.h;
        if (size > best_area) {
            best = in;
            best_area = size;
        }
    }
    return best;
}

void Compositor::draw_badge(Canvas& canvas, const Transform& t) {
    const std::size_t n = count_scalars(*badge_);
    const Rect r = badge_rect(n, layout_->size.h);
    // A translucent black bar, then the light text inset 3 units from the left and from the top.
    plot_bar(canvas, t, r.x, r.x + r.w, r.y, r.y + r.h, Rgba8{0, 0, 0, 255}, 200.0f / 255.0f, 200.0f / 255.0f);
    text::draw(canvas, *badge_, Rgba8{230, 230, 230, 255}, t, 7.0f, r.y + 3.0f, 1.5f);
}

const std::vector<PixelRect>& Compositor::render(PixelView target, RasterSource& faceplate,
                                                 std::span<const WidgetState> states) {
    // The target must match the frame, which changes with set_scale.
    if (target.width != width_ || target.height != height_)
        throw std::logic_error("render target must match Compositor::frame_size()");
    if (states.size() != widgets_.size()) throw std::logic_error("one state per control");
    drawn_.clear();
    prepare();
    // Without damage nothing is composed and the drawn list is empty.
    if (damage_.empty()) return drawn_;

    // Crops are cut first so lay_page_art finds the shown pages ready.
    crop_shown_pages();
    const Rendition& face = faceplate.faceplate(scale_);
    ensure_canvas(target);
    const Transform t = Transform::scale_translate(scale_, 0.0f, 0.0f);
    // The damage becomes the drawn list.
    std::swap(drawn_, damage_);
    damage_.clear();
    for (const PixelRect& D : drawn_) {
        // The margin lets the rectangle's edges compose as a full repaint
        // composes them. Damage lies in the frame (damage() clips it
        // there), so the margin cannot wrap.
        const PixelRect W = intersect({D.x - 1, D.y - 1, D.w + 2, D.h + 2}, frame());
        if (W.empty()) throw std::logic_error("damage is on the frame");
        // The margin is saved, all of W is composed, and the margin is put back, so pixels change
        // only inside D.
        keep_margin(D, W);
        compose(W, face, t, states);
        restore_margin(D, W);
    }
    // The clip is lifted so later drawing on the canvas is unlimited.
    canvas_->clip_to({});
    return drawn_;
}

namespace {

// Calls f(y, x0, x1) for each run of the work area's pixels outside the
// damaged rectangle, in one fixed order: whole rows above and below it, a
// pixel either side of its rows.
template <class F>
void for_margin(const PixelRect& damaged, const PixelRect& work, F&& f) {
    // When D touches W's side, a run is empty (x0 equals x1) and copies nothing.
    const Edges d = Edges::of(damaged), w = Edges::of(work);
    for (std::int64_t y = w.y0; y < w.y1; ++y) {
        if (y < d.y0 || y >= d.y1) {
            f(y, w.x0, w.x1);
        } else {
            f(y, w.x0, d.x0);
            f(y, d.x1, w.x1);
        }
    }
}

}  // namespace

void Compositor::keep_margin(const PixelRect& D, const PixelRect& W) {
    std::size_t n = 0;
    // The first pass sizes the buffer and the second copies; restore_margin walks the same fixed
    // order, so each run returns to where it came from.
    for_margin(D, W, [&](std::int64_t, std::int64_t x0, std::int64_t x1) { n += static_cast<std::size_t>(x1 - x0); });
    margin_.resize(n);
    // Taking the pixels flushes pending Cairo drawing before the copy.
    const PixelView p = canvas_->pixels();
    std::uint32_t* out = margin_.data();
    for_margin(D, W, [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
        const std::uint32_t* row = p.pixels(static_cast<std::uint32_t>(y));
        out = std::copy(row + x0, row + x1, out);
    });
}

void Compositor::restore_margin(const PixelRect& D, const PixelRect& W) {
    const PixelView p = canvas_->pixels();
    const std::uint32_t* in = margin_.data();
    for_margin(D, W, [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
        std::copy(in, in + (x1 - x0), p.pixels(static_cast<std::uint32_t>(y)) + x0);
        in += x1 - x0;
    });
    // The restored pixels were written directly, so Cairo must reload them before drawing again.
    canvas_->touched();
}

void Compositor::crop_shown_pages() {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        Group& group = groups_[g];
        // Only the shown page is cropped, and a crop already cut is kept.
        auto& crop = group.crops[shown_pages_[g]];
        if (crop) continue;
        for (EmbeddedRaster& page : group.pages) page.want(scale_);
        if (!group.region) throw std::logic_error("a page group's region is not empty");
        const PixelRect r = *group.region;
        Rendition& art = group.pages[shown_pages_[g]].faceplate(scale_);
        if (std::int64_t{r.x} + r.w > art.width() || std::int64_t{r.y} + r.h > art.height())
            throw std::logic_error("a page group's region is on the faceplate");
        Crop c;
        c.from_store = group.pages[shown_pages_[g]].spec().form == RasterForm::Asset;
        c.generation = Store::current().generation();
        // Art rows are art.width() pixels long and crop rows r.w, so the copy goes row by row.
        c.pixels.resize(r.w, r.h);
        const std::uint32_t* from = art.data();
        for (std::uint32_t y = 0; y < r.h; ++y)
            std::memcpy(c.pixels.data() + std::size_t{y} * r.w,
                        from + (static_cast<std::size_t>(r.y) + y) * art.width() + static_cast<std::size_t>(r.x),
                        std::size_t{r.w} * 4);
        crop = std::move(c);
    }
}

void Compositor::compose(const PixelRect& W, const Rendition& face, const Transform& t,
                         std::span<const WidgetState> states) {
    // Faceplate and page art are written directly, so touched comes before the clip and the vector
    // drawing of controls and overlays.
    lay_faceplate(W, face, states);
    lay_page_art(W);
    canvas_->touched();
    canvas_->clip_to(W);
    draw_controls(W, t, states);
    draw_above_controls(W, t);
}

void Compositor::lay_faceplate(const PixelRect& W, const Rendition& face, std::span<const WidgetState> states) {
    // The faceplate's pixels of W, except where a control will paint every
    // pixel opaquely anyway.
    const PixelRect hidden = opaque_part(W, states);
    const PixelView comp = canvas_->pixels();
    // A faceplate whose size differs from the frame is not copied; W is filled with transparent
    // zero pixels instead.
    const bool face_fits = face.width() == width_ && face.height() == height_;
    const std::uint32_t* face_pixels = face.data();
    auto lay = [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
        // Empty when the hidden part touches W's edge.
        if (x1 <= x0) return;
        std::uint32_t* dst = comp.pixels(static_cast<std::uint32_t>(y)) + x0;
        if (face_fits)
            std::copy_n(face_pixels + static_cast<std::size_t>(y) * face.width() + x0, x1 - x0, dst);
        else
            std::fill_n(dst, x1 - x0, 0u);
    };
    // Example: W = (0, 0, 10, 10), hidden = (2, 2, 6, 6): rows 2 to 7 are laid at x 0–2 and 8–10,
    // the other rows whole.
    const Edges w = Edges::of(W), h = Edges::of(hidden);
    for (std::int64_t y = w.y0; y < w.y1; ++y) {
        // `hidden` lies in W, or is empty and holds no row.
        if (y >= h.y0 && y < h.y1) {
            lay(y, w.x0, h.x0);
            lay(y, h.x1, w.x1);
        } else {
            lay(y, w.x0, w.x1);
        }
    }
}

void Compositor::lay_page_art(const PixelRect& W) {
    const PixelView comp = canvas_->pixels();
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const auto& crop = groups_[g].crops[shown_pages_[g]];
        // Page art covers the faceplate only where the region meets W, and only for groups with
        // both a region and a crop.
        if (!groups_[g].region || !crop) continue;
        const PixelRect r = *groups_[g].region;
        const PixelRect part = intersect(r, W);
        if (part.empty()) continue;
        for (std::uint32_t y = 0; y < part.h; ++y) {
            const std::size_t from_top = static_cast<std::size_t>(part.y - r.y) + y;
            std::memcpy(comp.pixels(static_cast<std::uint32_t>(part.y) + y) + part.x,
                        crop->pixels.data() + from_top * crop->pixels.width() + static_cast<std::size_t>(part.x - r.x),
                        std::size_t{part.w} * 4);
        }
    }
}

void Compositor::draw_controls(const PixelRect& W, const Transform& t, std::span<const WidgetState> states) {
    for (const Control& c : layout_->controls) {
        if (!c.shown_under(shown_pages_)) continue;
        const PixelRect area = intersect(to_pixels(c.rect), W);
        if (area.empty()) continue;
        const WidgetState& state = states[c.id];
        Widget& widget = *widgets_[c.id];
        // Only widgets that do not draw their own dimmed look are faded by the compositor.
        const bool fade = state.dimmed && !widget.draws_dimmed();
        if (fade) keep_beneath(area);
        widget.draw(*canvas_, c.rect, t, state);
        if (fade) fade_over_beneath(area);
    }
}

void Compositor::keep_beneath(const PixelRect& area) {
    const PixelView p = canvas_->pixels();
    dim_scratch_.resize(std::size_t{area.w} * area.h);
    for (std::uint32_t y = 0; y < area.h; ++y)
        std::memcpy(dim_scratch_.data() + std::size_t{y} * area.w,
                    p.pixels(static_cast<std::uint32_t>(area.y) + y) + area.x, std::size_t{area.w} * 4);
}

// Every byte is blended, alpha included. The weights sum to 256, so equal bytes come back
// unchanged; a 255 drawn over a 0 gives (255 × 102 + 128) / 256 = 102.
void Compositor::fade_over_beneath(const PixelRect& area) {
    // The control at 102/256 over what lay beneath it at 154/256 (about
    // 40 : 60), byte by byte.
    const PixelView p = canvas_->pixels();
    const std::size_t bytes = std::size_t{area.w} * 4;
    for (std::uint32_t y = 0; y < area.h; ++y) {
        auto* after = reinterpret_cast<std::uint8_t*>(p.pixels(static_cast<std::uint32_t>(area.y) + y) + area.x);
        const auto* before = reinterpret_cast<const std::uint8_t*>(dim_scratch_.data() + std::size_t{y} * area.w);
        for (std::size_t i = 0; i < bytes; ++i)
            after[i] = static_cast<std::uint8_t>((after[i] * 102u + before[i] * 154u + 128u) / 256u);
    }
    canvas_->touched();
}

void Compositor::draw_above_controls(const PixelRect& W, const Transform& t) {
    Canvas& canvas = *canvas_;
    // The badge comes first, then overlays in push order, and the top overlay last so that it lies
    // above them all.
    if (badge_ && overlaps(badge_pixels(count_scalars(*badge_)), W)) draw_badge(canvas, t);
    for (const auto& ov : overlays_)
        if (overlaps(to_pixels(ov->rect()), W)) ov->draw(canvas, t);
    if (top_ && overlaps(to_pixels(top_->rect()), W)) top_->draw(canvas, t);
}

}  // namespace lithograph
