/*
 * Checks that TrackerLanes, which advances a set of PartialTrackers over one block of samples per
 * call, leaves every tracker bit for bit where per-sample tick calls leave a copy of it. It also
 * checks that locate_crossings places crossings exactly as cubic_root does. Both tests loop over
 * the instruction-set builds and skip any that isa_available rejects. The first test feeds the
 * same synthetic material to a scalar set and a lane-driven set of trackers. Between runs it
 * applies identical snap, damping and start calls to both sets, so state changed outside a run is
 * compared too.
 */
#include "zel-free-dsp/tracker_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using zel::PartialTracker;
using zel::TrackerLanes;

// Sample rate shared by the material and every tracker in this file.
constexpr double FS = 48000.0;

// Partials at 1 .. 8 × 137 Hz with a slow vibrato (so estimates move and
// frequencies change between retunes) over noise, and silent stretches (so
// trackers fade and stop counting crossings).
std::vector<float> material(std::size_t n) {
    // A fixed seed makes the noise, and so every comparison, the same on each run.
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> x(n);
    double phase[8] = {};
    for (std::size_t t = 0; t < n; ++t) {
        const double time = static_cast<double>(t) / FS;
        // Every 20000 samples end in a silent block of 4000; over the 24000 samples used, that is
        // samples 16000 to 19999.
        const bool silent = (t / 4000) % 5 == 4;
        double v = 0.0;
        for (int h = 0; h < 8; ++h) {
            // A 4 Hz vibrato of ±0.4%: the fundamental swings between about 136.45 and 137.55 Hz.
            const double f = 137.0 * (h + 1) * (1.0 + 0.004 * std::sin(2.0 * std::numbers::pi * 4.0 * time));
            // Phase is accumulated sample by sample, so the vibrato bends the frequency without
            // phase jumps.
            phase[h] += 2.0 * std::numbers::pi * f / FS;
            // Amplitude falls as 1/(h+1), from 0.2 for the fundamental down to 0.025 for the
            // eighth partial.
            v += 0.2 / (h + 1) * std::sin(phase[h]);
        }
        // Silent samples are exactly zero, with no noise added.
        x[t] = silent ? 0.0f : static_cast<float>(v) + noise(rng);
    }
    return x;
}

// Uses exact equality on every reading, including the filter's two states and coefficient. The
// first mismatch ends this helper, not the calling test.
void expect_same(const PartialTracker& a, const PartialTracker& b, const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(a.frequency(), b.frequency());
    ASSERT_EQ(a.smoothed_amplitude(), b.smoothed_amplitude());
    ASSERT_EQ(a.strong(), b.strong());
    ASSERT_EQ(a.jitter(), b.jitter());
    ASSERT_EQ(a.crossing_count(), b.crossing_count());
    ASSERT_EQ(a.last_estimate(), b.last_estimate());
    ASSERT_EQ(a.earlier_estimate(), b.earlier_estimate());
    ASSERT_EQ(a.filter().state1(), b.filter().state1());
    ASSERT_EQ(a.filter().state2(), b.filter().state2());
    ASSERT_EQ(a.filter().frequency(), b.filter().frequency());
    ASSERT_EQ(a.filter().a1(), b.filter().a1());
}

// The lanes do exactly what ticking each tracker sample by sample does, in
// both builds, for any number of trackers (full and partial blocks), runs
// that start anywhere between retunes and run over several of them, and
// trackers re-aimed, re-damped and restarted between runs.
TEST(TrackerLanes, MatchTheScalarTickBitForBit) {
    struct Case {
        std::size_t trackers;
        std::size_t run;  // samples per call
        std::uint64_t first;
    };
    const auto x = material(24000);
    for (const zel::Isa isa : {zel::Isa::Baseline, zel::Isa::Avx2, zel::Isa::Avx512}) {
        if (!zel::isa_available(isa)) continue;
        for (const Case c : {Case{1, 32, 0}, Case{3, 7, 5}, Case{4, 128, 31}, Case{5, 1, 0}, Case{12, 32, 32},
                             Case{13, 100, 3}, Case{24, 45, 17}}) {
            const std::string where = "build " + std::to_string(static_cast<int>(isa)) + ", " + std::to_string(c.trackers) +
                                      " trackers, runs of " + std::to_string(c.run) + " from " +
                                      std::to_string(c.first);
            // Both sets start as copies of one default tracker and get the same start calls, so
            // they differ only in how they are ticked.
            std::vector<PartialTracker> scalar(c.trackers, PartialTracker(FS)), vector(c.trackers, PartialTracker(FS));
            std::vector<PartialTracker*> lanes;
            for (std::size_t i = 0; i < c.trackers; ++i) {
                // Trackers 0 to 7 aim at the eight partials; from 8 on they sit 30 Hz above one,
                // e.g. tracker 9 at 2 × 137 + 30 = 304 Hz.
                const double f = 137.0 * static_cast<double>(i % 8 + 1) + (i >= 8 ? 30.0 : 0.0);
                // Damping cycles through 0.02, 0.03, 0.04, 0.05 and 0.06 with the tracker index.
                const double k = 0.02 + 0.01 * static_cast<double>(i % 5);
                scalar[i].start(f, k);
                vector[i].start(f, k);
                // lanes points into vector, which is never resized afterwards, so the pointers
                // stay valid for the whole case.
                lanes.push_back(&vector[i]);
            }
            TrackerLanes runner;
            runner.use_isa(isa);
            std::uint64_t t = c.first;
            std::size_t crossings = 0;
            for (std::size_t at = 0, n = 0; at < x.size(); at += c.run, ++n) {
                // The last run is shorter when run does not divide 24000: runs of 45 end with one
                // of 15.
                const std::size_t count = std::min(c.run, x.size() - at);
                for (auto& tracker : scalar) {
                    // The reference path: each tracker is ticked on its own, with the absolute
                    // sample index as its time.
                    for (std::size_t i = 0; i < count; ++i) tracker.tick(x[at + i], t + i);
                }
                std::vector<std::uint32_t> before;
                // Counts are read just before the run and after the previous step's resets, so the
                // difference counts only crossings found inside this run.
                for (const auto& tracker : vector) before.push_back(tracker.crossing_count());
                runner.run(lanes, x.data() + at, count, t);
                for (std::size_t i = 0; i < c.trackers; ++i) crossings += vector[i].crossing_count() - before[i];
                t += count;
                for (std::size_t i = 0; i < c.trackers; ++i) {
                    expect_same(vector[i], scalar[i], where + ", tracker " + std::to_string(i) + " at " +
                                                          std::to_string(t));
                }
                // Between runs the bank re-aims and re-damps trackers.
                if (n % 50 == 17) {
                    // Runs 17, 67, 117 and so on re-aim tracker 0 by 1% and set the last tracker's
                    // damping, identically on both sides.
                    scalar[0].snap(scalar[0].frequency() * 1.01);
                    vector[0].snap(vector[0].frequency() * 1.01);
                    scalar.back().set_filter_damping(0.07);
                    vector.back().set_filter_damping(0.07);
                }
                if (n % 70 == 33) {
                    // Runs 33, 103, 173 and so on restart the middle tracker; with a single
                    // tracker that is tracker 0.
                    scalar[c.trackers / 2].start(500.0, 0.04);
                    vector[c.trackers / 2].start(500.0, 0.04);
                }
            }
            // The crossing path was taken, not just the filters.
            EXPECT_GT(crossings, 50 * c.trackers) << where;
        }
    }
}

// Four at a time, with lanes leaving early at different steps, the
// crossings' positions are cubic_root's to the bit.
TEST(TrackerLanes, LocateCrossingsAsCubicRootDoes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::array<double, 4>> cases = {
        {-1.0, -0.5, 0.5, 1.0},      {-0.3, -0.1, 0.2, 0.4},   {0.0, 0.0, 0.0, 0.0},  // flat: starts half-way
        {-1.0, -1.0, -1.0, -1.0},    {1.0, -2.0, -2.0, 5.0},                            // y1 == y2
        {-1e300, -1e300, 1e300, 1e300}, {-1e-300, -1e-310, 1e-310, 1e-300},            // far and tiny
        {nan, -0.1, 0.1, 0.3},       {-0.2, -0.1, 0.1, nan},   {3.0, -1.0, 0.001, -7.0},
        {-0.5, -1e-12, 1.0, 0.0},    {0.0, -1.0, 1e-17, 0.0},
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Random cases keep the second sample at or below zero and the third at or above it, so a
    // crossing lies between them.
    for (int i = 0; i < 2000; ++i) cases.push_back({u(rng), -std::fabs(u(rng)), std::fabs(u(rng)), u(rng)});
    // Every build, and every batch length, so partial batches are covered too.
    const auto check = [&](zel::Isa isa, std::size_t first, std::size_t length) {
        std::vector<zel::TrackerCrossing> crossings;
        for (std::size_t k = first; k < first + length; ++k) {
            crossings.push_back({0, 0, cases[k][0], cases[k][1], cases[k][2], cases[k][3]});
        }
        zel::locate_crossings(crossings, isa);
        for (std::size_t k = 0; k < length; ++k) {
            const auto& y = cases[first + k];
            const double expected = zel::cubic_root(y[0], y[1], y[2], y[3]);
            // Comparing bit patterns makes NaN match NaN and tells +0 from −0, which == would not.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(crossings[k].position), std::bit_cast<std::uint64_t>(expected))
                << y[0] << " " << y[1] << " " << y[2] << " " << y[3] << ", build " << static_cast<int>(isa);
        }
    };
    for (const zel::Isa isa : {zel::Isa::Baseline, zel::Isa::Avx2, zel::Isa::Avx512}) {
        if (!zel::isa_available(isa)) continue;
        // Batches tile the cases without overlap; at length 9 the 2012 cases give 223 batches, and
        // the last 5 go unchecked at that length.
        for (std::size_t length = 1; length <= 9; ++length) {
            for (std::size_t first = 0; first + length <= cases.size(); first += length) check(isa, first, length);
        }
    }
}

}  // namespace
