#include "lithograph/native/zoom.h"

#include <cmath>

namespace lithograph {

float nearest_zoom(float z) {
    float best = ZOOM_STEPS[0];
    for (std::size_t i = 1; i < ZOOM_STEPS.size(); ++i) {
        // Strictly closer only, so a tie keeps the smaller step (and a NaN
        // compares false throughout, keeping the first).
        if (std::fabs(ZOOM_STEPS[i] - z) < std::fabs(best - z)) best = ZOOM_STEPS[i];
    }
    return best;
}

float zoom_for_size(float base_w, float base_h, float w, float h) {
    float r = std::sqrt((w / base_w) * (h / base_h));
    if (!std::isfinite(r)) r = 1.0f;
    return nearest_zoom(r);
}

}  // namespace lithograph
