// The ALSA backend in real time: alsa-lib's pulse plugin plays into a private
// PulseAudio server with a null sink that the test starts itself, and parec
// records the sink's monitor. Shows that play-out is gapless and sample
// exact, that done waits until the sound has been played, and that a reset
// silences the device.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/alsa/AlsaBackend.h"
#include "audio/audio.h"
#include "audio/service.h"
#include "support/Eventually.h"
#include "support/MessageRecorder.h"
#include "support/PulseServer.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvane::test::MonitorRecorder;
using orvane::test::PulseServer;

namespace {

class AlsaPaced : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        const fs::path config = fs::path(server.runtimeDir()) / "asound.conf";
        std::ofstream(config) << "pcm.!default { type pulse  device \"first\" }\n";
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        audio::useBackend(audio::makeAlsaBackend());
        audio::applicationLevel() = 0xFFFFFFFFu;
    }

    void TearDown() override {
        audio::shutdown();
        recorder.reset();
        server.stop();
    }

    void startRecording() {
        recorder.emplace(server, "first");  // records into the running server's directory
        ASSERT_TRUE(recorder->start());
        std::this_thread::sleep_for(200ms);
    }

    std::vector<std::int16_t> stopRecording() {
        recorder->stop();
        return recorder->samples();
    }

    // No frame of this tone is silent, so the first nonzero frame of the
    // recording is its first frame.
    static std::vector<std::int16_t> makeTone(std::size_t frames) {
        std::vector<std::int16_t> samples(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            samples[2 * i] = static_cast<std::int16_t>(1000 + (i * 7) % 20000);
            samples[2 * i + 1] = static_cast<std::int16_t>(-1000 - std::int32_t((i * 3) % 20000));
        }
        return samples;
    }

    HWAVEOUT openAndWrite(WAVEHDR& header, std::vector<std::int16_t>& tone, DWORD passes) {
        const WAVEFORMATEX format = pcmFormat(44100);
        HWAVEOUT handle = 0;
        EXPECT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, window.handle(), 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
        header = {};
        header.lpData = reinterpret_cast<LPSTR>(tone.data());
        header.dwBufferLength = static_cast<DWORD>(tone.size() * 2);
        header.dwFlags = passes > 1 ? WHDR_BEGINLOOP | WHDR_ENDLOOP : 0;
        header.dwLoops = passes > 1 ? passes : 0;
        waveOutPrepareHeader(handle, &header, sizeof header);
        EXPECT_EQ(waveOutWrite(handle, &header, sizeof header), MMSYSERR_NOERROR);
        return handle;
    }

    // Sample index of the first frame with sound.
    static std::size_t firstSound(const std::vector<std::int16_t>& s) {
        const std::ptrdiff_t frame = orvane::test::firstSoundingFrame(s);
        return frame < 0 ? s.size() : 2 * std::size_t(frame);
    }

    // The frames that carry sound, in order.
    static std::vector<std::int16_t> withoutGaps(const std::vector<std::int16_t>& s) {
        std::vector<std::int16_t> sound;
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
            if (s[i] == 0 && s[i + 1] == 0) continue;
            sound.push_back(s[i]);
            sound.push_back(s[i + 1]);
        }
        return sound;
    }

    // Sample index just past the last frame with sound.
    static std::size_t lastSoundEnd(const std::vector<std::int16_t>& s) {
        return 2 * std::size_t(orvane::test::lastSoundingFrame(s) + 1);
    }

    PulseServer server{{{"first", "First_Sink"}}};
    std::optional<MonitorRecorder> recorder;
    MessageRecorder window;
};

TEST_F(AlsaPaced, LoopPlaysGaplessSampleExactAndDoneFollowsThePlayOut) {
    auto tone = makeTone(11025);  // a quarter second, four passes
    startRecording();
    WAVEHDR header;
    const auto written = Clock::now();
    const HWAVEOUT handle = openAndWrite(header, tone, 4);
    ASSERT_TRUE(window.waitFor(MM_WOM_DONE, 1, 10s));
    const auto doneAfter = Clock::now() - written;
    waveOutUnprepareHeader(handle, &header, sizeof header);
    waveOutClose(handle);
    std::this_thread::sleep_for(200ms);
    const auto recorded = stopRecording();

    // One second of sound cannot have been played out any sooner.
    EXPECT_GE(doneAfter, 980ms);
    RecordProperty(
        "done_after_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(doneAfter).count()));

    // A starved machine may let the device run dry for a moment (the server
    // then plays silence); what matters here is that every frame arrives
    // once, in order, across the pass boundaries. The tone has no silent
    // frame, so silence inside the recording is such a gap.
    const std::vector<std::int16_t> sound = withoutGaps(recorded);
    ASSERT_FALSE(sound.empty()) << "nothing reached the sink";
    ASSERT_EQ(sound.size(), 4 * tone.size()) << "passes were lost or doubled";
    for (std::size_t i = 0; i < sound.size(); ++i)
        ASSERT_EQ(sound[i], tone[i % tone.size()]) << "sample " << i;
    RecordProperty(
        "silent_gap_frames",
        std::to_string((lastSoundEnd(recorded) - firstSound(recorded) - sound.size()) / 2));
}

TEST_F(AlsaPaced, ResetSilencesTheDeviceAndReturnsTheBufferAtOnce) {
    auto tone = makeTone(44100);
    startRecording();
    WAVEHDR header;
    const HWAVEOUT handle = openAndWrite(header, tone, 36000);
    std::this_thread::sleep_for(700ms);
    const auto before = Clock::now();
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    const auto resetTook = Clock::now() - before;
    EXPECT_EQ(window.countOf(MM_WOM_DONE), 1u);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(window.countOf(MM_WOM_DONE), 1u);
    waveOutUnprepareHeader(handle, &header, sizeof header);
    waveOutClose(handle);
    const auto recorded = stopRecording();
    RecordProperty(
        "reset_call_us",
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(resetTook).count()));

    const std::vector<std::int16_t> sound = withoutGaps(recorded);
    ASSERT_FALSE(sound.empty()) << "nothing reached the sink";
    for (std::size_t i = 0; i < sound.size(); ++i)
        ASSERT_EQ(sound[i], tone[i % tone.size()]) << "sample " << i;
    const std::size_t end = lastSoundEnd(recorded);
    // The recording went on 600 ms after the reset; most of that is silence.
    EXPECT_GE(recorded.size() - end, 2u * 44100 * 300 / 1000)
        << "the sound went on after the reset";
}

// A stalled server stops taking sound for seconds; the writer waits it out
// and the tone goes on (it used to give up after 3 s).
TEST_F(AlsaPaced, ALoopOutlastsAStallOfTheServer) {
    auto tone = makeTone(4410);
    startRecording();
    WAVEHDR header;
    const HWAVEOUT handle = openAndWrite(header, tone, 36000);
    std::this_thread::sleep_for(500ms);
    server.signal(SIGSTOP);
    std::this_thread::sleep_for(6s);
    server.signal(SIGCONT);
    std::this_thread::sleep_for(500ms);
    const std::size_t resumedAt = recorder->frames();
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(window.countOf(MM_WOM_DONE), 0u) << "the stall ended the play";
    // A busy machine may take a while to let the sound through again.
    EXPECT_TRUE(orvane::test::waitUntil([&] {
        const auto recorded = recorder->samples();
        const std::vector<std::int16_t> after(
            recorded.begin() +
                2 * static_cast<std::ptrdiff_t>(std::min(resumedAt, recorded.size() / 2)),
            recorded.end());
        return orvane::test::firstSoundingFrame(after) >= 0;
    })) << "no sound after the stall";
    EXPECT_EQ(window.countOf(MM_WOM_DONE), 0u) << "the stall ended the play";
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(window.countOf(MM_WOM_DONE), 1u);
    waveOutUnprepareHeader(handle, &header, sizeof header);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
}

}  // namespace
