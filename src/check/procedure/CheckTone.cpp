/*
 * Builds one hearing-check presentation as interleaved stereo float samples and turns it into
 * 16-bit samples. presentationSamples sizes the buffer from presentationMs and derives the taper
 * length from the measured rise time with cosineRampSeconds. It then gates one running sine frame
 * by frame with envelopeGain, folding time into the pulse period when pulsed.
 */
#include "check/procedure/CheckTone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace check {

namespace {

// Where a raised cosine (0 to 1 over x = 0..1) reaches `gain`.
double cosineRampPosition(double gain) { return std::acos(1.0 - 2.0 * gain) / std::numbers::pi; }

}  // namespace

int burstMs(bool pulsed) { return pulsed ? PulseMs : SteadyToneMs; }

int presentationMs(bool pulsed) {
    // Pulsed: 3 × 225 + 2 × 225 = 1125 ms.
    return pulsed ? PulseCount * PulseMs + (PulseCount - 1) * PulseGapMs : SteadyToneMs;
}

double cosineRampSeconds(double riseSeconds) {
    const double minus20 = cosineRampPosition(0.1);
    const double minus1 = cosineRampPosition(std::pow(10.0, -1.0 / 20.0));
    // The -20 dB to -1 dB stretch covers about 0.786 − 0.205 ≈ 0.581 of the full taper, so 25 ms
    // of rise gives a ramp of about 43 ms.
    return riseSeconds / (minus1 - minus20);
}

double envelopeGain(double t, double burstSeconds, double rampSeconds) {
    if (t < 0 || t > burstSeconds) return 0;
    // The distance to the nearer end of the burst, capped at the ramp length.
    const double edge = std::min({t, burstSeconds - t, rampSeconds});
    if (edge >= rampSeconds) return 1;
    return 0.5 * (1.0 - std::cos(std::numbers::pi * edge / rampSeconds));
}

std::vector<float> presentationSamples(const ToneShape& tone) {
    const double rate = tone.sampleRate;
    const auto frames =
        static_cast<std::size_t>(std::llround(presentationMs(tone.pulsed) * rate / 1000.0));
    const double burst = burstMs(tone.pulsed) / 1000.0;
    const double period = (PulseMs + PulseGapMs) / 1000.0;
    const double ramp = cosineRampSeconds(RiseTimeMs / 1000.0);
    const double step = 2.0 * std::numbers::pi * tone.frequencyHz / rate;
    const std::size_t channel = tone.ear == Ear::Left ? 0 : 1;

    // Zero-filled, so the other channel and the gaps stay silent.
    std::vector<float> samples(2 * frames, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Pulses keep the phase of one running sine, as if gated.
        const double intoBurst = tone.pulsed ? t - std::floor(t / period) * period : t;
        const double gain = envelopeGain(intoBurst, burst, ramp);
        if (gain == 0) continue;
        samples[2 * i + channel] =
            static_cast<float>(tone.peak * gain * std::sin(step * static_cast<double>(i)));
    }
    return samples;
}

std::int16_t toInt16Sample(float sample) {
    if (std::isnan(sample)) return 0;
    // +1.0 scales to 32768 and is clamped to 32767.
    const double scaled = std::nearbyint(static_cast<double>(sample) * 32768.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

std::vector<std::int16_t> toInt16(const std::vector<float>& samples) {
    std::vector<std::int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), toInt16Sample);
    return out;
}

}  // namespace check
