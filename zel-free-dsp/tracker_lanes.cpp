// The baseline build of the trackers' vector loop, and the runs around it.
#include "zel-free-dsp/tracker_lanes.h"

#include <immintrin.h>

#include <algorithm>

// The baseline build holds at most three blocks per pass, and setting ZEL_TRACKER_AVX2 to 0 makes
// square_root and lanes_set work in two-lane halves.
#define ZEL_TRACKER_GROUP 3
#define ZEL_TRACKER_AVX2 0
#include "zel-free-dsp/tracker_lanes_body.h"

namespace zel {

namespace {

std::size_t tracker_loop_baseline(TrackerBlock* blocks, std::size_t block_count, const float* x, std::size_t count,
                                  TrackerCrossing* crossings) {
    return tracker_loop_body(blocks, block_count, x, count, crossings);
}

}  // namespace

void locate_crossings(std::span<TrackerCrossing> crossings, Isa isa) {
    switch (isa) {
        case Isa::Avx512: detail::locate_crossings_avx512(crossings.data(), crossings.size()); return;
        case Isa::Avx2: detail::locate_crossings_avx2(crossings.data(), crossings.size()); return;
        case Isa::Baseline: break;
    }
    locate_crossings_body(crossings.data(), crossings.size());
}

// LONGEST_RUN × MOST_TRACKERS is 32 × 24 = 768 entries, enough for a full-length run in which
// every lane turns on every sample.
TrackerLanes::TrackerLanes() : crossings_(LONGEST_RUN * MOST_TRACKERS) { use_isa(widest_isa()); }

void TrackerLanes::use_isa(Isa isa) {
    switch (isa) {
        case Isa::Avx512: loop_ = detail::tracker_loop_avx512; return;
        case Isa::Avx2: loop_ = detail::tracker_loop_avx2; return;
        case Isa::Baseline: break;
    }
    loop_ = tracker_loop_baseline;
}

void TrackerLanes::load_coefficients(std::size_t lane, const PartialTracker& tracker) {
    // Lane 13, for example, is row 1 of block 3.
    TrackerBlock& b = blocks_[lane / 4];
    const std::size_t r = lane % 4;
    const Resonator& filter = tracker.filter_;
    b.a1[r] = filter.a1();
    b.a2[r] = filter.a2();
    b.a3[r] = filter.a3();
    b.energy_scale[r] = filter.energy_scale();
}

void TrackerLanes::begin(std::span<PartialTracker* const> trackers) {
    tracker_count_ = std::min(trackers.size(), MOST_TRACKERS);
    // Rounds up to whole blocks: 5 trackers give 8 lanes, and lanes 5 to 7 are spare.
    const std::size_t lanes = (tracker_count_ + 3) / 4 * 4;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        TrackerBlock& b = blocks_[lane / 4];
        const std::size_t r = lane % 4;
        // With zero coefficients and zero energy_scale, the amplitude stays 0, so the a > 1e-5
        // test in the loop never keeps a turn on these lanes.
        if (lane >= tracker_count_) {
            // A spare lane stays silent: no amplitude, so never a crossing.
            b.state1[r] = b.state2[r] = b.a1[r] = b.a2[r] = b.a3[r] = b.energy_scale[r] = 0.0;
            b.coefficient[r] = b.smoothed[r] = b.back[0][r] = b.back[1][r] = b.back[2][r] = 0.0;
            b.strong[r] = 0;
            continue;
        }
        const PartialTracker& tracker = *trackers[lane];
        trackers_[lane] = trackers[lane];
        b.state1[r] = tracker.filter_.state1();
        b.state2[r] = tracker.filter_.state2();
        load_coefficients(lane, tracker);
        b.coefficient[r] = tracker.amplitude_coefficient_;
        b.smoothed[r] = tracker.smoothed_amplitude_;
        // An all-bits-set mask here is the convention the vector loop's comparisons produce.
        b.strong[r] = tracker.strong_ ? -1 : 0;
        // back[0] holds the output three samples back and back[2] the one just before.
        b.back[0][r] = tracker.back3_;
        b.back[1][r] = tracker.back2_;
        b.back[2][r] = tracker.back1_;
    }
}

void TrackerLanes::finish() {
    for (std::size_t lane = 0; lane < tracker_count_; ++lane) {
        const TrackerBlock& b = blocks_[lane / 4];
        const std::size_t r = lane % 4;
        PartialTracker& tracker = *trackers_[lane];
        tracker.filter_.set_state(b.state1[r], b.state2[r]);
        tracker.smoothed_amplitude_ = b.smoothed[r];
        tracker.back3_ = b.back[0][r];
        tracker.back2_ = b.back[1][r];
        tracker.back1_ = b.back[2][r];
    }
    // With the count at zero, a tick called after finish returns at once.
    tracker_count_ = 0;
}

void TrackerLanes::run(std::span<PartialTracker* const> trackers, const float* x, std::size_t count,
                       std::uint64_t t) {
    begin(trackers);
    tick(x, count, t);
    finish();
}

void TrackerLanes::tick(const float* x, std::size_t count, std::uint64_t t) {
    // Also returns early when there are no trackers, so trackers_ entries left over from an
    // earlier batch are never touched.
    if (tracker_count_ == 0 || count == 0) return;
    const std::size_t blocks = (tracker_count_ + 3) / 4;
    constexpr std::uint64_t PERIOD = PartialTracker::RETUNE_PERIOD;
    for (std::size_t i = 0; i < count;) {
        // A run ends with the next retuning sample: the coefficients are
        // constant within it.
        const std::uint64_t to_retune = (PERIOD - (t + i) % PERIOD) % PERIOD;
        const std::size_t length = std::min<std::size_t>(
            {count - i, static_cast<std::size_t>(to_retune) + 1, LONGEST_RUN});
        const std::size_t found = loop_(blocks_, blocks, x + i, length, crossings_.data());
        // Each tracker's crossings in the order they happened; the
        // frequency they move only matters at the next retuning.
        for (std::size_t k = 0; k < found; ++k) {
            const TrackerCrossing& c = crossings_[k];
            // The crossing's sample number in the running count: the run's start plus its offset
            // within the run.
            trackers_[c.lane]->record_crossing(c.position, t + i + c.offset);
        }
        // The run's last sample was a retuning sample. Retuning comes only after that run's
        // crossings are recorded, and only trackers whose retune reports a change get new
        // coefficients in their lanes.
        if ((t + i + length - 1) % PERIOD == 0) {
            for (std::size_t lane = 0; lane < tracker_count_; ++lane) {
                if (trackers_[lane]->retune()) load_coefficients(lane, *trackers_[lane]);
            }
        }
        i += length;
    }
    // Strength is copied back only at the end of the tick, from the final sample's mask.
    for (std::size_t lane = 0; lane < tracker_count_; ++lane) trackers_[lane]->strong_ = blocks_[lane / 4].strong[lane % 4] != 0;
}

}  // namespace zel
