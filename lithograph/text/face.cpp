/*
 * Face keeps two views of one borrowed font buffer: a FreeType face for glyph lookup and
 * rasterising, and a HarfBuzz font used only to measure pair kerning. The constructor opens the
 * FreeType library and face, reads the units per em and line metrics, and then builds the HarfBuzz
 * font over the same bytes. The destructor frees both in reverse order. kerning reuses one
 * HarfBuzz buffer for every call and caches each answer in a map, so a pair is shaped at most
 * once.
 */
#include "lithograph/text/face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

#include <stdexcept>
#include <string>

// These symbols mark the start and end of the font's bytes as placed by the link, and hidden
// visibility keeps them out of the library's exported symbols.
extern "C" __attribute__((visibility("hidden"))) const std::uint8_t lithograph_jost_medium[];
extern "C" __attribute__((visibility("hidden"))) const std::uint8_t lithograph_jost_medium_end[];

namespace lithograph {

const EmbeddedBytes JOST_MEDIUM{lithograph_jost_medium, lithograph_jost_medium_end};

namespace {

// FT_Error_String can return null when FreeType has no message text, so the numeric code is used
// instead.
std::string freetype_error(FT_Error e) {
    const char* s = FT_Error_String(e);
    return s ? s : "FreeType error " + std::to_string(e);
}

}  // namespace

Face::Face(std::span<const std::uint8_t> bytes, std::uint32_t id) : id_(id) {
    // fail always throws, and the destructor does not run for a half-built object, so each failure
    // path below frees by hand whatever was already created.
    auto fail = [&](const std::string& why) {
        throw std::logic_error("embedded font " + std::to_string(id) + " won't parse: " + why);
    };
    FT_Library lib = nullptr;
    if (const FT_Error e = FT_Init_FreeType(&lib)) fail(freetype_error(e));
    library_ = lib;
    FT_Face face = nullptr;
    if (const FT_Error e = FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face)) {
        FT_Done_FreeType(lib);
        // An empty span gets its own message rather than FreeType's generic error.
        fail(bytes.empty() ? "the font is empty" : freetype_error(e));
    }
    // A zero units-per-em would later be a divisor in line_metrics and in the kerning scaling of
    // text drawing.
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
        fail("not a scalable font");
    }
    face_ = face;
    units_per_em_ = face->units_per_EM;
    // FreeType fills ascender and descender from hhea (or OS/2, then the
    // bounding box); only a font with neither table lacks line metrics.
    has_line_metrics_ = face->ascender != 0 || face->descender != 0;
    ascender_ = face->ascender;
    descender_ = face->descender;

    // The blob borrows the same bytes in read-only mode with no destroy callback, so it depends on
    // the same lifetime rule as the FreeType face.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hb_face = hb_face_create(blob, 0);
    // The HarfBuzz face holds its own reference to the blob, so dropping this one leaves the face
    // as owner; the font owns the face in the same way below.
    hb_blob_destroy(blob);
    hb_font_t* font = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    // Positions come out in font units.
    hb_font_set_scale(font, units_per_em_, units_per_em_);
    // With these functions HarfBuzz reads advances and positioning from the font's own OpenType
    // tables rather than through FreeType.
    hb_ot_font_set_funcs(font);
    hb_font_ = font;
    hb_buffer_ = hb_buffer_create();
}

// HarfBuzz objects go first, and then the FreeType face before the library that made it.
Face::~Face() {
    hb_buffer_destroy(static_cast<hb_buffer_t*>(hb_buffer_));
    hb_font_destroy(static_cast<hb_font_t*>(hb_font_));
    FT_Done_Face(static_cast<FT_Face>(face_));
    FT_Done_FreeType(static_cast<FT_Library>(library_));
}

std::pair<float, float> Face::line_metrics(float size) const {
    // Example: at size 10 the fallback gives (8, −2).
    if (!has_line_metrics_) return {0.8f * size, -0.2f * size};
    // Example: ascender 900, descender −250, 1000 units per em, size 12 gives (10.8, −3.0).
    return {ascender_ * size / units_per_em_, descender_ * size / units_per_em_};
}

std::uint32_t Face::glyph_index(char32_t c) const {
    return FT_Get_Char_Index(static_cast<FT_Face>(face_), static_cast<FT_ULong>(c));
}

float Face::kerning(char32_t left, char32_t right) const {
    // Left goes in the high 32 bits and right in the low 32, so each ordered pair gets its own
    // key; ('A','V') is 0x0000004100000056.
    const std::uint64_t key = std::uint64_t{left} << 32 | right;
    if (auto it = kerning_.find(key); it != kerning_.end()) return it->second;
    // Set the pair with kerning alone (no ligatures or contextual forms, so
    // the two glyphs stay two) and read how far the first glyph's advance
    // moved.
    auto* buffer = static_cast<hb_buffer_t*>(hb_buffer_);
    auto* font = static_cast<hb_font_t*>(hb_font_);
    hb_buffer_clear_contents(buffer);
    const std::uint32_t pair[2] = {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(right)};
    // The two characters are the whole text, with no surrounding context.
    hb_buffer_add_utf32(buffer, pair, 2, 0, 2);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, HB_SCRIPT_LATIN);
    // Direction, script and language are fixed so the result does not depend on what HarfBuzz
    // would guess from two characters.
    hb_buffer_set_language(buffer, hb_language_from_string("en", -1));
    static const hb_feature_t features[] = {
        {HB_TAG('k', 'e', 'r', 'n'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('d', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    };
    hb_shape(font, buffer, features, sizeof features / sizeof features[0]);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
    float k = 0.0f;
    // Example: a plain advance of 600 shaped to 540 gives −60 font units. If shaping did not yield
    // exactly two glyphs, the kerning is taken as 0.
    if (n == 2) k = static_cast<float>(pos[0].x_advance - hb_font_get_glyph_h_advance(font, info[0].codepoint));
    // Zero results are cached too, so an unkerned pair is never shaped again.
    kerning_.emplace(key, k);
    return k;
}

}  // namespace lithograph
