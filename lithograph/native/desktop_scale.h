#pragma once
// The desktop's scale, for hosts that never tell the editor theirs: many
// Linux hosts leave HiDPI to the toolkit settings, which live in the X
// resource "Xft.dpi" (96 dots per inch is 1.0) or in GDK_SCALE.
#include <optional>
#include <string_view>

namespace lithograph {

// Xft.dpi / 96 from the text of the X resource database (lines of
// "name:<blanks>value"); none when the resource is absent or not a
// positive number.
std::optional<double> scale_from_resources(std::string_view resources);

// The whole-number scale GDK_SCALE gives; none when it is unset, empty or
// not a positive whole number.
std::optional<double> scale_from_gdk(const char* value);

// The scale of the X display named by DISPLAY: Xft.dpi, else GDK_SCALE,
// else 1. Never below 1: a desktop set below 96 dpi still gets the editor
// at its own size, where its print stays readable.
double desktop_scale();

}  // namespace lithograph
