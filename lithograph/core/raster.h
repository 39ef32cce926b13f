#pragma once
// The editor's pictures: their static descriptions (compiled-in PNG images,
// each stored at a few scales, and skins made of such pictures), which a
// product writes as tables, and the run-time side that turns one into pixels
// at the editor's scale: pick the best stored scale, decode, resize, cache.
#include <pixman.h>

#include <cstdint>
#include <memory>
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

// One cached picture at one scale.
struct Rendition {
    Pixmap pixels;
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

    std::uint32_t width() const { return pixels.width(); }
    std::uint32_t height() const { return pixels.height(); }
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
// not blended).
Pixmap resize_bicubic(Pixmap& src, std::uint32_t width, std::uint32_t height);

class EmbeddedRaster final : public RasterSource {
public:
    EmbeddedRaster(const RasterSpec& spec, Rgbaf background);

    Size size() const override { return spec_->size; }
    Rendition& faceplate(float scale) override;
    void want(float scale) override;

    const RasterSpec& spec() const { return *spec_; }
    // Least recently used first; at most two.
    const std::vector<std::unique_ptr<Rendition>>& renditions() const { return renditions_; }
    // How many PNG decodes this source has made (a cache miss costs one).
    std::uint64_t decodes() const { return decodes_; }

private:
    const RasterSpec* spec_;
    Rgbaf background_;
    std::vector<std::unique_ptr<Rendition>> renditions_;
    std::uint64_t decodes_ = 0;
};

// The run-time state of one skin, shared by every control that uses it.
struct SkinRaster {
    const Skin* skin = nullptr;
    // One per layer, with a transparent background.
    std::vector<EmbeddedRaster> layers;
    // The device scale for which every layer was last told `want`.
    std::optional<float> prepared;

    explicit SkinRaster(const Skin& skin);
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
