// The AVX-512 build of the trackers' vector loop: four-wide vectors, thirty-two
// registers. Only the code after the target pragma is built for those
// instructions; TrackerLanes uses it only when the processor reports them.
// FMA is deliberately not enabled: fused multiply-adds would round
// differently from the scalar tick.
#include <immintrin.h>

#include "zel-free-dsp/tracker_lanes.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl")
#endif

#define ZEL_TRACKER_GROUP 4
#define ZEL_TRACKER_AVX2 1
#include "zel-free-dsp/tracker_lanes_body.h"

namespace zel::detail {

std::size_t tracker_loop_avx512(TrackerBlock* blocks, std::size_t block_count, const float* x, std::size_t count,
                            TrackerCrossing* crossings) {
    return tracker_loop_body(blocks, block_count, x, count, crossings);
}

void locate_crossings_avx512(TrackerCrossing* crossings, std::size_t count) { locate_crossings_body(crossings, count); }

}  // namespace zel::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
