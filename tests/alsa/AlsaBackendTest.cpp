// The ALSA backend through a file PCM of the test's own: plug -> file ->
// null. No hardware and no sound server; the file holds exactly the bytes
// that reached the device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/alsa/AlsaBackend.h"
#include "audio/alsa/PlaybackVolume.h"
#include "audio/audio.h"
#include "audio/output_watch.h"
#include "audio/service.h"
#include "support/MessageRecorder.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary directory and its own ALSA configuration, in which "default"
// goes through plug to a file PCM that writes raw bytes to out.raw and then to a null PCM; the
// backend is installed only after ALSA_CONFIG_PATH points at that file.
class AlsaFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array,
        // and afterwards it holds the name of the created directory.
        char pattern[] = "/tmp/orvane-alsa-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        output = dir / "out.raw";
        // The output device by default: the system's own configuration, and
        // its hooks that reroute "default" to a sound server, stay out.
        useConfig(
            "pcm.!default { type plug  slave.pcm \"tofile\" }\n"
            "pcm.tofile { type file  slave.pcm \"discard\"  file \"" +
            output.string() +
            "\"  format \"raw\" }\n"
            "pcm.discard { type null }\n");
        audio::useBackend(audio::makeAlsaBackend());
        audio::applicationLevel() = 0xFFFFFFFFu;
    }

    void TearDown() override {
        // The audio layer is shut down before the directory is removed, so the backend is finished
        // with out.raw first.
        audio::shutdown();
        fs::remove_all(dir);
    }

    // Each configuration gets a file of its own, so alsa-lib sees a new one.
    void useConfig(const std::string& text) {
        // The counter numbers the files: the call from SetUp writes asound-1.conf and a test's own
        // call writes asound-2.conf; setenv with overwrite 1 replaces the earlier path.
        const fs::path config = dir / ("asound-" + std::to_string(++configs) + ".conf");
        std::ofstream(config) << text;
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    }

    // The samples form a counting pattern, not a sine. Left is 7i+1 and right is -(5i)-2, wrapped
    // to 16 bits (frame 2 gives 15 and -12), so a dropped, repeated or swapped frame changes the
    // comparison.
    std::vector<std::int16_t> makeTone(std::size_t frames) {
        std::vector<std::int16_t> samples(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            samples[2 * i] = static_cast<std::int16_t>(7 * i + 1);
            samples[2 * i + 1] = static_cast<std::int16_t>(-std::int32_t(5 * i) - 2);
        }
        return samples;
    }

    // Done messages go to the recorder's window, which countOf and waitFor read. EXPECT is used
    // because gtest's ASSERT cannot be used in a function that returns a value; if the open fails,
    // 0 comes back.
    HWAVEOUT open(DWORD rate, UINT device = WAVE_MAPPER) {
        const WAVEFORMATEX format = pcmFormat(rate);
        HWAVEOUT handle = 0;
        EXPECT_EQ(waveOutOpen(&handle, device, &format, window.handle(), 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
        return handle;
    }

    // The header is cleared so that no flags from an earlier use carry over. Loop flags are set
    // only for more than one pass, with dwLoops equal to the number of passes: 7 passes of 1000
    // frames is 4000 bytes played 7 times. A single pass has neither flag.
    void write(HWAVEOUT handle, WAVEHDR& header, std::vector<std::int16_t>& samples, DWORD passes) {
        header = {};
        header.lpData = reinterpret_cast<LPSTR>(samples.data());
        header.dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(std::int16_t));
        header.dwFlags = passes > 1 ? WHDR_BEGINLOOP | WHDR_ENDLOOP : 0;
        header.dwLoops = passes > 1 ? passes : 0;
        waveOutPrepareHeader(handle, &header, sizeof header);
        ASSERT_EQ(waveOutWrite(handle, &header, sizeof header), MMSYSERR_NOERROR);
    }

    // Each frame is 4 bytes (two 16-bit channels), so a size that is not a multiple of 4 means a
    // partial frame. The bytes are copied as they are into native 16-bit samples.
    std::vector<std::int16_t> written() const {
        std::ifstream in(output, std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes.size() % 4, 0u) << "a frame was cut";
        std::vector<std::int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    fs::path dir;
    fs::path output;
    int configs = 0;
    MessageRecorder window;
};

// Index 0 and WAVE_MAPPER both report the default output. An index equal to the device count is
// one past the last device and must be rejected.
TEST_F(AlsaFile, ListsTheDefaultDevicesFirst) {
    ASSERT_GE(waveOutGetNumDevs(), 1u);
    WAVEOUTCAPS out;
    ASSERT_EQ(waveOutGetDevCapsA(0, &out, sizeof out), MMSYSERR_NOERROR);
    EXPECT_STREQ(out.szPname, "Default output");
    EXPECT_EQ(out.dwSupport & (WAVECAPS_VOLUME | WAVECAPS_LRVOLUME),
              WAVECAPS_VOLUME | WAVECAPS_LRVOLUME);
    ASSERT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &out, sizeof out), MMSYSERR_NOERROR);
    EXPECT_STREQ(out.szPname, "Default output");
    ASSERT_GE(waveInGetNumDevs(), 1u);
    WAVEINCAPS in;
    ASSERT_EQ(waveInGetDevCapsA(0, &in, sizeof in), MMSYSERR_NOERROR);
    EXPECT_STREQ(in.szPname, "Default input");
    EXPECT_EQ(waveOutGetDevCapsA(waveOutGetNumDevs(), &out, sizeof out), MMSYSERR_BADDEVICEID);
}

// One played write: its rate, the frames in one pass of the tone, and how many passes the loop
// plays (1 means no loop flags).
struct PlayCase {
    DWORD rate;
    std::size_t frames;
    DWORD passes;
};

class AlsaPlay : public AlsaFile, public ::testing::WithParamInterface<PlayCase> {};

// The file must hold exactly `passes` back-to-back copies of the tone. For rate 44100, 1000 frames
// and 7 passes, that is 14000 samples, which must match in both size and content.
TEST_P(AlsaPlay, TheFileHoldsExactlyThePlayedPasses) {
    const auto [rate, frames, passes] = GetParam();
    auto tone = makeTone(frames);
    const HWAVEOUT handle = open(rate);
    // The start is told once per write, from the writer thread, before its end.
    std::atomic<int> starts{0};
    std::atomic<bool> startedBeforeEnd{true};
    audio::OutputWatch watch;
    // The start report must carry the handle's latest write id and must come while no done message
    // has yet been recorded.
    watch.started = [&](std::uint64_t write, std::chrono::microseconds) {
        ++starts;
        if (write != audio::lastWriteOf(handle) || window.countOf(MM_WOM_DONE) != 0)
            startedBeforeEnd = false;
    };
    ASSERT_EQ(audio::watchOutput(handle, watch), MMSYSERR_NOERROR);
    WAVEHDR header;
    write(handle, header, tone, passes);
    ASSERT_TRUE(window.waitFor(MM_WOM_DONE, 1, 10s));
    EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(audio::endReasonOf(header), audio::EndReason::Finished);
    EXPECT_EQ(starts.load(), 1);
    EXPECT_TRUE(startedBeforeEnd.load());
    EXPECT_EQ(waveOutUnprepareHeader(handle, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);

    std::vector<std::int16_t> expected;
    for (DWORD p = 0; p < passes; ++p) expected.insert(expected.end(), tone.begin(), tone.end());
    const auto got = written();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the samples differ";
    // The pause gives a late second done message time to arrive; the count must still be 1.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(window.countOf(MM_WOM_DONE), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rates, AlsaPlay,
                         ::testing::Values(PlayCase{44100, 44100, 1},  // Play: one second
                                           PlayCase{22050, 22050, 1},  // the same at the low rate
                                           PlayCase{44100, 1000,
                                                    7},  // a loop, passes end mid-period
                                           PlayCase{22050, 333, 50},  // many short passes
                                           PlayCase{44100, 10, 1}),   // shorter than one period
                         [](const auto& info) {
                             // The test name is built from rate, frames and passes, for example
                             // 44100_1000x7.
                             return std::to_string(info.param.rate) + "_" +
                                    std::to_string(info.param.frames) + "x" +
                                    std::to_string(info.param.passes);
                         });

// A card that runs dry while a write plays: each underrun is said through
// the output's underflow watch, as the sound server's are, and the write
// plays on to its end.
TEST_F(AlsaFile, EachUnderrunWhilePlayingIsReportedAsAnUnderflow) {
    struct Row {
        int xruns;
        std::size_t frames;
    };
    // The rows ask the configured plugin for 0, 1 and 3 underruns, and each row expects exactly
    // that many underflow reports.
    const Row rows[] = {{0, 44100}, {1, 44100}, {3, 44100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xruns);
        useConfig(std::string("pcm_type.orvanexrun { lib \"") + ORVANE_XRUN_PCM +
                  "\" }\n"
                  "pcm.!default { type plug  slave.pcm \"dry\" }\n"
                  "pcm.dry { type orvanexrun  xruns " +
                  std::to_string(row.xruns) + "  after 4410 }\n");
        // Each row installs a new backend over its own new configuration file, because the
        // previous row shut the audio layer down.
        audio::useBackend(audio::makeAlsaBackend());
        auto tone = makeTone(row.frames);
        const HWAVEOUT handle = open(44100);
        std::atomic<int> underflows{0};
        std::atomic<bool> forThisWrite{true};
        audio::OutputWatch watch;
        watch.underflow = [&](std::uint64_t write) {
            ++underflows;
            if (write != audio::lastWriteOf(handle)) forThisWrite = false;
        };
        ASSERT_EQ(audio::watchOutput(handle, watch), MMSYSERR_NOERROR);
        WAVEHDR header;
        // The recorder keeps counting across rows, so each row waits for one more done message
        // than it had seen before its write.
        const std::size_t doneBefore = window.countOf(MM_WOM_DONE);
        write(handle, header, tone, 1);
        ASSERT_TRUE(window.waitFor(MM_WOM_DONE, doneBefore + 1, 10s));
        EXPECT_EQ(audio::endReasonOf(header), audio::EndReason::Finished);
        EXPECT_EQ(underflows.load(), row.xruns);
        EXPECT_TRUE(forThisWrite.load());
        EXPECT_EQ(waveOutUnprepareHeader(handle, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
        audio::shutdown();
    }
}

TEST_F(AlsaFile, ResetEndsALongLoopAtOnceAndTheDeviceServesTheNextWrite) {
    auto loop = makeTone(1000);
    const HWAVEOUT handle = open(44100, 0);
    WAVEHDR header;
    // 36000 passes of 1000 frames is 36,000,000 frames, about 816 seconds at 44100 Hz, so the loop
    // cannot end on its own during the test.
    write(handle, header, loop, 36000);
    // Let some of it reach the file.
    for (int i = 0; i < 200 && (!fs::exists(output) || fs::file_size(output) == 0); ++i)
        std::this_thread::sleep_for(1ms);

    // The done message must already be recorded when waveOutReset returns; there is no waiting
    // here.
    EXPECT_EQ(waveOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(window.countOf(MM_WOM_DONE), 1u) << "reset must return the buffer at once";
    EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    // The file size at the reset is the reference; if the size grows during the next 100 ms, sound
    // kept flowing.
    const auto afterReset = fs::file_size(output);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(window.countOf(MM_WOM_DONE), 1u);
    EXPECT_EQ(fs::file_size(output), afterReset) << "sound went on after the reset";

    auto once = makeTone(500);
    WAVEHDR second;
    write(handle, second, once, 1);
    ASSERT_TRUE(window.waitFor(MM_WOM_DONE, 2, 10s));
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);

    const auto got = written();
    ASSERT_GE(got.size(), once.size());
    // Everything in front of the second write's 1000 samples came from the loop. That part must be
    // shorter than the full 36000 passes of 2000 samples, and each of its samples must continue
    // the loop pattern without a gap.
    const std::size_t loopPart = got.size() - once.size();
    EXPECT_LT(loopPart, 36000u * loop.size()) << "the loop was not cut short";
    EXPECT_TRUE(std::equal(once.begin(), once.end(), got.begin() + loopPart));
    for (std::size_t i = 0; i < loopPart; ++i)
        ASSERT_EQ(got[i], loop[i % loop.size()]) << "sample " << i << " of the loop";
}

TEST_F(AlsaFile, CloseDuringPlayIsRefusedAndShutdownEndsSilently) {
    auto loop = makeTone(1000);
    const HWAVEOUT handle = open(44100);
    WAVEHDR header;
    write(handle, header, loop, 36000);
    // Closing while a write is still playing is refused and the handle stays open. After shutdown
    // the handle is gone, and no done message is ever posted for the unfinished write.
    EXPECT_EQ(waveOutClose(handle), WAVERR_STILLPLAYING);
    audio::shutdown();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(window.countOf(MM_WOM_DONE), 0u);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_INVALHANDLE);
}

TEST_F(AlsaFile, ADeviceThatFailsWhilePlayingEndsThePlayWithDone) {
    // Every write to the file fails (no space left), as a device that broke.
    useConfig(
        "pcm.!default { type plug  slave.pcm \"tofile\" }\n"
        "pcm.tofile { type file  slave.pcm \"discard\"  file \"/dev/full\"  format \"raw\" }\n"
        "pcm.discard { type null }\n");
    auto loop = makeTone(1000);
    const HWAVEOUT handle = open(44100);
    WAVEHDR header;
    // The device fails on its first write, so the long loop must still end within 5 s with a done
    // message whose end reason marks a lost device.
    write(handle, header, loop, 36000);
    ASSERT_TRUE(window.waitFor(MM_WOM_DONE, 1, 5s)) << "a failed device left the play hanging";
    EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(audio::endReasonOf(header), audio::EndReason::DeviceLost);

    // The lost device refuses further writes, and the error text for that result includes ALSA's
    // own reason.
    const MMRESULT again = waveOutWrite(handle, &header, sizeof header);
    EXPECT_EQ(again, MMSYSERR_NODRIVERCB);
    char text[MAXERRORLENGTH];
    waveOutGetErrorTextA(again, text, sizeof text);
    EXPECT_NE(std::string(text).find("(ALSA: the device failed: "), std::string::npos) << text;
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(window.countOf(MM_WOM_DONE), 1u);
}

// A PCM with no card behind it has no volume to read: none, never a guess;
// its writes carry 16 bits.
TEST_F(AlsaFile, AnOutputWithoutAVolumeControlReportsNoneAndSixteenBits) {
    const HWAVEOUT handle = open(44100);
    // The value starts at 0.0, not nullopt, so the nullopt check proves that the call itself
    // cleared it.
    std::optional<double> volume = 0.0;
    EXPECT_EQ(audio::outputVolumeDb(handle, volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, std::nullopt);
    int bits = 0;
    EXPECT_EQ(audio::deviceSampleBits(handle, bits), MMSYSERR_NOERROR);
    EXPECT_EQ(bits, 16);
    // Watching a volume that cannot be read is harmless, and stops with the handle.
    audio::OutputWatch watch;
    watch.volumeChanged = [](std::optional<double>) {};
    EXPECT_EQ(audio::watchOutput(handle, watch), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    // Closing invalidates the handle for volume queries as well.
    EXPECT_EQ(audio::outputVolumeDb(handle, volume), MMSYSERR_INVALHANDLE);
}

TEST(AlsaMixerOf, IsTheCardBehindAPcm) {
    const std::pair<const char*, const char*> rows[] = {{"plughw:1,0", "hw:1"},
                                                        {"hw:2,3", "hw:2"},
                                                        {"plughw:12,1", "hw:12"},
                                                        {"default", "default"},
                                                        {"plughw:0", "hw:0"}};
    // A PCM with a card number maps to that card's hw name, dropping the device: "plughw:12,1"
    // gives "hw:12". A name with no card, such as "default", is returned unchanged.
    for (const auto& [pcm, mixer] : rows) EXPECT_EQ(audio::alsa::mixerOf(pcm), mixer) << pcm;
}

TEST_F(AlsaFile, AnOpenThatCannotSucceedSaysWhyInAlsasWords) {
    useConfig("pcm.!default { type hw  card 57 }\n");
    const WAVEFORMATEX format = pcmFormat(44100);
    HWAVEOUT handle = 0;
    const MMRESULT result =
        waveOutOpen(&handle, WAVE_MAPPER, &format, window.handle(), 0, CALLBACK_WINDOW);
    ASSERT_NE(result, MMSYSERR_NOERROR);
    // On a failed open the handle stays 0. The error text must contain both ALSA's reason for the
    // "default" PCM and the backend's overall message.
    EXPECT_EQ(handle, 0u);
    char text[MAXERRORLENGTH];
    waveOutGetErrorTextA(result, text, sizeof text);
    const std::string message = text;
    EXPECT_NE(message.find("(ALSA: cannot open \"default\": "), std::string::npos) << message;
    EXPECT_NE(message.find("no ALSA output device could be opened"), std::string::npos) << message;
}

}  // namespace
