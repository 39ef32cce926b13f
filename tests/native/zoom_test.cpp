// The zoom steps chosen for requested zooms and window sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lithograph/native/zoom.h"

namespace {

TEST(Zoom, NearestStepWithTiesToTheSmaller) {
    const struct {
        float z, step;
    } cases[] = {
        {0.9f, 1.0f},   {1.4f, 1.5f},   {3.0f, 2.0f},  {0.1f, 0.75f}, {1.75f, 1.5f},
        {1.125f, 1.0f}, {0.875f, 0.75f}, {1.3f, 1.25f}, {-5.0f, 0.75f},
        {std::numeric_limits<float>::quiet_NaN(), 0.75f},
        {std::numeric_limits<float>::infinity(), 0.75f},  // no step is nearer than another
    };
    for (const auto& c : cases) EXPECT_EQ(lithograph::nearest_zoom(c.z), c.step) << c.z;
}

TEST(Zoom, StepForAWindowSize) {
    EXPECT_EQ(lithograph::zoom_for_size(1000, 330, 1600, 528), 1.5f);
    EXPECT_EQ(lithograph::zoom_for_size(1000, 330, 1000, 330), 1.0f);
    // A degenerate size keeps the editor at its natural size.
    EXPECT_EQ(lithograph::zoom_for_size(1000, 330, 0, 0), 0.75f);
    EXPECT_EQ(lithograph::zoom_for_size(0, 0, 100, 100), 1.0f);
}

}  // namespace
