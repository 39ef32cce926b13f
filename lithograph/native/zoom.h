#pragma once
// The editor's fixed zoom steps: the editor is only ever shown at one of
// these, whatever size the host asks for or a saved state holds.
#include <array>
#include <cstdint>

namespace lithograph {

inline constexpr std::array<float, 5> ZOOM_STEPS = {0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

// X11 window sizes are 16-bit signed numbers: no side of a window, in
// device pixels, can be larger than this.
inline constexpr std::uint32_t LARGEST_WINDOW_SIDE = 32767;

// The step nearest to z; ties go to the smaller step, NaN to the smallest.
float nearest_zoom(float z);
// The step for a window of the given logical size over a base size.
float zoom_for_size(float base_w, float base_h, float w, float h);

}  // namespace lithograph
