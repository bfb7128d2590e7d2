// The level scale and the presentations' samples, checked on the buffers the
// player is handed.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "ToneAnalysis.h"
#include "check/procedure/CheckLevel.h"
#include "check/procedure/CheckTone.h"

using namespace check;
using namespace checktest;

namespace {

// One expected outcome of amplitudeAtLevel: the base amplitude, frequency and level fed in, the
// integer the display reads, and whether the tone may be played.
struct LevelRow {
    int base, frequencyHz, levelDb;
    std::int32_t shown;  // as the main window's amplitude box reads
    bool playable;
};

TEST(CheckLevel, AmplitudeIsWhatTheMainWindowShowsAtThatModifier) {
    // Rows at one frequency are 5 dB apart, a factor of about 1.778. At 1 kHz, 0 dB gives 2947 and
    // 20 dB gives ten times that, 29477. A further 5 dB gives 52418, past 32767, so it is refused.
    // At 125 Hz, 5 dB gives 32423, still under 32767, and 10 dB does not. The last row expects the
    // display to read 32768.
    const LevelRow rows[] = {
        {2000, 1000, 0, 2947, true},     // the main window's start-up values
        {2000, 1000, 20, 29477, true},   // the loudest clean 5 dB step at 1 kHz
        {2000, 1000, 25, 52418, false},  // would clip
        {2000, 125, 0, 18233, true},     // low frequencies need more
        {2000, 125, 5, 32423, true},     // just inside the range
        {2000, 125, 10, 57658, false},   //
        {100, 4000, -20, 6, true},       // quiet tones stay playable in float
        {0, 1000, 0, 0, false},          // silent base
        {-2000, 1000, 0, -2947, false},  // negative base
        // So far off the scale that the displays would overflow: never played.
        {2000, 1000, 1000, 32768, false},
    };
    for (const LevelRow& row : rows) {
        const LevelAmplitude a = amplitudeAtLevel(row.base, row.frequencyHz, row.levelDb);
        EXPECT_EQ(a.shown, row.shown) << row.frequencyHz << " Hz at " << row.levelDb << " dB";
        EXPECT_EQ(a.playable, row.playable) << row.frequencyHz << " Hz at " << row.levelDb;
        if (row.playable) {
            // The float peak is the untruncated product: within one unit of the display.
            EXPECT_GE(a.peak, row.shown);
            // With the line above, this makes the shown value the float peak truncated toward
            // zero: a peak of 2947.7 would read 2947, not 2948.
            EXPECT_LT(a.peak, row.shown + 1);
        }
    }
}

TEST(CheckLevel, FiveDecibelsApartIsAFactorOfTenToTheQuarter) {
    // Twelve steps from -40 to 15 dB each compare a level with the one 5 dB above it, so the scale
    // must hold across the whole range, not only near 0 dB; 10^0.25 is about 1.7783.
    for (int level = -40; level <= 15; level += 5) {
        const double ratio = static_cast<double>(amplitudeAtLevel(2000, 1000, level + 5).peak /
                                                 amplitudeAtLevel(2000, 1000, level).peak);
        EXPECT_NEAR(ratio, std::pow(10.0, 0.25), 1e-5) << level;
    }
}

// A tone shape to check; the rows below mix both sample rates, both ears, and steady and pulsed
// tones.
struct ShapeRow {
    int frequencyHz, sampleRate;
    bool pulsed;
    Ear ear;
};
const ShapeRow ShapeRows[] = {
    {125, 44100, false, Ear::Left},  {1000, 44100, false, Ear::Right},
    {8000, 44100, false, Ear::Left}, {250, 22050, false, Ear::Right},
    {8000, 22050, true, Ear::Right}, {1000, 44100, true, Ear::Left},
    {125, 44100, true, Ear::Right},  {3000, 22050, true, Ear::Left},
};

TEST(CheckTone, RisesAndFallsFromMinus20ToMinus1DecibelsIn20To50Milliseconds) {
    for (const ShapeRow& row : ShapeRows) {
        // A fixed peak of 0.25 is enough here, since only the timing of the edges is judged.
        const ToneShape shape{row.sampleRate, row.frequencyHz, 0.25, row.ear, row.pulsed};
        const std::vector<float> frames = presentationSamples(shape);
        const int channel = row.ear == Ear::Left ? 0 : 1;
        // The envelope is taken on the ear's own channel only; edgesOf turns its rises and falls
        // into durations in milliseconds.
        const Edges edges = edgesOf(envelopeOf(frames, channel, row.frequencyHz, row.sampleRate),
                                    0.25, row.sampleRate);
        // A pulsed tone must show one rise and one fall per burst, PulseCount of each; a steady
        // tone exactly one.
        const std::size_t bursts = row.pulsed ? PulseCount : 1;
        ASSERT_EQ(edges.rises.size(), bursts) << row.frequencyHz;
        ASSERT_EQ(edges.falls.size(), bursts) << row.frequencyHz;
        for (double ms : edges.rises) {
            EXPECT_GE(ms, 20.0) << row.frequencyHz << " Hz rise";
            EXPECT_LE(ms, 50.0) << row.frequencyHz << " Hz rise";
        }
        for (double ms : edges.falls) {
            EXPECT_GE(ms, 20.0) << row.frequencyHz << " Hz fall";
            EXPECT_LE(ms, 50.0) << row.frequencyHz << " Hz fall";
        }
    }
}

TEST(CheckTone, LengthPeakAndChannelFollowTheShape) {
    for (const ShapeRow& row : ShapeRows) {
        const double peak = fullScalePeak(amplitudeAtLevel(2000, row.frequencyHz, 0));
        const ToneShape shape{row.sampleRate, row.frequencyHz, peak, row.ear, row.pulsed};
        const std::vector<float> frames = presentationSamples(shape);
        // A steady tone lasts one second and a pulsed one 1.125 s. At 22050 Hz pulsed that is
        // llround(24806.25) = 24806 frames, and the buffer holds twice as many floats because left
        // and right samples interleave.
        const auto expectedFrames =
            static_cast<std::size_t>(std::llround(row.sampleRate * (row.pulsed ? 1.125 : 1.0)));
        ASSERT_EQ(frames.size(), 2 * expectedFrames) << row.frequencyHz;
        const int channel = row.ear == Ear::Left ? 0 : 1;
        double other = 0;
        for (std::size_t i = 0; i < expectedFrames; ++i)
            other = std::max(other, std::abs(static_cast<double>(frames[2 * i + 1 - channel])));
        EXPECT_EQ(other, 0.0) << row.frequencyHz;
        // The plateau of the first burst carries the level's peak exactly.
        const std::vector<double> env =
            envelopeOf(frames, channel, row.frequencyHz, row.sampleRate);
        const std::size_t middle =
            static_cast<std::size_t>(row.sampleRate) * (row.pulsed ? 110 : 500) / 1000;
        EXPECT_NEAR(env[middle] / peak, 1.0, 1e-5) << row.frequencyHz;
        // Silent before and after.
        EXPECT_EQ(frames[channel], 0.0f);
        EXPECT_LT(std::abs(frames[frames.size() - 2 + channel]), peak * 1e-3);
    }
}

TEST(CheckTone, NoClickEnergyMoreThanAnOctaveAwayFromTheTone) {
    for (int f : {125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000}) {
        for (bool pulsed : {false, true}) {
            const int rate = 44100;
            const std::vector<float> frames =
                presentationSamples({rate, f, 0.5, Ear::Right, pulsed});
            // Only the right channel is analysed, the ear every presentation in this test uses.
            const std::vector<double> spectrum = spectrumOf(frames, 1);
            const double binHz =
                static_cast<double>(rate) / (2.0 * static_cast<double>(spectrum.size()));
            double peak = 0, outside = 0;
            for (std::size_t i = 0; i < spectrum.size(); ++i) {
                const double hz = static_cast<double>(i) * binHz;
                peak = std::max(peak, spectrum[i]);
                // More than an octave away means below f/2 or above 2f: for 1000 Hz, bins under
                // 500 Hz or over 2000 Hz. Only the loudest such bin counts.
                if (hz < f / 2.0 || hz > 2.0 * f) outside = std::max(outside, spectrum[i]);
            }
            // The worst outside bin must sit at least 60 dB under the strongest bin of the whole
            // spectrum.
            EXPECT_LE(20.0 * std::log10(outside / peak), -60.0)
                << f << " Hz" << (pulsed ? ", pulsed" : "");
        }
    }
}

TEST(CheckTone, SixteenBitSamplesRoundToNearestAndStayInRange) {
    // Positive full scale clamps to 32767 while negative reaches -32768. Values beyond ±1 clamp,
    // NaN gives 0, and halves go to the even neighbour, so 0.5 units gives 0 and 1.5 gives 2.
    const std::pair<float, std::int16_t> rows[] = {
        {0.0f, 0},         {1.0f, 32767},  // full scale holds at the top
        {-1.0f, -32768},   {2.0f, 32767},       {-2.0f, -32768},   {1.4f / 32768, 1},
        {1.6f / 32768, 2}, {-1.6f / 32768, -2}, {0.5f / 32768, 0},  // ties to even
        {1.5f / 32768, 2}, {std::nanf(""), 0},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(toInt16Sample(in), out) << in;
    // The vector form scales the same way: 0.25 becomes 8192 and -0.25 becomes -8192.
    EXPECT_EQ(toInt16({0.25f, -0.25f}), (std::vector<std::int16_t>{8192, -8192}));
}

}  // namespace
