// The power spectrum of one block of samples: a Hann window and a radix-2
// transform. One transform of a few thousand points every fifth of a second
// is all the room watch asks, so a small one of our own serves it.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace check {

class PowerSpectrum {
public:
    // `size` is a power of two, at least 2.
    explicit PowerSpectrum(std::size_t size);

    std::size_t size() const { return size_; }

    // The Hann-windowed power of each bin 0 .. size/2 of `samples` (size()
    // of them), scaled so that the bins around a sine of amplitude A add up
    // to its mean square A²/2, whatever the window.
    const std::vector<double>& of(const float* samples);

private:
    void transform();

    std::size_t size_;
    std::vector<double> window_;
    double scale_ = 0;
    std::vector<std::size_t> reversed_;
    std::vector<std::complex<double>> twiddles_;
    std::vector<std::complex<double>> bins_;
    std::vector<double> power_;
};

}  // namespace check
