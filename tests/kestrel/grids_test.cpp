#include "kestrel/grids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

using kestrel::Candidate;
using kestrel::GridSnapper;
using kestrel::Grids;
using ::testing::DoubleNear;
using ::testing::ElementsAre;

// Damping for the default width of 50 cents.
const double K50 = 2.0 * std::sinh(std::log(2.0) * 50.0 / 2400.0);
// Damping for 10 cents.
const double K10 = 2.0 * std::sinh(std::log(2.0) * 10.0 / 2400.0);

Candidate candidate(double f, double level, std::size_t peak = 0) {
    return Candidate{.frequency = f, .level = level, .amplitude = level, .grid_frequency = f,
                     .detected_frequency = f, .peak_index = peak, .strength = 1.0, .ratio = 1.0};
}

// The response a band-pass of damping k tuned to g has at f.
double weight(double g, double f, double k) {
    const double rho = g / f - f / g;
    return 1.0 / std::sqrt((rho / k) * (rho / k) + 1.0);
}

TEST(LinearGrid, IsTheAnalysisBinsWithinRangeAtEveryRate) {
    struct Case {
        double rate;
        std::size_t points;
        double first_bin;
        double last_bin;
    };
    for (const Case c : {Case{44100.0, 834, 2, 835}, Case{48000.0, 767, 2, 768}, Case{96000.0, 384, 1, 384}}) {
        SCOPED_TRACE(c.rate);
        const std::vector<double> grid = kestrel::linear_grid(c.rate);
        const double bin = c.rate / 2048.0;
        ASSERT_EQ(grid.size(), c.points);
        EXPECT_EQ(grid.front(), c.first_bin * bin);
        EXPECT_EQ(grid.back(), c.last_bin * bin);
        EXPECT_GE(grid.front(), 40.0);
        EXPECT_LE(grid.back(), 18000.0);
    }
    // At 48 kHz the grid ends on 18 kHz exactly.
    EXPECT_EQ(kestrel::linear_grid(48000.0).front(), 46.875);
    EXPECT_EQ(kestrel::linear_grid(48000.0).back(), 18000.0);
}

TEST(TemperedGrid, HoldsA440ExactlyAndTheSemitonesInRange) {
    const std::vector<double> grid = kestrel::tempered_grid();
    ASSERT_EQ(grid.size(), 106u);
    EXPECT_NE(std::find(grid.begin(), grid.end(), 440.0), grid.end());
    EXPECT_NEAR(grid.front(), 41.2034, 1e-3);
    EXPECT_NEAR(grid.back(), 17739.69, 1e-2);
    for (std::size_t i = 1; i < grid.size(); ++i) EXPECT_NEAR(grid[i] / grid[i - 1], std::pow(2.0, 1.0 / 12.0), 1e-12);
}

TEST(IrregularGrid, IsFixedDenserAroundOneKilohertzAndIndependentOfTheRate) {
    const std::vector<double> grid = kestrel::irregular();
    ASSERT_EQ(grid.size(), 120u);
    EXPECT_THAT(std::vector<double>(grid.begin(), grid.begin() + 4),
                ElementsAre(DoubleNear(44.320, 1e-3), DoubleNear(47.893, 1e-3), DoubleNear(56.546, 1e-3),
                            DoubleNear(62.544, 1e-3)));
    EXPECT_THAT(std::vector<double>(grid.end() - 3, grid.end()),
                ElementsAre(DoubleNear(13816.90, 1e-2), DoubleNear(15075.48, 1e-2), DoubleNear(17517.35, 1e-2)));
    EXPECT_TRUE(std::is_sorted(grid.begin(), grid.end()));
    EXPECT_EQ(std::adjacent_find(grid.begin(), grid.end()), grid.end());
    EXPECT_GE(grid.front(), 40.0);
    EXPECT_LE(grid.back(), 18000.0);
    EXPECT_EQ(std::count_if(grid.begin(), grid.end(), [](double f) { return f < 1000.0; }), 61);

    // The same numbers, bit for bit, for every engine.
    EXPECT_EQ(Grids(44100.0).irr, grid);
    EXPECT_EQ(Grids(96000.0).irr, grid);
    EXPECT_EQ(Grids(22050.0).tet, Grids(192000.0).tet);
}

class Snapping : public ::testing::Test {
protected:
    std::vector<double> tet = kestrel::tempered_grid();
    GridSnapper snapper{900};
    std::vector<Candidate> list = std::vector<Candidate>(64);

    std::vector<Candidate> snap(std::vector<Candidate> input, const std::vector<double>& grid, double k,
                                double focus) {
        std::copy(input.begin(), input.end(), list.begin());
        const std::size_t n = snapper.snap(list, input.size(), grid, k, focus);
        return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n)};
    }
};

TEST_F(Snapping, ACandidateOnAGridPointFeedsItAndItsNearNeighboursOnly) {
    const auto out = snap({candidate(440.0, 0.5, 7)}, tet, K50, 0.0);
    // The semitones either side still get about 0.24 of the level; a whole
    // tone away the response is below 0.2, which ends the walk.
    ASSERT_EQ(out.size(), 3u);
    const double below = 440.0 * std::pow(2.0, -1.0 / 12.0), above = 440.0 * std::pow(2.0, 1.0 / 12.0);
    EXPECT_NEAR(out[0].frequency, below, 1e-9);
    EXPECT_EQ(out[1].frequency, 440.0);
    EXPECT_NEAR(out[2].frequency, above, 1e-9);
    EXPECT_EQ(out[1].level, 0.5);
    EXPECT_NEAR(out[0].level, 0.5 * weight(below, 440.0, K50), 1e-12);
    EXPECT_NEAR(weight(below, 440.0, K50), 0.24, 0.01);
    for (const Candidate& c : out) {
        EXPECT_EQ(c.grid_frequency, c.frequency);  // focus 0: on the grid
        EXPECT_NEAR(c.detected_frequency, 440.0, 1e-9);
        EXPECT_EQ(c.peak_index, 7u);
    }
}

TEST_F(Snapping, TwoCandidatesACentApartMergeOnTheirPoint) {
    const double f1 = 440.0 * std::pow(2.0, 0.3 / 1200.0), f2 = 440.0 * std::pow(2.0, 1.3 / 1200.0);
    const auto out = snap({candidate(f1, 0.6, 1), candidate(f2, 0.7, 2)}, tet, K50, 0.0);
    ASSERT_EQ(out.size(), 3u);
    const Candidate& mid = out[1];
    EXPECT_EQ(mid.frequency, 440.0);
    const double w1 = 0.6 * weight(440.0, f1, K50), w2 = 0.7 * weight(440.0, f2, K50);
    EXPECT_NEAR(mid.level, std::min(w1 + w2, 1.0), 1e-12);
    EXPECT_NEAR(mid.detected_frequency, std::exp((w1 * std::log(f1) + w2 * std::log(f2)) / (w1 + w2)), 1e-9);
    // The point takes the source fields of its strongest contributor.
    EXPECT_EQ(mid.peak_index, 2u);
}

TEST_F(Snapping, FocusMovesTheFrequencyFromThePointTowardWhatWasDetected) {
    const double f = 440.0 * std::pow(2.0, 30.0 / 1200.0);
    for (const double focus : {0.0, 0.5, 0.9}) {
        SCOPED_TRACE(focus);
        const auto out = snap({candidate(f, 1.0)}, tet, K50, focus);
        const auto it = std::find_if(out.begin(), out.end(), [](const Candidate& c) { return c.grid_frequency == 440.0; });
        ASSERT_NE(it, out.end());
        EXPECT_NEAR(it->frequency, 440.0 * std::pow(f / 440.0, focus), 1e-9);
        EXPECT_NEAR(it->detected_frequency, f, 1e-9);
    }
}

TEST_F(Snapping, ACandidateFarFromEveryPointIsDropped) {
    // At 96 kHz the linear grid is 46.875 Hz apart; with a 10-cent width a
    // candidate half-way between two points near 1 kHz reaches neither.
    const std::vector<double> lin = kestrel::linear_grid(96000.0);
    EXPECT_TRUE(snap({candidate(960.9375, 1.0)}, lin, K10, 0.0).empty());
    // On a point it is kept.
    EXPECT_EQ(snap({candidate(937.5, 1.0)}, lin, K10, 0.0).size(), 1u);
}

TEST_F(Snapping, AWeightSumOfExactlyAThousandthIsDropped) {
    EXPECT_TRUE(snap({candidate(440.0, 0.001)}, tet, K50, 0.0).empty());
    EXPECT_EQ(snap({candidate(440.0, 0.0011)}, tet, K50, 0.0).size(), 1u);
}

TEST_F(Snapping, TheListNeverGrowsBeyondItsCapacity) {
    std::vector<Candidate> small{candidate(440.0, 1.0)};
    // Three grid points are fed, but the list holds one: the lowest is kept.
    const std::size_t n = snapper.snap(small, 1, tet, K50, 0.0);
    ASSERT_EQ(n, 1u);
    EXPECT_NEAR(small[0].frequency, 440.0 * std::pow(2.0, -1.0 / 12.0), 1e-9);
}

}  // namespace

namespace {

// Cents from f to the nearest note of the pitch classes in `classes`,
// moved by `bend` semitones.
double cents_off(double f, std::uint16_t classes, double bend) {
    const double semis = 12.0 * std::log2(f / 440.0) + 69.0 - bend;
    const double nearest = std::round(semis);
    const int pc = (static_cast<int>(nearest) % 12 + 12) % 12;
    return (classes >> pc & 1u) ? std::fabs(semis - nearest) * 100.0 : 1e9;
}

TEST(NoteGrid, HoldsTheHeldPitchClassesInEveryOctaveOfTheRange) {
    constexpr std::uint16_t C = 1u << 0, D = 1u << 2, E = 1u << 4, FS = 1u << 6, G = 1u << 7, A = 1u << 9;
    struct Case {
        const char* chord;
        std::uint16_t classes;
        double bend;
        std::uint16_t heard;  // the classes the grid lies on, bend included
    };
    const Case cases[] = {
        {"C major", C | E | G, 0.0, C | E | G},
        {"C major bent up a tone", C | E | G, 2.0, D | FS | A},
        {"A alone, bent down a quarter tone", A, -0.5, 0},
        {"nothing held", 0, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chord);
        std::array<double, kestrel::NOTE_GRID_CAPACITY> grid{};
        const std::size_t n = kestrel::note_grid(c.classes, c.bend, grid);
        if (c.classes == 0) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        ASSERT_GT(n, 0u);
        EXPECT_GE(grid[0], kestrel::GRID_LOWEST);
        EXPECT_LE(grid[n - 1], kestrel::GRID_HIGHEST);
        // Nothing is missing at the bottom or the top: one more octave
        // either way leaves the range.
        EXPECT_LT(grid[0] / 2.0, kestrel::GRID_LOWEST);
        EXPECT_GT(grid[n - 1] * 2.0, kestrel::GRID_HIGHEST);
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) {
                EXPECT_GT(grid[i], grid[i - 1]);
            }
            EXPECT_LT(cents_off(grid[i], c.classes, c.bend), 0.001) << grid[i];
            if (c.heard) {
                EXPECT_LT(cents_off(grid[i], c.heard, 0.0), 0.001) << grid[i];
            }
        }
    }
}

TEST(NoteGrid, EveryPitchClassIsTheTemperedGrid) {
    std::array<double, kestrel::NOTE_GRID_CAPACITY> grid{};
    const std::size_t n = kestrel::note_grid(0x0FFF, 0.0, grid);
    const std::vector<double> tet = kestrel::tempered_grid();
    ASSERT_EQ(n, tet.size());
    for (std::size_t i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(grid[i], tet[i]);
    // Bent as far as a controller goes, there is still room.
    for (const double bend : {-2.0, 2.0, -1.5}) EXPECT_LT(kestrel::note_grid(0x0FFF, bend, grid), grid.size());
}

}  // namespace
