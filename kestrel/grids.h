#pragma once
// Tuning grids: the sets of frequencies the resonator voices are drawn to
// while "Focus" is below 100 %, and the procedure that snaps the bank's
// candidate frequencies onto one of them.
//
// Every grid is a strictly increasing list of frequencies within
// GRID_LOWEST .. GRID_HIGHEST Hz, built once (off the audio path). Snapping
// allocates nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kestrel/controls.h"

namespace kestrel {

inline constexpr double GRID_LOWEST = 40.0;
inline constexpr double GRID_HIGHEST = 18000.0;

// Multiples of the analysis bin spacing fs / 2048 within the grid range.
std::vector<double> linear_grid(double sample_rate);
// Equal-tempered semitones around A = 440 Hz (exact) within the grid range:
// 106 points, the same at every sample rate.
std::vector<double> tempered_grid();
// The grid of held notes: every frequency of the held pitch classes (bit c
// of `classes` holds pitch class c, C = 0 … B = 11) in 12-tone equal
// temperament around A = 440 Hz, moved by `bend` semitones, within the grid
// range, in increasing order. It is rebuilt when the chord changes, on the
// audio path, so it is written into `out` (room for the most points any
// chord and bend can give) and allocates nothing; answers the count.
inline constexpr std::size_t NOTE_GRID_CAPACITY = 120;
std::size_t note_grid(std::uint16_t classes, double bend, std::span<double, NOTE_GRID_CAPACITY> out);
// 120 frequencies, one in each of 120 equal slices of a density over
// log-frequency that is denser around 1 kHz, placed by a fixed-seed
// generator: identical on every run and independent of the sample rate.
std::vector<double> irregular();

// The three grids of one engine.
struct Grids {
    explicit Grids(double sample_rate);

    std::span<const double> get(GridKind kind) const;
    // The length of the longest grid, which sizes the bank's scratch space.
    std::size_t longest() const;

    std::vector<double> lin;
    std::vector<double> irr;
    std::vector<double> tet;
};

// A frequency a voice could ring at, with where it came from.
struct Candidate {
    double frequency = 0.0;           // Hz, what a voice would be tuned to
    double level = 0.0;               // 0 .. 1
    double amplitude = 0.0;           // of the source peak
    double grid_frequency = 0.0;      // the grid point after snapping, else the frequency
    double detected_frequency = 0.0;  // measured (a weighted mean after snapping or merging)
    std::size_t peak_index = 0;       // source peak in the detector's list
    double strength = 0.0;            // of the source peak
    double ratio = 1.0;               // transposition ratio of the source group
};

// Per-grid-point scratch space for snapping, sized once for the longest grid.
class GridSnapper {
public:
    explicit GridSnapper(std::size_t points);

    // Replaces candidates[0 .. count) (in increasing frequency) by one
    // candidate per grid point that gathered a weight sum above 0.001, in
    // grid order, and returns the new count (at most candidates.size()).
    //
    // Each candidate feeds the grid points around it with the magnitude
    // response of a band-pass of damping k tuned to the point, times its
    // level, walking outward until that response drops below 0.2. The new
    // candidate sits between the grid point (focus 0) and the weighted
    // geometric mean of what fed it (focus 1), on a log scale, and takes the
    // source fields of the candidate that gave it the largest weight.
    std::size_t snap(std::span<Candidate> candidates, std::size_t count, std::span<const double> grid, double k,
                     double focus);

    std::size_t size() const { return points_.size(); }

private:
    struct Point {
        double weight_sum = 0.0;
        double log_sum = 0.0;
        double largest = 0.0;
        Candidate best;
    };
    std::vector<Point> points_;
};

}  // namespace kestrel
