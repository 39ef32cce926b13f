#include "zel-free-dsp/fft.h"

#include <immintrin.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace zel {

namespace {

bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

std::size_t log2_exact(std::size_t n) {
    std::size_t l = 0;
    while ((std::size_t{1} << l) < n) ++l;
    return l;
}

// Angles in double and only the cosine and sine rounded to float: a float
// angle would already be off by an ulp of 2 pi, which at n = 2048 is a larger
// error than the whole transform's rounding.
void append_twiddle(AlignedVector<float>& table, std::size_t l, std::size_t size) {
    const double angle = static_cast<double>(l) * (-2.0 * std::numbers::pi) / static_cast<double>(size);
    table.push_back(static_cast<float>(std::cos(angle)));
    table.push_back(static_cast<float>(std::sin(angle)));
}

// One pair of the split for bins k and m - k, in place.
inline void split_pair(float* buf, const float* split, std::size_t m, std::size_t k) {
    float* zk = buf + 2 * k;
    float* zmk = buf + 2 * (m - k);
    const float g = zk[0], h = zk[1];
    const float l = zmk[0], q = zmk[1];
    const float o = h + q;
    const float u = g - l;
    const float c = split[2 * k], s = split[2 * k + 1];
    const float c2 = split[2 * (m - k)], s2 = split[2 * (m - k) + 1];
    const float sum_re = 0.5f * (g + l);
    const float dif_im = 0.5f * (h - q);
    zk[0] = sum_re + 0.5f * (o * c + u * s);
    zk[1] = dif_im + 0.5f * (o * s - u * c);
    zmk[0] = sum_re + 0.5f * (o * c2 - u * s2);
    zmk[1] = 0.5f * (u * c2 + o * s2) - dif_im;
}

// DC and Nyquist from Z[0], and the middle bin, which is its own partner.
inline void split_ends(float* buf, std::size_t m) {
    const float r = buf[0], i = buf[1];
    buf[0] = r + i;
    buf[1] = r - i;
    buf[m + 1] = -buf[m + 1];  // imaginary part of Z[m/2]
}

}  // namespace

bool RealPackedFft::cpu_has_avx2_fma() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

RealPackedFft::RealPackedFft(std::size_t n, Kernel kernel) : n_(n) {
    if (n < 4 || !is_power_of_two(n)) {
        throw std::invalid_argument("n must be a power of 2 and >= 4, got " + std::to_string(n));
    }
    m_ = n / 2;
    stages_ = log2_exact(m_);
    use_avx2_fma_ = kernel == Kernel::Fastest && cpu_has_avx2_fma();

    bit_reversal_.resize(m_);
    for (std::size_t i = 0; i < m_; ++i) {
        std::size_t r = 0;
        for (std::size_t b = 0; b < stages_; ++b) r |= ((i >> b) & 1u) << (stages_ - 1 - b);
        bit_reversal_[i] = static_cast<std::uint32_t>(r);
    }
    if (stages_ >= 4) {
        // Reversing all L bits of 4b reverses the middle bits of b in place.
        for (std::size_t b = 0; b < m_ / 16; ++b) {
            const std::size_t r = bit_reversal_[4 * b] / 4;
            if (r == b) {
                self_blocks_.push_back(static_cast<std::uint32_t>(b));
            } else if (r > b) {
                block_pairs_.push_back(static_cast<std::uint32_t>(b));
                block_pairs_.push_back(static_cast<std::uint32_t>(r));
            }
        }
    }

    stage_twiddles_.reserve(2 * (m_ - 1));
    stage_offsets_.assign(stages_ + 1, 0);
    for (std::size_t s = 1; s <= stages_; ++s) {
        const std::size_t size = std::size_t{1} << s;
        stage_offsets_[s] = static_cast<std::uint32_t>(size - 2);
        for (std::size_t k = 0; k < size / 2; ++k) append_twiddle(stage_twiddles_, k, size);
    }

    split_twiddles_.reserve(2 * m_);
    for (std::size_t l = 0; l < m_; ++l) append_twiddle(split_twiddles_, l, n);

    if (use_avx2_fma_) {
        // Per block of four pair bins k = 1 + 4j .. 4 + 4j: the real and the
        // imaginary part of -i W^k / 2 = (s / 2, -c / 2), each repeated for
        // both floats of its lane.
        for (std::size_t k0 = 1; k0 + 3 < m_ / 2; k0 += 4) {
            for (std::size_t part = 0; part < 2; ++part) {
                for (std::size_t k = k0; k < k0 + 4; ++k) {
                    const float c = split_twiddles_[2 * k], s = split_twiddles_[2 * k + 1];
                    const float v = part == 0 ? 0.5f * s : -0.5f * c;
                    split_vector_.push_back(v);
                    split_vector_.push_back(v);
                }
            }
        }
    }
}

void RealPackedFft::forward(std::span<float> buf) const {
    if (buf.size() != n_) throw std::invalid_argument("buf length must equal n");
    float* data = buf.data();
    if (use_avx2_fma_) {
        forward_avx2_fma(data);
        return;
    }
    bit_reverse(data);
    butterfly_stages_scalar(data);
    split_scalar(data);
}

void RealPackedFft::bit_reverse(float* buf) const {
    for (std::size_t i = 0; i < m_; ++i) {
        const std::size_t r = bit_reversal_[i];
        if (r > i) {
            std::swap(buf[2 * i], buf[2 * r]);
            std::swap(buf[2 * i + 1], buf[2 * r + 1]);
        }
    }
}

void RealPackedFft::butterfly_stages_scalar(float* buf) const {
    for (std::size_t s = 1; s <= stages_; ++s) {
        const std::size_t h = std::size_t{1} << (s - 1);
        const float* w = stage_twiddles_.data() + stage_offsets_[s];
        for (std::size_t g = 0; g < m_; g += 2 * h) {
            for (std::size_t k = 0; k < h; ++k) {
                float* a = buf + 2 * (g + k);
                float* b = a + 2 * h;
                const float wr = w[2 * k], wi = w[2 * k + 1];
                const float tr = b[0] * wr - b[1] * wi;
                const float ti = b[0] * wi + b[1] * wr;
                const float ar = a[0], ai = a[1];
                a[0] = ar + tr;
                a[1] = ai + ti;
                b[0] = ar - tr;
                b[1] = ai - ti;
            }
        }
    }
}

void RealPackedFft::split_scalar(float* buf) const {
    split_ends(buf, m_);
    if (m_ < 4) return;
    for (std::size_t k = 1; k < m_ / 2; ++k) split_pair(buf, split_twiddles_.data(), m_, k);
}

// ---------------------------------------------------------------------------
// AVX2 + FMA kernel. A 256-bit register holds four complex values, (re, im)
// interleaved, exactly as they lie in the buffer.
//
// A separate bit-reversal pass, moving one 8-byte element at a time, costs
// as much as two butterfly passes at n = 2048. So for m >= 16 (L >= 4) the
// kernel works in a shuffled layout instead, in which the bit reversal folds
// into the first pass:
//
//   The two lowest bits of an element's position trade places with the two
//   highest. Element p then lives at complex address a = S(p), and the
//   butterflies of stages 1 and 2 (positions differing in bit 0 or 1) pair
//   whole registers a quarter and half of the buffer apart; so do stages 3
//   to L - 2, whose bits S leaves alone, and within a register the twiddle
//   factor is the same for all four lanes (it depends only on the bits below
//   the stage's own, and those sit outside the lane bits), so it is broadcast
//   from the table. The last two stages pair elements inside registers; that
//   pass loads four registers a quarter apart, transposes them (which undoes
//   S), finishes both stages and stores the natural order back in place.
//
//   The element that lands at position p after bit reversal is x[rev(p)].
//   For the block of sixteen positions with middle bits b (bits 2 .. L - 3)
//   that means four runs of four consecutive inputs from the block with
//   middle bits rev(b), so blocks b and rev(b) simply trade contents during
//   the first pass. Inside a register the lanes come in the order rev2 of
//   the S layout's; only the last pass looks at lanes, and it relabels.
//
// The butterflies are the same as the scalar kernel's, pair for pair and
// factor for factor; only where they are stored in between differs.

#define ZEL_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

namespace {

// x * w for four complex values, with w given as (re, re, ...) and
// (im, im, ...): even lanes x.re w.re - x.im w.im, odd lanes x.im w.re + x.re w.im.
ZEL_AVX2 __m256 complex_mul(__m256 x, __m256 wr, __m256 wi) {
    const __m256 swapped = _mm256_permute_ps(x, 0xB1);  // (im, re) pairs
    return _mm256_fmaddsub_ps(x, wr, _mm256_mul_ps(swapped, wi));
}

ZEL_AVX2 __m256 real_parts(__m256 w) { return _mm256_moveldup_ps(w); }
ZEL_AVX2 __m256 imag_parts(__m256 w) { return _mm256_movehdup_ps(w); }

// Reverses the order of the four complex values in a register.
ZEL_AVX2 __m256 reverse_complex(__m256 v) {
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0x1B));
}

struct Twiddle {
    __m256 re, im;
};

// Four consecutive factors of a stage, one per lane.
ZEL_AVX2 Twiddle load_twiddle(const float* w) {
    const __m256 v = _mm256_loadu_ps(w);
    return {real_parts(v), imag_parts(v)};
}

// One factor in every lane.
ZEL_AVX2 Twiddle broadcast_twiddle(const float* w) {
    return {_mm256_broadcast_ss(w), _mm256_broadcast_ss(w + 1)};
}

// The radix-2 butterfly on whole registers: t = b w, then (a + t, a - t).
ZEL_AVX2 void butterfly(__m256& a, __m256& b, Twiddle w) {
    const __m256 t = complex_mul(b, w.re, w.im);
    const __m256 top = a;
    a = _mm256_add_ps(top, t);
    b = _mm256_sub_ps(top, t);
}

// Stages 1 and 2 on registers r0..r3 holding positions whose bits 0 and 1
// are 0, 1, 2, 3. The factors are 1 and -i, applied exactly (a swap and a
// sign) rather than as products with the rounded table values.
ZEL_AVX2 void stages_1_2(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    const __m256 a0 = _mm256_add_ps(r0, r1);
    const __m256 a1 = _mm256_sub_ps(r0, r1);
    const __m256 a2 = _mm256_add_ps(r2, r3);
    const __m256 a3 = _mm256_sub_ps(r2, r3);
    const __m256 a3_swapped = _mm256_permute_ps(a3, 0xB1);  // (im, re)
    r0 = _mm256_add_ps(a0, a2);
    r2 = _mm256_sub_ps(a0, a2);
    // a1 + (-i) a3 = (a1.re + a3.im, a1.im - a3.re); a1 - (-i) a3 the other way.
    r1 = _mm256_fmsubadd_ps(a1, _mm256_set1_ps(1.0f), a3_swapped);
    r3 = _mm256_addsub_ps(a1, a3_swapped);
}

// The first pass for one block: four runs of four complex inputs from
// `src` (a quarter of the buffer apart, taken in rev2 order) through stages
// 1 and 2, into the four registers of the block at `dst`. `qf` is a quarter
// of the buffer in floats, m / 2.
ZEL_AVX2 void first_pass_block(const float* src, float* dst, std::size_t qf) {
    __m256 r0 = _mm256_loadu_ps(src);
    __m256 r1 = _mm256_loadu_ps(src + 2 * qf);
    __m256 r2 = _mm256_loadu_ps(src + 1 * qf);
    __m256 r3 = _mm256_loadu_ps(src + 3 * qf);
    stages_1_2(r0, r1, r2, r3);
    _mm256_storeu_ps(dst, r0);
    _mm256_storeu_ps(dst + 1 * qf, r1);
    _mm256_storeu_ps(dst + 2 * qf, r2);
    _mm256_storeu_ps(dst + 3 * qf, r3);
}

// 4 x 4 transpose of complex values (64-bit elements): out[j] lane i = in[i] lane j.
ZEL_AVX2 void transpose(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    const __m256d a = _mm256_castps_pd(r0), b = _mm256_castps_pd(r1);
    const __m256d c = _mm256_castps_pd(r2), d = _mm256_castps_pd(r3);
    const __m256d t0 = _mm256_unpacklo_pd(a, b);  // a0 b0 | a2 b2
    const __m256d t1 = _mm256_unpackhi_pd(a, b);  // a1 b1 | a3 b3
    const __m256d t2 = _mm256_unpacklo_pd(c, d);  // c0 d0 | c2 d2
    const __m256d t3 = _mm256_unpackhi_pd(c, d);  // c1 d1 | c3 d3
    r0 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
    r1 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
    r2 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
    r3 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
}

}  // namespace

__attribute__((target("avx2,fma"))) void RealPackedFft::forward_avx2_fma(float* buf) const {
    if (stages_ < 4) {
        // Up to 16 points there is no time to win; the shuffled layout needs
        // at least four position bits.
        bit_reverse(buf);
        butterfly_stages_scalar(buf);
    } else {
        butterfly_stages_avx2_fma(buf);
    }
    split_avx2_fma(buf);
}

__attribute__((target("avx2,fma"))) void RealPackedFft::butterfly_stages_avx2_fma(float* buf) const {
    const std::size_t m = m_;
    const std::size_t stage_count = stages_;
    const std::size_t quarter = m / 4;   // complex values
    const std::size_t qf = 2 * quarter;  // the same in floats
    const float* tw = stage_twiddles_.data();

    // Pass 1: bit reversal and stages 1 and 2. Blocks that are their own
    // reversal stay in place; the others trade with their partner, both
    // read before either is written.
    for (const std::uint32_t b : self_blocks_) first_pass_block(buf + 8 * b, buf + 8 * b, qf);
    for (std::size_t j = 0; j < block_pairs_.size(); j += 2) {
        float* p = buf + 8 * block_pairs_[j];
        float* q = buf + 8 * block_pairs_[j + 1];
        __m256 p0 = _mm256_loadu_ps(p);
        __m256 p1 = _mm256_loadu_ps(p + 2 * qf);
        __m256 p2 = _mm256_loadu_ps(p + 1 * qf);
        __m256 p3 = _mm256_loadu_ps(p + 3 * qf);
        first_pass_block(q, p, qf);
        stages_1_2(p0, p1, p2, p3);
        _mm256_storeu_ps(q, p0);
        _mm256_storeu_ps(q + 1 * qf, p1);
        _mm256_storeu_ps(q + 2 * qf, p2);
        _mm256_storeu_ps(q + 3 * qf, p3);
    }

    // Stages 3 .. L - 2 on whole registers, in the shuffled layout. Stage s
    // pairs addresses h = 2^(s-1) apart inside each quarter; the quarter u
    // holds positions with low bits u, so the factor for the register at
    // quarter u, offset o within its group is w_s[(o mod h) + u].
    std::size_t s = 3;
    if ((stage_count - 4) % 2 == 1) {
        const std::size_t h = 4;  // stage 3 alone, so that the rest pair up
        const float* ws = tw + stage_offsets_[3];
        for (std::size_t u = 0; u < 4; ++u) {
            const Twiddle w = broadcast_twiddle(ws + 2 * u);
            float* q = buf + u * qf;
            for (std::size_t g = 0; g < quarter; g += 2 * h) {
                __m256 x0 = _mm256_loadu_ps(q + 2 * g);
                __m256 x1 = _mm256_loadu_ps(q + 2 * (g + h));
                butterfly(x0, x1, w);
                _mm256_storeu_ps(q + 2 * g, x0);
                _mm256_storeu_ps(q + 2 * (g + h), x1);
            }
        }
        s = 4;
    }
    // Stages s and s + 1 together over groups of 4h: x0 = G + o, x1 = x0 + h,
    // x2 = x0 + 2h, x3 = x0 + 3h. Stage s pairs (x0, x1) and (x2, x3) with
    // w_s[k]; stage s + 1 pairs (x0, x2) with w_{s+1}[k] and (x1, x3) with
    // w_{s+1}[k + h]. The factors depend only on k, so k is the outer loop.
    for (; s + 1 <= stage_count - 2; s += 2) {
        const std::size_t h = std::size_t{1} << (s - 1);
        const float* ws = tw + stage_offsets_[s];
        const float* wn = tw + stage_offsets_[s + 1];
        for (std::size_t u = 0; u < 4; ++u) {
            float* q = buf + u * qf;
            for (std::size_t o = 0; o < h; o += 4) {
                const std::size_t k = o + u;
                const Twiddle w = broadcast_twiddle(ws + 2 * k);
                const Twiddle va = broadcast_twiddle(wn + 2 * k);
                const Twiddle vb = broadcast_twiddle(wn + 2 * (k + h));
                for (std::size_t g = o; g < quarter; g += 4 * h) {
                    float* p0 = q + 2 * g;
                    float* p1 = p0 + 2 * h;
                    float* p2 = p0 + 4 * h;
                    float* p3 = p0 + 6 * h;
                    __m256 x0 = _mm256_loadu_ps(p0);
                    __m256 x1 = _mm256_loadu_ps(p1);
                    __m256 x2 = _mm256_loadu_ps(p2);
                    __m256 x3 = _mm256_loadu_ps(p3);
                    butterfly(x0, x1, w);
                    butterfly(x2, x3, w);
                    butterfly(x0, x2, va);
                    butterfly(x1, x3, vb);
                    _mm256_storeu_ps(p0, x0);
                    _mm256_storeu_ps(p1, x1);
                    _mm256_storeu_ps(p2, x2);
                    _mm256_storeu_ps(p3, x3);
                }
            }
        }
    }

    // Stages L - 1 and L. The registers of block b at the four quarters hold
    // positions 4b + u + v m/4 (u = quarter = lane after the transpose, v =
    // rev2 of the lane before it), so after the transpose register j holds v
    // = rev2(j) in natural lane order, and goes back to address 4b + v m/4.
    const float* wa = tw + stage_offsets_[stage_count - 1];
    const float* wb = tw + stage_offsets_[stage_count];
    for (std::size_t b = 0; b < quarter; b += 4) {
        float* p = buf + 2 * b;
        __m256 v0 = _mm256_loadu_ps(p);
        __m256 v2 = _mm256_loadu_ps(p + qf);
        __m256 v1 = _mm256_loadu_ps(p + 2 * qf);
        __m256 v3 = _mm256_loadu_ps(p + 3 * qf);
        transpose(v0, v2, v1, v3);
        const Twiddle a = load_twiddle(wa + 2 * b);
        butterfly(v0, v1, a);
        butterfly(v2, v3, a);
        butterfly(v0, v2, load_twiddle(wb + 2 * b));
        butterfly(v1, v3, load_twiddle(wb + 2 * (b + quarter)));
        _mm256_storeu_ps(p, v0);
        _mm256_storeu_ps(p + qf, v1);
        _mm256_storeu_ps(p + 2 * qf, v2);
        _mm256_storeu_ps(p + 3 * qf, v3);
    }
}

__attribute__((target("avx2,fma"))) void RealPackedFft::split_avx2_fma(float* buf) const {
    const std::size_t m = m_;
    split_ends(buf, m);
    if (m < 4) return;

    // Four bins k..k+3 at a time with their partners m-k..m-k-3, which are
    // loaded as one register and reversed so that lane j holds Z[m - k - j].
    // With P = Z[k] + conj Z[m-k], Q = Z[k] - conj Z[m-k] = (u, o) and
    // T = (-i W^k) Q, where -i W^k = (s, -c):
    //   X[k]   = (P + T) / 2
    //   X[m-k] = conj(P - T) / 2
    // The second line is the pair formula with W^(m-k) = -conj W^k, i.e.
    // c' = -c and s' = s, which the table holds to within rounding; so one
    // complex product serves both bins.
    const __m256 conj_sign =
        _mm256_castsi256_ps(_mm256_setr_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
    const __m256 half = _mm256_set1_ps(0.5f);
    const float* w = split_vector_.data();
    std::size_t k = 1;
    for (; k + 3 < m / 2; k += 4, w += 16) {
        float* pa = buf + 2 * k;
        float* pb = buf + 2 * (m - k - 3);
        const __m256 a = _mm256_loadu_ps(pa);
        const __m256 b_conj = _mm256_xor_ps(reverse_complex(_mm256_loadu_ps(pb)), conj_sign);
        const __m256 p = _mm256_add_ps(a, b_conj);
        const __m256 q = _mm256_sub_ps(a, b_conj);
        const __m256 t_half = complex_mul(q, _mm256_load_ps(w), _mm256_load_ps(w + 8));
        _mm256_storeu_ps(pa, _mm256_fmadd_ps(half, p, t_half));
        _mm256_storeu_ps(pb, reverse_complex(_mm256_xor_ps(_mm256_fmsub_ps(half, p, t_half), conj_sign)));
    }
    for (; k < m / 2; ++k) split_pair(buf, split_twiddles_.data(), m, k);
}

}  // namespace zel
