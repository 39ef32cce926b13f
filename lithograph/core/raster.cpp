#include "lithograph/core/raster.h"

#include <cairo.h>
#include <pixman.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LITHOGRAPH_RESIZE_SSE41 1
#endif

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

// ---- the bicubic resize --------------------------------------------------------

// Where one output pixel's taps start in the source, and the phase of the
// filter it uses.
struct Tap {
    std::int32_t first = 0;
    std::int32_t phase = 0;
};

// pixman's separable convolution for a scale-only transform, laid out for a
// resize: the filter pixman would use, the taps of every column, and the
// weight of every tap for every pair of phases already multiplied and
// rounded as pixman's fetcher rounds them. Each output pixel is the
// rounded, clamped sum of its taps, so it depends on its position alone,
// whatever order the pixels are made in, and the same integers summed in
// vectors give pixman's pixels to the bit. (pixman's own fetcher for this
// filter is plain per-tap code, several times slower: about 26 ms against
// 4 for Kestrel's faceplate at 1.25.) pixman steps from pixel to pixel by
// adding the transform's scale, which for a scale alone lands exactly where
// mapping each pixel's centre does, so columns and rows are mapped one by
// one here.
class Bicubic {
public:
    Bicubic(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t w, std::uint32_t h) {
        pixman_transform_init_scale(&transform_, pixman_double_to_fixed(static_cast<double>(src_w) / w),
                                    pixman_double_to_fixed(static_cast<double>(src_h) / h));
        int n = 0;
        pixman_fixed_t* params = pixman_filter_create_separable_convolution(
            &n, pixman_fixed_1, pixman_fixed_1, PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_IMPULSE,
            PIXMAN_KERNEL_IMPULSE, 4, 4);
        taps_x_ = pixman_fixed_to_int(params[0]);
        taps_y_ = pixman_fixed_to_int(params[1]);
        x_bits_ = pixman_fixed_to_int(params[2]);
        y_bits_ = pixman_fixed_to_int(params[3]);
        const pixman_fixed_t* fx = params + 4;
        const pixman_fixed_t* fy = fx + (std::size_t{1} << x_bits_) * static_cast<std::size_t>(taps_x_);
        weights_.resize((std::size_t{1} << (x_bits_ + y_bits_)) * static_cast<std::size_t>(taps_x_ * taps_y_));
        for (std::int32_t py = 0; py < (1 << y_bits_); ++py) {
            for (std::int32_t px = 0; px < (1 << x_bits_); ++px) {
                for (std::int32_t i = 0; i < taps_y_; ++i) {
                    for (std::int32_t j = 0; j < taps_x_; ++j) {
                        const std::int64_t product = std::int64_t{fx[px * taps_x_ + j]} * fy[py * taps_y_ + i];
                        weights_[index(px, py) + static_cast<std::size_t>(i * taps_x_ + j)] =
                            static_cast<std::int32_t>((product + 0x8000) >> 16);
                    }
                }
            }
        }
        free(params);
        columns_.resize(w);
        for (std::uint32_t x = 0; x < w; ++x) columns_[x] = place(sample(x, 0).vector[0], x_bits_, taps_x_);
    }

    std::int32_t taps_x() const { return taps_x_; }
    std::int32_t taps_y() const { return taps_y_; }
    const Tap& column(std::uint32_t x) const { return columns_[x]; }
    // The taps of output row y.
    Tap row(std::uint32_t y) const { return place(sample(0, y).vector[1], y_bits_, taps_y_); }
    // The products of the taps for a row's and a column's phases, row by row.
    const std::int32_t* weights(std::int32_t row_phase, std::int32_t column_phase) const {
        return weights_.data() + index(column_phase, row_phase);
    }

private:
    // The source position of an output pixel's centre, as pixman maps it.
    pixman_vector_t sample(std::uint32_t x, std::uint32_t y) const {
        pixman_vector_t v{{pixman_int_to_fixed(static_cast<int>(x)) + pixman_fixed_1 / 2,
                           pixman_int_to_fixed(static_cast<int>(y)) + pixman_fixed_1 / 2, pixman_fixed_1}};
        pixman_transform_point_3d(&transform_, &v);
        return v;
    }
    // The position moved to the middle of its phase, the phase, and the first
    // tap, as pixman's fetcher works them out.
    static Tap place(pixman_fixed_t v, std::int32_t bits, std::int32_t taps) {
        const std::int32_t shift = 16 - bits;
        const pixman_fixed_t centred = ((v >> shift) << shift) + ((1 << shift) >> 1);
        const std::int32_t offset = ((taps << 16) - pixman_fixed_1) >> 1;
        return {pixman_fixed_to_int(centred - pixman_fixed_e - offset), (centred & 0xffff) >> shift};
    }
    std::size_t index(std::int32_t column_phase, std::int32_t row_phase) const {
        return ((static_cast<std::size_t>(row_phase) << x_bits_) + static_cast<std::size_t>(column_phase)) *
               static_cast<std::size_t>(taps_x_ * taps_y_);
    }

    pixman_transform_t transform_{};
    std::int32_t taps_x_ = 0, taps_y_ = 0, x_bits_ = 0, y_bits_ = 0;
    std::vector<std::int32_t> weights_;
    std::vector<Tap> columns_;
};

// The source's rows under one output row at a time (the edge padded
// outwards).
struct SourceRows {
    const std::uint32_t* src;
    std::int32_t width;
    std::int32_t height;
    std::vector<const std::uint32_t*> rows;

    SourceRows(const std::uint32_t* s, std::uint32_t w, std::uint32_t h, std::int32_t taps)
        : src(s), width(static_cast<std::int32_t>(w)), height(static_cast<std::int32_t>(h)),
          rows(static_cast<std::size_t>(taps)) {}
    void under(const Tap& row) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::int32_t y = std::clamp(row.first + static_cast<std::int32_t>(i), 0, height - 1);
            rows[i] = src + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        }
    }
};

// One output pixel, any number of taps, the edge padded.
std::uint32_t bicubic_pixel(const Bicubic& f, const SourceRows& r, const Tap& row, const Tap& col) {
    const std::int32_t* w = f.weights(row.phase, col.phase);
    const std::int32_t last = r.width - 1;
    std::int32_t sum[4] = {0, 0, 0, 0};
    for (std::int32_t i = 0; i < f.taps_y(); ++i) {
        const std::uint32_t* line = r.rows[static_cast<std::size_t>(i)];
        for (std::int32_t j = 0; j < f.taps_x(); ++j) {
            const std::int32_t k = *w++;
            const std::uint32_t p = line[std::clamp(col.first + j, 0, last)];
            for (int c = 0; c < 4; ++c) sum[c] += static_cast<std::int32_t>((p >> (8 * c)) & 0xffu) * k;
        }
    }
    std::uint32_t out = 0;
    for (int c = 0; c < 4; ++c)
        out |= static_cast<std::uint32_t>(std::clamp((sum[c] + 0x8000) >> 16, 0, 255)) << (8 * c);
    return out;
}

void bicubic_row(const Bicubic& f, const SourceRows& r, const Tap& row, std::uint32_t* out, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) out[x] = bicubic_pixel(f, r, row, f.column(x));
}

#ifdef LITHOGRAPH_RESIZE_SSE41
// The same with four taps a side (pixman's cubic), a pixel's four channels
// in one vector: the sums are the same integers, only added in another
// order. Columns whose taps reach past an edge take the general way.
[[gnu::target("sse4.1")]] void bicubic_row_sse41(const Bicubic& f, const SourceRows& r, const Tap& row,
                                                 std::uint32_t* out, std::uint32_t width) {
    const std::int32_t src_w = r.width;
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(0x8000);
    for (std::uint32_t x = 0; x < width; ++x) {
        const Tap& col = f.column(x);
        if (col.first < 0 || col.first + 4 > src_w) {
            out[x] = bicubic_pixel(f, r, row, col);
            continue;
        }
        const std::int32_t* w = f.weights(row.phase, col.phase);
        __m128i sum = zero;
        for (std::size_t i = 0; i < 4; ++i, w += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.rows[i] + col.first));
            const __m128i lo = _mm_unpacklo_epi8(p, zero), hi = _mm_unpackhi_epi8(p, zero);
            sum = _mm_add_epi32(sum, _mm_mullo_epi32(_mm_unpacklo_epi16(lo, zero), _mm_set1_epi32(w[0])));
            sum = _mm_add_epi32(sum, _mm_mullo_epi32(_mm_unpackhi_epi16(lo, zero), _mm_set1_epi32(w[1])));
            sum = _mm_add_epi32(sum, _mm_mullo_epi32(_mm_unpacklo_epi16(hi, zero), _mm_set1_epi32(w[2])));
            sum = _mm_add_epi32(sum, _mm_mullo_epi32(_mm_unpackhi_epi16(hi, zero), _mm_set1_epi32(w[3])));
        }
        // Rounded, then clamped to 0..255 by the two saturating packs.
        sum = _mm_srai_epi32(_mm_add_epi32(sum, half), 16);
        sum = _mm_packs_epi32(sum, sum);
        out[x] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
    }
}
#endif

using RowMaker = void (*)(const Bicubic&, const SourceRows&, const Tap&, std::uint32_t*, std::uint32_t);

RowMaker row_maker(const Bicubic& f) {
#ifdef LITHOGRAPH_RESIZE_SSE41
    static const bool sse41 = __builtin_cpu_supports("sse4.1");
    if (sse41 && f.taps_x() == 4 && f.taps_y() == 4) return bicubic_row_sse41;
#endif
    (void)f;
    return bicubic_row;
}

// ---- the art cache ---------------------------------------------------------------

// A hash of a picture's bytes: four lanes of multiply-and-rotate over 8-byte
// words, mixed at the end. Quick enough to run on every lookup (some 40 µs
// for the largest faceplate's PNG), so that bytes at an address once used
// by other bytes are never taken for them.
std::uint64_t hash_bytes(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15u;
    std::uint64_t lane[4] = {bytes.size(), K, ~K, bytes.size() * K};
    std::size_t i = 0;
    const std::uint8_t* p = bytes.data();
    for (; i + 32 <= bytes.size(); i += 32) {
        for (std::size_t l = 0; l < 4; ++l) {
            std::uint64_t w;
            std::memcpy(&w, p + i + 8 * l, 8);
            lane[l] = std::rotl((lane[l] ^ w) * K, 31);
        }
    }
    std::uint64_t tail = 0;
    for (std::size_t n = 0; i < bytes.size(); ++i, ++n) tail ^= std::uint64_t{p[i]} << (8 * (n % 8));
    std::uint64_t h = lane[0] ^ std::rotl(lane[1], 17) ^ std::rotl(lane[2], 34) ^ std::rotl(lane[3], 51) ^ (tail * K);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    return h ^ (h >> 33);
}

// The size a PNG's header gives, when the bytes begin like a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::span<const std::uint8_t> png) {
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 24 || std::memcmp(png.data(), signature, 8) != 0 ||
        std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
               png[at + 3];
    };
    return std::pair{be32(16), be32(20)};
}

// src_w × src_h pixels redrawn into w × h, every pixel written.
void resize_into(const std::uint32_t* src, std::uint32_t src_w, std::uint32_t src_h, std::uint32_t* out,
                 std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return;
    if (src_w == 0 || src_h == 0) {
        std::fill_n(out, std::size_t{w} * h, 0u);
        return;
    }
    const Bicubic f(src_w, src_h, w, h);
    const RowMaker make_row = row_maker(f);
    SourceRows rows(src, src_w, src_h, f.taps_y());
    for (std::uint32_t y = 0; y < h; ++y) {
        const Tap row = f.row(y);
        rows.under(row);
        make_row(f, rows, row, out + std::size_t{y} * w, w);
    }
}

// Pictures at least this large are mapped in one go when made.
constexpr std::size_t POPULATE_FROM = std::size_t{256} << 10;
constexpr std::size_t PAGE = 4096;

}  // namespace

Rendition::~Rendition() {
    if (plain_) pixman_image_unref(plain_);
    if (turned_) pixman_image_unref(turned_);
}

namespace {

// A compositing source over a rendition's pixels. Sources are only read,
// so shared pixels may stand behind one.
pixman_image_t* source_image(const Rendition& r) {
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(r.width()), static_cast<int>(r.height()),
                                    const_cast<std::uint32_t*>(r.data()), static_cast<int>(r.width() * 4));
}

}  // namespace

pixman_image_t* Rendition::plain() {
    if (!plain_) plain_ = source_image(*this);
    return plain_;
}

pixman_image_t* Rendition::turned() {
    if (!turned_) {
        turned_ = source_image(*this);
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

// ---- Picture ----------------------------------------------------------------------

Picture::Picture(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
    const std::size_t size = std::max<std::size_t>(bytes(), 4);
    if (size < POPULATE_FROM) {
        data_ = static_cast<std::uint32_t*>(std::malloc(size));
    } else {
        // Every page at once, rather than a fault for each on first touch
        // (kernels without it fault as usual).
        const std::size_t whole = (size + PAGE - 1) / PAGE * PAGE;
        data_ = static_cast<std::uint32_t*>(std::aligned_alloc(PAGE, whole));
#ifdef MADV_POPULATE_WRITE
        if (data_) madvise(data_, whole, MADV_POPULATE_WRITE);
#endif
    }
    if (!data_) throw std::bad_alloc();
}

Picture::Picture(Picture&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      surface_(std::exchange(other.surface_, nullptr)) {}

Picture& Picture::operator=(Picture&& other) noexcept {
    // What this picture held goes with `other`.
    std::swap(data_, other.data_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(surface_, other.surface_);
    return *this;
}

Picture::~Picture() {
    if (surface_)
        cairo_surface_destroy(surface_);
    else
        std::free(data_);
}

std::optional<Picture> Picture::decode(std::span<const std::uint8_t> png, std::string* error) {
    PngReader reader{png};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_png, &reader);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        if (error) *error = cairo_status_to_string(cairo_surface_status(s));
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    Picture out;
    if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32 && cairo_image_surface_get_stride(s) == w * 4) {
        // Already the pixels wanted: the picture takes the decoder's buffer.
        cairo_surface_flush(s);
        out.data_ = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
        out.width_ = static_cast<std::uint32_t>(w);
        out.height_ = static_cast<std::uint32_t>(h);
        out.surface_ = s;
        return out;
    }
    // Grey or opaque PNGs decode to other formats: draw them over.
    out = Picture(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    cairo_surface_t* dst = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(out.data()),
                                                               CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_t* cr = cairo_create(dst);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(dst);
    cairo_surface_destroy(s);
    return out;
}

std::optional<Pixmap> decode_png(std::span<const std::uint8_t> png, std::string* error) {
    std::optional<Picture> decoded = Picture::decode(png, error);
    if (!decoded) return std::nullopt;
    Pixmap out(decoded->width(), decoded->height());
    std::copy_n(decoded->data(), out.size(), out.data());
    return out;
}

Pixmap resize_bicubic(const Pixmap& src, std::uint32_t width, std::uint32_t height) {
    Pixmap out(width, height);
    resize_into(src.data(), src.width(), src.height(), out.data(), width, height);
    return out;
}

// ---- ArtCache ---------------------------------------------------------------------

ArtCache& ArtCache::process() {
    static ArtCache cache(PROCESS_BUDGET);
    return cache;
}

std::shared_ptr<const Picture> ArtCache::picture(std::span<const std::uint8_t> png, std::uint32_t width,
                                                 std::uint32_t height, std::string* error) {
    const Key key{hash_bytes(png), png.size(), width, height};
    if (auto found = find(key)) return found;
    auto resized = [&](const Picture& from) {
        auto made = std::make_shared<Picture>(width, height);
        resize_into(from.data(), from.width(), from.height(), made->data(), width, height);
        return made;
    };
    // The decoded PNG is a picture of its own (the one asked for, when the
    // size is the PNG's), kept so that other sizes made from it skip the
    // decode.
    const auto natural = png_size(png);
    if (natural && *natural != std::pair{width, height}) {
        const std::shared_ptr<const Picture> source = picture(png, natural->first, natural->second, error);
        if (!source) return nullptr;
        std::shared_ptr<const Picture> made = resized(*source);
        std::lock_guard lock(mutex_);
        ++resizes_;
        return store(key, std::move(made));
    }
    std::optional<Picture> decoded = Picture::decode(png, error);
    if (!decoded) return nullptr;
    std::shared_ptr<const Picture> made;
    bool resize = false;
    if (decoded->width() == width && decoded->height() == height) {
        made = std::make_shared<const Picture>(std::move(*decoded));
    } else {
        // A header that does not tell the size: the decoded pixels are only
        // the way to this picture.
        made = resized(*decoded);
        resize = true;
    }
    std::lock_guard lock(mutex_);
    ++decodes_;
    resizes_ += resize;
    return store(key, std::move(made));
}

std::shared_ptr<const Picture> ArtCache::find(const Key& key) {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
        if (!(e.key == key)) continue;
        std::shared_ptr<const Picture> found = e.picture.lock();
        if (!found) return nullptr;
        keep(e, found);
        shrink_to_budget();
        return found;
    }
    return nullptr;
}

std::shared_ptr<const Picture> ArtCache::store(const Key& key, std::shared_ptr<const Picture> made) {
    // Pictures no one holds any more are forgotten.
    std::erase_if(entries_, [](const Entry& e) { return e.picture.expired(); });
    for (Entry& e : entries_) {
        if (!(e.key == key)) continue;
        // Another thread made it first: everyone shares that one.
        std::shared_ptr<const Picture> first = e.picture.lock();
        keep(e, first);
        shrink_to_budget();
        return first;
    }
    entries_.push_back(Entry{key, made, nullptr, 0});
    keep(entries_.back(), made);
    shrink_to_budget();
    return made;
}

void ArtCache::keep(Entry& e, std::shared_ptr<const Picture> picture) {
    e.used = ++clock_;
    if (e.kept) return;
    kept_bytes_ += picture->bytes();
    e.kept = std::move(picture);
}

void ArtCache::shrink_to_budget() {
    // The least recently used go first (a picture larger than the whole
    // budget is never kept: it lives as long as its holders).
    while (kept_bytes_ > budget_) {
        Entry* oldest = nullptr;
        for (Entry& e : entries_)
            if (e.kept && (!oldest || e.used < oldest->used)) oldest = &e;
        kept_bytes_ -= oldest->kept->bytes();
        oldest->kept.reset();
    }
    std::erase_if(entries_, [](const Entry& e) { return e.picture.expired(); });
}

std::size_t ArtCache::kept_bytes() const {
    std::lock_guard lock(mutex_);
    return kept_bytes_;
}

std::size_t ArtCache::alive() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.picture.expired(); }));
}

std::uint64_t ArtCache::decodes() const {
    std::lock_guard lock(mutex_);
    return decodes_;
}

std::uint64_t ArtCache::resizes() const {
    std::lock_guard lock(mutex_);
    return resizes_;
}

void ArtCache::trim() {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) e.kept.reset();
    kept_bytes_ = 0;
    std::erase_if(entries_, [](const Entry& e) { return e.picture.expired(); });
}

// ---- EmbeddedRaster -----------------------------------------------------------------

EmbeddedRaster::EmbeddedRaster(const RasterSpec& spec, Rgbaf background, ArtCache& art)
    : spec_(&spec), background_(background), art_(&art) {}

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
        // 6. The picture at that size: decoded and resized once per
        // process, shared with every other rendition of it.
        const RasterScale& entry = spec_->scales[*pick];
        const std::span<const std::uint8_t> bytes =
            spec_->form == RasterForm::Embedded ? entry.png() : store.find(entry.asset);
        std::string error;
        made->shared = art_->picture(bytes, w, h, &error);
        if (!made->shared) {
            const std::string source = spec_->form == RasterForm::Embedded ? "embedded" : std::string(entry.asset);
            throw std::logic_error("faceplate PNG for scale " + scale_text(entry.scale) + " (" + source +
                                   ") is corrupt: " + error);
        }
    }
    ++misses_;
    // 7. Keep at most two.
    renditions_.push_back(std::move(made));
    if (renditions_.size() > 2) renditions_.erase(renditions_.begin());
    return *renditions_.back();
}

SkinRaster::SkinRaster(const Skin& s, ArtCache& art) : skin(&s) {
    layers.reserve(s.layers.size());
    for (const RasterSpec& spec : s.layers) layers.emplace_back(spec, Rgbaf{0, 0, 0, 0}, art);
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
