// The baseline build of the trackers' vector loop, and the runs around it.
#include "zel-free-dsp/tracker_lanes.h"

#include <immintrin.h>

#include <algorithm>

#define ZEL_TRACKER_AVX2 0
#include "zel-free-dsp/tracker_lanes_body.h"

namespace zel {

namespace detail {

std::size_t tracker_loop_narrow(TrackerBlock* blocks, std::size_t block_count, const float* x, std::size_t count,
                                TrackerCrossing* crossings) {
    return tracker_loop_body(blocks, block_count, x, count, crossings);
}

}  // namespace detail

bool wide_tracker_loop_available() { return __builtin_cpu_supports("avx2"); }

TrackerLanes::TrackerLanes() : crossings_(LONGEST_RUN * MOST_TRACKERS) { use_wide_loop(true); }

void TrackerLanes::use_wide_loop(bool wide) {
    loop_ = wide && wide_tracker_loop_available() ? detail::tracker_loop_wide : detail::tracker_loop_narrow;
}

void TrackerLanes::load_coefficients(std::size_t lane, const PartialTracker& tracker) {
    TrackerBlock& b = blocks_[lane / 4];
    const std::size_t r = lane % 4;
    const Resonator& filter = tracker.filter_;
    b.a1[r] = filter.a1();
    b.a2[r] = filter.a2();
    b.a3[r] = filter.a3();
    b.energy_scale[r] = filter.energy_scale();
}

void TrackerLanes::load(std::span<PartialTracker* const> trackers) {
    const std::size_t lanes = (trackers.size() + 3) / 4 * 4;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        TrackerBlock& b = blocks_[lane / 4];
        const std::size_t r = lane % 4;
        if (lane >= trackers.size()) {
            // A spare lane stays silent: no amplitude, so never a crossing.
            b.state1[r] = b.state2[r] = b.a1[r] = b.a2[r] = b.a3[r] = b.energy_scale[r] = 0.0;
            b.coefficient[r] = b.smoothed[r] = b.back[0][r] = b.back[1][r] = b.back[2][r] = 0.0;
            b.strong[r] = 0;
            continue;
        }
        const PartialTracker& tracker = *trackers[lane];
        b.state1[r] = tracker.filter_.state1();
        b.state2[r] = tracker.filter_.state2();
        load_coefficients(lane, tracker);
        b.coefficient[r] = tracker.amplitude_coefficient_;
        b.smoothed[r] = tracker.smoothed_amplitude_;
        b.strong[r] = tracker.strong_ ? -1 : 0;
        b.back[0][r] = tracker.back3_;
        b.back[1][r] = tracker.back2_;
        b.back[2][r] = tracker.back1_;
    }
}

void TrackerLanes::store(std::span<PartialTracker* const> trackers) const {
    for (std::size_t lane = 0; lane < trackers.size(); ++lane) {
        const TrackerBlock& b = blocks_[lane / 4];
        const std::size_t r = lane % 4;
        PartialTracker& tracker = *trackers[lane];
        tracker.filter_.set_state(b.state1[r], b.state2[r]);
        tracker.smoothed_amplitude_ = b.smoothed[r];
        tracker.back3_ = b.back[0][r];
        tracker.back2_ = b.back[1][r];
        tracker.back1_ = b.back[2][r];
        tracker.strong_ = b.strong[r] != 0;
    }
}

void TrackerLanes::run(std::span<PartialTracker* const> trackers, const float* x, std::size_t count,
                       std::uint64_t t) {
    if (trackers.empty() || count == 0) return;
    load(trackers);
    const std::size_t blocks = (trackers.size() + 3) / 4;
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
            trackers[c.lane]->record_crossing(c.y0, c.y1, c.y2, c.y3, t + i + c.offset);
        }
        if ((t + i + length - 1) % PERIOD == 0) {
            for (std::size_t lane = 0; lane < trackers.size(); ++lane) {
                trackers[lane]->retune();
                load_coefficients(lane, *trackers[lane]);
            }
        }
        i += length;
    }
    store(trackers);
}

}  // namespace zel
