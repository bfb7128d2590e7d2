// The waveform-audio operations over the simulated backend: the header life
// cycle, the done message, loops on the simulated clock, levels, failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/service.h"
#include "support/MessageRecorder.h"
#include "support/SimulatedBackend.h"

using namespace std::chrono_literals;
using audio::EndReason;
using audio::SimulatedBackend;

namespace {

// Each test gets a simulated backend with two outputs. The application level is shared state, so
// it is set to full at the start, where both 16-bit halves are 0xFFFF and samples pass unscaled,
// and restored after each test.
class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = std::make_unique<SimulatedBackend>();
        // This pointer is valid until shutdown destroys the backend. The shutdown test sets it to
        // null for that reason.
        sim = backend.get();
        sim->outputs = {{.name = "First"}, {.name = "Second"}};
        audio::useBackend(std::move(backend));
        audio::applicationLevel() = 0xFFFFFFFFu;
    }
    void TearDown() override {
        audio::shutdown();
        audio::applicationLevel() = 0xFFFFFFFFu;
    }

    // Uses EXPECT, not ASSERT, so a failed open returns handle 0 and the caller goes on to check
    // what follows.
    HWAVEOUT open(UINT device = 0, DWORD rate = 44100) {
        const WAVEFORMATEX format = pcmFormat(rate);
        HWAVEOUT handle = 0;
        EXPECT_EQ(waveOutOpen(&handle, device, &format, window.handle(), 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
        return handle;
    }

    // The header as the program fills it: `frames` of the tone, looped or not.
    void fillHeader(std::size_t frames, bool looped, DWORD loops = 36000) {
        // The left channel runs from 3 to 30000 in steps of 3 and the right is its negative,
        // repeating every 10000 frames. No sample is zero, so silence or scaling shows up in the
        // comparisons.
        tone.resize(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            tone[2 * i] = static_cast<std::int16_t>(3 * (i % 10000) + 3);
            tone[2 * i + 1] = static_cast<std::int16_t>(-3 * std::int32_t(i % 10000) - 3);
        }
        header = {};
        header.lpData = reinterpret_cast<LPSTR>(tone.data());
        // Four bytes per 16-bit stereo frame.
        header.dwBufferLength = static_cast<DWORD>(frames * 4);
        header.dwFlags = looped ? WHDR_BEGINLOOP | WHDR_ENDLOOP : 0;
        // The default of 36000 loops with a one-second buffer is ten hours of play.
        header.dwLoops = looped ? loops : 0;
    }

    HWAVEOUT startPlaying(std::size_t frames, bool looped, DWORD loops = 36000, UINT device = 0) {
        const HWAVEOUT handle = open(device);
        fillHeader(frames, looped, loops);
        EXPECT_EQ(waveOutPrepareHeader(handle, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutWrite(handle, &header, sizeof header), MMSYSERR_NOERROR);
        return handle;
    }

    std::size_t dones() const { return window.countOf(MM_WOM_DONE); }

    std::string errorText(MMRESULT code, UINT size = MAXERRORLENGTH) {
        // The buffer is prefilled with 'x' so memchr finds a terminator only if the call wrote
        // one. The returned string stops at the first NUL.
        std::vector<char> text(size, 'x');
        waveOutGetErrorTextA(code, text.data(), size);
        EXPECT_NE(std::memchr(text.data(), '\0', size), nullptr) << "text not terminated";
        return text.data();
    }

    SimulatedBackend* sim = nullptr;
    MessageRecorder window;
    std::vector<std::int16_t> tone;
    WAVEHDR header{};
};

TEST_F(Operations, PlayOncePostsOneDoneAfterTheSecondWithTheHandleAndHeader) {
    const HWAVEOUT handle = startPlaying(44100, false);
    EXPECT_EQ(header.dwFlags & (WHDR_INQUEUE | WHDR_DONE | WHDR_PREPARED),
              WHDR_INQUEUE | WHDR_PREPARED);

    // 44100 frames at 44100 Hz take exactly 1000 ms, so there is no done at 999 ms and there is
    // one at 1000 ms.
    sim->advance(999ms);
    EXPECT_EQ(dones(), 0u);
    sim->advance(1ms);
    ASSERT_EQ(dones(), 1u);
    sim->advance(10s);
    EXPECT_EQ(dones(), 1u);

    const auto messages = window.messages();
    EXPECT_EQ(messages.front().message, MM_WOM_OPEN);
    EXPECT_EQ(messages.back().message, MM_WOM_DONE);
    EXPECT_EQ(messages.back().wParam, handle);
    EXPECT_EQ(messages.back().lParam, reinterpret_cast<std::intptr_t>(&header));
    EXPECT_EQ(header.dwFlags & (WHDR_INQUEUE | WHDR_DONE | WHDR_PREPARED),
              WHDR_DONE | WHDR_PREPARED);
    // The samples are compared with the tone because the full level leaves them unscaled.
    EXPECT_EQ(sim->plays().back()->first, tone) << "the samples did not reach the device unchanged";

    EXPECT_EQ(waveOutUnprepareHeader(handle, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags & WHDR_PREPARED, 0u);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(window.messages().back().message, MM_WOM_CLOSE);
    EXPECT_EQ(sim->openStreams(), 0u);
}

TEST_F(Operations, DoneWaitsForTheLatencyAfterTheLastFrame) {
    // The done waits out the latency after the last frame. With 40 ms it comes at 1040 ms, not
    // 1000 ms.
    sim->latency = 40ms;
    startPlaying(44100, false);
    sim->advance(1039ms);
    EXPECT_EQ(dones(), 0u);
    sim->advance(1ms);
    EXPECT_EQ(dones(), 1u);
}

TEST_F(Operations, LoopRepeatsTheBufferSampleExactAcrossPassBoundaries) {
    // keepFirst is the number of leading frames the simulated play keeps in first. Here that
    // covers all three passes.
    sim->keepFirst = 3000;
    // Three passes of 1000 frames are 3000 frames, about 68 ms, so one second ends the play and
    // the kept frames are the tone three times with no gap or overlap.
    startPlaying(1000, true, 3);
    sim->advance(1s);  // 44100 frames are due, only 3000 exist
    ASSERT_EQ(dones(), 1u);
    std::vector<std::int16_t> expected;
    for (int pass = 0; pass < 3; ++pass) expected.insert(expected.end(), tone.begin(), tone.end());
    EXPECT_EQ(sim->plays().back()->first, expected);
    EXPECT_EQ(sim->plays().back()->framesPlayed, 3000u);
}

TEST_F(Operations, TenHourLoopEndsOnceAfterExactly36000Passes) {
    // Keeps the first pass whole and the last 100 frames, which is 200 samples, for the tail
    // check.
    sim->keepFirst = 44100;
    sim->keepLast = 100;
    startPlaying(44100, true);
    // 9 h plus 59 min 59 s is 35999 s. At one second per pass, that is 35999 passes, one short of
    // the end.
    for (int hour = 0; hour < 9; ++hour) sim->advance(1h);
    sim->advance(59min + 59s);
    EXPECT_EQ(dones(), 0u) << "ended before the last pass";
    EXPECT_EQ(sim->plays().back()->framesPlayed, 35999ull * 44100);
    sim->advance(1s);
    ASSERT_EQ(dones(), 1u);
    const auto& play = *sim->plays().back();
    EXPECT_EQ(play.framesPlayed, 36000ull * 44100);
    EXPECT_EQ(play.ended, EndReason::Finished);
    // The end time is 36000 passes × 1000 ms.
    EXPECT_EQ(play.endedAtMs, 36000 * 1000);
    // The tail is the end of the last pass.
    EXPECT_TRUE(std::equal(play.last.begin(), play.last.end(), tone.end() - 200));
    sim->advance(1h);
    EXPECT_EQ(dones(), 1u);
}

TEST_F(Operations, ResetPostsDoneAtOnceAndNothingLater) {
    const HWAVEOUT handle = startPlaying(44100, true);
    // The reset comes mid-pass, in the third second, while the loop still has hours to go.
    sim->advance(2500ms);
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(dones(), 1u) << "reset must return the buffer at once";
    EXPECT_TRUE(sim->plays().back()->stopped);
    EXPECT_EQ(header.dwFlags & (WHDR_INQUEUE | WHDR_DONE), WHDR_DONE);
    sim->advance(10h);
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(dones(), 1u);
    // Frames played stop at the reset: 2.5 s × 44100 = 110250, and ten more hours add none.
    EXPECT_EQ(sim->plays().back()->framesPlayed, 2500u * 441 / 10);
}

// With nothing queued there is no buffer to return, so no done is posted.
TEST_F(Operations, ResetWhileIdleDoesNothing) {
    const HWAVEOUT handle = open();
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(dones(), 0u);
}

TEST_F(Operations, HeaderAndHandleRulesWhileQueued) {
    const HWAVEOUT handle = startPlaying(44100, true);
    // While the header is queued, a second write, an unprepare and a close are each refused with
    // STILLPLAYING, and the header's flags are left unchanged.
    EXPECT_EQ(waveOutWrite(handle, &header, sizeof header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &header, sizeof header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(handle), WAVERR_STILLPLAYING);
    EXPECT_EQ(header.dwFlags & (WHDR_INQUEUE | WHDR_PREPARED), WHDR_INQUEUE | WHDR_PREPARED);

    waveOutReset(handle);
    // The same handle plays again after its done.
    EXPECT_EQ(waveOutWrite(handle, &header, sizeof header), MMSYSERR_NOERROR);
    // 36000 one-second passes plus a second of margin. The second done comes from this replayed
    // header.
    sim->advance(36001s);
    EXPECT_EQ(dones(), 2u);
    EXPECT_EQ(waveOutUnprepareHeader(handle, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
}

TEST_F(Operations, WriteNeedsAPreparedHeader) {
    const HWAVEOUT handle = open();
    fillHeader(100, false);
    // The header was filled but never prepared. It is refused and never queued, so no done
    // follows.
    EXPECT_EQ(waveOutWrite(handle, &header, sizeof header), WAVERR_UNPREPARED);
    EXPECT_EQ(header.dwFlags & WHDR_INQUEUE, 0u);
    sim->advance(1s);
    EXPECT_EQ(dones(), 0u);
}

TEST_F(Operations, LoopFlagsMustBothBeSetToRepeat) {
    const HWAVEOUT handle = open();
    fillHeader(441, false);
    // WHDR_BEGINLOOP is set without WHDR_ENDLOOP, so dwLoops is ignored and only the 441 frames
    // play.
    header.dwFlags = WHDR_BEGINLOOP;  // half a loop: plays once
    header.dwLoops = 5;
    waveOutPrepareHeader(handle, &header, sizeof header);
    ASSERT_EQ(waveOutWrite(handle, &header, sizeof header), MMSYSERR_NOERROR);
    sim->advance(1s);
    EXPECT_EQ(dones(), 1u);
    EXPECT_EQ(sim->plays().back()->framesPlayed, 441u);
}

TEST_F(Operations, EmptyBufferIsReturnedAtOnce) {
    const HWAVEOUT handle = open();
    fillHeader(0, false);
    waveOutPrepareHeader(handle, &header, sizeof header);
    // A zero-length buffer is done synchronously inside the write, with no advance of the clock.
    EXPECT_EQ(waveOutWrite(handle, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(dones(), 1u);
    EXPECT_EQ(header.dwFlags & (WHDR_INQUEUE | WHDR_DONE), WHDR_DONE);
}

// Closing frees the number without making it reusable. The next open gets a new one, and the old
// one stays invalid.
TEST_F(Operations, HandlesAreNeverReused) {
    const HWAVEOUT first = open();
    EXPECT_EQ(waveOutClose(first), MMSYSERR_NOERROR);
    const HWAVEOUT second = open();
    EXPECT_NE(first, second);
    EXPECT_EQ(waveOutReset(first), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(first), MMSYSERR_INVALHANDLE);
}

TEST_F(Operations, StaleAndMadeUpHandlesAreRefused) {
    fillHeader(10, false);
    // Zero, a small number and a large one, none of them returned by an open in this test. Each of
    // the five operations must refuse them.
    for (const HWAVEOUT bad : {HWAVEOUT{0}, HWAVEOUT{77}, HWAVEOUT{0xFFFFFFFEu}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(waveOutPrepareHeader(bad, &header, sizeof header), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutWrite(bad, &header, sizeof header), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutReset(bad), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutUnprepareHeader(bad, &header, sizeof header), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutClose(bad), MMSYSERR_INVALHANDLE);
    }
}

struct FormatCase {
    const char* what;
    // Changes the default 44100 Hz format into the case under test.
    void (*change)(WAVEFORMATEX&);
    MMRESULT expected;
};

class OpenFormat : public Operations, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(OpenFormat, OnlySixteenBitStereoPcmAtTheTwoRates) {
    WAVEFORMATEX format = pcmFormat(44100);
    GetParam().change(format);
    // The handle is preset to nonzero, so a refused open must write 0.
    HWAVEOUT handle = 99;
    EXPECT_EQ(waveOutOpen(&handle, 0, &format, window.handle(), 0, CALLBACK_WINDOW),
              GetParam().expected);
    if (GetParam().expected != MMSYSERR_NOERROR) {
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(sim->openStreams(), 0u);
    }
}

// Only 44100 and 22050 Hz are accepted. "badalign" gives 2-byte frames for 16-bit stereo.
// "badrate" gives a byte rate that does not match 44100 × 4 = 176400. Each must be refused.
INSTANTIATE_TEST_SUITE_P(
    Formats, OpenFormat,
    ::testing::Values(
        FormatCase{"44100", [](WAVEFORMATEX&) {}, MMSYSERR_NOERROR},
        FormatCase{"22050", [](WAVEFORMATEX& f) { f = pcmFormat(22050); }, MMSYSERR_NOERROR},
        FormatCase{"48000", [](WAVEFORMATEX& f) { f = pcmFormat(48000); }, WAVERR_BADFORMAT},
        FormatCase{"mono",
                   [](WAVEFORMATEX& f) {
                       f.nChannels = 1;
                       f.nBlockAlign = 2;
                       f.nAvgBytesPerSec /= 2;
                   },
                   WAVERR_BADFORMAT},
        FormatCase{"8bit", [](WAVEFORMATEX& f) { f.wBitsPerSample = 8; }, WAVERR_BADFORMAT},
        FormatCase{"float", [](WAVEFORMATEX& f) { f.wFormatTag = 3; }, WAVERR_BADFORMAT},
        FormatCase{"badalign", [](WAVEFORMATEX& f) { f.nBlockAlign = 2; }, WAVERR_BADFORMAT},
        FormatCase{"badrate", [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 44100; },
                   WAVERR_BADFORMAT}),
    [](const auto& info) { return std::string(info.param.what); });

// 32-bit float stereo: the backend decides; frames reach it as float with
// the level applied, or the open is refused as a format and nothing is open.
TEST_F(Operations, FloatFormatPlaysWhereTheBackendTakesIt) {
    // Float frames are two 4-byte floats, so the block alignment is 8 and the byte rate is 44100 ×
    // 8. Device 1 is the second output.
    const WAVEFORMATEX format{WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 44100 * 8, 8, 32, 0};
    // Float frames are 8 bytes; a header that says otherwise is refused.
    const WAVEFORMATEX misaligned{WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 44100 * 4, 4, 32, 0};
    HWAVEOUT none = 0;
    // The misaligned format is refused before the loop, whatever floatSamples is set to.
    EXPECT_EQ(waveOutOpen(&none, 1, &misaligned, window.handle(), 0, CALLBACK_WINDOW),
              WAVERR_BADFORMAT);
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "taken" : "refused");
        // Scripts whether the simulated backend accepts float samples, so both outcomes are tried
        // with the same format.
        sim->floatSamples = taken;
        HWAVEOUT handle = 0;
        const MMRESULT opened =
            waveOutOpen(&handle, 1, &format, window.handle(), 0, CALLBACK_WINDOW);
        if (!taken) {
            EXPECT_EQ(opened, WAVERR_BADFORMAT);
            EXPECT_EQ(handle, 0u);
            EXPECT_EQ(sim->openStreams(), 0u);
            EXPECT_NE(errorText(WAVERR_BADFORMAT).find("16-bit samples only"), std::string::npos);
            continue;
        }
        ASSERT_EQ(opened, MMSYSERR_NOERROR);
        // 2.5 frames: the stray half frame is not played.
        std::vector<float> samples = {0.5f, -1.0f, 1.0e-6f, 0.25f, 0.125f};
        WAVEHDR floats{};
        floats.lpData = reinterpret_cast<LPSTR>(samples.data());
        floats.dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(float));
        // The low word is the left channel at full and the high word is the right at 0x5555, which
        // is a third of 0xFFFF. The left samples are therefore unchanged and the right ones
        // divided by 3.
        audio::applicationLevel() = 0x5555FFFF;  // right at a third
        ASSERT_EQ(waveOutPrepareHeader(handle, &floats, sizeof floats), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(handle, &floats, sizeof floats), MMSYSERR_NOERROR);
        sim->advance(1ms);
        ASSERT_EQ(dones(), 1u);
        const audio::SimPlay& play = *sim->plays().back();
        EXPECT_EQ(play.sampleType, audio::SampleType::Float32);
        EXPECT_TRUE(play.first.empty());
        // Five floats are 2.5 frames, so only the four samples of two whole frames are played.
        ASSERT_EQ(play.firstFloat.size(), 4u);
        EXPECT_EQ(play.firstFloat[0], 0.5f);
        EXPECT_FLOAT_EQ(play.firstFloat[1], -1.0f / 3);
        EXPECT_EQ(play.firstFloat[2], 1.0e-6f);  // below 16-bit resolution, kept
        EXPECT_FLOAT_EQ(play.firstFloat[3], 0.25f / 3);
        EXPECT_EQ(waveOutUnprepareHeader(handle, &floats, sizeof floats), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    }
}

// Device 2 is past the two outputs, the format and handle pointers are null, and 0x00030000 is not
// a known callback flag. None of these opens leaves a stream open.
TEST_F(Operations, OpenRefusesBadArguments) {
    const WAVEFORMATEX format = pcmFormat(44100);
    HWAVEOUT handle = 0;
    EXPECT_EQ(waveOutOpen(&handle, 2, &format, window.handle(), 0, CALLBACK_WINDOW),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(&handle, 0, nullptr, window.handle(), 0, CALLBACK_WINDOW),
              MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &format, window.handle(), 0, CALLBACK_WINDOW),
              MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&handle, 0, &format, window.handle(), 0, 0x00030000), MMSYSERR_INVALFLAG);
    EXPECT_EQ(sim->openStreams(), 0u);
}

TEST_F(Operations, MapperOpensThePreferredDevice) {
    // The mapper opens output 1, and the play records WAVE_MAPPER as its device.
    sim->mapperDevice = 1;
    const HWAVEOUT handle = open(WAVE_MAPPER);
    fillHeader(10, false);
    waveOutPrepareHeader(handle, &header, sizeof header);
    ASSERT_EQ(waveOutWrite(handle, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(sim->plays().back()->device, WAVE_MAPPER);

    // With no outputs left, the mapper has nothing to open and reports NODRIVER.
    sim->outputs.clear();
    const WAVEFORMATEX format = pcmFormat(44100);
    HWAVEOUT none = 0;
    EXPECT_EQ(waveOutOpen(&none, WAVE_MAPPER, &format, window.handle(), 0, CALLBACK_WINDOW),
              MMSYSERR_NODRIVER);
}

TEST_F(Operations, LevelScalesSamplesAlsoWhilePlaying) {
    sim->keepFirst = 2 * 44100;
    // Both halves at 0xAAAA give two thirds on each channel. With integer division, a sample of 3
    // becomes 2 and -3 becomes -2.
    EXPECT_EQ(waveOutSetVolume(WAVE_MAPPER, 0xAAAAAAAAu), MMSYSERR_NOERROR);
    startPlaying(44100, true, 2);
    sim->advance(1s);
    // The level changes after the first of two passes. The second pass is compared at frame 44100
    // + i, with the left channel silent and the right at full.
    EXPECT_EQ(waveOutSetVolume(WAVE_MAPPER, 0xFFFF0000u), MMSYSERR_NOERROR);  // left silent
    sim->advance(1s);
    ASSERT_EQ(dones(), 1u);
    const auto& played = sim->plays().back()->first;
    ASSERT_EQ(played.size(), 4u * 44100);
    for (std::size_t i = 0; i < 44100; i += 997) {
        SCOPED_TRACE(i);
        EXPECT_EQ(played[2 * i], tone[2 * i] * 2 / 3);
        EXPECT_EQ(played[2 * i + 1], tone[2 * i + 1] * 2 / 3);
        EXPECT_EQ(played[2 * (44100 + i)], 0);
        EXPECT_EQ(played[2 * (44100 + i) + 1], tone[2 * i + 1]);
    }
}

TEST_F(Operations, VolumeIsTheApplicationLevelForMapperDevicesAndHandles) {
    // The level set through the mapper becomes the single application level. Device ids and the
    // open handle all read the same value back.
    EXPECT_EQ(waveOutSetVolume(WAVE_MAPPER, 0x8000AAAAu), MMSYSERR_NOERROR);
    EXPECT_EQ(audio::applicationLevel().load(), 0x8000AAAAu);
    const HWAVEOUT handle = open();
    // The handle must be larger than every device id, or the volume calls could not tell which was
    // meant.
    EXPECT_GT(handle, sim->outputs.size()) << "a handle could read as a device identifier";
    for (const HWAVEOUT target : {WAVE_MAPPER, HWAVEOUT{0}, HWAVEOUT{1}, handle}) {
        DWORD level = 0;
        EXPECT_EQ(waveOutGetVolume(target, &level), MMSYSERR_NOERROR);
        EXPECT_EQ(level, 0x8000AAAAu);
    }
    // A device id outside the outputs is refused and leaves the application level unchanged.
    EXPECT_EQ(waveOutSetVolume(500, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(audio::applicationLevel().load(), 0x8000AAAAu);
    EXPECT_EQ(waveOutGetVolume(WAVE_MAPPER, nullptr), MMSYSERR_INVALPARAM);
}

TEST_F(Operations, DeviceVolumesAsScriptedAndFailedQueriesGiveZero) {
    // Output 0 reports its scripted volume. The failing cases are a scripted error on output 1 and
    // ids 2 and 500, which are past the two outputs.
    sim->outputs[0].volume = 0x80000000u;
    sim->outputs[1].volumeError = MMSYSERR_NOTSUPPORTED;
    DWORD level = 0x1234;
    EXPECT_EQ(waveOutGetVolume(0, &level), MMSYSERR_NOERROR);
    EXPECT_EQ(level, 0x80000000u);
    for (const HWAVEOUT failing : {HWAVEOUT{1}, HWAVEOUT{2}, HWAVEOUT{500}}) {
        level = 0x1234;
        EXPECT_NE(waveOutGetVolume(failing, &level), MMSYSERR_NOERROR) << failing;
        EXPECT_EQ(level, 0u) << "a failed query must not leave an undefined volume";
    }
}

TEST_F(Operations, DeviceLostMidPlayEndsWithDoneAndLaterWritesSayWhy) {
    // The play runs on output 1, looped for ten hours, so only the loss can end it.
    const HWAVEOUT handle = startPlaying(44100, true, 36000, 1);
    sim->advance(3s);
    sim->loseDevice(1);
    EXPECT_EQ(dones(), 1u);
    EXPECT_EQ(sim->plays().back()->ended, EndReason::DeviceLost);
    EXPECT_EQ(header.dwFlags & (WHDR_INQUEUE | WHDR_DONE), WHDR_DONE);
    sim->advance(1h);
    EXPECT_EQ(dones(), 1u);

    const MMRESULT result = waveOutWrite(handle, &header, sizeof header);
    // The header's done is kept, and later writes give NODRIVERCB with a text that says the device
    // has gone. Close still succeeds, so the handle can be released.
    EXPECT_EQ(result, MMSYSERR_NODRIVERCB);
    EXPECT_EQ(header.dwFlags & WHDR_INQUEUE, 0u);
    EXPECT_NE(errorText(result).find("has gone"), std::string::npos) << errorText(result);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
}

TEST_F(Operations, ScriptedOpenFailureGivesTheCodeAndTheReason) {
    sim->outputs[0].openError = MMSYSERR_ALLOCATED;
    sim->outputs[0].openReason = "Gerät oder Ressource belegt";
    const WAVEFORMATEX format = pcmFormat(44100);
    HWAVEOUT handle = 0;
    ASSERT_EQ(waveOutOpen(&handle, 0, &format, window.handle(), 0, CALLBACK_WINDOW),
              MMSYSERR_ALLOCATED);
    EXPECT_EQ(handle, 0u);
    // The error text is a fixed sentence for the code, followed in parentheses by the reason from
    // the last failed open.
    EXPECT_EQ(errorText(MMSYSERR_ALLOCATED),
              "The output device is busy: another program is using it "
              "(simulated: Gerät oder Ressource belegt).");
}

TEST_F(Operations, RefusedWriteLeavesTheHeaderUnqueuedAndPostsNothing) {
    // The open succeeds and only the write fails with the scripted error.
    sim->outputs[0].playError = MMSYSERR_NOMEM;
    const HWAVEOUT handle = open();
    fillHeader(100, false);
    waveOutPrepareHeader(handle, &header, sizeof header);
    EXPECT_EQ(waveOutWrite(handle, &header, sizeof header), MMSYSERR_NOMEM);
    EXPECT_EQ(header.dwFlags & (WHDR_INQUEUE | WHDR_DONE), 0u);
    sim->advance(2s);
    EXPECT_EQ(dones(), 0u);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR)
        << "a refused write must not keep the device busy";
}

// Shutdown closes the playing device without posting done or close messages. Afterwards handles
// are invalid, no devices are listed and opens find no driver.
TEST_F(Operations, ShutdownClosesEverythingSilently) {
    const HWAVEOUT handle = startPlaying(44100, true);
    sim->advance(1s);
    const std::size_t before = window.messages().size();
    audio::shutdown();
    sim = nullptr;  // gone with the backend
    EXPECT_EQ(window.messages().size(), before);
    EXPECT_EQ(waveOutWrite(handle, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    const WAVEFORMATEX format = pcmFormat(44100);
    HWAVEOUT again = 0;
    EXPECT_EQ(waveOutOpen(&again, WAVE_MAPPER, &format, window.handle(), 0, CALLBACK_WINDOW),
              MMSYSERR_NODRIVER);
    EXPECT_EQ(window.messages().size(), before);
}

// ---- error texts -----------------------------------------------------------

TEST_F(Operations, EveryCodeHasATextThatSaysWhatWentWrong) {
    // Each code must have a text longer than 10 characters that differs from every other code's
    // text.
    const MMRESULT codes[] = {
        MMSYSERR_ERROR,       MMSYSERR_BADDEVICEID, MMSYSERR_NOTENABLED, MMSYSERR_ALLOCATED,
        MMSYSERR_INVALHANDLE, MMSYSERR_NODRIVER,    MMSYSERR_NOMEM,      MMSYSERR_NOTSUPPORTED,
        MMSYSERR_BADERRNUM,   MMSYSERR_INVALFLAG,   MMSYSERR_INVALPARAM, MMSYSERR_NODRIVERCB,
        WAVERR_BADFORMAT,     WAVERR_STILLPLAYING,  WAVERR_UNPREPARED,   MIXERR_INVALLINE};
    std::vector<std::string> seen;
    for (const MMRESULT code : codes) {
        char text[MAXERRORLENGTH];
        EXPECT_EQ(waveOutGetErrorTextA(code, text, sizeof text), MMSYSERR_NOERROR) << code;
        EXPECT_GT(std::strlen(text), 10u) << code;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end())
            << "two codes read alike: " << text;
        seen.push_back(text);
    }
    char text[MAXERRORLENGTH];
    // An unknown code is reported as BADERRNUM, and its text still names the number.
    EXPECT_EQ(waveOutGetErrorTextA(4242, text, sizeof text), MMSYSERR_BADERRNUM);
    EXPECT_NE(std::string(text).find("4242"), std::string::npos);
    // A null buffer and a zero size are both refused, since no terminator can be written.
    EXPECT_EQ(waveOutGetErrorTextA(MMSYSERR_ERROR, nullptr, 10), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetErrorTextA(MMSYSERR_ERROR, text, 0), MMSYSERR_INVALPARAM);
}

TEST_F(Operations, ErrorTextIsCutAtACharacterBoundary) {
    sim->outputs[0].openError = MMSYSERR_ALLOCATED;
    // The reason is 300 'a' followed by two two-byte ä, which makes the full text longer than
    // MAXERRORLENGTH.
    sim->outputs[0].openReason = std::string(300, 'a') + "\xC3\xA4\xC3\xA4";
    const WAVEFORMATEX format = pcmFormat(44100);
    HWAVEOUT handle = 0;
    waveOutOpen(&handle, 0, &format, window.handle(), 0, CALLBACK_WINDOW);
    const std::string full = errorText(MMSYSERR_ALLOCATED, 1000);
    ASSERT_GT(full.size(), MAXERRORLENGTH);
    EXPECT_EQ(errorText(MMSYSERR_ALLOCATED).size(), MAXERRORLENGTH - 1);

    // Cutting right after the first byte of a two-byte character drops it whole.
    const std::size_t umlaut = full.find('\xC3');
    // A size of umlaut + 2 leaves umlaut + 1 bytes of text, room for the first byte of ä only, so
    // ä is dropped. A size of umlaut + 3 fits it whole.
    EXPECT_EQ(errorText(MMSYSERR_ALLOCATED, UINT(umlaut + 2)), full.substr(0, umlaut));
    EXPECT_EQ(errorText(MMSYSERR_ALLOCATED, UINT(umlaut + 3)), full.substr(0, umlaut + 2));
    // A size of 1 holds only the terminator.
    EXPECT_EQ(errorText(MMSYSERR_ALLOCATED, 1), "");
}

// ---- capability queries ----------------------------------------------------

TEST_F(Operations, CapsGiveTheScriptedNamesAndSupport) {
    // The name is longer than the field. It is cut to 31 bytes, and the trailing space is kept,
    // because the cut falls before any multi-byte character.
    sim->outputs[1].name = "Zweiter Ausgang mit einem sehr langen Namen äöü";
    sim->outputs[1].support = WAVECAPS_VOLUME;
    ASSERT_EQ(waveOutGetNumDevs(), 2u);
    WAVEOUTCAPS caps;
    ASSERT_EQ(waveOutGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Zweiter Ausgang mit einem sehr ");
    EXPECT_EQ(caps.dwSupport, WAVECAPS_VOLUME);
    // Both WAVE_MAPPER and the all-ones pointer-sized id describe the first output.
    ASSERT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "First");
    ASSERT_EQ(waveOutGetDevCapsA(~UINT_PTR{0}, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "First");
}

TEST_F(Operations, FailedQueriesLeaveEmptyNamesAndZeroCounts) {
    sim->outputs[1].capsError = MMSYSERR_NODRIVER;
    // One input and one mixer, each scripted to fail its capability query.
    sim->inputs = {{.name = "Mic", .capsError = MMSYSERR_ERROR}};
    sim->mixers = {{.name = "Mixer", .destinations = {{}}, .capsError = MMSYSERR_NOTENABLED}};

    WAVEOUTCAPS out;
    // Output 1 fails by script, 2 is past the list, and 0x100000000 does not fit 32 bits. The 0xCC
    // fill shows that each failure clears the name and the support flags.
    for (const UINT_PTR id : {UINT_PTR{1}, UINT_PTR{2}, UINT_PTR{0x1'0000'0000ull}}) {
        std::memset(&out, 0xCC, sizeof out);
        EXPECT_NE(waveOutGetDevCapsA(id, &out, sizeof out), MMSYSERR_NOERROR) << id;
        EXPECT_STREQ(out.szPname, "");
        EXPECT_EQ(out.dwSupport, 0u);
    }
    EXPECT_EQ(waveOutGetDevCapsA(2, &out, sizeof out), MMSYSERR_BADDEVICEID);

    WAVEINCAPS in;
    std::memset(&in, 0xCC, sizeof in);
    EXPECT_EQ(waveInGetDevCapsA(0, &in, sizeof in), MMSYSERR_ERROR);
    EXPECT_STREQ(in.szPname, "");
    // The input mapper is refused as a bad device id.
    EXPECT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &in, sizeof in), MMSYSERR_BADDEVICEID);

    MIXERCAPS mixer;
    std::memset(&mixer, 0xCC, sizeof mixer);
    EXPECT_EQ(mixerGetDevCapsA(0, &mixer, sizeof mixer), MMSYSERR_NOTENABLED);
    EXPECT_STREQ(mixer.szPname, "");
    EXPECT_EQ(mixer.cDestinations, 0u) << "a failed query must not drive the destination loop";
    EXPECT_EQ(mixerGetDevCapsA(1, &mixer, sizeof mixer), MMSYSERR_BADDEVICEID);
    // A null caps pointer and a size one byte short are both refused as invalid parameters.
    EXPECT_EQ(waveOutGetDevCapsA(0, nullptr, sizeof out), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetDevCapsA(0, &out, sizeof out - 1), MMSYSERR_INVALPARAM);
}

TEST_F(Operations, MixerLinesOfDestinationsAndSources) {
    // One card with two destinations. Speakers has two sources, the second scripted to fail.
    // Recording has no sources.
    sim->mixers = {
        {.name = "Card",
         .destinations = {{.line = {.name = "Speakers", .channels = 2, .controls = 2},
                           .sources = {{.name = "Player",
                                        .kind = audio::LineKind::Playback,
                                        .channels = 1,
                                        .controls = 0},
                                       {.name = "Broken", .error = MMSYSERR_ERROR}}},
                          {.line = {.name = "Recording", .kind = audio::LineKind::Recording}}}}};
    ASSERT_EQ(mixerGetNumDevs(), 1u);
    MIXERCAPS caps;
    ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.cDestinations, 2u);

    MIXERLINE line{};
    line.cbStruct = sizeof line;
    line.dwDestination = 0;
    ASSERT_EQ(mixerGetLineInfoA(0, &line, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_DESTINATION),
              MMSYSERR_NOERROR);
    EXPECT_STREQ(line.szName, "Speakers");
    EXPECT_EQ(line.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    // Both sources count as connections, including the one whose query fails.
    EXPECT_EQ(line.cConnections, 2u);
    EXPECT_EQ(line.cControls, 2u);
    EXPECT_EQ(line.cbStruct, sizeof line);

    line.dwSource = 0;
    ASSERT_EQ(mixerGetLineInfoA(0, &line, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_STREQ(line.szName, "Player");
    EXPECT_EQ(line.cChannels, 1u);
    EXPECT_EQ(line.cConnections, 0u);

    line.dwSource = 1;
    EXPECT_EQ(mixerGetLineInfoA(0, &line, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_ERROR);
    EXPECT_STREQ(line.szName, "");
    EXPECT_EQ(line.cChannels, 0u);
    EXPECT_EQ(line.dwSource, 1u) << "the caller's inputs stay";

    line.dwDestination = 1;
    ASSERT_EQ(mixerGetLineInfoA(0, &line, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
    // A destination of kind Recording is reported as DST_WAVEIN.
    EXPECT_EQ(line.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    EXPECT_EQ(line.cConnections, 0u);

    line.dwDestination = 2;
    // 99 is preset so the check can show that a failed query sets the connection count to zero.
    line.cConnections = 99;
    EXPECT_EQ(mixerGetLineInfoA(0, &line, MIXER_GETLINEINFOF_DESTINATION), MIXERR_INVALLINE);
    EXPECT_EQ(line.cConnections, 0u) << "a failed query must not drive the source loop";
    EXPECT_EQ(mixerGetLineInfoA(1, &line, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_BADDEVICEID);
    // 0x80000000 is not a known query flag.
    EXPECT_EQ(mixerGetLineInfoA(0, &line, 0x80000000u), MMSYSERR_INVALFLAG);
    // A cbStruct of 16 is smaller than MIXERLINE and is refused.
    line.cbStruct = 16;
    EXPECT_EQ(mixerGetLineInfoA(0, &line, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_INVALPARAM);
}

}  // namespace
