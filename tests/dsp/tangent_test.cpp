#include "zel-free-dsp/tangent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace {

// |tangent(x) − tan x| in units in the last place of the exact value,
// taken in long double (64-bit significand).
double ulps(double x, double t) {
    const long double exact = std::tan(static_cast<long double>(x));
    const auto rounded = static_cast<double>(exact);
    const double ulp = std::nextafter(rounded, INFINITY) - rounded;
    return static_cast<double>(std::fabs(static_cast<long double>(t) - exact) / ulp);
}

TEST(Tangent, WithinThreeUnitsInTheLastPlaceOverTheFiltersRange) {
    // The filters take x = π f / fs for f in 1 Hz .. 0.45 fs: densely over
    // that range, across π/4 where the two halves meet, and at tiny x.
    std::vector<double> xs;
    constexpr int STEPS = 200000;
    for (int i = 1; i <= STEPS; ++i) xs.push_back(0.45 * std::numbers::pi * i / STEPS);
    for (int i = -50; i <= 50; ++i) xs.push_back(std::numbers::pi / 4.0 + i * 1e-16);
    for (const double x : {1e-300, 1e-12, 2.0 * std::numbers::pi / 384000.0, 1.4999}) xs.push_back(x);
    double worst = 0.0, at = 0.0;
    for (const double x : xs) {
        const double e = ulps(x, zel::tangent(x));
        if (e > worst) worst = e, at = x;
    }
    EXPECT_LE(worst, 3.0) << "at x = " << at;
}

}  // namespace
