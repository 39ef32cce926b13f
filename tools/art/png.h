#pragma once
// Writes a picture as an 8-bit RGBA PNG (colour type 6) whatever its
// contents: the editor's pictures are all stored in that one form, opaque
// ones included (Cairo's own writer would store those without alpha).
#include <cairo.h>

#include <string>

namespace kestrel_art {

// False, with the reason in `error`, when the file cannot be written.
bool write_rgba_png(cairo_surface_t* surface, const std::string& path, std::string& error);

}  // namespace kestrel_art
