// Which sound system stands behind the operations when none is injected:
// a sound server when one answers, else ALSA; ORVANE_AUDIO_BACKEND forces
// one. No server runs here, and none may be started on our behalf.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/audio.h"
#include "audio/service.h"
#include "support/MessageRecorder.h"
#include "support/PulseServer.h"

namespace fs = std::filesystem;

namespace {

int cardCount() {
    int count = 0;
    for (int card = -1; snd_card_next(&card) >= 0 && card >= 0;) ++count;
    return count;
}

struct ChoiceCase {
    const char* forced;  // nullptr: not set
    const char* expectedName;
    const char* openTextPart;  // in the text of a failed open
};

class BackendChoice : public ::testing::TestWithParam<ChoiceCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane-choice-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        // An empty runtime directory: no server socket to find.
        ::unsetenv("PULSE_SERVER");
        ::setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
        const fs::path config = dir / "asound.conf";
        std::ofstream(config) << "pcm.!default { type hw  card 57 }\n";
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        if (GetParam().forced)
            ::setenv("ORVANE_AUDIO_BACKEND", GetParam().forced, 1);
        else
            ::unsetenv("ORVANE_AUDIO_BACKEND");
        audio::useBackend(nullptr);  // the next call chooses
    }

    void TearDown() override {
        audio::shutdown();
        fs::remove_all(dir);
    }

    fs::path dir;
};

TEST_P(BackendChoice, PicksTheSoundSystemAndReportsWhyNothingPlays) {
    EXPECT_EQ(audio::backend().name(), GetParam().expectedName);
    // "default" leads nowhere here, so it is not offered: only the cards'
    // own devices are (none where the machine has no card).
    const bool anyCard = cardCount() > 0;
    const UINT outputs = waveOutGetNumDevs();
    for (UINT id = 0; id < outputs; ++id) {
        WAVEOUTCAPS caps{};
        waveOutGetDevCapsA(id, &caps, sizeof caps);
        EXPECT_STRNE(caps.szPname, "Default output");
    }
    const UINT inputs = waveInGetNumDevs();
    for (UINT id = 0; id < inputs; ++id) {
        WAVEINCAPS caps{};
        waveInGetDevCapsA(id, &caps, sizeof caps);
        EXPECT_STRNE(caps.szPname, "Default input");
    }
    if (!anyCard) {
        EXPECT_EQ(outputs, 0u);
        EXPECT_EQ(inputs, 0u);
        EXPECT_EQ(mixerGetNumDevs(), 0u);
    }
    const WAVEFORMATEX format = pcmFormat(44100);
    HWAVEOUT handle = 0;
    MessageRecorder window;
    const MMRESULT result =
        waveOutOpen(&handle, WAVE_MAPPER, &format, window.handle(), 0, CALLBACK_WINDOW);
    ASSERT_NE(result, MMSYSERR_NOERROR);
    char text[MAXERRORLENGTH];
    waveOutGetErrorTextA(result, text, sizeof text);
    EXPECT_NE(std::string(text).find(GetParam().openTextPart), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "native")) << "a sound server was started";
}

INSTANTIATE_TEST_SUITE_P(
    Choices, BackendChoice,
    ::testing::Values(ChoiceCase{nullptr, "ALSA", "No sound server is running"},
                      ChoiceCase{"auto", "ALSA", "(ALSA: cannot open \"default\""},
                      ChoiceCase{"alsa", "ALSA", "no ALSA output device could be opened"},
                      ChoiceCase{"pulse", "PulseAudio", "(PulseAudio: no sound server answered"},
                      ChoiceCase{"oss", "ALSA", "No sound server is running"}),
    [](const auto& info) { return std::string(info.param.forced ? info.param.forced : "unset"); });

// No server answered at the start, so ALSA plays; a server that comes up
// later is taken at a device list refresh, once nothing is open.
TEST(LaterServer, IsTakenAtARefreshWhileNothingIsOpen) {
    char pattern[] = "/tmp/orvane-later-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("ORVANE_AUDIO_BACKEND");
    ::setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
    const fs::path config = dir / "asound.conf";
    std::ofstream(config) << "pcm.!default { type null }\n";
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    audio::useBackend(nullptr);

    ASSERT_GE(waveOutGetNumDevs(), 1u);
    EXPECT_EQ(audio::backend().name(), "ALSA");
    const WAVEFORMATEX format = pcmFormat(44100);
    HWAVEOUT handle = 0;
    MessageRecorder window;
    ASSERT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, window.handle(), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);

    orvane::test::PulseServer server;  // points this process's clients at itself
    ASSERT_TRUE(server.start());
    waveOutGetNumDevs();
    EXPECT_EQ(audio::backend().name(), "ALSA") << "moved while a device was open";
    ASSERT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);

    ASSERT_EQ(waveOutGetNumDevs(), 2u);
    EXPECT_EQ(audio::backend().name(), "PulseAudio");
    WAVEOUTCAPS caps{};
    ASSERT_EQ(waveOutGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Second_Sink");

    audio::shutdown();
    server.stop();
    fs::remove_all(dir);
}

}  // namespace
