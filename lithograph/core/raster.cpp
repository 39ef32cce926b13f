#include "lithograph/core/raster.h"

#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "lithograph/core/assets.h"

namespace lithograph {

namespace {

std::string scale_text(float s) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, s);
    return std::string(buf, r.ptr);
}

struct PngReader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes.data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

bool available_entry(const RasterSpec& spec, const RasterScale& e) {
    if (spec.form == RasterForm::Embedded) return e.png_begin != e.png_end;
    return Store::current().has(e.asset);
}

}  // namespace

Rendition::~Rendition() {
    if (plain_) pixman_image_unref(plain_);
    if (turned_) pixman_image_unref(turned_);
}

pixman_image_t* Rendition::plain() {
    if (!plain_) {
        plain_ = pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(pixels.width()),
                                          static_cast<int>(pixels.height()), pixels.data(),
                                          static_cast<int>(pixels.width() * 4));
    }
    return plain_;
}

pixman_image_t* Rendition::turned() {
    if (!turned_) {
        turned_ = pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(pixels.width()),
                                           static_cast<int>(pixels.height()), pixels.data(),
                                           static_cast<int>(pixels.width() * 4));
        pixman_image_set_filter(turned_, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    return turned_;
}

std::optional<std::size_t> choose_scale(std::span<const RasterScale> scales, float s,
                                        const std::vector<bool>& available) {
    std::optional<std::size_t> above, below;
    for (std::size_t i = 0; i < scales.size(); ++i) {
        if (!available.empty() && !available[i]) continue;
        const float v = scales[i].scale;
        if (v >= s) {
            if (!above || v < scales[*above].scale) above = i;
        } else if (!below || v > scales[*below].scale) {
            below = i;
        }
    }
    return above ? above : below;
}

std::optional<Pixmap> decode_png(std::span<const std::uint8_t> png, std::string* error) {
    PngReader reader{png};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_png, &reader);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        if (error) *error = cairo_status_to_string(cairo_surface_status(s));
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    Pixmap out(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32) {
        cairo_surface_flush(s);
        const unsigned char* src = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < h; ++y)
            std::memcpy(out.data() + static_cast<std::size_t>(y) * w, src + static_cast<std::ptrdiff_t>(y) * stride,
                        static_cast<std::size_t>(w) * 4);
    } else {
        // Grey or opaque PNGs decode to other formats: draw them over.
        cairo_surface_t* dst = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(out.data()),
                                                                   CAIRO_FORMAT_ARGB32, w, h, w * 4);
        cairo_t* cr = cairo_create(dst);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(dst);
    }
    cairo_surface_destroy(s);
    return out;
}

Pixmap resize_bicubic(Pixmap& src, std::uint32_t width, std::uint32_t height) {
    Pixmap out(width, height);
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(src.width()),
                                                    static_cast<int>(src.height()), src.data(),
                                                    static_cast<int>(src.width() * 4));
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(width), static_cast<int>(height),
                                                  out.data(), static_cast<int>(width * 4));
    const double kx = static_cast<double>(src.width()) / width;
    const double ky = static_cast<double>(src.height()) / height;
    pixman_transform_t m;
    pixman_transform_init_scale(&m, pixman_double_to_fixed(kx), pixman_double_to_fixed(ky));
    pixman_image_set_transform(from, &m);
    // Bicubic: a cubic reconstruction sampled at each output pixel's centre.
    int n = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_fixed_1, pixman_fixed_1, PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_IMPULSE, 4, 4);
    pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    free(params);
    // The picture's edge continues outwards, so its border keeps its colour
    // instead of fading towards transparent.
    pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, static_cast<int>(width),
                             static_cast<int>(height));
    pixman_image_unref(from);
    pixman_image_unref(to);
    return out;
}

EmbeddedRaster::EmbeddedRaster(const RasterSpec& spec, Rgbaf background) : spec_(&spec), background_(background) {}

void EmbeddedRaster::want(float scale) {
    if (spec_->form != RasterForm::Asset) return;
    const auto best = choose_scale(spec_->scales, scale);
    if (!best) return;
    Store& store = Store::current();
    const std::string_view name = spec_->scales[*best].asset;
    if (!store.has(name)) store.wanted(name);
}

Rendition& EmbeddedRaster::faceplate(float scale) {
    Store& store = Store::current();
    // 1. A cached rendition for exactly this scale that is still good.
    for (std::size_t i = 0; i < renditions_.size(); ++i) {
        Rendition& r = *renditions_[i];
        if (std::memcmp(&r.scale, &scale, sizeof scale) == 0 &&
            (!r.provisional || r.generation == store.generation())) {
            std::rotate(renditions_.begin() + static_cast<std::ptrdiff_t>(i),
                        renditions_.begin() + static_cast<std::ptrdiff_t>(i) + 1, renditions_.end());
            return *renditions_.back();
        }
    }
    // 2. Stale provisional renditions for this scale go.
    std::erase_if(renditions_, [&](const auto& r) { return std::memcmp(&r->scale, &scale, sizeof scale) == 0; });

    // 3. The exact pixel size.
    const std::uint32_t w = pixel_extent(spec_->size.w * scale);
    const std::uint32_t h = pixel_extent(spec_->size.h * scale);

    auto made = std::make_unique<Rendition>();
    made->scale = scale;
    made->generation = store.generation();
    // 4. Provisional when the best entry is an asset the store lacks.
    if (const auto best = choose_scale(spec_->scales, scale);
        best && spec_->form == RasterForm::Asset && !store.has(spec_->scales[*best].asset)) {
        store.wanted(spec_->scales[*best].asset);
        made->provisional = true;
    }
    // 5. The best available entry, or the background.
    std::vector<bool> available(spec_->scales.size());
    for (std::size_t i = 0; i < available.size(); ++i) available[i] = available_entry(*spec_, spec_->scales[i]);
    const auto pick = choose_scale(spec_->scales, scale, available);
    if (!pick) {
        made->pixels.resize(w, h);
        const Rgbaf& c = background_;
        const auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
        const std::uint32_t p = pixel(byte(c.r * c.a), byte(c.g * c.a), byte(c.b * c.a), byte(c.a));
        std::fill_n(made->pixels.data(), made->pixels.size(), p);
    } else {
        // 6. Decode.
        const RasterScale& entry = spec_->scales[*pick];
        const std::span<const std::uint8_t> bytes =
            spec_->form == RasterForm::Embedded ? entry.png() : store.find(entry.asset);
        std::string error;
        std::optional<Pixmap> decoded = decode_png(bytes, &error);
        ++decodes_;
        if (!decoded) {
            const std::string source = spec_->form == RasterForm::Embedded ? "embedded" : std::string(entry.asset);
            throw std::logic_error("faceplate PNG for scale " + scale_text(entry.scale) + " (" + source +
                                   ") is corrupt: " + error);
        }
        // 7. Used as it is when it already has the size, resized otherwise.
        if (decoded->width() == w && decoded->height() == h)
            made->pixels = std::move(*decoded);
        else
            made->pixels = resize_bicubic(*decoded, w, h);
    }
    // 8. Keep at most two.
    renditions_.push_back(std::move(made));
    if (renditions_.size() > 2) renditions_.erase(renditions_.begin());
    return *renditions_.back();
}

SkinRaster::SkinRaster(const Skin& s) : skin(&s) {
    layers.reserve(s.layers.size());
    for (const RasterSpec& spec : s.layers) layers.emplace_back(spec, Rgbaf{0, 0, 0, 0});
}

void SkinRaster::prepare(float scale) {
    if (prepared && *prepared == scale) return;
    prepared = scale;
    for (EmbeddedRaster& layer : layers) layer.want(scale);
}

std::shared_ptr<SkinRaster> SkinCache::get(const Skin& skin) {
    for (const auto& s : skins_)
        if (s->skin == &skin) return s;
    skins_.push_back(std::make_shared<SkinRaster>(skin));
    return skins_.back();
}

}  // namespace lithograph
