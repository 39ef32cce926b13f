/*
 * Converts a Cairo ARGB32 image surface into straight-alpha RGBA bytes and writes them with libpng
 * as an 8-bit RGBA PNG. The surface is flushed and checked first. Each pixel is then
 * unpremultiplied into a tightly packed buffer. Only after that is the file opened and handed to
 * libpng row by row. Each failure sets `error` and returns false.
 */
#include "png.h"

#include <png.h>

#include <cstdio>
#include <cstdint>
#include <vector>

namespace kestrel_art {

bool write_rgba_png(cairo_surface_t* surface, const std::string& path, std::string& error) {
    // Flushing makes pending drawing reach the pixel data before it is read.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Only ARGB32 is accepted, because the loop below decodes each pixel as one native 32-bit word
    // with alpha in the top byte.
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32 || !data) {
        error = "not an ARGB32 picture";
        return false;
    }
    // Premultiplied native words to straight RGBA bytes.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    // Output rows are packed at w*4 bytes each, while the surface's rows lie `stride` bytes apart.
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = row[x];
            const unsigned a = p >> 24;
            unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // This undoes premultiplication with rounding: a=128 and r=64 give (16320+64)/128 =
            // 128. Fully transparent and fully opaque pixels keep their bytes as they are.
            if (a != 0 && a != 255) {
                r = (r * 255 + a / 2) / a;
                g = (g * 255 + a / 2) / a;
                b = (b * 255 + a / 2) / a;
            }
            std::uint8_t* o = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            // The clamp catches a channel larger than its alpha, which would divide out above 255.
            o[0] = static_cast<std::uint8_t>(r > 255 ? 255 : r);
            o[1] = static_cast<std::uint8_t>(g > 255 ? 255 : g);
            o[2] = static_cast<std::uint8_t>(b > 255 ? 255 : b);
            o[3] = static_cast<std::uint8_t>(a);
        }
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot open the file";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng jumps back to this setjmp on any later write error, so that path also ends in this
    // cleanup with the same message.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        error = "libpng could not write it";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, &rgba[static_cast<std::size_t>(y) * w * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // When fclose fails, the comma expression stores the message and yields false.
    return std::fclose(f) == 0 || (error = "cannot close the file", false);
}

}  // namespace kestrel_art
