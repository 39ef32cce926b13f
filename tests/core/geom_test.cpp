/*
 * Tests the geometry helpers: converting a layout rectangle at a scale to whole pixels, either
 * covering it or taking only the pixels fully inside, intersecting pixel rectangles, and testing
 * whether a point lies inside. The cases fix the rounding direction of each edge, the handling of
 * empty and negative sizes and scales, NaN mapping to zero, saturation at the 32-bit limits
 * without the size wrapping, and half-open edges, so neighbours never share a pixel or a point.
 */
#include "lithograph/core/geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace lithograph {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();

// A rectangle in layout units, the scale to apply, and the pixel rectangle expected.
struct PhysicalCase {
    const char* what;
    Rect rect;
    float scale;
    PixelRect expected;
};

// The near edges are floored and the far edges ceiled after scaling. In the first case x runs from
// floor(15.3) = 15 to ceil(45.3) = 46, giving width 31, and y runs from floor(8.25) = 8 to
// ceil(23.25) = 24, giving height 16.
TEST(RectToPhysical, CoversTheScaledRectangleWithWholePixels) {
    const PhysicalCase cases[] = {
        {"near edges down, far edges up", {10.2f, 5.5f, 20, 10}, 1.5f, {15, 8, 31, 16}},
        {"whole numbers stay exact", {1, 2, 3, 4}, 2.0f, {2, 4, 6, 8}},
        {"scale 1 on a whole rectangle", {72, 98, 80, 80}, 1.0f, {72, 98, 80, 80}},
        {"negative coordinates round toward -inf", {-1.5f, -0.5f, 1, 1}, 1.0f, {-2, -1, 2, 2}},
        {"a sliver still covers one pixel", {3.25f, 3.25f, 0.5f, 0.5f}, 1.0f, {3, 3, 1, 1}},
        {"zero width", {10, 10, 0, 5}, 1.0f, {10, 10, 0, 5}},
        {"negative width", {10, 10, -4, 5}, 1.0f, {10, 10, 0, 5}},
        {"negative height", {10, 10, 5, -0.5f}, 2.0f, {20, 20, 10, 0}},
        {"negative scale flips the edges", {1, 1, 2, 2}, -1.0f, {-1, -1, 0, 0}},
        {"zero scale", {10, 10, 5, 5}, 0.0f, {0, 0, 0, 0}},
    };
    // A negative size or scale leaves the far edge before the near edge, and the result has zero
    // size with the position kept.
    for (const auto& c : cases) {
        EXPECT_EQ(c.rect.to_physical(c.scale), c.expected) << c.what;
    }
}

// A coordinate beyond the int32 range clamps to its limit. A far edge clamped to the same limit as
// its near edge gives zero size, so 3e9 at width 1e9 gives I32_MAX with width 0.
TEST(RectToPhysical, SaturatesAndMapsNaNToZero) {
    const PhysicalCase cases[] = {
        // x0 = 0 and x1 = 0 from NaN: no width; the other axis is unaffected.
        {"NaN x", {NaN, 5, 10, 10}, 1.0f, {0, 5, 0, 10}},
        {"NaN height", {5, 5, 10, NaN}, 1.0f, {5, 5, 10, 0}},
        {"NaN scale", {5, 5, 10, 10}, NaN, {0, 0, 0, 0}},
        {"beyond the top of the range", {3e9f, 0, 1e9f, 10}, 1.0f, {I32_MAX, 0, 0, 10}},
        {"beyond the bottom of the range", {-5e9f, 0, 1e9f, 10}, 1.0f, {I32_MIN, 0, 0, 10}},
        {"infinite edges", {-INF, 0, 10, 10}, 1.0f, {I32_MIN, 0, 0, 10}},
        // The size must not wrap when the edges saturate at opposite limits.
        {"full range width", {-3e9f, 0, 6e9f, 10}, 1.0f, {I32_MIN, 0, 0xFFFFFFFFu, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rect.to_physical(c.scale), c.expected) << c.what;
    }
}

// Here the near edges are ceiled and the far edges floored. In the first case x runs from
// ceil(15.3) = 16 to floor(45.3) = 45, giving width 29. The sliver runs from ceil(3.25) = 4 to
// floor(3.75) = 3, so it is empty at 4.
TEST(RectToPhysicalInside, TakesOnlyTheWholePixelsInside) {
    const PhysicalCase cases[] = {
        {"near edges up, far edges down", {10.2f, 5.5f, 20, 10}, 1.5f, {16, 9, 29, 14}},
        {"whole numbers stay exact", {1, 2, 3, 4}, 2.0f, {2, 4, 6, 8}},
        {"negative coordinates round toward +inf", {-1.5f, -0.5f, 3, 3}, 1.0f, {-1, 0, 2, 2}},
        {"a sliver holds no whole pixel", {3.25f, 3.25f, 0.5f, 0.5f}, 1.0f, {4, 4, 0, 0}},
        {"NaN x", {NaN, 5, 10, 10}, 1.0f, {0, 5, 0, 10}},
        {"beyond the top of the range", {3e9f, 0, 1e9f, 10}, 1.0f, {I32_MAX, 0, 0, 10}},
        {"full range width", {-3e9f, 0, 6e9f, 10}, 1.0f, {I32_MIN, 0, 0xFFFFFFFFu, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rect.to_physical_inside(c.scale), c.expected) << c.what;
        const PixelRect covering = c.rect.to_physical(c.scale);
        // Each inside result must lie within the covering one. An empty inside result is compared
        // with PixelRect{}, because intersect returns that for any empty overlap.
        EXPECT_EQ(intersect(c.expected, covering), c.expected.empty() ? PixelRect{} : c.expected)
            << c.what << ": inside the covering rectangle";
    }
}

// With nothing shared, the result is the all-zero PixelRect whatever the inputs' positions.
TEST(PixelRectIntersect, KeepsTheSharedPixelsAndNothingElse) {
    const struct {
        const char* what;
        PixelRect a, b, both;
    } cases[] = {
        {"overlapping corners", {0, 0, 10, 10}, {5, 6, 10, 10}, {5, 6, 5, 4}},
        {"one inside the other", {0, 0, 100, 100}, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"negative positions", {-10, -10, 15, 15}, {-20, 0, 12, 3}, {-10, 0, 2, 3}},
        // Half-open edges: sharing an edge is sharing no pixel.
        {"side by side", {0, 0, 10, 10}, {10, 0, 10, 10}, {}},
        {"one above the other", {0, 0, 10, 10}, {0, 10, 10, 10}, {}},
        {"far apart", {0, 0, 1, 1}, {50, 50, 1, 1}, {}},
        {"an empty one", {0, 0, 10, 10}, {5, 5, 0, 3}, {}},
        // Far edges beyond 32 bits: the sums must not wrap.
        {"huge sizes", {I32_MAX - 5, 0, 0xFFFFFFFFu, 4}, {I32_MAX - 10, 2, 8, 0xFFFFFFFFu}, {I32_MAX - 5, 2, 3, 2}},
        {"the full range", {I32_MIN, I32_MIN, 0xFFFFFFFFu, 0xFFFFFFFFu}, {-3, 7, 4, 5}, {-3, 7, 4, 5}},
    };
    for (const auto& c : cases) {
        // In the huge case, b ends at I32_MAX − 2 and a starts at I32_MAX − 5, giving 3 shared
        // columns. Rows 2 to 4 are shared, giving a height of 2.
        EXPECT_EQ(intersect(c.a, c.b), c.both) << c.what;
        EXPECT_EQ(intersect(c.b, c.a), c.both) << c.what << ", either way round";
    }
}

// A point is inside when it is at or past the left and top edges and strictly before the right and
// bottom ones. NaN fails every comparison, so it is never inside.
TEST(RectContains, LeftAndTopEdgesInsideRightAndBottomOutside) {
    const Rect r{10, 20, 30, 40};
    struct Case {
        float x, y;
        bool inside;
    };
    const Case cases[] = {
        {10, 20, true},           // top-left corner
        {25, 40, true},           // middle
        {39.999f, 59.999f, true}, // just inside the far corner
        {40, 30, false},          // on the right edge
        {20, 60, false},          // on the bottom edge
        {40, 60, false},          // bottom-right corner
        {9.999f, 30, false},      // just left of the left edge
        {20, 19.999f, false},     // just above the top edge
        {NaN, 30, false},
        {20, NaN, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r.contains(c.x, c.y), c.inside) << c.x << ", " << c.y;
    }
}

// A zero, negative or NaN width leaves no x that passes both edge tests.
TEST(RectContains, EmptyOrNaNRectanglesContainNothing) {
    EXPECT_FALSE((Rect{10, 10, 0, 10}.contains(10, 12)));
    EXPECT_FALSE((Rect{10, 10, -5, 10}.contains(8, 12)));
    EXPECT_FALSE((Rect{10, 10, NaN, 10}.contains(12, 12)));
}

// Because the edges are half-open, x = 10 belongs only to the rectangle that starts there.
TEST(RectContains, NeighboursSharingAnEdgeNeverBothContainAPoint) {
    const Rect left{0, 0, 10, 10};
    const Rect right{10, 0, 10, 10};
    EXPECT_FALSE(left.contains(10, 5));
    EXPECT_TRUE(right.contains(10, 5));
}

}  // namespace
}  // namespace lithograph
