#pragma once
// PNG files made in a test: a picture of one colour, or a horizontal ramp,
// encoded in memory.
#include <cairo.h>

#include <cstdint>
#include <vector>

namespace test_support {

inline cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// w × h pixels; with ramp, the red channel rises from left to right.
inline std::vector<std::uint8_t> png_bytes(int w, int h, double r, double g, double b, double a = 1.0,
                                           bool ramp = false) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    if (ramp) {
        cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, 0);
        cairo_pattern_add_color_stop_rgba(p, 0, 0, g, b, a);
        cairo_pattern_add_color_stop_rgba(p, 1, 1, g, b, a);
        cairo_set_source(cr, p);
        cairo_paint(cr);
        cairo_pattern_destroy(p);
    } else {
        cairo_set_source_rgba(cr, r, g, b, a);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    std::vector<std::uint8_t> out;
    cairo_surface_write_to_png_stream(s, append_bytes, &out);
    cairo_surface_destroy(s);
    return out;
}

}  // namespace test_support
