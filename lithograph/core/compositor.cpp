#include "lithograph/core/compositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "lithograph/core/assets.h"
#include "lithograph/core/plot.h"
#include "lithograph/core/text.h"

namespace lithograph {

using Edges = Compositor::Edges;

namespace {

bool contains(const PixelRect& outer, const PixelRect& inner) {
    const Edges a = Edges::of(outer), b = Edges::of(inner);
    return a.x0 <= b.x0 && a.y0 <= b.y0 && b.x1 <= a.x1 && b.y1 <= a.y1;
}

bool overlaps(const PixelRect& a, const PixelRect& b) {
    const Edges p = Edges::of(a), q = Edges::of(b);
    return std::max(p.x0, q.x0) < std::min(p.x1, q.x1) && std::max(p.y0, q.y0) < std::min(p.y1, q.y1);
}

// The overlay's opaque area in pixels, shrunk by a pixel on every side when
// it is wide and tall enough, so that its anti-aliased border still counts
// as see-through.
std::optional<PixelRect> opaque_pixels(const Overlay& o, float scale) {
    const auto a = o.opaque();
    if (!a) return std::nullopt;
    PixelRect p = a->to_physical(scale);
    if (p.w > 2 && p.h > 2) p = {p.x + 1, p.y + 1, p.w - 2, p.h - 2};
    return p;
}

}  // namespace

Compositor::Compositor(const Layout& layout, std::vector<std::unique_ptr<Widget>> widgets)
    : layout_(&layout), widgets_(std::move(widgets)) {
    if (widgets_.size() != layout.controls.size()) throw std::logic_error("one widget per control is required");
    shown_pages_.assign(layout.page_groups.size(), 0);
    groups_.resize(layout.page_groups.size());
    for (std::size_t g = 0; g < layout.page_groups.size(); ++g) {
        for (const RasterSpec& page : layout.page_groups[g].pages) groups_[g].pages.emplace_back(page, Rgbaf{0, 0, 0, 0});
        groups_[g].crops.resize(layout.page_groups[g].pages.size());
    }
    width_ = pixel_extent(layout.size.w);
    height_ = pixel_extent(layout.size.h);
    compute_regions();
    damage_.push_back(frame());
}

void Compositor::compute_regions() {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const PixelRect r = to_pixels(layout_->page_groups[g].region);
        const Edges e = Edges::of(r);
        const Edges c{std::max<std::int64_t>(e.x0, 0), std::max<std::int64_t>(e.y0, 0),
                      std::min<std::int64_t>(e.x1, width_), std::min<std::int64_t>(e.y1, height_)};
        groups_[g].region = c.x0 < c.x1 && c.y0 < c.y1 ? std::optional(c.rect()) : std::nullopt;
    }
}

void Compositor::set_scale(float scale) {
    scale_ = scale;
    for (Group& g : groups_)
        for (auto& c : g.crops) c.reset();
    width_ = pixel_extent(layout_->size.w * scale);
    height_ = pixel_extent(layout_->size.h * scale);
    compute_regions();
    damage_all();
}

void Compositor::damage(const PixelRect& r) {
    const Edges e = Edges::of(r);
    const Edges c{std::max<std::int64_t>(e.x0, 0), std::max<std::int64_t>(e.y0, 0), std::min<std::int64_t>(e.x1, width_),
                  std::min<std::int64_t>(e.y1, height_)};
    if (c.x0 >= c.x1 || c.y0 >= c.y1) return;
    const PixelRect clipped = c.rect();
    for (const PixelRect& d : damage_)
        if (contains(d, clipped)) return;
    std::erase_if(damage_, [&](const PixelRect& d) { return contains(clipped, d); });
    damage_.push_back(clipped);
}

void Compositor::damage_all() {
    damage_.clear();
    damage_.push_back(frame());
}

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
    if (text == badge_) return;
    if (badge_) damage(badge_pixels(count_scalars(*badge_)));
    badge_ = std::move(text);
    if (badge_) damage(badge_pixels(count_scalars(*badge_)));
}

bool Compositor::will_draw(ControlId id) const {
    const Control& c = layout_->control(id);
    if (!c.shown_under(shown_pages_)) return false;
    const PixelRect r = to_pixels(c.rect);
    for (const PixelRect& d : damage_)
        if (overlaps(d, r)) return true;
    return false;
}

void Compositor::merge_under(const PixelRect& R, bool& changed) {
    std::size_t hits = 0;
    for (const PixelRect& d : damage_) hits += overlaps(d, R);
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
                if (p == shown_pages_[g] && groups_[g].region) damage(*groups_[g].region);
            }
        }
    }
    // 2. Damage under overlays merges into one rectangle per overlay.
    if ((overlays_.empty() && !top_) || damage_.size() < 2) return;
    bool changed = true;
    while (changed && damage_.size() >= 2) {
        changed = false;
        for (const auto& o : overlays_) merge_under(to_pixels(o->rect()), changed);
        if (top_) merge_under(to_pixels(top_->rect()), changed);
    }
}

void Compositor::ensure_canvas() {
    if (canvas_ && composition_.width() == width_ && composition_.height() == height_) return;
    canvas_.reset();
    composition_.resize(width_, height_);
    canvas_ = std::make_unique<Canvas>(composition_.view());
}

Compositor::Edges Compositor::opaque_part(const PixelRect& W, std::span<const WidgetState> states) const {
    // The whole pixels inside the largest opaque area of a shown, undimmed
    // control (a faded control needs what lies beneath it).
    Edges best{0, 0, 0, 0};
    std::int64_t best_area = 0;
    const Edges w = Edges::of(W);
    for (const Control& c : layout_->controls) {
        if (!c.shown_under(shown_pages_) || states[c.id].dimmed) continue;
        const auto o = widgets_[c.id]->opaque(c.rect);
        if (!o) continue;
        const Edges e{static_cast<std::int64_t>(std::ceil(o->x * scale_)), static_cast<std::int64_t>(std::ceil(o->y * scale_)),
                      static_cast<std::int64_t>(std::floor((o->x + o->w) * scale_)),
                      static_cast<std::int64_t>(std::floor((o->y + o->h) * scale_))};
        const Edges in{std::max(e.x0, w.x0), std::max(e.y0, w.y0), std::min(e.x1, w.x1), std::min(e.y1, w.y1)};
        const std::int64_t area = std::max<std::int64_t>(0, in.x1 - in.x0) * std::max<std::int64_t>(0, in.y1 - in.y0);
        if (area > best_area) {
            best = in;
            best_area = area;
        }
    }
    return best;
}

void Compositor::draw_badge(Canvas& canvas, const Transform& t) {
    const std::size_t n = count_scalars(*badge_);
    const Rect r = badge_rect(n, layout_->size.h);
    plot_bar(canvas, t, r.x, r.x + r.w, r.y, r.y + r.h, Rgba8{0, 0, 0, 255}, 200.0f / 255.0f, 200.0f / 255.0f);
    text::draw(canvas, *badge_, Rgba8{230, 230, 230, 255}, t, 7.0f, r.y + 3.0f, 1.5f);
}

const std::vector<PixelRect>& Compositor::render(PixelView target, RasterSource& faceplate,
                                                 std::span<const WidgetState> states) {
    if (target.width != width_ || target.height != height_)
        throw std::logic_error("render target must match Compositor::frame_size()");
    if (states.size() != widgets_.size()) throw std::logic_error("one state per control");
    drawn_.clear();
    prepare();
    if (damage_.empty()) return drawn_;

    // 2. Page-group crops for the shown pages.
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        Group& group = groups_[g];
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
        c.pixels.resize(r.w, r.h);
        for (std::uint32_t y = 0; y < r.h; ++y)
            std::memcpy(c.pixels.data() + std::size_t{y} * r.w,
                        art.pixels.data() + (static_cast<std::size_t>(r.y) + y) * art.width() + static_cast<std::size_t>(r.x), std::size_t{r.w} * 4);
        crop = std::move(c);
    }

    // 3. The faceplate at this scale, frame-sized.
    Rendition& face = faceplate.faceplate(scale_);
    ensure_canvas();
    Canvas& canvas = *canvas_;
    const Transform t = Transform::scale_translate(scale_, 0.0f, 0.0f);

    // 4. The damage becomes the drawn list.
    std::swap(drawn_, damage_);
    damage_.clear();

    for (const PixelRect& D : drawn_) {
        // 5.1 The work area: D and a pixel of margin.
        const Edges w{std::max<std::int64_t>(0, std::int64_t{D.x} - 1), std::max<std::int64_t>(0, std::int64_t{D.y} - 1),
                      std::min<std::int64_t>(width_, std::int64_t{D.x} + D.w + 1),
                      std::min<std::int64_t>(height_, std::int64_t{D.y} + D.h + 1)};
        if (w.x0 >= w.x1 || w.y0 >= w.y1) throw std::logic_error("damage is on the frame");
        const PixelRect W = w.rect();
        // 5.2 The faceplate's pixels of W, except where a control will
        // paint every pixel opaquely anyway.
        const Edges hidden = opaque_part(W, states);
        const PixelView comp = canvas.pixels();
        const bool face_fits = face.width() == width_ && face.height() == height_;
        auto lay = [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
            if (x1 <= x0) return;
            std::uint32_t* dst = comp.pixels(static_cast<std::uint32_t>(y)) + x0;
            if (face_fits)
                std::copy_n(face.pixels.data() + static_cast<std::size_t>(y) * face.width() + x0, x1 - x0, dst);
            else
                std::fill_n(dst, x1 - x0, 0u);
        };
        for (std::int64_t y = w.y0; y < w.y1; ++y) {
            if (y >= hidden.y0 && y < hidden.y1) {
                lay(y, w.x0, std::min(w.x1, hidden.x0));
                lay(y, std::max(w.x0, hidden.x1), w.x1);
            } else {
                lay(y, w.x0, w.x1);
            }
        }
        // 5.3 Page-group art over it.
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            const auto& crop = groups_[g].crops[shown_pages_[g]];
            if (!groups_[g].region || !crop) continue;
            const Edges r = Edges::of(*groups_[g].region);
            const std::int64_t x0 = std::max(r.x0, w.x0), x1 = std::min(r.x1, w.x1);
            const std::int64_t y0 = std::max(r.y0, w.y0), y1 = std::min(r.y1, w.y1);
            if (x0 >= x1) continue;
            for (std::int64_t y = y0; y < y1; ++y)
                std::memcpy(comp.pixels(static_cast<std::uint32_t>(y)) + x0,
                            crop->pixels.data() + static_cast<std::size_t>(y - r.y0) * crop->pixels.width() + (x0 - r.x0),
                            static_cast<std::size_t>(std::max<std::int64_t>(0, x1 - x0)) * 4);
        }
        canvas.touched();
        canvas.clip_to(W);
        // 5.4 The controls.
        for (const Control& c : layout_->controls) {
            if (!c.shown_under(shown_pages_)) continue;
            const PixelRect cr = to_pixels(c.rect);
            if (!overlaps(cr, W)) continue;
            const WidgetState& state = states[c.id];
            Widget& widget = *widgets_[c.id];
            const bool fade = state.dimmed && !widget.draws_dimmed();
            const Edges o{std::max<std::int64_t>(cr.x, w.x0), std::max<std::int64_t>(cr.y, w.y0),
                          std::min<std::int64_t>(std::int64_t{cr.x} + cr.w, w.x1),
                          std::min<std::int64_t>(std::int64_t{cr.y} + cr.h, w.y1)};
            const std::size_t ow = static_cast<std::size_t>(o.x1 - o.x0);
            if (fade) {
                const PixelView p = canvas.pixels();
                dim_scratch_.resize(ow * static_cast<std::size_t>(o.y1 - o.y0));
                for (std::int64_t y = o.y0; y < o.y1; ++y)
                    std::memcpy(dim_scratch_.data() + static_cast<std::size_t>(y - o.y0) * ow,
                                p.pixels(static_cast<std::uint32_t>(y)) + o.x0, ow * 4);
            }
            widget.draw(canvas, c.rect, t, state);
            if (fade) {
                const PixelView p = canvas.pixels();
                for (std::int64_t y = o.y0; y < o.y1; ++y) {
                    auto* after = reinterpret_cast<std::uint8_t*>(p.pixels(static_cast<std::uint32_t>(y)) + o.x0);
                    const auto* before =
                        reinterpret_cast<const std::uint8_t*>(dim_scratch_.data() + static_cast<std::size_t>(y - o.y0) * ow);
                    for (std::size_t i = 0; i < ow * 4; ++i)
                        after[i] = static_cast<std::uint8_t>((after[i] * 102u + before[i] * 154u + 128u) / 256u);
                }
                canvas.touched();
            }
        }
        // 5.5 The badge.
        if (badge_ && overlaps(badge_pixels(count_scalars(*badge_)), W)) draw_badge(canvas, t);
        // 5.6 Overlays.
        for (const auto& ov : overlays_)
            if (overlaps(to_pixels(ov->rect()), W)) ov->draw(canvas, t);
        if (top_ && overlaps(to_pixels(top_->rect()), W)) top_->draw(canvas, t);
        // 5.7 D, not its margin, goes to the target.
        const PixelView done = canvas.pixels();
        for (std::uint32_t y = 0; y < D.h; ++y)
            std::memcpy(target.pixels(static_cast<std::uint32_t>(D.y) + y) + D.x,
                        done.pixels(static_cast<std::uint32_t>(D.y) + y) + D.x, std::size_t{D.w} * 4);
    }
    canvas.clip_to({});
    return drawn_;
}

}  // namespace lithograph
