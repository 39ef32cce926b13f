#pragma once
// The instruction sets the vector loops are built for, and which of them
// the processor can run. Every loop has a baseline x86-64 build; the wider
// builds are chosen at run time.
#include <cstdint>

namespace zel {

enum class Isa : std::uint8_t {
    Baseline,  // x86-64 as every such processor has it (SSE2)
    Avx2,      // AVX2 with FMA
    Avx512,    // AVX-512 F and VL (with AVX2 and FMA)
};

// Whether the processor can run code built for `isa`.
bool isa_available(Isa isa);
// The widest the processor can run.
Isa widest_isa();

}  // namespace zel
