// Four-lane vectors are plain values inside this file (the tangent body
// they pass through is inlined), so GCC's note on their passing convention
// does not apply.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "zel-free-dsp/tangent.h"

namespace zel {

void tangents(const double* x, double* out, std::size_t n) {
    using V4 = double __attribute__((vector_size(32)));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const V4 t = detail::tangent_body(V4{x[i], x[i + 1], x[i + 2], x[i + 3]});
        for (std::size_t k = 0; k < 4; ++k) out[i + k] = t[k];
    }
    for (; i < n; ++i) out[i] = tangent(x[i]);
}

}  // namespace zel
