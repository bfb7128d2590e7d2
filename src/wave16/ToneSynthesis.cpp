#include "wave16/ToneSynthesis.h"

#include <cmath>

#include "shared/Convert.h"
#include "shared/Exceptions.h"
#include "wave16/TForm1.h"

float SamplesPerCycle(int sampleRate, std::int32_t frequency) {
    if (frequency == 0) throw EZeroDivide();
    return static_cast<float>(static_cast<long double>(sampleRate) /
                              static_cast<long double>(frequency));
}

std::int16_t ToneSample(int frame, float samplesPerCycle, std::int32_t amplitude) {
    // i * 2pi (the double nearest 2pi) and the division by n both in extended
    // precision; only the result is rounded to double for sin.
    const long double twoPi = 6.283185307179586;
    const double phase = static_cast<double>(static_cast<long double>(frame) * twoPi /
                                             static_cast<long double>(samplesPerCycle));
    const double s = std::sin(phase);
    const std::int64_t t =
        RealToInt64(static_cast<long double>(s) * static_cast<long double>(amplitude));
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(t));
}

void SynthesizeTone(std::int16_t (*buffer)[2], int sampleRate, float samplesPerCycle,
                    std::int32_t amplitude, bool left, bool right) {
    for (int i = 0; i < sampleRate; ++i) {
        const std::int16_t w = ToneSample(i, samplesPerCycle, amplitude);
        buffer[i][0] = left ? w : 0;
        buffer[i][1] = right ? w : 0;
    }
}

void TForm1::FillToneBuffer() {
    const std::int32_t f = IntFromText(FreqCombo->currentText());
    // Raises before anything is read or written for a frequency of 0.
    const float n = SamplesPerCycle(SampleRate, f);
    const std::int32_t a = IntFromText(AmpEdit->text());
    SynthesizeTone(ToneBuffer, ToneFrames(), n, a, LeftRadio->isChecked(), RightRadio->isChecked());
}

int TForm1::ToneFrames() const {
    return SampleRate > ToneBufferFrames ? ToneBufferFrames : SampleRate;
}
