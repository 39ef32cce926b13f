/*
 * Reports which instruction sets the processor can run, using the compiler's CPU feature checks;
 * each wider set requires the narrower ones as well.
 */
#include "zel-free-dsp/isa.h"

namespace zel {

bool isa_available(Isa isa) {
    switch (isa) {
        case Isa::Baseline: return true;
        case Isa::Avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case Isa::Avx512:
            return isa_available(Isa::Avx2) && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512vl");
    }
    // Reached only for a value outside the enumeration.
    return false;
}

Isa widest_isa() {
    if (isa_available(Isa::Avx512)) return Isa::Avx512;
    if (isa_available(Isa::Avx2)) return Isa::Avx2;
    return Isa::Baseline;
}

}  // namespace zel
