#pragma once
// The faceplate's lettering: text shaped by HarfBuzz (so that the font's
// kerning applies) and drawn by Cairo from the same FreeType face, in device
// pixels, so that each legend can start on a whole pixel at every scale.
#include <cairo.h>
#include <hb.h>

#include <string>
#include <string_view>
#include <vector>

namespace kestrel_art {

// A shaped line of text at one pixel size, its origin at (0, 0) on the
// baseline.
struct Run {
    std::vector<cairo_glyph_t> glyphs;
    // Pen advance of the whole line, without the tracking after the last
    // glyph.
    double advance = 0.0;
    // Ink extents relative to the origin (y grows downwards).
    double ink_left = 0.0, ink_top = 0.0, ink_right = 0.0, ink_bottom = 0.0;
    double size = 0.0;
};

class Lettering {
public:
    explicit Lettering(const std::string& font_file);
    ~Lettering();
    Lettering(const Lettering&) = delete;
    Lettering& operator=(const Lettering&) = delete;

    bool ok() const { return face_ != nullptr; }

    // `text` at `size` pixels per em with `tracking` ems added between
    // letters (letter-spaced capitals read better small).
    Run shape(std::string_view text, double size, double tracking) const;

    // The height of the capitals, as a fraction of the em.
    double cap_height() const { return cap_height_; }

    // Draws `run` with its origin at (x, baseline) in device pixels, in the
    // current source of `cr`.
    void draw(cairo_t* cr, const Run& run, double x, double baseline) const;

private:
    cairo_font_face_t* face_ = nullptr;
    hb_font_t* hb_font_ = nullptr;
    cairo_font_options_t* options_ = nullptr;
    double cap_height_ = 0.7;
    int upem_ = 1000;
};

}  // namespace kestrel_art
