#pragma once
// Runs many partial trackers over the same analysis samples at once, four
// per vector instruction.
//
// The trackers' per-sample work (the band-pass filter, the amplitude and its
// smoothing, the crossing test) is the same for all and has no branches, so
// their states are copied into rows of four for the run and back at its end.
// The rare crossings are collected by the vector loop and handed to each
// tracker afterwards, in order, together with the retuning on samples whose
// index is a multiple of 32: the result is that of calling
// PartialTracker::tick on every tracker for every sample, bit for bit.
//
// There are three builds of the vector loop, for baseline x86-64, AVX2 and
// AVX-512 (the same four-wide arithmetic, with twice the registers to hold
// it). None lets the compiler fuse multiply-adds, which is what keeps the
// results identical to the scalar tick; the wider two fuse only the filter's
// 2 y − s, which rounds exactly as its two operations do.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zel-free-dsp/isa.h"
#include "zel-free-dsp/tracker.h"

namespace zel {

// Four trackers' per-sample values, field by field (32-byte aligned rows).
struct alignas(32) TrackerBlock {
    double state1[4] = {};
    double state2[4] = {};
    double a1[4] = {};
    double a2[4] = {};
    double a3[4] = {};
    double energy_scale[4] = {};  // 1 / (g² + 1)
    double coefficient[4] = {};   // amplitude smoothing
    double smoothed[4] = {};
    // Band-pass outputs three, two and one samples back.
    double back[3][4] = {};
    // Whether the last sample left the partial strong (all bits set) or not.
    long long strong[4] = {};
};

// One crossing the vector loop saw: the lane (block × 4 + row), the sample's
// offset in the run, the band-pass outputs three, two and one back and on
// that sample, and (once worked out) where between the middle two the
// crossing lies.
struct TrackerCrossing {
    std::uint32_t lane = 0;
    std::uint32_t offset = 0;
    double y0 = 0.0, y1 = 0.0, y2 = 0.0, y3 = 0.0;
    double position = 0.0;
};

// Sets every crossing's position to cubic_root of its outputs, four at a
// time, bit for bit what cubic_root gives, with the build for `isa` (which
// the processor must be able to run). The vector loops do this to the
// crossings they return.
void locate_crossings(std::span<TrackerCrossing> crossings, Isa isa);

// Runs `blocks` blocks over x[0 .. count), writing the crossings, located,
// to `crossings` (room for count × 4 × blocks) in sample order, and returns
// how many there were.
using TrackerLoop = std::size_t (*)(TrackerBlock* blocks, std::size_t block_count, const float* x,
                                    std::size_t count, TrackerCrossing* crossings);

class TrackerLanes {
public:
    static constexpr std::size_t MOST_TRACKERS = 24;
    // Samples per vector run: runs end on every retuning sample anyway.
    static constexpr std::size_t LONGEST_RUN = 32;

    // Uses the widest build the processor runs.
    TrackerLanes();
    TrackerLanes(const TrackerLanes&) = delete;
    TrackerLanes& operator=(const TrackerLanes&) = delete;

    // Uses the build for `isa` (which the processor must be able to run).
    void use_isa(Isa isa);

    // Ticks every tracker in `trackers` (at most MOST_TRACKERS, all active,
    // no two the same) with each sample of x[0 .. count), the first being
    // sample `t` of the running count.
    void run(std::span<PartialTracker* const> trackers, const float* x, std::size_t count, std::uint64_t t);

    // The same in steps: `begin` takes the trackers' states into the lanes,
    // each `tick` runs them on, and `finish` puts the states back. Between
    // ticks the trackers' frequency, crossings, estimates, jitter and
    // strength are up to date (their filters' states are not), and nothing
    // but reading may happen to them until `finish`.
    void begin(std::span<PartialTracker* const> trackers);
    void tick(const float* x, std::size_t count, std::uint64_t t);
    void finish();

private:
    void load_coefficients(std::size_t lane, const PartialTracker& tracker);

    TrackerBlock blocks_[MOST_TRACKERS / 4];
    PartialTracker* trackers_[MOST_TRACKERS] = {};
    std::size_t tracker_count_ = 0;
    std::vector<TrackerCrossing> crossings_;
    TrackerLoop loop_;
};

namespace detail {
std::size_t tracker_loop_avx2(TrackerBlock*, std::size_t, const float*, std::size_t, TrackerCrossing*);
std::size_t tracker_loop_avx512(TrackerBlock*, std::size_t, const float*, std::size_t, TrackerCrossing*);
void locate_crossings_avx2(TrackerCrossing*, std::size_t);
void locate_crossings_avx512(TrackerCrossing*, std::size_t);
}  // namespace detail

}  // namespace zel
