// The AVX-512 build of the trackers' vector loop: four-wide vectors, thirty-two
// registers. Only the code after the target pragma is built for those
// instructions; TrackerLanes uses it only when the processor reports them.
// FMA is enabled for the one fused operation that rounds exactly like the
// scalar tick's two; the file is compiled with -ffp-contract=off so that the
// compiler fuses nothing else.
#include <immintrin.h>

#include "zel-free-dsp/tracker_lanes.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl")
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
