// The window's playback, device list and report on the simulated backend,
// whose clock the tests move: ten hours of loop run in milliseconds.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/alsa/AlsaBackend.h"
#include "support/MainWindowRig.h"
#include "support/SimulatedBackend.h"

namespace {

using namespace std::chrono_literals;
using audio::EndReason;
using audio::SimOutput;
using audio::SimulatedBackend;

// Builds one SimOutput per name, with every other field left at its default.
std::vector<SimOutput> outputsNamed(std::initializer_list<const char*> names) {
    std::vector<SimOutput> outputs;
    for (const char* name : names) outputs.push_back(SimOutput{name});
    return outputs;
}

// A window on a simulated backend that starts with `outputs`.
class SimWindow : public ::testing::Test {
public:
    // The raw sim pointer points into the backend the rig owns, so it is valid only until TearDown
    // resets the rig.
    void build(std::vector<SimOutput> outputs = outputsNamed({"Speakers", "Headphones"})) {
        auto backend = std::make_unique<SimulatedBackend>();
        backend->outputs = std::move(outputs);
        sim = backend.get();
        rig = std::make_unique<MainWindowRig>(std::move(backend));
    }
    void TearDown() override { rig.reset(); }

    // Moves the simulated clock on in steps, delivering done messages as the
    // event loop would.
    void advance(std::chrono::milliseconds total, std::chrono::milliseconds step = 1000ms) {
        // The last step is shortened to fit the total: 1500 ms in 1000 ms steps runs 1000 then
        // 500. Done messages are delivered after each step, so a play ends at step granularity.
        for (auto done = 0ms; done < total; done += step) {
            sim->advance(std::min(step, total - done));
            MainWindowRig::deliver();
        }
    }
    // Gives null when nothing has been played yet, so callers assert on it before use.
    std::shared_ptr<audio::SimPlay> lastPlay() const {
        return sim->plays().empty() ? nullptr : sim->plays().back();
    }

    SimulatedBackend* sim = nullptr;
    std::unique_ptr<MainWindowRig> rig;
};

// ---- the device list ------------------------------------------------------

enum class Refresh { DropDown, Focus, Play };

// One refresh scenario: a selection is made, the backend's device count changes, and the list is
// refreshed by one of three routes.
struct ClampCase {
    const char* name;
    int before;              // devices when the window is built
    int selected;            // position chosen before the change
    std::vector<int> later;  // device counts at each following refresh
    Refresh how;
    int expected;  // ItemIndex after the last refresh
};

std::ostream& operator<<(std::ostream& out, const ClampCase& c) { return out << c.name; }

class DeviceListClamp : public SimWindow, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(DeviceListClamp, KeepsThePositionClampedToTheNewCount) {
    const ClampCase& c = GetParam();
    const char* names[] = {"Alpha", "Beta", "Gamma", "Delta"};
    // Takes the first n names, so n can be at most 4.
    auto devices = [&](int n) {
        std::vector<SimOutput> outputs;
        for (int i = 0; i < n; ++i) outputs.push_back(SimOutput{names[i]});
        return outputs;
    };
    build(devices(c.before));
    rig->devices()->setCurrentIndex(c.selected);
    for (int n : c.later) {
        sim->outputs = devices(n);
        switch (c.how) {
            case Refresh::DropDown:
                rig->dropDown();
                break;
            case Refresh::Focus:
                rig->focusDevices();
                break;
            // After Play the clock runs 2 s past the one-second tone, so the window is idle again
            // before the next refresh.
            case Refresh::Play:
                rig->click("PlayButton");
                advance(2000ms);
                break;
        }
        EXPECT_EQ(rig->devices()->count(), n);
    }
    EXPECT_EQ(rig->devices()->currentIndex(), c.expected);
}

// With 3 devices and position 2, dropping to 2 devices clamps to 1, the new last. Dropping to 0
// gives -1. Then 2 devices returning selects 1, the last, not 0. Growing from 2 to 4 keeps 0.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceListClamp,
    ::testing::Values(ClampCase{"same_count_keeps_position", 3, 2, {3}, Refresh::DropDown, 2},
                      ClampCase{"one_removed_moves_to_last", 3, 2, {2}, Refresh::DropDown, 1},
                      ClampCase{"one_removed_on_focus", 3, 2, {2}, Refresh::Focus, 1},
                      ClampCase{"one_removed_at_play", 3, 2, {2}, Refresh::Play, 1},
                      ClampCase{"all_removed_selects_nothing", 3, 1, {0}, Refresh::DropDown, -1},
                      ClampCase{
                          "two_return_after_empty_select_last", 3, 1, {0, 2}, Refresh::DropDown, 1},
                      ClampCase{"added_devices_keep_position", 2, 0, {4}, Refresh::Focus, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Names appear verbatim. An output whose capability query fails shows as "Output device 3 (not
// available)", by its 1-based position. A UTF-8 name comes out decoded.
TEST_F(SimWindow, StartUpListsEveryDeviceByNameAndSelectsTheFirst) {
    std::vector<SimOutput> outputs = outputsNamed({"Built-in Audio Analog Stereo", "USB Headset"});
    outputs.push_back(SimOutput{"Broken"});
    outputs.back().capsError = MMSYSERR_NODRIVER;
    outputs.push_back(SimOutput{"HDMI / DisplayPort \xc3\xa9"});  // non-ASCII name
    build(outputs);
    EXPECT_EQ(rig->deviceNames(), (QStringList{"Built-in Audio Analog Stereo", "USB Headset",
                                               "Output device 3 (not available)",
                                               QString::fromUtf8("HDMI / DisplayPort \xc3\xa9")}));
    EXPECT_EQ(rig->devices()->currentIndex(), 0);
}

TEST_F(SimWindow, NoDeviceOpensTheWindowWithNothingSelectedAndPlayAsksTheMapper) {
    // An empty backend gives an empty list with position -1.
    build({});
    EXPECT_EQ(rig->devices()->count(), 0);
    EXPECT_EQ(rig->devices()->currentIndex(), -1);
    rig->click("PlayButton");
    // The simulated service refuses the mapper when it has no device; any
    // other identifier would have been refused as out of range instead.
    ASSERT_EQ(rig->presenter.boxes.size(), 1u);
    EXPECT_EQ(rig->presenter.boxes[0].text,
              "No sound output is available (simulated: no output device).");
    EXPECT_EQ(rig->playing(), 0);
}

// A service that lists no output but plays on its preferred one, as a
// sound server may when its device list cannot be read.
class UnlistedOutputs final : public audio::Backend {
public:
    // Holds a reference to the simulated backend, which must outlive it. It lists nothing itself
    // and passes the default-output and open calls through.
    explicit UnlistedOutputs(SimulatedBackend& inner) : inner_(inner) {}
    std::string name() const override { return "unlisted"; }
    std::vector<audio::OutputInfo> describeOutputs(audio::Listing) override { return {}; }
    MMRESULT defaultOutput(audio::OutputInfo& info) override { return inner_.defaultOutput(info); }
    std::vector<audio::InputInfo> describeInputs(audio::Listing) override { return {}; }
    std::vector<audio::MixerInfo> describeMixers(audio::Listing) override { return {}; }
    MMRESULT openOutput(UINT id, const audio::StreamFormat& format,
                        std::unique_ptr<audio::OutputStream>& stream,
                        std::string& reason) override {
        return inner_.openOutput(id, format, stream, reason);
    }

private:
    SimulatedBackend& inner_;
};

// With nothing listed the position is -1, Play opens WAVE_MAPPER, the inner backend plays it, and
// one second later the stream is closed.
TEST(EmptyDeviceList, PlaysOnThePreferredOutput) {
    SimulatedBackend sim;
    sim.outputs = outputsNamed({"Default"});
    MainWindowRig rig(std::make_unique<UnlistedOutputs>(sim));
    EXPECT_EQ(rig.devices()->currentIndex(), -1);
    rig.click("PlayButton");
    EXPECT_TRUE(rig.presenter.boxes.empty());
    EXPECT_EQ(rig.playing(), 1);
    ASSERT_EQ(sim.plays().size(), 1u);
    EXPECT_EQ(sim.plays()[0]->device, WAVE_MAPPER);
    sim.advance(1000ms);
    MainWindowRig::deliver();
    EXPECT_EQ(rig.playing(), 0);
    EXPECT_EQ(sim.openStreams(), 0u);
}

// ---- playing ----------------------------------------------------------------

struct HeaderCase {
    const char* name;
    const char* button;
    bool halfRate;
    DWORD length, flags, loops;
};

std::ostream& operator<<(std::ostream& out, const HeaderCase& c) { return out << c.name; }

class HeaderFields : public SimWindow, public ::testing::WithParamInterface<HeaderCase> {};

// One second of stereo 16-bit audio: 44100 frames × 4 bytes = 176400, and 22050 gives 88200. So
// the play's rate is length / 4.
TEST_P(HeaderFields, DescribeOneSecondOfTheBufferOnTheChosenDevice) {
    const HeaderCase& c = GetParam();
    build();
    if (c.halfRate) rig->trigger("N2205kHz1");
    rig->setAmplitude("32000");
    rig->setSlider(15);
    rig->devices()->setCurrentIndex(1);
    rig->click(c.button);

    EXPECT_TRUE(rig->presenter.boxes.empty());
    EXPECT_EQ(rig->playing(), 1);
    const WAVEHDR& h = rig->header();
    // The header points at the tone buffer itself.
    EXPECT_EQ(static_cast<const void*>(h.lpData), static_cast<const void*>(rig->tone()));
    EXPECT_EQ(h.dwBufferLength, c.length);
    EXPECT_EQ(h.dwUser, 0u);
    EXPECT_EQ(h.dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP), c.flags);
    EXPECT_EQ(h.dwLoops, c.loops);
    EXPECT_TRUE(h.dwFlags & WHDR_PREPARED);

    ASSERT_TRUE(lastPlay());
    EXPECT_EQ(lastPlay()->device, 1u);
    EXPECT_EQ(lastPlay()->rate, c.length / 4);
    advance(300ms, 100ms);
    const auto& first = lastPlay()->first;
    // At slider 15 the first 1000 frames (2000 samples) arrive unscaled.
    ASSERT_GE(first.size(), 2u * 1000);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 2000, rig->tone()));
}

// Start sets both loop flags (0x4 | 0x8 = 12) and 36000 loops, one-second passes making ten hours;
// Play sets neither.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderFields,
    ::testing::Values(HeaderCase{"play_44100", "PlayButton", false, 176400, 0, 0},
                      HeaderCase{"start_44100", "StartButton", false, 176400, 12, 36000},
                      HeaderCase{"play_22050", "PlayButton", true, 88200, 0, 0},
                      HeaderCase{"start_22050", "StartButton", true, 88200, 12, 36000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimWindow, SliderSetsTheApplicationLevelAndEveryStartAppliesIt) {
    build();
    for (int p : {0, 1, 7, 10, 14, 15}) {
        // Moving to a different position first makes the move to p a real change, so its handler
        // runs.
        rig->setSlider(p == 15 ? 14 : 15);  // make sure the next move is a change
        rig->setSlider(p);
        EXPECT_EQ(audio::applicationLevel().load(), audio::levelFromSliderPosition(p)) << p;
    }

    // A start writes the slider's level again, whatever happened to it since.
    rig->setSlider(10);
    // The stored level is unrelated to the slider; Play must overwrite it with position 10's
    // level.
    audio::applicationLevel().store(0x12341234u);
    rig->setAmplitude("30000");
    rig->click("PlayButton");
    EXPECT_EQ(audio::applicationLevel().load(), 0xAAAAAAAAu);
    advance(200ms, 100ms);
    const auto& first = lastPlay()->first;
    ASSERT_GE(first.size(), 2u * 100);
    // Samples are scaled by the low word: a tone sample of 30000 becomes 30000 × 0xAAAA / 0xFFFF =
    // 20000.
    for (std::size_t i = 0; i < 200; ++i)
        ASSERT_EQ(first[i], static_cast<std::int16_t>(rig->tone()[i] * 0xAAAA / 0xFFFF)) << i;
}

TEST_F(SimWindow, StartLoopsTenHoursThenTheDoneMessageClosesTheDevice) {
    build();
    rig->setSlider(15);  // full level: the samples arrive unscaled
    rig->click("StartButton");
    ASSERT_EQ(rig->playing(), 1);
    // Runs to one second short of 36000 passes in ten-minute steps; the play must still be open.
    advance(std::chrono::hours(10) - 1000ms, std::chrono::minutes(10));
    EXPECT_EQ(rig->playing(), 1);
    EXPECT_FALSE(lastPlay()->ended.has_value());
    advance(1000ms, 250ms);
    ASSERT_TRUE(lastPlay()->ended.has_value());
    EXPECT_EQ(*lastPlay()->ended, EndReason::Finished);
    // 36000 passes × 44100 frames = 1,587,600,000 frames, ending at 36,000,000 ms.
    EXPECT_EQ(lastPlay()->framesPlayed, 36000ull * 44100);
    EXPECT_EQ(lastPlay()->endedAtMs, 36000 * 1000);
    // The last pass ends on the buffer's last frame.
    const auto& last = lastPlay()->last;
    ASSERT_GE(last.size(), 2u);
    // The last left sample recorded is the buffer's frame 44099, at index 2 × 44099.
    EXPECT_EQ(last[last.size() - 2], rig->tone()[2 * 44099]);
    EXPECT_EQ(rig->playing(), 0);
    EXPECT_EQ(sim->openStreams(), 0u);
    // Handling the done message unprepares the header and closes the device.
    EXPECT_FALSE(rig->header().dwFlags & WHDR_PREPARED);
    EXPECT_TRUE(rig->presenter.boxes.empty());
}

TEST_F(SimWindow, PlayEndsAfterOneSecondAndTheWindowIsIdleAgain) {
    build();
    rig->click("PlayButton");
    // At 999 ms the tone is still playing; the extra 1 ms reaches the full 44100 frames.
    advance(999ms, 333ms);
    EXPECT_EQ(rig->playing(), 1);
    advance(1ms);
    EXPECT_EQ(rig->playing(), 0);
    EXPECT_EQ(lastPlay()->framesPlayed, 44100u);
    EXPECT_EQ(sim->openStreams(), 0u);
    rig->click("PlayButton");
    EXPECT_EQ(rig->playing(), 1);
    EXPECT_EQ(sim->plays().size(), 2u);
}

// While a tone plays, and after Stop until its done message is handled, Start and Play change
// nothing. Only the slider acts at once; the other settings wait for the next tone.
TEST_F(SimWindow, StartAndPlayChangeNothingWhilePlayingOrWhileAResetsDoneIsPending) {
    build();
    rig->setAmplitude("1000");
    rig->click("StartButton");
    ASSERT_EQ(rig->playing(), 1);
    const std::vector<std::int16_t> before(rig->tone(), rig->tone() + 2 * ToneBufferFrames);
    const WAVEHDR header = rig->header();

    // New settings while the tone plays.
    rig->setFrequency("440");
    rig->setAmplitude("20000");
    rig->chooseRight();
    rig->devices()->setCurrentIndex(1);
    rig->trigger("N2205kHz1");
    rig->setSlider(5);  // the slider alone acts at once
    sim->outputs.push_back(SimOutput{"Newcomer"});

    auto unchanged = [&](const char* when) {
        EXPECT_EQ(sim->plays().size(), 1u) << when;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), rig->tone())) << when;
        EXPECT_EQ(rig->header().dwBufferLength, header.dwBufferLength) << when;
        EXPECT_EQ(rig->header().dwLoops, header.dwLoops) << when;
        EXPECT_EQ(rig->devices()->count(), 2) << when;  // no refresh either
        EXPECT_EQ(rig->playing(), 1) << when;
    };
    rig->click("StartButton");
    rig->click("PlayButton");
    unchanged("while playing");
    EXPECT_EQ(audio::applicationLevel().load(), audio::levelFromSliderPosition(5));

    rig->click("StopButton");
    EXPECT_TRUE(lastPlay()->stopped);
    rig->click("PlayButton");
    rig->click("StartButton");
    unchanged("after Stop, before the done message");

    // Handling the pending done message is what returns the window to idle.
    MainWindowRig::deliver();
    EXPECT_EQ(rig->playing(), 0);
    EXPECT_EQ(sim->openStreams(), 0u);

    // The next tone takes everything changed meanwhile.
    rig->click("PlayButton");
    ASSERT_EQ(sim->plays().size(), 2u);
    EXPECT_EQ(lastPlay()->device, 1u);
    EXPECT_EQ(lastPlay()->rate, 22050u);
    EXPECT_EQ(rig->header().dwBufferLength, 88200u);
    EXPECT_EQ(rig->header().dwLoops, 0u);
    EXPECT_EQ(rig->devices()->count(), 3);
    const std::int16_t* tone = rig->tone();
    // Frame 0 is silent at phase 0; by frame 5 only the right channel carries sound.
    EXPECT_EQ(tone[0 + 0], 0);
    EXPECT_NE(tone[2 * 5 + 1], 0);  // right channel now
    EXPECT_EQ(tone[2 * 5 + 0], 0);
}

TEST_F(SimWindow, StopAndCloseResetOnlyWhilePlaying) {
    build();
    // Stop while idle opens and plays nothing.
    rig->click("StopButton");
    EXPECT_TRUE(sim->plays().empty());
    EXPECT_EQ(rig->playing(), 0);

    rig->click("StartButton");
    advance(1500ms, 500ms);
    const std::uint64_t played = lastPlay()->framesPlayed;
    rig->click("StopButton");
    EXPECT_TRUE(lastPlay()->stopped);
    // After the reset no more frames are pulled, so framesPlayed stays at what it was when Stop
    // was clicked.
    advance(1000ms);  // nothing more is pulled after the reset
    EXPECT_EQ(lastPlay()->framesPlayed, played);
    EXPECT_EQ(rig->playing(), 0);
    EXPECT_EQ(sim->openStreams(), 0u);

    // Closing while a tone plays resets it and never refuses.
    rig->click("StartButton");
    ASSERT_EQ(rig->playing(), 1);
    // Closing while a tone plays resets it and still returns true.
    EXPECT_TRUE(rig->form->close());
    EXPECT_TRUE(lastPlay()->stopped);
    MainWindowRig::deliver();
    EXPECT_EQ(sim->openStreams(), 0u);
    // Closing while idle touches nothing.
    const std::size_t plays = sim->plays().size();
    // The form is shown again so the second close runs on an idle window.
    rig->form->show();
    EXPECT_TRUE(rig->form->close());
    EXPECT_EQ(sim->plays().size(), plays);
}

// The simulated open or write error and its reason text, with the box text, caption and flags that
// must follow.
struct FailureCase {
    const char* name;
    MMRESULT openError, playError;
    const char* reason;
    QString text, caption;
    unsigned flags;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

class RefusedStart : public SimWindow, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RefusedStart, ShowsItsBoxLeavesNothingOpenAndTheNextStartWorks) {
    const FailureCase& c = GetParam();
    std::vector<SimOutput> outputs = outputsNamed({"Speakers"});
    outputs[0].openError = c.openError;
    outputs[0].playError = c.playError;
    outputs[0].openReason = outputs[0].playReason = c.reason;
    build(outputs);
    // Both Start and Play are refused the same way; the box list is cleared before each.
    for (const char* button : {"StartButton", "PlayButton"}) {
        rig->presenter.boxes.clear();
        rig->click(button);
        ASSERT_EQ(rig->presenter.boxes.size(), 1u) << button;
        EXPECT_EQ(rig->presenter.boxes[0].text, c.text);
        EXPECT_EQ(rig->presenter.boxes[0].caption, c.caption);
        EXPECT_EQ(rig->presenter.boxes[0].flags, c.flags);
        EXPECT_EQ(rig->playing(), 0);
        EXPECT_EQ(sim->openStreams(), 0u);  // a refused write closes what it opened
        EXPECT_FALSE(rig->header().dwFlags & WHDR_PREPARED);
        MainWindowRig::deliver();
        EXPECT_EQ(rig->presenter.boxes.size(), 1u);  // no done message follows
    }
    // Once the errors are cleared, the next Play opens normally and raises no new box.
    sim->outputs[0].openError = sim->outputs[0].playError = MMSYSERR_NOERROR;
    rig->click("PlayButton");
    EXPECT_EQ(rig->playing(), 1);
    EXPECT_EQ(rig->presenter.boxes.size(), 1u);
}

// Open failures carry the reason in parentheses when there is one, and name an unknown code by its
// number. A refused write shows its own text with an empty caption and MB_ICONWARNING alone.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedStart,
    ::testing::Values(
        FailureCase{
            "open_busy", MMSYSERR_ALLOCATED, MMSYSERR_NOERROR, "held by another client",
            "The output device is busy: another program is using it (simulated: held by another "
            "client).",
            "Failed to open waveform output device.", MB_OK | MB_ICONWARNING},
        FailureCase{"open_no_reason", MMSYSERR_NODRIVER, MMSYSERR_NOERROR, "",
                    "No sound output is available.", "Failed to open waveform output device.",
                    MB_OK | MB_ICONWARNING},
        FailureCase{"open_unknown_code", 777, MMSYSERR_NOERROR, "",
                    "Unknown sound system error (code 777).",
                    "Failed to open waveform output device.", MB_OK | MB_ICONWARNING},
        FailureCase{"write_refused", MMSYSERR_NOERROR, MMSYSERR_NODRIVERCB, "gone",
                    "Failed to write block to device", "", MB_ICONWARNING}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimWindow, ZeroFrequencyShowsTheDivisionErrorAndTouchesNothing) {
    build();
    rig->setSlider(3);
    rig->setAmplitude("32000");
    rig->click("PlayButton");
    // A first tone at slider 3 fills the buffer that later clicks must leave untouched; 2 s lets
    // it finish.
    advance(2000ms);
    const std::vector<std::int16_t> before(rig->tone(), rig->tone() + 2 * ToneBufferFrames);
    rig->devices()->setCurrentIndex(1);
    // "0", empty text and "Hz" all read as frequency 0.
    for (const char* text : {"0", "", "Hz"}) {
        rig->presenter.boxes.clear();
        rig->setFrequency(QString::fromLatin1(text));
        rig->setAmplitude("123");
        audio::applicationLevel().store(0x00010001u);
        sim->outputs.push_back(SimOutput{"Newcomer"});
        rig->click("StartButton");
        ASSERT_EQ(rig->presenter.boxes.size(), 1u) << text;
        EXPECT_EQ(rig->presenter.boxes[0].text, "Floating point division by zero.");
        EXPECT_EQ(rig->presenter.boxes[0].caption, "Velmora");
        EXPECT_EQ(rig->presenter.boxes[0].flags, MB_OK | MB_ICONERROR);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), rig->tone())) << text;
        EXPECT_EQ(audio::applicationLevel().load(), 0x00010001u) << text;
        // A third output is added on every pass, yet the count stays 2: the failed Start refreshes
        // nothing.
        EXPECT_EQ(rig->devices()->count(), 2) << text;
        EXPECT_EQ(rig->devices()->currentIndex(), 1) << text;
        EXPECT_EQ(sim->plays().size(), 1u) << text;
        EXPECT_EQ(rig->playing(), 0);
    }
}

TEST_F(SimWindow, ADeviceLostMidPlayEndsThePlay) {
    build();
    rig->click("StartButton");
    advance(500ms);
    // Losing the device mid-loop ends the play on the next delivery, closes the stream and raises
    // no box.
    sim->loseDevice(0);
    MainWindowRig::deliver();
    EXPECT_EQ(rig->playing(), 0);
    EXPECT_EQ(sim->openStreams(), 0u);
    EXPECT_TRUE(rig->presenter.boxes.empty());
}

// ---- the capability report ------------------------------------------------

const QString kIntro1 = QStringLiteral(
    "The following information reveals how Windows' audio API views the audio capabilities of your "
    "computer. Such information may be useful for debugging purposes.");
const QString kIntro2 = QStringLiteral(
    "For a detailed explanation of what this stuff means, see the Windows Multimedia API "
    "documentation "
    "for functions waveInGetDevCaps(), mixerGetDevCaps(), mixerGetLineInfo() etc., or "
    "Google-search for "
    "them on MSDN.");

using audio::SimDestination;
using audio::SimInput;
using audio::SimLine;
using audio::SimMixer;

// One report layout: the backend's devices, the level stored beforehand, and the lines expected
// under each section header.
struct ReportCase {
    const char* name;
    std::vector<SimOutput> outputs;
    std::vector<SimInput> inputs;
    std::vector<SimMixer> mixers;
    DWORD level;
    QStringList outputLines, inputLines, mixerLines;  // below each header line
};

std::ostream& operator<<(std::ostream& out, const ReportCase& c) { return out << c.name; }

// An output with the given capability bits and capability-query result.
SimOutput output(const char* name, DWORD support, MMRESULT error = MMSYSERR_NOERROR) {
    SimOutput o{name};
    o.support = support;
    o.capsError = error;
    return o;
}

// An output that claims left/right volume but whose volume query fails.
SimOutput outputWithVolumeError(const char* name) {
    SimOutput o{name};
    o.support = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
    o.volumeError = MMSYSERR_NOTSUPPORTED;
    return o;
}

SimLine line(const char* name, audio::LineKind kind, unsigned channels = 2, unsigned controls = 2,
             MMRESULT error = MMSYSERR_NOERROR) {
    return SimLine{name, kind, channels, controls, error};
}

// Short names keep the table rows below readable.
constexpr DWORD kVol = WAVECAPS_VOLUME, kLR = WAVECAPS_LRVOLUME, kExact = WAVECAPS_SAMPLEACCURATE;
constexpr audio::LineKind kSpeakers = audio::LineKind::Speakers;
constexpr audio::LineKind kWaveIn = audio::LineKind::Recording;
constexpr audio::LineKind kSrc = audio::LineKind::Playback;

class ReportLayout : public SimWindow, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportLayout, ListsEveryDeviceLineByLine) {
    const ReportCase& c = GetParam();
    build(c.outputs);
    sim->inputs = c.inputs;
    sim->mixers = c.mixers;
    audio::applicationLevel().store(c.level);

    // Two intro lines, a blank, then each header with its lines, with a blank before the next
    // header. With no devices that is exactly 8 lines.
    QStringList expected{kIntro1, kIntro2, "", "*** waveOut devices ***"};
    expected << c.outputLines << ""
             << "*** waveIn devices ***" << c.inputLines << ""
             << "*** 'Mixer' devices ***" << c.mixerLines;
    // The second run must equal the first, not append to it, and opens a second modal on form2.
    for (int run = 1; run <= 2; ++run) {  // a second run replaces the first
        rig->trigger("Devicecapabilities1");
        ASSERT_EQ(rig->presenter.modals.size(), static_cast<std::size_t>(run));
        EXPECT_EQ(rig->presenter.modals.back(), rig->form2.get());
        const QStringList shown = rig->report();
        EXPECT_EQ(shown, expected) << "run " << run;
    }
    EXPECT_EQ(rig->playing(), 0);
    EXPECT_TRUE(sim->plays().empty());
}

// The volume prints the left channel from the low word and the right from the high word:
// 0x80000000 gives L:0 R:0x8000, a zero word printing as "0". A mono device shows only the low
// word. Without WAVECAPS_VOLUME there are no volume lines. Output and mixer blocks end with a
// blank line; inputs do not. Failed queries shrink a device, mixer, destination or source to one
// "not available" line.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportLayout,
    ::testing::Values(
        ReportCase{"no_devices_eight_lines", {}, {}, {}, 0xFFFFFFFFu, {}, {}, {}},
        ReportCase{"left_right_volume",
                   {output("Speakers", kVol | kLR | kExact)},
                   {},
                   {},
                   0xFFFFFFFFu,
                   {"Speakers", " - Supports volume control (L/R independent)",
                    " - Present volume: L:0xffff R:0xffff",
                    " - Claims sample-accurate position information", ""},
                   {},
                   {}},
        ReportCase{"mono_volume_low_word_only",
                   {output("Mono", kVol | kExact)},
                   {},
                   {},
                   0x1234FFFFu,
                   {"Mono", " - Supports volume control", " - Present volume: 0xffff",
                    " - Claims sample-accurate position information", ""},
                   {},
                   {}},
        ReportCase{"zero_word_prints_0",
                   {output("Half", kVol | kLR)},
                   {},
                   {},
                   0x80000000u,
                   {"Half", " - Supports volume control (L/R independent)",
                    " - Present volume: L:0 R:0x8000",
                    " - /!\\ Does NOT claim sample-accurate position information", ""},
                   {},
                   {}},
        ReportCase{"lr_without_volume_has_no_volume_lines",
                   {output("Odd", kLR | kExact), output("Plain", 0)},
                   {},
                   {},
                   0xFFFFFFFFu,
                   {"Odd", " - Claims sample-accurate position information", "", "Plain",
                    " - /!\\ Does NOT claim sample-accurate position information", ""},
                   {},
                   {}},
        ReportCase{"inputs_by_name",
                   {},
                   {SimInput{"Microphone"}, SimInput{"Line In"}},
                   {},
                   0xFFFFFFFFu,
                   {},
                   {"Microphone", "Line In"},
                   {}},
        ReportCase{
            "mixers_destinations_and_sources",
            {},
            {},
            {SimMixer{"Card",
                      {SimDestination{line("Master", kSpeakers, 2, 2),
                                      {line("Player", kSrc, 2), line("Phone", kSrc, 1)}},
                       SimDestination{line("Capture", kWaveIn, 1, 2), {}},
                       SimDestination{line("Other", audio::LineKind::Line, 2, 0), {}}}},
             SimMixer{"Empty", {}}},
            0xFFFFFFFFu,
            {},
            {},
            {"Card  (3 'destinations')", " Master  *DST_SPEAKERS*:  (2 'connections')  2 Controls",
             "  i/p Player  [2 channels]", "  i/p Phone  [1 channels]",
             " Capture  *DST_WAVEIN*:  (0 'connections')  2 Controls",
             " Other  :  (0 'connections')  0 Controls", "", "Empty  (0 'destinations')", ""}},
        ReportCase{
            "failed_volume_query_prints_no_number",
            {outputWithVolumeError("Quiet")},
            {},
            {},
            0xFFFFFFFFu,
            {"Quiet", " - Supports volume control (L/R independent)", " - Present volume: unknown",
             " - /!\\ Does NOT claim sample-accurate position information", ""},
            {},
            {}},
        ReportCase{
            "failed_queries_drive_no_loops",
            {output("Gone", kVol | kLR, MMSYSERR_NODRIVER), output("Fine", kExact)},
            {SimInput{"Mic", MMSYSERR_NODRIVER}},
            {SimMixer{"Dead",
                      {SimDestination{line("Hidden", kSpeakers), {line("Never", kSrc)}}},
                      MMSYSERR_NODRIVER},
             SimMixer{
                 "Half",
                 {SimDestination{line("Broken", kSpeakers, 2, 2, MIXERR_INVALLINE),
                                 {line("Never", kSrc)}},
                  SimDestination{line("Out", kSpeakers),
                                 {line("Lost", kSrc, 2, 0, MIXERR_INVALLINE), line("Ok", kSrc)}}}}},
            0xFFFFFFFFu,
            {"Output device 1 (not available)",
             " - /!\\ Capabilities could not be read: No sound output is available.", "", "Fine",
             " - Claims sample-accurate position information", ""},
            {"Input device 1 (not available)"},
            {"Mixer 1 (not available: its lines could not be read)", "", "Half  (2 'destinations')",
             " Destination 1 (not available: its sources could not be read)",
             " Out  *DST_SPEAKERS*:  (2 'connections')  2 Controls",
             "  i/p (source 1 not available)", "  i/p Ok  [2 channels]", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimWindow, NoDeviceReportHasExactlyEightLinesAndNeverTheDesignText) {
    build({});
    // Before the report runs, the memo holds only its design text.
    EXPECT_EQ(rig->report(), QStringList{"Memo1"});
    rig->trigger("Devicecapabilities1");
    const QStringList shown = rig->report();
    EXPECT_EQ(shown.size(), 8);
    EXPECT_FALSE(shown.contains("Memo1"));
}

// ALSA on a machine with no server and no card: its "default" leads
// nowhere, so nothing is listed, Play asks the mapper and says why, and the
// report has its eight lines.
TEST(NoSoundAtAll, ListsNothingPlaySaysWhyAndTheReportHasEightLines) {
    // Runs only where no sound card device directory exists.
    if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound cards";
    char pattern[] = "/tmp/orvane-nosound-XXXXXX";
    // mkdtemp fills in the XXXXXX and returns null on failure.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "asound.conf") << "pcm.!default { type hw  card 57 }\n";
    ::setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    {
        // The rig lives in its own scope, so it is destroyed before the variable is unset and the
        // directory removed.
        MainWindowRig rig(audio::makeAlsaBackend());
        EXPECT_EQ(rig.devices()->count(), 0);
        EXPECT_EQ(rig.devices()->currentIndex(), -1);
        rig.click("PlayButton");
        ASSERT_EQ(rig.presenter.boxes.size(), 1u);
        EXPECT_TRUE(rig.presenter.boxes[0].text.startsWith(
            "No sound server is running and no ALSA output device could be opened (ALSA: cannot "
            "open \"default\""))
            << rig.presenter.boxes[0].text.toStdString();
        EXPECT_EQ(rig.playing(), 0);
        rig.trigger("Devicecapabilities1");
        EXPECT_EQ(rig.report().size(), 8) << rig.report().join('\n').toStdString();
    }
    ::unsetenv("ALSA_CONFIG_PATH");
    std::filesystem::remove_all(dir);
}

TEST_F(SimWindow, AToneKeepsPlayingAndEndsNormallyWhileTheReportIsShown) {
    build();
    rig->click("PlayButton");
    // While the report's modal loop runs, the clock passes the end of the tone.
    rig->presenter.whileModal = [this](QDialog*) { advance(1500ms, 500ms); };
    rig->trigger("Devicecapabilities1");
    EXPECT_EQ(rig->presenter.modals.size(), 1u);
    EXPECT_EQ(rig->playing(), 0);
    EXPECT_EQ(sim->openStreams(), 0u);
}

}  // namespace
