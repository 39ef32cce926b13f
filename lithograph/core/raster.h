#pragma once
// The editor's pictures: their static descriptions (compiled-in PNG images,
// each stored at a few scales, and skins made of such pictures), which a
// product writes as tables, and the run-time side that turns one into pixels
// at the editor's scale: pick the best stored scale, decode, resize, cache.
// What is decoded and resized is made once per process and shared read-only
// by every editor in it (ArtCache).
#include <cairo.h>
#include <pixman.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lithograph/core/geom.h"
#include "lithograph/core/pixmap.h"

namespace lithograph {

// Where a picture's PNGs come from.
enum class RasterForm : std::uint8_t {
    // Compiled into the program: every scale entry carries the PNG bytes.
    Embedded,
    // Looked up by name in the per-thread asset store.
    Asset,
};

// One stored rendering of a picture. The PNG at scale s is the picture's
// size times s pixels. Which of the PNG bytes and `asset` is meaningful
// depends on the picture's form; the other stays empty. The bytes are kept
// as two pointers rather than a span so that tables of pictures whose bytes
// the linker places (begin and end symbols) stay constant-initialised.
struct RasterScale {
    float scale = 1.0f;
    const std::uint8_t* png_begin = nullptr;
    const std::uint8_t* png_end = nullptr;
    std::string_view asset;

    std::span<const std::uint8_t> png() const { return {png_begin, png_end}; }

    static constexpr RasterScale embedded(float scale, const std::uint8_t* begin, const std::uint8_t* end) {
        return RasterScale{scale, begin, end, {}};
    }
    static constexpr RasterScale embedded(float scale, std::span<const std::uint8_t> png) {
        return RasterScale{scale, png.data(), png.data() + png.size(), {}};
    }
    static constexpr RasterScale named(float scale, std::string_view asset) {
        return RasterScale{scale, nullptr, nullptr, asset};
    }
};

// One picture.
struct RasterSpec {
    RasterForm form = RasterForm::Embedded;
    // The stored scales, in the order they were listed; choosing among them
    // keeps the earlier entry on a tie.
    std::span<const RasterScale> scales;
    // In faceplate units.
    Size size;
};

// The art of one family of controls, shared by every control that uses it.
struct Skin {
    // Short name, for diagnostics ("knob", "key").
    std::string_view name;
    // One picture per layer, all of `size`. What each layer shows is up to the
    // widget that draws the skin.
    std::span<const RasterSpec> layers;
    // The size of every layer, in faceplate units. Kept on the skin itself so
    // that a layout can be checked against it even before (or without) any
    // layers, and so that a layer of the wrong size is detectable.
    Size size;
    // Degrees: the rotation range of a knob, from value 0 to value 1, centred
    // on upright.
    float sweep = 0.0f;
    // Degrees between two repeats of a knob body's pattern; 0 for none.
    float period = 0.0f;
};

// Pixels that renditions share and no one writes once they are made: the
// art cache's pictures, in the same format as a Pixmap, rows packed. Unlike
// a Pixmap's they are never zeroed first (every pixel is written once), and
// they lie either in the PNG decoder's own buffer, taken over as it is, or
// in memory of their own whose pages, for a large picture, are all mapped
// in one go when it is made: a picture of millions of pixels then costs
// neither a copy nor a page fault for each of its pages on first touch.
class Picture {
public:
    // width × height pixels, unwritten.
    Picture(std::uint32_t width, std::uint32_t height);
    // Decoded PNG bytes; the decoder's message when they do not decode.
    static std::optional<Picture> decode(std::span<const std::uint8_t> png, std::string* error = nullptr);
    Picture(Picture&& other) noexcept;
    Picture& operator=(Picture&& other) noexcept;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture();

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t* data() { return data_; }
    const std::uint32_t* data() const { return data_; }
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return data_[std::size_t{y} * width_ + x]; }
    std::size_t bytes() const { return std::size_t{width_} * height_ * 4; }

private:
    Picture() = default;

    std::uint32_t* data_ = nullptr;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    // The decoder's surface when the pixels are its; null when they are
    // this picture's own allocation.
    cairo_surface_t* surface_ = nullptr;
};

// One cached picture at one scale.
struct Rendition {
    // The pixels when the rendition owns them (a background, a picture drawn
    // by its user).
    Pixmap pixels;
    // Pixels shared read-only with other renditions, in this editor or
    // another (a picture from the art cache); `pixels` stays empty then.
    std::shared_ptr<const Picture> shared;
    // The scale asked for (not the stored scale it was made from).
    float scale = 1.0f;
    // Made from a lesser source (or the background) because the best one is
    // an asset the store does not hold yet.
    bool provisional = false;
    std::uint64_t generation = 0;

    Rendition() = default;
    ~Rendition();
    Rendition(const Rendition&) = delete;
    Rendition& operator=(const Rendition&) = delete;

    // The pixels, whoever owns them: height rows of width words, packed.
    const std::uint32_t* data() const { return shared ? shared->data() : pixels.data(); }
    std::uint32_t width() const { return shared ? shared->width() : pixels.width(); }
    std::uint32_t height() const { return shared ? shared->height() : pixels.height(); }
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return data()[std::size_t{y} * width() + x]; }
    // The pixels as compositing sources, made on first use and kept, so that
    // drawing a cached rendition allocates nothing: one drawn where it
    // stands (no transform ever), one drawn turned or scaled (always with a
    // transform, bilinear), since the library frees and reallocates an
    // image's transform whenever it changes between none and some.
    pixman_image_t* plain();
    pixman_image_t* turned();

private:
    pixman_image_t* plain_ = nullptr;
    pixman_image_t* turned_ = nullptr;
};

// A picture source: the faceplate behind the editor, a page of a page group.
class RasterSource {
public:
    virtual ~RasterSource() = default;
    // Faceplate units.
    virtual Size size() const = 0;
    // The picture at exactly round(size × scale) pixels. Valid until the
    // next call on this source.
    virtual Rendition& faceplate(float scale) = 0;
    // Announces that the picture will be needed at `scale`.
    virtual void want(float scale) { (void)scale; }
};

// The stored entry that serves scale `s`: the smallest stored scale at or
// above s, else the largest below it; ties keep the earlier entry. Only
// entries for which `available(index)` holds take part (all of them when
// it is empty). None when no entry does.
std::optional<std::size_t> choose_scale(std::span<const RasterScale> scales, float s,
                                        const std::vector<bool>& available = {});

// Decodes PNG bytes into premultiplied pixels; the decoder's message when
// they do not decode.
std::optional<Pixmap> decode_png(std::span<const std::uint8_t> png, std::string* error = nullptr);

// `src` redrawn at width × height with bicubic filtering (pixels copied,
// not blended): pixman's separable cubic convolution with its edge padded,
// to the bit, computed here without pixman's general fetcher.
Pixmap resize_bicubic(const Pixmap& src, std::uint32_t width, std::uint32_t height);

// Pictures made from PNG bytes, shared read-only by every editor in the
// process, so that a picture at one size is decoded and resized once
// however many editors show it, and a zoom back, or an editor opened again,
// finds it made. Pictures are known by their bytes (a hash of them, and
// their length), not by where the bytes lie. The pictures are never written
// once made. Besides those in use, the cache keeps the most recently used
// ones, in use or not, up to its budget of bytes; a picture no one holds
// beyond that goes. Safe to use from several threads; two threads missing
// the same picture at once may both make it, and the first one stored is
// the one everybody gets.
class ArtCache {
public:
    // The process's cache: room for a faceplate like Kestrel's (5.3 MB at
    // zoom 2) at three or four zooms with their skins, so that going back
    // and forth among them, or opening an editor again, decodes nothing;
    // not enough to hoard every zoom tried.
    static constexpr std::size_t PROCESS_BUDGET = std::size_t{16} << 20;
    static ArtCache& process();

    explicit ArtCache(std::size_t budget) : budget_(budget) {}
    ArtCache(const ArtCache&) = delete;
    ArtCache& operator=(const ArtCache&) = delete;

    // The PNG decoded and, unless it has that size already, resized to
    // width × height. Null, with the decoder's message in `error`, when the
    // bytes do not decode.
    std::shared_ptr<const Picture> picture(std::span<const std::uint8_t> png, std::uint32_t width,
                                           std::uint32_t height, std::string* error = nullptr);

    // The bytes of the pictures the cache keeps (at most its budget).
    std::size_t kept_bytes() const;
    // The pictures it knows that are alive: kept, or held by someone.
    std::size_t alive() const;
    // How many PNG decodes and resizes it has made.
    std::uint64_t decodes() const;
    std::uint64_t resizes() const;
    // Lets go of every kept picture; those in use stay with their holders
    // (and are still found while they do).
    void trim();

private:
    struct Key {
        std::uint64_t hash = 0;
        std::size_t length = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Entry {
        Key key;
        std::weak_ptr<const Picture> picture;
        // Set while the cache keeps it.
        std::shared_ptr<const Picture> kept;
        std::uint64_t used = 0;
    };

    std::shared_ptr<const Picture> find(const Key& key);
    std::shared_ptr<const Picture> store(const Key& key, std::shared_ptr<const Picture> made);
    void keep(Entry& e, std::shared_ptr<const Picture> picture);
    void shrink_to_budget();

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t kept_bytes_ = 0;
    std::uint64_t clock_ = 0;
    std::uint64_t decodes_ = 0;
    std::uint64_t resizes_ = 0;
};

class EmbeddedRaster final : public RasterSource {
public:
    // The decoded and resized pictures come from `art`.
    EmbeddedRaster(const RasterSpec& spec, Rgbaf background, ArtCache& art = ArtCache::process());

    Size size() const override { return spec_->size; }
    Rendition& faceplate(float scale) override;
    void want(float scale) override;

    const RasterSpec& spec() const { return *spec_; }
    // Least recently used first; at most two.
    const std::vector<std::unique_ptr<Rendition>>& renditions() const { return renditions_; }
    // How many times this source had no rendition for the scale asked and
    // made one (from the art cache, which decodes only what it lacks).
    std::uint64_t misses() const { return misses_; }

private:
    const RasterSpec* spec_;
    Rgbaf background_;
    ArtCache* art_;
    std::vector<std::unique_ptr<Rendition>> renditions_;
    std::uint64_t misses_ = 0;
};

// The run-time state of one skin, shared by every control that uses it.
struct SkinRaster {
    const Skin* skin = nullptr;
    // One per layer, with a transparent background.
    std::vector<EmbeddedRaster> layers;
    // The device scale for which every layer was last told `want`.
    std::optional<float> prepared;

    explicit SkinRaster(const Skin& skin, ArtCache& art = ArtCache::process());
    // Prepares every layer for `scale` when it differs from the last one.
    void prepare(float scale);
};

// One shared SkinRaster per skin (by identity, not name), made on first use.
class SkinCache {
public:
    std::shared_ptr<SkinRaster> get(const Skin& skin);
    std::size_t size() const { return skins_.size(); }

private:
    std::vector<std::shared_ptr<SkinRaster>> skins_;
};

}  // namespace lithograph
