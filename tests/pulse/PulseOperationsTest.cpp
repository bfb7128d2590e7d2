// The waveform-audio operations as the window uses them, on a private
// sound server: the done message, the level, and the error texts.
#include <signal.h>

#include <thread>

#include "PulseTestKit.h"
#include "audio/service.h"

namespace orvane::test {
namespace {

class Operations : public PulseTest {
protected:
    void SetUp() override {
        PulseTest::SetUp();
        if (HasFatalFailure()) return;
        waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    }

    // Opens `device`, writes `tone` for `passes`; false on any refusal.
    bool start(UINT device, std::uint32_t passes) {
        const WAVEFORMATEX format = pcmFormat();
        if (waveOutOpen(&handle, device, &format,
                        reinterpret_cast<DWORD_PTR>(static_cast<HWND>(&window)), 0,
                        CALLBACK_WINDOW) != MMSYSERR_NOERROR)
            return false;
        header = WAVEHDR{};
        header.lpData = reinterpret_cast<LPSTR>(tone.data());
        header.dwBufferLength = static_cast<DWORD>(tone.size() * sizeof(std::int16_t));
        if (passes > 1) {
            header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
            header.dwLoops = passes;
        }
        waveOutPrepareHeader(handle, &header, sizeof header);
        return waveOutWrite(handle, &header, sizeof header) == MMSYSERR_NOERROR;
    }

    // What the window does on the done message.
    void finish() {
        waveOutUnprepareHeader(handle, &header, sizeof header);
        EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    }

    std::vector<std::int16_t> tone = pattern(kRate / 4);
    MessageRecorder window;
    HWAVEOUT handle = 0;
    WAVEHDR header{};
};

// On PipeWire's pulse server too.
using SoundOperations = Operations;

TEST_F(SoundOperations, SecondDevicePlaysOnTheSecondSinkAtTheApplicationLevel) {
    MonitorRecorder heard(server, "second");
    MonitorRecorder silent(server, "first");
    ASSERT_TRUE(heard.start());
    ASSERT_TRUE(silent.start());
    // Left at a quarter, right at a half: the level scales our samples, the
    // server's volumes stay untouched.
    ASSERT_EQ(waveOutSetVolume(WAVE_MAPPER, 0x8000'4000), MMSYSERR_NOERROR);

    ASSERT_TRUE(start(1, 2));
    ASSERT_TRUE(window.waitFor(MM_WOM_DONE, 1, 3s));
    EXPECT_EQ(window.lastDoneHandle(), handle);
    EXPECT_TRUE(header.dwFlags & WHDR_DONE);
    finish();
    std::this_thread::sleep_for(150ms);
    heard.stop();
    silent.stop();

    std::vector<std::int16_t> expected = tone;
    expected.insert(expected.end(), tone.begin(), tone.end());
    audio::applyLevel(expected.data(), expected.size() / 2, 0x8000'4000);
    const std::vector<std::int16_t> recorded = heard.samples();
    // Scaled down, the first frames of the tone may round to silence.
    const std::ptrdiff_t start = firstSoundingFrame(recorded) - firstSoundingFrame(expected);
    EXPECT_EQ(firstSoundingFrame(silent.samples()), -1);
    EXPECT_EQ(window.countOf(MM_WOM_DONE), 1u);
    EXPECT_HEARD(server, holdsFramesAt(recorded, expected, start));
}

TEST_F(SoundOperations, ResetPostsDoneAtOnceAndOnlyOnce) {
    ASSERT_TRUE(start(0, 36000));
    std::this_thread::sleep_for(200ms);
    const auto reset = Clock::now();
    waveOutReset(handle);
    ASSERT_TRUE(window.waitFor(MM_WOM_DONE, 1, 1s));
    EXPECT_LT(Clock::now() - reset, 100ms);
    finish();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(window.countOf(MM_WOM_DONE), 1u);
}

TEST_F(SoundOperations, SinkRemovedMidPlayPostsDoneAndALaterOpenSaysWhy) {
    ASSERT_TRUE(start(1, 36000));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(server.unloadSink("second"));
    ASSERT_TRUE(window.waitFor(MM_WOM_DONE, 1, 5s)) << "the window would be stuck playing";
    finish();

    // With the server gone, the next open is refused in its own words.
    server.signal(SIGKILL);
    std::this_thread::sleep_for(100ms);
    const WAVEFORMATEX format = pcmFormat();
    HWAVEOUT again = 0;
    const MMRESULT result = waveOutOpen(&again, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    EXPECT_EQ(result, MMSYSERR_NODRIVER);
    char text[MAXERRORLENGTH];
    waveOutGetErrorTextA(result, text, sizeof text);
    EXPECT_NE(std::string(text).find("PulseAudio: Connection refused"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane::test
