/*
 * Checks fftRadix2 against a slow, direct transform of random input and against signals whose
 * spectrum is known in advance. The function works in place: real and imaginary parts go in as two
 * lists and the spectrum comes back in the same lists. Lists of length one must come back
 * unchanged, and unusable lengths must throw.
 */
#include "analysis/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

std::vector<std::complex<double>> naiveDft(const std::vector<double>& re, const std::vector<double>& im) {
    const std::size_t n = re.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum;
        for (std::size_t t = 0; t < n; ++t) {
            // The factor repeats every n steps, so k * t is reduced first to keep the angle small
            // and precise: for n = 8, k = 3, t = 5, 15 becomes 7.
            const double angle = -2.0 * std::numbers::pi * double(k * t % n) / double(n);
            sum += std::complex<double>(re[t], im[t]) * std::polar(1.0, angle);
        }
        out[k] = sum;
    }
    return out;
}

// Forward and unscaled, for every length the analysis could use and a few small ones.
TEST(FftRadix2, MatchesTheDiscreteFourierTransform) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (std::size_t n : {2U, 4U, 8U, 64U, 2048U}) {
        SCOPED_TRACE(n);
        std::vector<double> re(n);
        std::vector<double> im(n);
        for (std::size_t i = 0; i < n; ++i) {
            re[i] = value(random);
            im[i] = value(random);
        }
        // Must run before fftRadix2, which overwrites its input.
        const auto expected = naiveDft(re, im);
        fftRadix2(re, im);
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_NEAR(re[k], expected[k].real(), 1e-9 * double(n));
            EXPECT_NEAR(im[k], expected[k].imag(), 1e-9 * double(n));
        }
    }
}

TEST(FftRadix2, ImpulseAndBinCentredCosine) {
    std::vector<double> re(16, 0.0);
    std::vector<double> im(16, 0.0);
    re[0] = 1.0;
    fftRadix2(re, im);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_DOUBLE_EQ(re[k], 1.0);
        EXPECT_DOUBLE_EQ(im[k], 0.0);
    }

    const std::size_t n = 2048;
    re.assign(n, 0.0);
    im.assign(n, 0.0);
    for (std::size_t t = 0; t < n; ++t) {
        re[t] = std::cos(2.0 * std::numbers::pi * 100.0 * double(t) / double(n));
    }
    fftRadix2(re, im);
    // A real cosine splits evenly between bin 100 and its mirror 1948, with 1024 in each.
    EXPECT_NEAR(re[100], n / 2.0, 1e-8);
    EXPECT_NEAR(re[n - 100], n / 2.0, 1e-8);
    EXPECT_NEAR(std::hypot(re[101], im[101]), 0.0, 1e-8);
}

TEST(FftRadix2, ShortListsAreLeftAloneAndBadLengthsRejected) {
    std::vector<double> one{3.0};
    std::vector<double> oneIm{-1.0};
    fftRadix2(one, oneIm);
    EXPECT_EQ(one[0], 3.0);
    EXPECT_EQ(oneIm[0], -1.0);

    std::vector<double> three(3, 1.0);
    std::vector<double> threeIm(3, 0.0);
    EXPECT_THROW(fftRadix2(three, threeIm), std::invalid_argument);
    std::vector<double> four(4, 1.0);
    // Four is a valid length, so only the shorter imaginary list can cause this throw.
    EXPECT_THROW(fftRadix2(four, threeIm), std::invalid_argument);
}

} // namespace
