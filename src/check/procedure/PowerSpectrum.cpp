/*
 * The constructor builds a Hann window, a bit-reversal table and twiddle factors once. Each call
 * to of() writes the windowed samples into bins_ in bit-reversed order and runs an in-place
 * radix-2 transform. It then turns bins 0..size/2 into one-sided scaled power and reuses the same
 * buffers on every call.
 */
#include "check/procedure/PowerSpectrum.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace check {

PowerSpectrum::PowerSpectrum(std::size_t size)
    : size_(size),
      window_(size),
      reversed_(size),
      twiddles_(size / 2),
      bins_(size),
      power_(size / 2 + 1) {
    // The bit test rejects any size with more than one set bit; e.g. 6 & 5 = 4.
    if (size < 2 || (size & (size - 1)) != 0)
        throw std::invalid_argument("a spectrum's size must be a power of two");
    double windowEnergy = 0;
    for (std::size_t n = 0; n < size; ++n) {
        window_[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(n) / double(size));
        windowEnergy += window_[n] * window_[n];
    }
    // Parseval: the windowed block's energy is the bins' over the size; one
    // side of the spectrum holds half of it.
    scale_ = 2.0 / (double(size) * windowEnergy);
    // bits ends as log2(size): for size 8, bits is 3, and index 1 (001) maps to 4 (100).
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < size) ++bits;
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t r = 0;
        for (unsigned b = 0; b < bits; ++b)
            if (i & (std::size_t{1} << b)) r |= std::size_t{1} << (bits - 1 - b);
        reversed_[i] = r;
    }
    for (std::size_t k = 0; k < size / 2; ++k)
        twiddles_[k] = std::polar(1.0, -2 * std::numbers::pi * double(k) / double(size));
}

const std::vector<double>& PowerSpectrum::of(const float* samples) {
    for (std::size_t n = 0; n < size_; ++n) bins_[reversed_[n]] = window_[n] * samples[n];
    transform();
    // The DC and Nyquist bins have no mirror image, so they take half the one-sided doubling
    // folded into scale_.
    power_[0] = std::norm(bins_[0]) * scale_ / 2;
    for (std::size_t k = 1; k < size_ / 2; ++k) power_[k] = std::norm(bins_[k]) * scale_;
    power_[size_ / 2] = std::norm(bins_[size_ / 2]) * scale_ / 2;
    return power_;
}

void PowerSpectrum::transform() {
    // Each pass joins pairs of sub-transforms of width half; stride picks every stride-th twiddle,
    // so the first pass uses only twiddle 0 and the last uses them all.
    for (std::size_t half = 1; half < size_; half *= 2) {
        const std::size_t stride = size_ / (2 * half);
        for (std::size_t start = 0; start < size_; start += 2 * half) {
            for (std::size_t k = 0; k < half; ++k) {
                const std::complex<double> odd = twiddles_[k * stride] * bins_[start + k + half];
                bins_[start + k + half] = bins_[start + k] - odd;
                bins_[start + k] += odd;
            }
        }
    }
}

}  // namespace check
