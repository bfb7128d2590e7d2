// Reading a tone's shape off its samples: the envelope, the rise and fall
// times between -20 dB and -1 dB of the peak, and the spectrum.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace checktest {

// Envelope from the samples alone: a sine and its quadrature estimated from
// the neighbours, exact for a steady tone.
inline std::vector<double> envelopeOf(const std::vector<float>& frames, int channel,
                                      int frequencyHz, int sampleRate) {
    const std::size_t n = frames.size() / 2;
    const double s = std::sin(2.0 * std::numbers::pi * frequencyHz / sampleRate);
    std::vector<double> env(n, 0.0);
    auto x = [&](std::size_t i) {
        return i < n ? static_cast<double>(frames[2 * i + channel]) : 0.0;
    };
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double q = (x(i + 1) - x(i - 1)) / (2.0 * s);
        env[i] = std::hypot(x(i), q);
    }
    return env;
}

// Times (ms) of each rise from -20 dB to -1 dB and each fall back, in order.
struct Edges {
    std::vector<double> rises, falls;
};
inline Edges edgesOf(const std::vector<double>& env, double peak, int sampleRate) {
    const double low = 0.1 * peak, high = std::pow(10.0, -1.0 / 20.0) * peak;
    Edges edges;
    double lowAt = -1, highAt = -1;
    bool up = false;
    for (std::size_t i = 1; i < env.size(); ++i) {
        const double t = 1000.0 * static_cast<double>(i) / sampleRate;
        if (!up && env[i - 1] < low && env[i] >= low) lowAt = t;
        if (!up && lowAt >= 0 && env[i - 1] < high && env[i] >= high) {
            edges.rises.push_back(t - lowAt);
            up = true;
        }
        if (up && env[i - 1] > high && env[i] <= high) highAt = t;
        if (up && highAt >= 0 && env[i - 1] > low && env[i] <= low) {
            edges.falls.push_back(t - highAt);
            up = false;
            lowAt = highAt = -1;
        }
    }
    return edges;
}

// Magnitude spectrum of a zero-padded buffer, by a radix-2 transform.
inline std::vector<double> spectrumOf(const std::vector<float>& frames, int channel) {
    std::size_t n = 1;
    while (n < frames.size() / 2) n <<= 1;
    n <<= 1;  // finer bins, so side lobes are not missed between them
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < frames.size() / 2; ++i) a[i] = frames[2 * i + channel];
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w =
            std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    std::vector<double> magnitude(n / 2);
    for (std::size_t i = 0; i < n / 2; ++i) magnitude[i] = std::abs(a[i]);
    return magnitude;
}

// The level (dB) of the strongest component more than an octave from
// `frequencyHz`, against the strongest of all.
inline double offOctaveDb(const std::vector<float>& frames, int channel, int frequencyHz,
                          int sampleRate) {
    const std::vector<double> spectrum = spectrumOf(frames, channel);
    const double binHz =
        static_cast<double>(sampleRate) / (2.0 * static_cast<double>(spectrum.size()));
    double peak = 0, outside = 0;
    for (std::size_t i = 0; i < spectrum.size(); ++i) {
        const double hz = static_cast<double>(i) * binHz;
        peak = std::max(peak, spectrum[i]);
        if (hz < frequencyHz / 2.0 || hz > 2.0 * frequencyHz)
            outside = std::max(outside, spectrum[i]);
    }
    return 20.0 * std::log10(outside / peak);
}

}  // namespace checktest
