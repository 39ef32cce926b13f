#include "kestrel/grids.h"

#include <algorithm>
#include <cmath>

namespace kestrel {

namespace {

// The irregular grid's density: a floor everywhere plus a bell over
// log-frequency centred on 1 kHz, 1.3 octaves wide (one standard deviation).
constexpr std::size_t DENSITY_STEPS = 4096;
constexpr std::size_t IRREGULAR_POINTS = 120;
constexpr double DENSITY_FLOOR = 0.25;
constexpr double DENSITY_CENTRE_HZ = 1000.0;
constexpr double DENSITY_WIDTH_OCTAVES = 1.3;
// Each point lands in the middle 70 % of its slice of the density.
constexpr double SLICE_MARGIN = 0.15;
constexpr double SLICE_SPREAD = 0.7;
// Linear congruential generator (Numerical Recipes constants), fixed seed.
constexpr std::uint32_t GENERATOR_SEED = 27663;
constexpr std::uint32_t GENERATOR_MULTIPLIER = 1664525u;
constexpr std::uint32_t GENERATOR_INCREMENT = 1013904223u;

// A grid point gets nothing from a candidate whose band-pass response there
// is below this.
constexpr double LEAST_WEIGHT = 0.2;
// Grid points that gathered no more than this become no candidate.
constexpr double LEAST_WEIGHT_SUM = 0.001;

constexpr std::size_t ANALYSIS_SIZE = 2048;

}  // namespace

std::vector<double> linear_grid(double sample_rate) {
    const double b = sample_rate / static_cast<double>(ANALYSIS_SIZE);
    std::vector<double> grid;
    if (!(b > 0.0) || !std::isfinite(b)) return grid;
    const double first = std::ceil(GRID_LOWEST / b);
    const double last = std::floor(GRID_HIGHEST / b);
    for (double k = first; k <= last; k += 1.0) grid.push_back(k * b);
    return grid;
}

std::vector<double> tempered_grid() {
    std::vector<double> grid;
    for (int i = -60; i <= 79; ++i) {
        const double f = 440.0 * std::pow(2.0, static_cast<double>(i) / 12.0);
        if (f >= GRID_LOWEST && f <= GRID_HIGHEST) grid.push_back(f);
    }
    return grid;
}

std::size_t note_grid(std::uint16_t classes, double bend, std::span<double, NOTE_GRID_CAPACITY> out) {
    std::size_t count = 0;
    if (!std::isfinite(bend)) bend = 0.0;
    // MIDI note numbers well past both ends of the range at any bend a
    // controller sends; those outside it are left out below.
    for (int note = -12; note <= 160 && count < out.size(); ++note) {
        if (!(classes >> (note % 12 + 12) % 12 & 1u)) continue;
        const double f = 440.0 * std::pow(2.0, (static_cast<double>(note - 69) + bend) / 12.0);
        if (f >= GRID_LOWEST && f <= GRID_HIGHEST) out[count++] = f;
    }
    return count;
}

std::vector<double> irregular() {
    const double l0 = std::log(GRID_LOWEST);
    const double span = std::log(GRID_HIGHEST / GRID_LOWEST);
    const double centre = std::log(DENSITY_CENTRE_HZ);
    const double sigma = DENSITY_WIDTH_OCTAVES * std::log(2.0);
    const double step = span / static_cast<double>(DENSITY_STEPS);

    // Cumulative density, one value per step boundary.
    std::vector<double> cumulative(DENSITY_STEPS + 1, 0.0);
    for (std::size_t i = 1; i <= DENSITY_STEPS; ++i) {
        const double x = l0 + (static_cast<double>(i) - 0.5) * step;
        const double z = (x - centre) / sigma;
        cumulative[i] = cumulative[i - 1] + DENSITY_FLOOR + std::exp(-z * z / 2.0);
    }
    const double total = cumulative[DENSITY_STEPS];

    std::vector<double> grid;
    grid.reserve(IRREGULAR_POINTS);
    std::uint32_t state = GENERATOR_SEED;
    for (std::size_t j = 0; j < IRREGULAR_POINTS; ++j) {
        state = state * GENERATOR_MULTIPLIER + GENERATOR_INCREMENT;
        const double u = static_cast<double>(state >> 8) * 0x1p-24;
        const double c = (static_cast<double>(j) + SLICE_MARGIN + SLICE_SPREAD * u) /
                         static_cast<double>(IRREGULAR_POINTS) * total;
        // Invert the cumulative density by linear interpolation in the step
        // where it reaches c.
        const auto e = static_cast<std::size_t>(
            std::lower_bound(cumulative.begin(), cumulative.end(), c) - cumulative.begin());
        const std::size_t q = e == 0 ? 1 : std::min(e, DENSITY_STEPS);
        const double p = static_cast<double>(q - 1) + (c - cumulative[q - 1]) / (cumulative[q] - cumulative[q - 1]);
        grid.push_back(std::exp(l0 + p * step));
    }
    // One point per slice, slices in order: already increasing, but the
    // grid's contract is "sorted", so keep it so whatever the numbers do.
    std::sort(grid.begin(), grid.end());
    return grid;
}

Grids::Grids(double sample_rate) : lin(linear_grid(sample_rate)), irr(irregular()), tet(tempered_grid()) {}

std::span<const double> Grids::get(GridKind kind) const {
    switch (kind) {
        case GridKind::Lin: return lin;
        case GridKind::Tet: return tet;
        case GridKind::Irr: break;
    }
    return irr;
}

std::size_t Grids::longest() const { return std::max({lin.size(), irr.size(), tet.size()}); }

GridSnapper::GridSnapper(std::size_t points) : points_(points) {}

std::size_t GridSnapper::snap(std::span<Candidate> candidates, std::size_t count, std::span<const double> grid,
                              double k, double focus) {
    count = std::min(count, candidates.size());
    const std::size_t n = std::min(grid.size(), points_.size());
    const double* g = grid.data();
    for (std::size_t j = 0; j < n; ++j) {
        points_[j].weight_sum = 0.0;
        points_[j].log_sum = 0.0;
        points_[j].largest = 0.0;
    }

    // Adds candidate c's share to point j; false once the response is too
    // small there, which ends the walk in that direction.
    const auto feed = [&](const Candidate& c, double log_f, std::size_t j) {
        const double rho = g[j] / c.frequency - c.frequency / g[j];
        const double q = rho / k;
        double w = 1.0 / std::sqrt(q * q + 1.0);
        if (!(w >= LEAST_WEIGHT)) return false;
        w *= c.level;
        Point& point = points_[j];
        point.weight_sum += w;
        point.log_sum += log_f * w;
        if (w > point.largest) {
            point.largest = w;
            point.best = c;
        }
        return true;
    };

    for (std::size_t i = 0; i < count; ++i) {
        const Candidate& c = candidates[i];
        const double log_f = std::log(c.frequency);
        const std::size_t first_above = static_cast<std::size_t>(std::lower_bound(g, g + n, c.frequency) - g);
        for (std::size_t j = first_above; j-- > 0;) {
            if (!feed(c, log_f, j)) break;
        }
        for (std::size_t j = first_above; j < n; ++j) {
            if (!feed(c, log_f, j)) break;
        }
    }

    // The best candidates were copied into the scratch space, so the list
    // can be overwritten in place.
    std::size_t out = 0;
    for (std::size_t j = 0; j < n && out < candidates.size(); ++j) {
        const Point& point = points_[j];
        if (!(point.weight_sum > LEAST_WEIGHT_SUM)) continue;
        const double log_grid = std::log(g[j]);
        const double log_mean = point.log_sum / point.weight_sum;
        Candidate& c = candidates[out++];
        c = point.best;
        // At focus 0 the point itself, exactly (exp(ln g) may miss it by an
        // ulp).
        c.frequency = focus > 0.0 ? std::exp(log_grid + (log_mean - log_grid) * focus) : g[j];
        c.level = std::min(point.weight_sum, 1.0);
        c.grid_frequency = g[j];
        c.detected_frequency = std::exp(log_mean);
    }
    return out;
}

}  // namespace kestrel
