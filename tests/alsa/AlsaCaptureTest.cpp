// Capture through the ALSA backend, with real sound: alsa-lib's pulse plugin
// captures from a private server's "microphone", an ordinary source remapped
// from the monitor of the null sink "room" that the test plays into.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "audio/alsa/AlsaBackend.h"
#include "audio/backend.h"
#include "audio/capture.h"
#include "audio/playback_core.h"
#include "audio/pulse/PulseBackend.h"
#include "audio/service.h"
#include "check/procedure/RoomBandMeter.h"
#include "support/Eventually.h"
#include "support/PulseServer.h"

namespace {

namespace fs = std::filesystem;
using orvane::test::PulseServer;
using orvane::test::waitUntil;

const std::vector<int> kFrequencies{250, 1000, 4000};

// A 1100 Hz sine at -20 dB re. full scale, stereo 16-bit, a second long.
std::vector<std::int16_t> sineBeside1kHz() {
    std::vector<std::int16_t> s(2 * 44100);
    for (std::size_t n = 0; n < 44100; ++n)
        s[2 * n] = s[2 * n + 1] = std::int16_t(
            std::lround(3277 * std::sin(2 * std::numbers::pi * 1100 * double(n) / 44100)));
    return s;
}

class AlsaCapture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_EQ(server.pactl({"load-module", "module-remap-source", "master=room.monitor",
                                "source_name=microphone",
                                "source_properties=device.description=Microphone"}),
                  0);
        ASSERT_TRUE(waitUntil([&] { return server.lists("sources", "microphone"); }));
        const fs::path config = fs::path(server.runtimeDir()) / "asound.conf";
        std::ofstream(config) << "pcm.!default { type pulse  device \"microphone\" }\n";
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        audio::useBackend(audio::makeAlsaBackend());

        // The sound in the room comes from a client of the server itself.
        std::string reason;
        player = audio::makePulseBackend(reason);
        ASSERT_TRUE(player) << reason;
        const auto outputs = player->describeOutputs(audio::Listing::Fresh);
        UINT room = 0;
        while (room < outputs.size() && outputs[room].name != "Room_Sink") ++room;
        ASSERT_LT(room, outputs.size());
        buffer = sineBeside1kHz();
        ASSERT_EQ(player->openOutput(room, {44100, 2, audio::SampleType::Int16}, stream, reason),
                  MMSYSERR_NOERROR)
            << reason;
        core.arm(buffer.data(), buffer.size() / 2, 100000, [](audio::EndReason) {});
        ASSERT_EQ(stream->play(core, reason), MMSYSERR_NOERROR) << reason;

        audio::CaptureWatch watch;
        watch.samples = [this](const float* s, std::size_t n) { meter.feed(s, n); };
        watch.lost = [this] { lost = true; };
        ASSERT_EQ(audio::openCapture(capture, audio::kDefaultInput, watch, &reason),
                  MMSYSERR_NOERROR)
            << reason;
    }

    void TearDown() override {
        audio::shutdown();
        if (stream) stream->stop();
        stream.reset();
        player.reset();
        server.stop();
        ::unsetenv("ALSA_CONFIG_PATH");
    }

    check::RoomLevels window(std::uint64_t blocks) {
        const auto from = meter.mark();
        EXPECT_TRUE(waitUntil([&] { return meter.blocks() >= from.blocks + blocks; }));
        return meter.levelsSince(from);
    }

    PulseServer server{{{"first", "First_Sink"}, {"room", "Room_Sink"}}};
    std::unique_ptr<audio::Backend> player;
    std::vector<std::int16_t> buffer;
    audio::PlaybackCore core{audio::applicationLevel()};
    std::unique_ptr<audio::OutputStream> stream;
    check::RoomBandMeter meter{audio::kCaptureRate, kFrequencies};
    audio::HCAPTURE capture = 0;
    std::atomic<bool> lost{false};
};

TEST_F(AlsaCapture, HearsTheRoomAtItsLevelInItsBand) {
    window(3);
    const check::RoomLevels levels = window(6);
    ASSERT_FALSE(levels.silent);
    const double expected =
        20 * std::log10(3277.0 / 32767.0) - 10 * std::log10(meter.measuredShare(1));
    EXPECT_NEAR(levels.bandDb[1], expected, 1.5);
    // The other bands hear only what a sine leaves outside its own.
    EXPECT_LT(levels.bandDb[0], expected - 40);
    EXPECT_LT(levels.bandDb[2], expected - 40);
    EXPECT_FALSE(lost);
}

TEST_F(AlsaCapture, AMutedInputIsDigitalSilence) {
    window(2);
    ASSERT_EQ(server.pactl({"set-source-mute", "microphone", "1"}), 0);
    EXPECT_TRUE(waitUntil([&] { return window(2).silent; }));
}

TEST_F(AlsaCapture, AnInputLostMidCaptureIsReported) {
    window(2);
    // The plugin's stream is moved to another source when its own goes, so
    // to ALSA only the end of the sound server is a lost device.
    server.signal(SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return lost.load(); }));
    const std::uint64_t after = meter.blocks();
    EXPECT_EQ(audio::closeCapture(capture), MMSYSERR_NOERROR);
    EXPECT_EQ(meter.blocks(), after);
}

}  // namespace
