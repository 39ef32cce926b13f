#include "lettering.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace kestrel_art {

namespace {

// One FreeType library for the whole run. Cairo may keep a face alive in its
// caches until the program resets them, so the library is never closed: the
// faces it owns are released through Cairo's user data instead.
FT_Library library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return lib;
}

const cairo_user_data_key_t FT_FACE_KEY{};

void release_ft_face(void* face) { FT_Done_Face(static_cast<FT_Face>(face)); }

}  // namespace

Lettering::Lettering(const std::string& font_file) {
    FT_Library lib = library();
    if (!lib) return;
    FT_Face ft = nullptr;
    if (FT_New_Face(lib, font_file.c_str(), 0, &ft) != 0) return;
    upem_ = ft->units_per_EM > 0 ? ft->units_per_EM : 1000;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF && os2->sCapHeight > 0) {
        cap_height_ = static_cast<double>(os2->sCapHeight) / upem_;
    }

    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft, 0);
    if (cairo_font_face_set_user_data(face, &FT_FACE_KEY, ft, release_ft_face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        FT_Done_Face(ft);
        return;
    }

    hb_blob_t* blob = hb_blob_create_from_file_or_fail(font_file.c_str());
    if (!blob) {
        cairo_font_face_destroy(face);
        return;
    }
    hb_face_t* hb_face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    hb_font_ = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    // Positions come back in font units; shape() scales them to pixels
    // itself, so one HarfBuzz font serves every size.
    hb_font_set_scale(hb_font_, upem_, upem_);

    // Grey antialiasing and the light hinter: stems snap vertically to the
    // pixel grid (crisp cap and base lines) while the advances stay the
    // unhinted ones that HarfBuzz positioned.
    options_ = cairo_font_options_create();
    cairo_font_options_set_antialias(options_, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
    face_ = face;
}

Lettering::~Lettering() {
    if (options_) cairo_font_options_destroy(options_);
    if (hb_font_) hb_font_destroy(hb_font_);
    if (face_) cairo_font_face_destroy(face_);
}

Run Lettering::shape(std::string_view text, double size, double tracking) const {
    Run run;
    run.size = size;
    if (!ok()) return run;
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_guess_segment_properties(buf);
    // Spaced-out letters must not be joined into ligatures.
    hb_feature_t features[2];
    unsigned feature_count = 0;
    if (tracking != 0.0) {
        hb_feature_from_string("-liga", -1, &features[feature_count++]);
        hb_feature_from_string("-clig", -1, &features[feature_count++]);
    }
    hb_shape(hb_font_, buf, features, feature_count);

    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    const double k = size / upem_;
    double pen = 0.0;
    run.glyphs.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        run.glyphs.push_back(cairo_glyph_t{info[i].codepoint, pen + pos[i].x_offset * k, -pos[i].y_offset * k});
        pen += pos[i].x_advance * k;
        if (i + 1 < n) pen += tracking * size;
    }
    run.advance = pen;
    hb_buffer_destroy(buf);

    if (!run.glyphs.empty()) {
        cairo_matrix_t font_matrix, ctm;
        cairo_matrix_init_scale(&font_matrix, size, size);
        cairo_matrix_init_identity(&ctm);
        cairo_scaled_font_t* sf = cairo_scaled_font_create(face_, &font_matrix, &ctm, options_);
        cairo_text_extents_t ext;
        cairo_scaled_font_glyph_extents(sf, run.glyphs.data(), static_cast<int>(run.glyphs.size()), &ext);
        cairo_scaled_font_destroy(sf);
        run.ink_left = ext.x_bearing;
        run.ink_top = ext.y_bearing;
        run.ink_right = ext.x_bearing + ext.width;
        run.ink_bottom = ext.y_bearing + ext.height;
    }
    return run;
}

void Lettering::draw(cairo_t* cr, const Run& run, double x, double baseline) const {
    if (!ok() || run.glyphs.empty()) return;
    std::vector<cairo_glyph_t> glyphs = run.glyphs;
    for (cairo_glyph_t& g : glyphs) {
        g.x += x;
        g.y += baseline;
    }
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_font_face(cr, face_);
    cairo_set_font_size(cr, run.size);
    cairo_set_font_options(cr, options_);
    // Filled as outlines rather than shown from Cairo's glyph cache, which
    // would round every glyph to a whole pixel and make the letter-spacing
    // of small legends uneven; the outlines are still the hinted ones.
    cairo_glyph_path(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace kestrel_art
