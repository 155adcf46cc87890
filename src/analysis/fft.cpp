/*
 * Computes the transform in two steps: the values are swapped into bit-reversed order, then blocks
 * of doubling size are merged in place until one block spans the whole list. Both steps read
 * tables that are built on a thread's first call and again when the length differs from that
 * thread's previous one, so alternating lengths pay for a rebuild each time. Lengths are checked
 * before any value moves, so a throw for a bad length leaves the lists as they were.
 */
#include "analysis/fft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// The bit-reversal partners and the per-stage twiddles depend only on the length. Every block
// of a stage restarts its running product at 1, so one table per stage gives exactly the values
// a per-block recurrence would. Each worker thread keeps its own table: no locks.
struct FftTables {
    std::size_t length = 0;
    std::vector<std::pair<std::size_t, std::size_t>> swaps;
    std::vector<double> twiddleRe; // stage s occupies [s/2 - 1, s - 1)
    std::vector<double> twiddleIm;

    void build(std::size_t n) {
        length = n;
        swaps.clear();
        std::size_t bits = 0;
        while ((std::size_t{1} << bits) < n) {
            ++bits;
        }
        // Reverses the low bits of i: with n = 8, 3 (011) is paired with 6 (110).
        for (std::size_t i = 1; i < n; ++i) {
            std::size_t j = 0;
            for (std::size_t b = 0; b < bits; ++b) {
                j |= ((i >> b) & 1U) << (bits - 1 - b);
            }
            // Keeps each pair once; a second swap would undo the first.
            if (i < j) {
                swaps.emplace_back(i, j);
            }
        }
        // The stages need 1 + 2 + ... + n/2 = n - 1 factors together: 1 + 2 + 4 = 7 for n = 8.
        twiddleRe.assign(n - 1, 0.0);
        twiddleIm.assign(n - 1, 0.0);
        for (std::size_t size = 2; size <= n; size *= 2) {
            const double angle = -2.0 * std::numbers::pi / static_cast<double>(size);
            const double stepRe = std::cos(angle);
            const double stepIm = std::sin(angle);
            double wRe = 1.0;
            double wIm = 0.0;
            const std::size_t offset = size / 2 - 1;
            for (std::size_t i = 0; i < size / 2; ++i) {
                twiddleRe[offset + i] = wRe;
                twiddleIm[offset + i] = wIm;
                // Held aside because the next line still needs the old wRe.
                const double nextRe = wRe * stepRe - wIm * stepIm;
                wIm = wRe * stepIm + wIm * stepRe;
                wRe = nextRe;
            }
        }
    }
};

const FftTables& tablesFor(std::size_t n) {
    thread_local FftTables tables;
    if (tables.length != n) {
        tables.build(n);
    }
    return tables;
}

} // namespace

void fftRadix2(std::span<double> re, std::span<double> im) {
    const std::size_t n = re.size();
    if (im.size() != n) {
        throw std::invalid_argument("fftRadix2: real and imaginary lists differ in length");
    }
    // Has to come before the power-of-two test, which a length of 0 would pass.
    if (n < 2) {
        return;
    }
    if ((n & (n - 1)) != 0) {
        throw std::invalid_argument("fftRadix2: length is not a power of two");
    }
    const FftTables& tables = tablesFor(n);
    for (const auto& [i, j] : tables.swaps) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
    }
    double* const xr = re.data();
    double* const xi = im.data();
    for (std::size_t size = 2; size <= n; size *= 2) {
        const std::size_t half = size / 2;
        const double* const wr = tables.twiddleRe.data() + (half - 1);
        const double* const wi = tables.twiddleIm.data() + (half - 1);
        for (std::size_t block = 0; block < n; block += size) {
            double* const ar = xr + block;
            double* const ai = xi + block;
            double* const br = ar + half;
            double* const bi = ai + half;
            for (std::size_t i = 0; i < half; ++i) {
                const double tRe = wr[i] * br[i] - wi[i] * bi[i];
                const double tIm = wr[i] * bi[i] + wi[i] * br[i];
                // The lower half is written first, since it needs the upper half's old values.
                br[i] = ar[i] - tRe;
                bi[i] = ai[i] - tIm;
                ar[i] += tRe;
                ai[i] += tIm;
            }
        }
    }
}
