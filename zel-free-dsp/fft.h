#pragma once
// Forward FFT of n real floats, in place, into the "packed" layout:
//
//   float 0            X[0]    (DC, real)
//   float 1            X[n/2]  (Nyquist, real)
//   floats 2k, 2k+1    Re X[k], Im X[k]   for 1 <= k < n/2
//
// with X[k] = sum_j x[j] exp(-2 pi i j k / n), unscaled: a full-scale sine on a
// bin centre gives a magnitude of n/2 there.
//
// The n real samples are read as n/2 complex ones (even samples real, odd
// imaginary), put through an iterative radix-2 decimation-in-time FFT of
// half the length, and the result is split into the real spectrum. All
// tables are built once by the constructor; forward() never allocates, so a
// planned transform may run on the audio thread.
//
// Two kernels compute the same butterflies: a portable scalar one and one for
// processors with AVX2 and FMA. The library itself is built for baseline
// x86-64; only the AVX2 functions carry the instruction set, and forward()
// takes them only when the processor reports both features.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zel-free-dsp/aligned.h"

namespace zel {

class RealPackedFft {
public:
    // Fastest: AVX2 + FMA when the processor has both, scalar otherwise.
    // Scalar: always the portable kernel (for comparing the two in tests).
    enum class Kernel : std::uint8_t { Fastest, Scalar };

    // Throws std::invalid_argument "n must be a power of 2 and >= 4, got {n}".
    explicit RealPackedFft(std::size_t n, Kernel kernel = Kernel::Fastest);

    // Transforms exactly n floats in place. Throws std::invalid_argument
    // "buf length must equal n" for any other length (a programming error).
    void forward(std::span<float> buf) const;

    std::size_t size() const { return n_; }
    // Whether forward() runs the AVX2 + FMA kernel.
    bool uses_avx2_fma() const { return use_avx2_fma_; }

    // The processor's AVX2 and FMA flags (the compiler runtime reads CPUID
    // once at start-up and caches them, so this is a memory read).
    static bool cpu_has_avx2_fma();

private:
    void bit_reverse(float* buf) const;
    void butterfly_stages_scalar(float* buf) const;
    void split_scalar(float* buf) const;

    // The AVX2 + FMA kernel: the same butterflies, two stages per pass, with
    // the bit reversal folded into the first pass, then the split.
    __attribute__((target("avx2,fma"))) void forward_avx2_fma(float* buf) const;
    __attribute__((target("avx2,fma"))) void butterfly_stages_avx2_fma(float* buf) const;
    __attribute__((target("avx2,fma"))) void split_avx2_fma(float* buf) const;

    std::size_t n_;
    std::size_t m_;       // n / 2 complex points
    std::size_t stages_;  // log2(m)
    bool use_avx2_fma_;

    // Entry i: i with its log2(m) low bits reversed.
    std::vector<std::uint32_t> bit_reversal_;
    // For the AVX2 kernel's first pass (m >= 16): the blocks of four complex
    // values whose middle position bits read the same reversed, and the other
    // blocks as (b, reversed b) pairs with b below its partner, flattened.
    std::vector<std::uint32_t> self_blocks_;
    std::vector<std::uint32_t> block_pairs_;
    // (cos, sin) of exp(-2 pi i k / 2^s) for k < 2^(s-1), stage after stage.
    AlignedVector<float> stage_twiddles_;
    // Entry s (1..L): the float index of stage s's first pair, 2^s - 2.
    std::vector<std::uint32_t> stage_offsets_;
    // (cos, sin) of exp(-2 pi i l / n) for l < m.
    AlignedVector<float> split_twiddles_;
    // The split factors laid out for the AVX2 kernel (built only for it).
    AlignedVector<float> split_vector_;
};

}  // namespace zel
