// The room watch's arithmetic: which bands, how a block of sound becomes a
// level per band, the tone left out of its own band, silence, and the rule
// that voids a presentation.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/procedure/PowerSpectrum.h"
#include "check/procedure/RoomBandMeter.h"
#include "check/procedure/RoomBands.h"

namespace {

using check::RoomBandMeter;
using check::RoomLevels;

// At 22050 Hz the Nyquist frequency is 11025 Hz, the value the band rows use, and an 8192-sample
// block lasts about 0.372 s.
constexpr double kRate = 22050;
const std::vector<int> kCheckFrequencies{125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000};
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// The sample count is seconds × kRate, truncated; with the 0.3 rad phase the first sample is not
// zero.
std::vector<float> sine(double hz, double amplitude, double seconds, double phase = 0.3) {
    std::vector<float> s(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t n = 0; n < s.size(); ++n)
        s[n] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(n) / kRate + phase));
    return s;
}

// White noise of `rms`, from a fixed seed.
std::vector<float> noise(double rms, double seconds, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, rms);
    std::vector<float> s(static_cast<std::size_t>(seconds * kRate));
    for (float& v : s) v = float(gauss(random));
    return s;
}

// Adds b into a sample by sample; the result keeps a's length, and any samples of b beyond it are
// dropped.
std::vector<float> mix(std::vector<float> a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i];
    return a;
}

// A fresh meter on each call keeps measurements independent; it is marked before the first sample
// and read over all it was fed, in chunks of the given size with a shorter last one.
RoomLevels measure(const std::vector<float>& samples, std::size_t chunk = 1000) {
    RoomBandMeter meter(kRate, kCheckFrequencies);
    const auto from = meter.mark();
    for (std::size_t at = 0; at < samples.size(); at += chunk)
        meter.feed(samples.data() + at, std::min(chunk, samples.size() - at));
    return meter.levelsSince(from);
}

// A check frequency's index in kCheckFrequencies is also its index in bandDb; any other frequency
// is an error in the test.
std::size_t bandOf(int hz) {
    for (std::size_t i = 0; i < kCheckFrequencies.size(); ++i)
        if (kCheckFrequencies[i] == hz) return i;
    throw std::logic_error("not a check frequency");
}

// ---- bands -------------------------------------------------------------------

struct BandRow {
    int hz;
    double nyquist;
    bool present;
    double low;
    double high;
};

class RoomBandEdges : public testing::TestWithParam<BandRow> {};

// Below 500 Hz a band spans an octave, hz / √2 to hz × √2: 125 Hz gives 88.39 to 176.78. From 500
// Hz up it spans a third of an octave, hz × 2^(∓1/6): 1000 Hz gives 890.90 to 1122.46. A high edge
// past Nyquist is cut to it (10 kHz ends at 11025, not 11225); a centre at or above Nyquist, or at
// or under zero, gives no band.
TEST_P(RoomBandEdges, OctavesBelow500HzThirdOctavesAboveCutAtNyquist) {
    const BandRow row = GetParam();
    const auto bands = check::roomBandsFor({row.hz}, row.nyquist);
    ASSERT_EQ(bands.size(), row.present ? 1u : 0u);
    if (!row.present) return;
    EXPECT_EQ(bands[0].centreHz, row.hz);
    EXPECT_NEAR(bands[0].lowHz, row.low, 0.05);
    EXPECT_NEAR(bands[0].highHz, row.high, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RoomBandEdges,
    testing::Values(BandRow{125, 11025, true, 88.39, 176.78},
                    BandRow{250, 11025, true, 176.78, 353.55},
                    BandRow{499, 11025, true, 352.85, 705.70},  // last octave band
                    BandRow{500, 11025, true, 445.45, 561.23},  // first third octave
                    BandRow{1000, 11025, true, 890.90, 1122.46},
                    BandRow{8000, 11025, true, 7127.20, 8979.70},
                    BandRow{10000, 11025, true, 8908.99, 11025.0},  // cut at Nyquist
                    BandRow{8000, 8000, false, 0, 0},               // no room left
                    BandRow{0, 11025, false, 0, 0}, BandRow{-250, 11025, false, 0, 0}));

// ---- levels ------------------------------------------------------------------

TEST(PowerSpectrum, RefusesASizeThatIsNoPowerOfTwo) {
    // Zero, one and sizes that are not powers of two throw std::invalid_argument; 8192, the
    // meter's block size, is accepted.
    for (const std::size_t size : {0u, 1u, 3u, 1000u, 8191u})
        EXPECT_THROW(check::PowerSpectrum{size}, std::invalid_argument) << size;
    EXPECT_NO_THROW(check::PowerSpectrum{8192});
}

// A sine of amplitude 0.5 has a mean square of 0.125, so the bins of one 4096-sample spectrum must
// add up to it within 0.1 dB, also for frequencies between bins such as 1000.3 Hz.
TEST(PowerSpectrum, ASinesBinsAddUpToItsMeanSquare) {
    check::PowerSpectrum spectrum(4096);
    for (const double hz : {100.0, 1000.3, 7777.7}) {
        const std::vector<float> s = sine(hz, 0.5, 4096.0 / kRate);
        double sum = 0;
        for (const double p : spectrum.of(s.data())) sum += p;
        EXPECT_NEAR(10 * std::log10(sum / 0.125), 0.0, 0.1) << hz;
    }
}

struct SineRow {
    const char* what;
    int band;   // the band read
    double hz;  // the sine's frequency
    // Peak amplitude; the rows read it as 20 × log10(amplitude) dB, so 1.0 is 0 dB and 0.01 is −40
    // dB.
    double amplitude;
    double expectDb;  // what the band reads, or an upper bound
    bool bound;       // expectDb is only an upper bound
};

class RoomSineLevels : public testing::TestWithParam<SineRow> {};

// Keeps only the letters and digits of the description, as googletest parameter names need: "-40
// dB beside 1 kHz" becomes "40dBbeside1kHz".
std::string rowName(const testing::TestParamInfo<SineRow>& info) {
    std::string name;
    for (const char* c = info.param.what; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

TEST_P(RoomSineLevels, ReadsTheSineBesideTheCentreAndNotAtIt) {
    const SineRow row = GetParam();
    // A faint noise floor keeps every band finite.
    const auto s = mix(sine(row.hz, row.amplitude, 3.0), noise(1e-6, 3.0));
    const RoomLevels levels = measure(s);
    // Three seconds are 66150 samples: one block after 8192 samples and one every 4096 after it,
    // 15 in all.
    ASSERT_GT(levels.blocks, 10u);
    const double db = levels.bandDb[bandOf(row.band)];
    // A sine in the measured part counts for the whole band.
    const double share = RoomBandMeter(kRate, kCheckFrequencies).measuredShare(bandOf(row.band));
    // measuredShare is the part of the band the meter measures; the reading must be the sine's
    // level raised by −10 × log10(share), for example 0.46 dB for a share of 0.9.
    if (row.bound)
        EXPECT_LT(db, row.expectDb) << row.what;
    else
        EXPECT_NEAR(db, row.expectDb - 10 * std::log10(share), 0.3) << row.what;
}

INSTANTIATE_TEST_SUITE_P(Rows, RoomSineLevels,
                         testing::Values(
                             // Inside the band, clear of the centre's slot: the sine's own level.
                             SineRow{"full scale beside 1 kHz", 1000, 1060, 1.0, 0.0, false},
                             SineRow{"-40 dB beside 1 kHz", 1000, 950, 0.01, -40.0, false},
                             SineRow{"-80 dB beside 4 kHz", 4000, 4300, 1e-4, -80.0, false},
                             SineRow{"-20 dB beside 125 Hz", 125, 160, 0.1, -20.0, false},
                             SineRow{"-20 dB beside 8 kHz", 8000, 8600, 0.1, -20.0, false},
                             // The tone at the centre: left out, so it reads 55 dB and more down.
                             SineRow{"-20 dB tone at 1 kHz", 1000, 1000, 0.1, -75.0, true},
                             SineRow{"-20 dB tone at 125 Hz", 125, 125, 0.1, -75.0, true},
                             SineRow{"-20 dB tone at 250 Hz", 250, 250, 0.1, -75.0, true},
                             SineRow{"-20 dB tone at 6 kHz", 6000, 6000, 0.1, -75.0, true},
                             SineRow{"-20 dB tone at 8 kHz", 8000, 8000, 0.1, -75.0, true},
                             // Another band's sound stays out.
                             SineRow{"an octave below 1 kHz", 1000, 500, 0.1, -75.0, true},
                             SineRow{"half an octave above 4 kHz", 4000, 5657, 0.1, -75.0, true},
                             SineRow{"4 kHz heard at 125 Hz", 125, 4000, 0.1, -75.0, true}),
                         rowName);

// Levels are relative to a full-scale sine (mean square 0.5), hence the factor 2; white noise
// spreads its power evenly up to Nyquist, so a band gets its width over 11025 Hz. The 231.56 Hz
// wide 1 kHz band expects 10 × log10(2 × 10⁻⁴ × 0.021) ≈ −53.8 dB.
TEST(RoomBandMeter, WhiteNoiseReadsItsShareOfEachBand) {
    const double rms = 0.01;
    const RoomLevels levels = measure(noise(rms, 6.0));
    RoomBandMeter meter(kRate, kCheckFrequencies);
    for (std::size_t b = 0; b < meter.bands().size(); ++b) {
        const auto& band = meter.bands()[b];
        const double share = (band.highHz - band.lowHz) / (kRate / 2);
        const double expected = 10 * std::log10(2 * rms * rms * share);
        EXPECT_NEAR(levels.bandDb[b], expected, 1.0) << band.centreHz << " Hz";
    }
}

TEST(RoomBandMeter, ASteadyRoomWandersFarLessThanTheMargin) {
    // Consecutive two-second windows of the same noise, as presentations
    // would see it: the narrowest band must stay well inside the margin.
    RoomBandMeter meter(kRate, kCheckFrequencies);
    const auto s = noise(0.01, 30.0, 11);
    const auto step = static_cast<std::size_t>(2.0 * kRate);
    std::vector<std::vector<double>> windows;
    for (std::size_t at = 0; at + step <= s.size(); at += step) {
        const auto from = meter.mark();
        meter.feed(s.data() + at, step);
        windows.push_back(meter.levelsSince(from).bandDb);
    }
    for (std::size_t b = 0; b < meter.bands().size(); ++b) {
        double low = 1e9, high = -1e9;
        // The first of the fifteen windows is skipped: its first block waits for 8192 samples, so
        // it holds fewer blocks than the rest.
        for (std::size_t w = 1; w < windows.size(); ++w) {
            low = std::min(low, windows[w][b]);
            high = std::max(high, windows[w][b]);
        }
        // The spread of each band over the remaining windows must stay under a third of
        // RoomNoiseMarginDb.
        EXPECT_LT(high - low, check::RoomNoiseMarginDb / 3) << meter.bands()[b].centreHz << " Hz";
    }
}

TEST(RoomBandMeter, HowTheSamplesArriveChangesNothing) {
    const auto s = mix(noise(0.01, 2.0), sine(1060, 0.2, 2.0));
    // One call with the whole signal is the reference; chunks of one sample, odd sizes and sizes
    // at and past the 8192-sample block must give the same block count and identical levels.
    const RoomLevels whole = measure(s, s.size());
    for (const std::size_t chunk : {1u, 7u, 441u, 4096u, 8192u, 10000u}) {
        const RoomLevels pieces = measure(s, chunk);
        EXPECT_EQ(pieces.blocks, whole.blocks) << chunk;
        ASSERT_EQ(pieces.bandDb.size(), whole.bandDb.size());
        for (std::size_t b = 0; b < whole.bandDb.size(); ++b)
            EXPECT_DOUBLE_EQ(pieces.bandDb[b], whole.bandDb[b]) << chunk;
    }
}

TEST(RoomBandMeter, ABlockEndsEveryStepOnceTheFirstIsFull) {
    RoomBandMeter meter(kRate, kCheckFrequencies);
    // A block is 8192 samples; the first ends with sample 8192 and each further one 4096 samples
    // later, at 12288, so consecutive blocks overlap by half.
    EXPECT_NEAR(meter.blockSeconds(), 8192 / kRate, 1e-9);
    const auto s = noise(0.01, 3.0);
    meter.feed(s.data(), 8191);
    EXPECT_EQ(meter.blocks(), 0u);
    meter.feed(s.data() + 8191, 1);
    EXPECT_EQ(meter.blocks(), 1u);
    meter.feed(s.data() + 8192, 4095);
    EXPECT_EQ(meter.blocks(), 1u);
    meter.feed(s.data() + 12287, 1);
    EXPECT_EQ(meter.blocks(), 2u);
}

TEST(RoomBandMeter, ABurstRaisesOnlyTheWindowItFallsIn) {
    RoomBandMeter meter(kRate, kCheckFrequencies);
    const auto quiet = noise(0.001, 2.0, 3);
    // The burst adds noise 30 times the quiet rms, about 30 dB louder, and each of its bands must
    // count as masking against the quiet window as reference.
    const auto burst = mix(noise(0.001, 2.0, 4), noise(0.03, 2.0, 5));
    const auto before = meter.mark();
    meter.feed(quiet.data(), quiet.size());
    const RoomLevels reference = meter.levelsSince(before);
    const auto during = meter.mark();
    meter.feed(burst.data(), burst.size());
    const RoomLevels loud = meter.levelsSince(during);
    for (std::size_t b = 0; b < meter.bands().size(); ++b)
        EXPECT_TRUE(check::roomMasksTone(loud.bandDb[b], reference.bandDb[b]))
            << meter.bands()[b].centreHz << " Hz: " << loud.bandDb[b] << " against "
            << reference.bandDb[b];
    // Nothing new: no window, no levels.
    const RoomLevels none = meter.levelsSince(meter.mark());
    EXPECT_EQ(none.blocks, 0u);
    EXPECT_TRUE(none.bandDb.empty());
}

struct SilenceRow {
    const char* what;
    double rms;
    bool silent;
};

class RoomSilence : public testing::TestWithParam<SilenceRow> {};

// A silent input reads minus infinity in every band: rms 1e-9, under a 24-bit step of 2⁻²³ ≈
// 1.2e-7, counts as silent, while 1e-4 must read finite everywhere.
TEST_P(RoomSilence, OnlyAnInputThatHandsOnNothingIsSilent) {
    const SilenceRow row = GetParam();
    const RoomLevels levels = measure(noise(row.rms, 2.0));
    EXPECT_EQ(levels.silent, row.silent) << row.what;
    for (const double db : levels.bandDb) {
        if (row.silent)
            EXPECT_EQ(db, kMinusInfinity) << row.what;
        else
            EXPECT_TRUE(std::isfinite(db)) << row.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RoomSilence,
                         testing::Values(SilenceRow{"zeros", 0.0, true},
                                         SilenceRow{"under a 24-bit step", 1e-9, true},
                                         SilenceRow{"a quiet 16-bit microphone", 1e-4, false},
                                         SilenceRow{"a room", 0.01, false}));

TEST(RoomBandMeter, SilenceForPartOfAWindowIsNotASilentWindow) {
    RoomBandMeter meter(kRate, kCheckFrequencies);
    // 44100 zeros are two seconds at kRate; together with two seconds of noise, the window as a
    // whole must read finite and not silent.
    const std::vector<float> zeros(44100, 0.0f);
    const auto room = noise(0.01, 2.0);
    const auto from = meter.mark();
    meter.feed(zeros.data(), zeros.size());
    meter.feed(room.data(), room.size());
    const RoomLevels levels = meter.levelsSince(from);
    EXPECT_FALSE(levels.silent);
    for (const double db : levels.bandDb) EXPECT_TRUE(std::isfinite(db));
}

// ---- the rule ----------------------------------------------------------------

struct RuleRow {
    double band;
    double reference;
    bool masks;
    bool quietAgain;
};

class RoomNoiseRule : public testing::TestWithParam<RuleRow> {};

// roomMasksTone is true only for a band more than the margin above the reference: against −60 dB,
// −54 is not over it and −53.9 is. roomQuietAgain holds once the band is back within 3 dB, −57 or
// lower. A silent band never masks and counts as quiet again, any sound after a silent reference
// masks, and NaN on either side makes both false.
TEST_P(RoomNoiseRule, VoidsAboveTheMarginAndReleasesHalfwayBack) {
    const RuleRow row = GetParam();
    EXPECT_EQ(check::roomMasksTone(row.band, row.reference), row.masks)
        << row.band << " against " << row.reference;
    EXPECT_EQ(check::roomQuietAgain(row.band, row.reference), row.quietAgain)
        << row.band << " against " << row.reference;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Rows, RoomNoiseRule,
    testing::Values(RuleRow{-60.0, -60.0, false, true},           // as at set-up
                    RuleRow{-70.0, -60.0, false, true},           // quieter
                    RuleRow{-57.0, -60.0, false, true},           // back within 3 dB
                    RuleRow{-56.9, -60.0, false, false},          // not yet back
                    RuleRow{-54.0, -60.0, false, false},          // at the margin: not over it
                    RuleRow{-53.9, -60.0, true, false},           // over it
                    RuleRow{-20.0, -60.0, true, false},           // a loud burst
                    RuleRow{kMinusInfinity, -60.0, false, true},  // the input fell silent
                    RuleRow{kMinusInfinity, kMinusInfinity, false, true},
                    RuleRow{-90.0, kMinusInfinity, true, false},  // sound after a silent set-up
                    RuleRow{kNaN, -60.0, false, false},           // nothing measured
                    RuleRow{-60.0, kNaN, false, false}));

}  // namespace
