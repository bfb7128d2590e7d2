// The room watched through a microphone, with real sound: a private server
// whose null sink "room" stands for the room, its monitor remapped into an
// ordinary source ("Microphone") that the program captures like any other.
// The tests play noise and tones into "room" and read the band levels the
// capture is reduced to.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "check/procedure/RoomBandMeter.h"
#include "check/procedure/RoomBands.h"
#include "pulse/PulseTestKit.h"

namespace orvane::test {
namespace {

const std::vector<int> kFrequencies{250, 500, 1000, 2000, 4000, 8000};
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

std::vector<NullSink> roomSinks() { return {{"first", "First_Sink"}, {"room", "Room_Sink"}}; }

std::int16_t toSample(double v) {
    return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
}

std::vector<double> whiteNoise(double rms, double seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, rms);
    std::vector<double> s(static_cast<std::size_t>(seconds * kRate));
    for (double& v : s) v = gauss(random);
    return s;
}

// White noise through a band-pass of about a third octave (four passes of
// one biquad, so that an octave away it is 40 dB down), scaled to `rms`.
std::vector<double> bandNoise(double centreHz, double rms, double seconds, unsigned seed) {
    std::vector<double> s = whiteNoise(1.0, seconds, seed);
    const double w = 2 * std::numbers::pi * centreHz / kRate;
    const double q = 2.0;
    const double alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
    for (int pass = 0; pass < 4; ++pass) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : s) {
            const double y = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    double sum = 0;
    for (const double v : s) sum += v * v;
    const double scale = rms / std::sqrt(sum / double(s.size()));
    for (double& v : s) v *= scale;
    return s;
}

// A tone as the check plays it: on for a second with 25 ms raised-cosine
// ramps, then a second of silence.
std::vector<double> checkTone(double hz, double amplitude) {
    std::vector<double> s(static_cast<std::size_t>(2 * kRate), 0.0);
    const double ramp = 0.025;
    for (std::size_t n = 0; n < kRate; ++n) {
        const double t = double(n) / kRate;
        double gain = 1;
        if (t < ramp) gain = 0.5 - 0.5 * std::cos(std::numbers::pi * t / ramp);
        if (t > 1 - ramp) gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (1 - t) / ramp);
        s[n] = amplitude * gain * std::sin(2 * std::numbers::pi * hz * t);
    }
    return s;
}

std::vector<std::int16_t> stereo(const std::vector<double>& mono) {
    std::vector<std::int16_t> out(2 * mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) out[2 * i] = out[2 * i + 1] = toSample(mono[i]);
    return out;
}

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

std::string describe(const std::vector<int>& frequencies, const check::RoomLevels& levels) {
    std::ostringstream text;
    for (std::size_t b = 0; b < levels.bandDb.size() && b < frequencies.size(); ++b)
        text << frequencies[b] << " Hz: " << levels.bandDb[b] << " dB  ";
    return text.str();
}

class PulseRoom : public PulseTest {
protected:
    PulseRoom() : PulseTest(roomSinks()) {}

    void SetUp() override {
        PulseTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(addMicrophone());
    }

    void TearDown() override {
        if (capture != 0) audio::closeCapture(capture);
        capture = 0;
        players.clear();
        PulseTest::TearDown();
    }

    testing::AssertionResult addMicrophone() {
        std::string output;
        if (server.pactl(
                {"load-module", "module-remap-source", "master=room.monitor",
                 "source_name=microphone", "source_properties=device.description=Microphone"},
                &output) != 0)
            return testing::AssertionFailure() << "module-remap-source did not load";
        microphoneModule = trimmed(output);
        if (!waitUntil([&] { return server.lists("sources", "microphone"); }))
            return testing::AssertionFailure() << "the microphone is not listed";
        return testing::AssertionSuccess();
    }

    UINT outputId(const std::string& name) {
        const auto names = outputNames();
        const auto found = std::find(names.begin(), names.end(), name);
        EXPECT_NE(found, names.end()) << name;
        return static_cast<UINT>(found - names.begin());
    }

    // Plays `samples` into sink `description` over and over until the test ends.
    Playback& play(const std::string& description, std::vector<std::int16_t> samples) {
        players.push_back(std::make_unique<Playback>());
        Playback& p = *players.back();
        p.buffer = std::move(samples);
        if (p.open(*backend, outputId(description)) == MMSYSERR_NOERROR) p.play(100000);
        return p;
    }

    // The room's own steady noise: white, at about -50 dB re. full scale.
    void playRoom() { play("Room_Sink", stereo(whiteNoise(0.003, 4.0, 1))); }

    testing::AssertionResult listen(const std::vector<int>& frequencies = kFrequencies) {
        meter = std::make_unique<check::RoomBandMeter>(audio::kCaptureRate, frequencies);
        audio::CaptureWatch watch;
        watch.samples = [this](const float* s, std::size_t n) { meter->feed(s, n); };
        watch.lost = [this] { lost = true; };
        watch.volumeChanged = [this](std::optional<double> db) {
            std::lock_guard lock(volumeMutex);
            volumes.push_back(db);
        };
        std::string reason;
        const MMRESULT result = audio::openCapture(capture, audio::kDefaultInput, watch, &reason);
        if (result != MMSYSERR_NOERROR)
            return testing::AssertionFailure() << "capture refused (" << result << "): " << reason;
        return testing::AssertionSuccess();
    }

    // Lets `blocks` blocks pass unmeasured: what is heard settles.
    testing::AssertionResult skip(std::uint64_t blocks) {
        const std::uint64_t until = meter->blocks() + blocks;
        if (!waitUntil([&] { return meter->blocks() >= until; }))
            return testing::AssertionFailure() << "no sound captured";
        return testing::AssertionSuccess();
    }

    // The levels over the next `seconds`.
    check::RoomLevels window(double seconds) {
        const auto from = meter->mark();
        const auto blocks = static_cast<std::uint64_t>(std::ceil(seconds / meter->stepSeconds()));
        EXPECT_TRUE(waitUntil([&] { return meter->blocks() >= from.blocks + blocks; }))
            << "no sound captured";
        return meter->levelsSince(from);
    }

    std::size_t bandOf(int hz) const {
        for (std::size_t b = 0; b < meter->bands().size(); ++b)
            if (meter->bands()[b].centreHz == hz) return b;
        ADD_FAILURE() << "no band at " << hz << " Hz";
        return 0;
    }

    std::string microphoneModule;
    std::vector<std::unique_ptr<Playback>> players;
    std::unique_ptr<check::RoomBandMeter> meter;
    audio::HCAPTURE capture = 0;
    std::atomic<bool> lost{false};
    std::mutex volumeMutex;
    std::vector<std::optional<double>> volumes;
};

TEST_F(PulseRoom, ListsTheMicrophoneAndNoMonitor) {
    std::vector<std::string> names;
    for (const auto& input : audio::captureInputs()) names.push_back(input.name);
    EXPECT_EQ(names, std::vector<std::string>{"Microphone"});
}

TEST_F(PulseRoom, ASteadyQuietRoomVoidsNothing) {
    playRoom();
    ASSERT_TRUE(listen());
    ASSERT_TRUE(skip(3));
    const check::RoomLevels reference = window(3.0);
    ASSERT_FALSE(reference.silent);
    for (const double db : reference.bandDb) ASSERT_TRUE(std::isfinite(db));
    for (int presentation = 0; presentation < 4; ++presentation) {
        const check::RoomLevels during = window(1.5);
        for (std::size_t b = 0; b < during.bandDb.size(); ++b) {
            EXPECT_FALSE(check::roomMasksTone(during.bandDb[b], reference.bandDb[b]))
                << describe(kFrequencies, during) << "\nagainst\n"
                << describe(kFrequencies, reference);
            EXPECT_NEAR(during.bandDb[b], reference.bandDb[b], 2.0) << kFrequencies[b] << " Hz";
        }
    }
    EXPECT_FALSE(lost);
}

class PulseRoomBurst : public PulseRoom, public testing::WithParamInterface<int> {};

TEST_P(PulseRoomBurst, ABurstVoidsItsOwnBandOnlyAndPasses) {
    const int burstHz = GetParam();
    playRoom();
    ASSERT_TRUE(listen());
    ASSERT_TRUE(skip(3));
    const check::RoomLevels reference = window(3.0);

    // A burst about 20 dB over the room in its band.
    Playback& burst = play("Room_Sink", stereo(bandNoise(burstHz, 0.004, 2.0, 9)));
    ASSERT_TRUE(skip(3));
    const check::RoomLevels during = window(1.5);
    const std::string levels =
        describe(kFrequencies, during) + "\nagainst\n" + describe(kFrequencies, reference);
    for (std::size_t b = 0; b < kFrequencies.size(); ++b) {
        const double octavesAway = std::fabs(std::log2(double(kFrequencies[b]) / burstHz));
        const bool masks = check::roomMasksTone(during.bandDb[b], reference.bandDb[b]);
        if (octavesAway == 0) {
            EXPECT_TRUE(masks) << levels;
        } else if (octavesAway >= 1) {
            EXPECT_FALSE(masks) << kFrequencies[b] << " Hz\n" << levels;
        }
    }

    // Once it stops, the band comes back near the reference.
    burst.stream->stop();
    const std::size_t band = bandOf(burstHz);
    std::optional<double> last;
    EXPECT_TRUE(waitUntil([&] {
        last = window(1.0).bandDb[band];
        return check::roomQuietAgain(*last, reference.bandDb[band]);
    })) << "still at "
        << last.value_or(kMinusInfinity) << " dB against " << reference.bandDb[band];
}

INSTANTIATE_TEST_SUITE_P(Bands, PulseRoomBurst, testing::Values(500, 4000));

class PulseRoomLeak : public PulseRoom, public testing::WithParamInterface<int> {};

TEST_P(PulseRoomLeak, TheChecksOwnToneLeakingIntoTheRoomVoidsNothing) {
    const int toneHz = GetParam();
    // The headphones leak into the room: what "first" plays reaches "room"
    // 30 dB down.
    std::string output;
    ASSERT_EQ(server.pactl({"load-module", "module-loopback", "source=first.monitor", "sink=room",
                            "latency_msec=40", "sink_input_properties=media.name=Leak"},
                           &output),
              0);
    // Found by its name: PipeWire does not say which module made it.
    std::string inputs;
    std::string leakInput;
    ASSERT_TRUE(waitUntil([&] {
        server.pactl({"list", "sink-inputs"}, &inputs);
        std::istringstream lines(inputs);
        std::string current;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Sink Input #", 0) == 0) current = line.substr(12);
            if (line.find("media.name = \"Leak\"") != std::string::npos) leakInput = current;
        }
        return !leakInput.empty();
    })) << inputs;
    ASSERT_EQ(server.pactl({"set-sink-input-volume", leakInput, "0.0316"}), 0);

    // Beside each tested band, one shifted up by an eighth of an octave: the
    // tone lies inside it but outside its slot, so it shows that the leak
    // is there to be heard.
    const int besideHz = static_cast<int>(std::lround(toneHz * std::exp2(0.125)));
    playRoom();
    ASSERT_TRUE(listen({toneHz, besideHz}));
    ASSERT_TRUE(skip(3));
    const check::RoomLevels reference = window(3.0);

    // A loud tone, as a check plays while it looks for the range: the leak
    // reaches the microphone about 40 dB under full scale, well over the
    // room in its band.
    play("First_Sink", stereo(checkTone(toneHz, 0.3)));
    ASSERT_TRUE(skip(3));
    for (int presentation = 0; presentation < 3; ++presentation) {
        const check::RoomLevels during = window(2.0);
        const std::string levels = describe({toneHz, besideHz}, during) + "\nagainst\n" +
                                   describe({toneHz, besideHz}, reference);
        EXPECT_FALSE(check::roomMasksTone(during.bandDb[0], reference.bandDb[0])) << levels;
        EXPECT_TRUE(check::roomMasksTone(during.bandDb[1], reference.bandDb[1]))
            << "the leak is not heard at all\n"
            << levels;
    }
}

INSTANTIATE_TEST_SUITE_P(Tones, PulseRoomLeak, testing::Values(250, 1000, 4000));

TEST_F(PulseRoom, AnInputLostMidCaptureIsReportedAndHandsOnNothingMore) {
    playRoom();
    ASSERT_TRUE(listen());
    ASSERT_TRUE(skip(2));
    ASSERT_EQ(server.pactl({"unload-module", microphoneModule}), 0);
    EXPECT_TRUE(waitUntil([&] { return lost.load(); }));
    const std::uint64_t after = meter->blocks();
    // Half a second more of the room would make at least one more block.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(meter->blocks(), after);
    EXPECT_EQ(audio::closeCapture(capture), MMSYSERR_NOERROR);
    capture = 0;
}

TEST_F(PulseRoom, AMutedInputIsDigitalSilenceAndItsVolumeSaysSo) {
    playRoom();
    ASSERT_TRUE(listen());
    ASSERT_TRUE(skip(2));
    ASSERT_FALSE(window(1.0).silent);
    std::optional<double> volume;
    ASSERT_EQ(audio::captureVolumeDb(capture, volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0.0);

    ASSERT_EQ(server.pactl({"set-source-mute", "microphone", "1"}), 0);
    ASSERT_TRUE(waitUntil([&] { return window(1.0).silent; }));
    const check::RoomLevels muted = window(1.0);
    EXPECT_TRUE(muted.silent);
    for (const double db : muted.bandDb) EXPECT_EQ(db, kMinusInfinity);
    ASSERT_EQ(audio::captureVolumeDb(capture, volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, kMinusInfinity);
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(volumeMutex);
        return !volumes.empty() && volumes.back() == kMinusInfinity;
    }));

    ASSERT_EQ(server.pactl({"set-source-mute", "microphone", "0"}), 0);
    EXPECT_TRUE(waitUntil([&] { return !window(1.0).silent; }));
}

TEST_F(PulseRoom, TheInputsVolumeIsReadAndItsChangesTold) {
    ASSERT_TRUE(listen());
    ASSERT_EQ(server.pactl({"set-source-volume", "microphone", "50%"}), 0);
    // The server's volumes are cubic: half way is about -18 dB.
    const double expected = 20 * std::log10(0.125);
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(volumeMutex);
        return !volumes.empty() && volumes.back() && std::fabs(*volumes.back() - expected) < 0.1;
    }));
    std::optional<double> volume;
    ASSERT_EQ(audio::captureVolumeDb(capture, volume), MMSYSERR_NOERROR);
    ASSERT_TRUE(volume);
    EXPECT_NEAR(*volume, expected, 0.1);
}

class PulseNoMicrophone : public PulseTest {
protected:
    PulseNoMicrophone() : PulseTest(roomSinks()) {}
};

TEST_F(PulseNoMicrophone, NoInputAtAllOpensNothingRatherThanAMonitor) {
    // The server's default source is then a monitor: capturing it would
    // measure what the program plays, not the room.
    EXPECT_TRUE(audio::captureInputs().empty());
    audio::HCAPTURE handle = 0;
    std::string reason;
    audio::CaptureWatch watch;
    EXPECT_EQ(audio::openCapture(handle, audio::kDefaultInput, watch, &reason), MMSYSERR_NODRIVER);
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(reason.empty());
}

}  // namespace
}  // namespace orvane::test
