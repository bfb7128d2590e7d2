// The tones of the hearing check, computed in floating point: sine bursts
// switched on and off with raised-cosine ramps, so that neither end clicks.
#pragma once

#include <cstdint>
#include <vector>

#include "check/records/CheckRecord.h"

namespace check {

inline constexpr int SteadyToneMs = 1000;
// Pulsed presentations: three bursts with gaps of the same length.
inline constexpr int PulseMs = 225;
inline constexpr int PulseGapMs = 225;
inline constexpr int PulseCount = 3;
// Rise and fall time as audiometers measure it: from -20 dB to -1 dB of the
// final level (and back).
inline constexpr int RiseTimeMs = 25;

struct ToneShape {
    int sampleRate = 44100;
    int frequencyHz = 1000;
    double peak = 0;  // full-scale units: 1.0 is the 16-bit value 32768
    Ear ear = Ear::Right;
    bool pulsed = false;
};

// Length of one presentation, bursts and the gaps between them.
int presentationMs(bool pulsed);
// Length of one burst: the steady tone or one pulse.
int burstMs(bool pulsed);

// The length of the raised-cosine taper (zero to full) whose -20 dB to -1 dB
// rise takes `riseSeconds`.
double cosineRampSeconds(double riseSeconds);

// Gain at `t` seconds into a burst of `burstSeconds`, tapered over
// `rampSeconds` at each end; 0 outside the burst.
double envelopeGain(double t, double burstSeconds, double rampSeconds);

// One presentation as interleaved stereo frames, left first; the ear's
// channel carries the tone, the other is silent.
std::vector<float> presentationSamples(const ToneShape& tone);

// Full scale to a 16-bit sample: rounded to nearest and held inside the range.
std::int16_t toInt16Sample(float sample);
std::vector<std::int16_t> toInt16(const std::vector<float>& samples);

}  // namespace check
