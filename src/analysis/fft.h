#pragma once

#include <span>

// In-place forward radix-2 FFT (decimation in time, unscaled) over a real and an imaginary
// list of the same power-of-two length. The twiddle factor of each stage is advanced by a
// running complex product rather than recomputed from its angle, so results are reproducible
// to the last bit across platforms that share IEEE doubles. Lists shorter than 2 are left as
// they are; lists of different or non-power-of-two length throw std::invalid_argument.
void fftRadix2(std::span<double> re, std::span<double> im);
