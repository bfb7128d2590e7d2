// The one-second sine tone, sample for sample as the player expects it.
#pragma once

#include <cstdint>

// Samples per cycle: SampleRate / frequency, divided in extended precision
// and kept in single precision. A frequency of 0 raises EZeroDivide.
float SamplesPerCycle(int sampleRate, std::int32_t frequency);

// One sample: sin(i * 2pi / n) * amplitude, truncated toward zero and kept to
// its low 16 bits (so amplitudes past 32767 wrap rather than clip).
std::int16_t ToneSample(int frame, float samplesPerCycle, std::int32_t amplitude);

// Writes frames 0 .. sampleRate-1 of `buffer` (stereo, left first); the
// unchosen channel gets 0. Frames from sampleRate on are left alone.
void SynthesizeTone(std::int16_t (*buffer)[2], int sampleRate, float samplesPerCycle,
                    std::int32_t amplitude, bool left, bool right);
