/*
 * Checks RealPackedFft's forward transform, which overwrites a buffer of n floats with its packed
 * spectrum: DC real part at index 0, Nyquist real part at index 1, then the real and imaginary
 * parts of bins 1 to n/2-1 in pairs. Every power-of-two size from 4 to 2048 is compared with a
 * double-precision O(n^2) DFT, under an error bound that grows with log2(n) and the input norm,
 * for both the scalar and the fastest kernel, and the two kernels are compared directly when the
 * processor has AVX2 and FMA. Exact cases pin down the layout and the signs, and size and length
 * checks must fail with fixed messages.
 */
#include "zel-free-dsp/fft.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zel::RealPackedFft;

// A fixed seed gives each size a reproducible signal of values uniform in [-1, 1).
std::vector<float> random_signal(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    return x;
}

// The packed spectrum by the textbook O(n^2) sum in double precision.
std::vector<double> reference_packed(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<double> cs(n), sn(n);
    for (std::size_t j = 0; j < n; ++j) {
        // One table of the n roots of unity; reducing j*k mod n lets every product index it
        // instead of calling cos and sin n^2 times.
        const double a = -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
        cs[j] = std::cos(a);
        sn[j] = std::sin(a);
    }
    std::vector<double> out(n);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t idx = (j * k) % n;
            re += x[j] * cs[idx];
            im += x[j] * sn[idx];
        }
        // For real input, bins 0 and n/2 are real, so their two real parts share the first pair; n
        // = 4 gives {X0, X2, Re X1, Im X1}.
        if (k == 0) {
            out[0] = re;
        } else if (k == n / 2) {
            out[1] = re;
        } else {
            out[2 * k] = re;
            out[2 * k + 1] = im;
        }
    }
    return out;
}

double norm(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum);
}

std::vector<float> transform(const std::vector<float>& x, RealPackedFft::Kernel kernel) {
    RealPackedFft fft(x.size(), kernel);
    std::vector<float> buf = x;
    fft.forward(buf);
    return buf;
}

std::vector<std::size_t> all_sizes() {
    std::vector<std::size_t> sizes;
    for (std::size_t n = 4; n <= 2048; n *= 2) sizes.push_back(n);
    return sizes;
}

// Rounding error of an FFT grows with the number of stages; measured against
// the input's energy, a correct transform stays below a small multiple of
// log2(n) float epsilons, while any wrong twiddle, index or sign is off by
// a sizeable fraction of the norm.
double error_bound(std::size_t n, double input_norm) {
    // For n = 2048 and a uniform input of norm about sqrt(2048 / 3) = 26.1, the bound is 2 *
    // 1.19e-7 * 11 * 26.1, about 6.8e-5.
    return 2.0 * FLT_EPSILON * std::log2(static_cast<double>(n)) * input_norm;
}

TEST(RealPackedFft, MatchesDoublePrecisionDftAtEverySize) {
    for (const auto kernel : {RealPackedFft::Kernel::Scalar, RealPackedFft::Kernel::Fastest}) {
        for (std::size_t n : all_sizes()) {
            SCOPED_TRACE("n = " + std::to_string(n) +
                         (kernel == RealPackedFft::Kernel::Scalar ? " scalar" : " fastest"));
            const auto x = random_signal(n, static_cast<unsigned>(n));
            const auto want = reference_packed(x);
            const auto got = transform(x, kernel);
            const double bound = error_bound(n, norm(x));
            double worst = 0.0;
            // The largest absolute difference over all packed floats, so bins near zero are held
            // to the same bound as the strong ones.
            for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
            EXPECT_LE(worst, bound);
        }
    }
}

TEST(RealPackedFft, ScalarAndAvx2KernelsAgree) {
    // When AVX2 and FMA are present, the default constructor must choose the vector path and
    // Kernel::Scalar must force the scalar one.
    if (!RealPackedFft::cpu_has_avx2_fma()) GTEST_SKIP() << "processor lacks AVX2 or FMA";
    ASSERT_TRUE(RealPackedFft(2048).uses_avx2_fma());
    ASSERT_FALSE(RealPackedFft(2048, RealPackedFft::Kernel::Scalar).uses_avx2_fma());
    for (std::size_t n : all_sizes()) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const auto x = random_signal(n, static_cast<unsigned>(3 * n + 1));
        const auto scalar = transform(x, RealPackedFft::Kernel::Scalar);
        const auto fast = transform(x, RealPackedFft::Kernel::Fastest);
        const double bound = error_bound(n, norm(x));
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(fast[i], scalar[i], bound) << "float " << i;
    }
}

class RealPackedFftKernels : public ::testing::TestWithParam<RealPackedFft::Kernel> {};

TEST_P(RealPackedFftKernels, SizeFourIsTheTwoPointButterflyOfItsHalves) {
    RealPackedFft fft(4, GetParam());
    // Every sum of these powers of two is exact in float, so the comparison needs no tolerance.
    std::vector<float> x = {1.0f, 2.0f, 4.0f, 8.0f};
    fft.forward(x);
    // DC, Nyquist, then X[1] = (x0 - x2, x3 - x1).
    EXPECT_EQ(x, (std::vector<float>{15.0f, -5.0f, -3.0f, 6.0f}));
}

TEST_P(RealPackedFftKernels, ImpulseAndConstantAreExact) {
    for (std::size_t n : all_sizes()) {
        SCOPED_TRACE("n = " + std::to_string(n));
        RealPackedFft fft(n, GetParam());

        std::vector<float> impulse(n, 0.0f);
        // An impulse at index 0 makes every bin exactly 1 with a zero imaginary part, with no
        // rounding at all, so exact equality holds only if every twiddle and index is right.
        impulse[0] = 1.0f;
        fft.forward(impulse);
        EXPECT_EQ(impulse[0], 1.0f);
        EXPECT_EQ(impulse[1], 1.0f);
        for (std::size_t k = 1; k < n / 2; ++k) {
            ASSERT_EQ(impulse[2 * k], 1.0f) << "bin " << k;
            ASSERT_EQ(impulse[2 * k + 1], 0.0f) << "bin " << k;
        }

        std::vector<float> constant(n, 0.75f);
        // A constant lands entirely in DC, e.g. 0.75 * 2048 = 1536, and every other float, the
        // Nyquist slot at index 1 included, must be exactly zero.
        fft.forward(constant);
        EXPECT_EQ(constant[0], 0.75f * static_cast<float>(n));
        for (std::size_t i = 1; i < n; ++i) ASSERT_EQ(constant[i], 0.0f) << "float " << i;
    }
}

TEST_P(RealPackedFftKernels, SineOnABinCentreHasMagnitudeHalfN) {
    const std::size_t n = 2048, bin = 100;
    RealPackedFft fft(n, GetParam());
    std::vector<float> x(n);
    for (std::size_t j = 0; j < n; ++j) {
        x[j] = static_cast<float>(std::cos(2.0 * std::numbers::pi * bin * j / n));
    }
    fft.forward(x);
    // A unit cosine centred on bin 100 gives magnitude n/2 = 1024 there, and without a window bin
    // 101 must stay near zero.
    EXPECT_NEAR(std::hypot(x[2 * bin], x[2 * bin + 1]), n / 2.0, 1e-3);
    EXPECT_NEAR(std::hypot(x[2 * bin + 2], x[2 * bin + 3]), 0.0, 1e-3);
}

// The name generator labels the instantiations Scalar and Fastest instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(, RealPackedFftKernels,
                         ::testing::Values(RealPackedFft::Kernel::Scalar, RealPackedFft::Kernel::Fastest),
                         [](const auto& info) {
                             return info.param == RealPackedFft::Kernel::Scalar ? "Scalar" : "Fastest";
                         });

// Returns the invalid_argument message, or "(no exception)" if f returns; any other exception
// escapes and fails the test.
template <class F>
std::string failure_message(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(RealPackedFft, RefusesSizesThatAreNotPowersOfTwoFromFour) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 6u, 12u, 1000u}) {
        EXPECT_EQ(failure_message([n] { RealPackedFft fft(n); }),
                  "n must be a power of 2 and >= 4, got " + std::to_string(n));
    }
}

TEST(RealPackedFft, RefusesABufferOfAnotherLength) {
    // The transform is const here, so forward must be callable on a const object.
    const RealPackedFft fft(64);
    for (std::size_t len : {0u, 32u, 63u, 65u, 128u}) {
        std::vector<float> buf(len, 1.0f);
        EXPECT_EQ(failure_message([&] { fft.forward(buf); }), "buf length must equal n") << len;
        // The length check must fail before any float of the buffer is written.
        EXPECT_EQ(buf, std::vector<float>(len, 1.0f)) << "the refused buffer is left untouched";
    }
}

}  // namespace
