// Capture of an input through the audio layer, on the simulated backend:
// which inputs it lists and opens, what reaches the watch and what stops it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "audio/service.h"
#include "support/SimulatedBackend.h"

namespace {

using audio::HCAPTURE;

// What a watch was told, in the order it was told.
struct Heard {
    // Holds every sample from every data callback, appended in arrival order, so a test can
    // compare the whole stream with one vector.
    std::vector<float> samples;
    // Counts calls to the loss callback. The lost-input test expects exactly 1 even though the
    // input is lost twice.
    int losses = 0;
    // Holds each volume the watch was told of, in order, including an empty optional if one is
    // passed.
    std::vector<std::optional<double>> volumes;

    // The three callbacks capture this Heard by pointer, so it must outlive every capture opened
    // with the returned watch. They are given in the order data, loss, volume.
    audio::CaptureWatch watch() {
        return {[this](const float* s, std::size_t n) { samples.insert(samples.end(), s, s + n); },
                [this] { ++losses; }, [this](std::optional<double> db) { volumes.push_back(db); }};
    }
};

class Capture : public testing::Test {
protected:
    void SetUp() override {
        // Installs a simulated backend with three inputs. The middle one fails its capability
        // query with NODRIVER, which the listing and open tests rely on to show that listed
        // numbers skip it.
        auto made = std::make_unique<audio::SimulatedBackend>();
        // This raw pointer stays usable only while the service owns this backend. Replacing the
        // backend or calling shutdown destroys it, which is why one test sets it to null.
        sim = made.get();
        sim->inputs = {audio::SimInput{"Headset Microphone"}, audio::SimInput{"Broken"},
                       audio::SimInput{"Webcam Microphone"}};
        sim->inputs[1].capsError = MMSYSERR_NODRIVER;
        audio::useBackend(std::move(made));
    }
    void TearDown() override { audio::shutdown(); }

    audio::SimulatedBackend* sim = nullptr;
};

// "Broken" cannot be described, so it is left out, and the remaining inputs keep their simulated
// order.
TEST_F(Capture, ListsTheInputsItCanDescribeInTheSoundSystemsOrder) {
    std::vector<std::string> names;
    for (const auto& input : audio::captureInputs()) names.push_back(input.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Headset Microphone", "Webcam Microphone"}));
}

struct OpenRow {
    const char* what;
    UINT id;
    // The index of the simulated input that should receive samples once the open succeeds.
    int capturedInput;  // the simulated input that hears; -1: the open fails
    MMRESULT result;
};

class CaptureOpen : public Capture, public testing::WithParamInterface<OpenRow> {};

TEST_P(CaptureOpen, OpensTheListedInputOrSaysWhyNot) {
    const OpenRow row = GetParam();
    Heard heard;
    // The handle starts at a nonzero value, so a failed open must actively write 0 for the check
    // below to pass.
    HCAPTURE handle = 77;
    std::string reason;
    EXPECT_EQ(audio::openCapture(handle, row.id, heard.watch(), &reason), row.result) << row.what;
    if (row.capturedInput < 0) {
        EXPECT_EQ(handle, 0u) << row.what;
        EXPECT_FALSE(reason.empty()) << row.what;
        EXPECT_EQ(sim->openCaptures(), 0u) << row.what;
        return;
    }
    EXPECT_NE(handle, 0u);
    // Each of the three simulated inputs delivers a distinct sample, input + 0.5, so the single
    // value heard shows which input the handle listens to. For example, listed id 1 hears 2.5,
    // which is simulated input 2.
    for (UINT input = 0; input < 3; ++input) sim->captureSamples(input, {float(input) + 0.5f});
    EXPECT_EQ(heard.samples, std::vector<float>{float(row.capturedInput) + 0.5f}) << row.what;
    EXPECT_EQ(audio::closeCapture(handle), MMSYSERR_NOERROR);
}

// Listed id 2 exists among the three simulated inputs, but only two inputs are listed, so opening
// it is a bad device id and nothing is opened.
INSTANTIATE_TEST_SUITE_P(Rows, CaptureOpen,
                         testing::Values(OpenRow{"the default input", audio::kDefaultInput, 0,
                                                 MMSYSERR_NOERROR},
                                         OpenRow{"the first listed", 0, 0, MMSYSERR_NOERROR},
                                         // The second listed is the third the sound system has: the
                                         // one it could not describe is not counted.
                                         OpenRow{"the second listed", 1, 2, MMSYSERR_NOERROR},
                                         OpenRow{"past the list", 2, -1, MMSYSERR_BADDEVICEID}));

TEST_F(Capture, AnInputThatFailsToOpenGivesTheSoundSystemsReason) {
    // The scripted error code and reason are both passed back to the caller, and the reason comes
    // back unchanged.
    sim->inputs[0].openError = MMSYSERR_ALLOCATED;
    sim->inputs[0].openReason = "the device is busy";
    HCAPTURE handle = 0;
    std::string reason;
    Heard heard;
    EXPECT_EQ(audio::openCapture(handle, 0, heard.watch(), &reason), MMSYSERR_ALLOCATED);
    EXPECT_EQ(reason, "the device is busy");
    EXPECT_EQ(handle, 0u);
}

// With no inputs at all, even the default input fails with NODRIVER rather than a bad device id.
TEST_F(Capture, NoInputAtAllIsNoDriver) {
    sim->inputs.clear();
    HCAPTURE handle = 0;
    Heard heard;
    EXPECT_EQ(audio::openCapture(handle, audio::kDefaultInput, heard.watch()), MMSYSERR_NODRIVER);
    EXPECT_TRUE(audio::captureInputs().empty());
}

TEST_F(Capture, ALostInputIsReportedOnceAndHandsOnNothingMore) {
    Heard heard;
    HCAPTURE handle = 0;
    ASSERT_EQ(audio::openCapture(handle, 0, heard.watch()), MMSYSERR_NOERROR);
    sim->captureSamples(0, {0.25f});
    // The input is lost twice. The watch hears of the loss once, and the sample sent afterwards is
    // not handed on.
    sim->loseInput(0);
    sim->loseInput(0);
    sim->captureSamples(0, {0.5f});
    EXPECT_EQ(heard.losses, 1);
    EXPECT_EQ(heard.samples, std::vector<float>{0.25f});
}

// Checks two paths: a volume read through the handle, and a change pushed from the backend. The
// callback hears -12 once, and a later read through the handle gives the new value.
TEST_F(Capture, ReadsTheInputsVolumeAndTellsOfItsChanges) {
    sim->inputs[0].volumeDb = -6.0;
    Heard heard;
    HCAPTURE handle = 0;
    ASSERT_EQ(audio::openCapture(handle, 0, heard.watch()), MMSYSERR_NOERROR);
    std::optional<double> volume;
    EXPECT_EQ(audio::captureVolumeDb(handle, volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, -6.0);
    sim->setInputVolume(0, -12.0);
    EXPECT_EQ(heard.volumes, (std::vector<std::optional<double>>{-12.0}));
    EXPECT_EQ(audio::captureVolumeDb(handle, volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, -12.0);
}

TEST_F(Capture, AClosedCaptureHearsNothingAndItsHandleIsStale) {
    Heard heard;
    HCAPTURE first = 0, second = 0;
    ASSERT_EQ(audio::openCapture(first, 0, heard.watch()), MMSYSERR_NOERROR);
    EXPECT_EQ(audio::closeCapture(first), MMSYSERR_NOERROR);
    sim->captureSamples(0, {0.25f});
    EXPECT_TRUE(heard.samples.empty());
    EXPECT_EQ(sim->openCaptures(), 0u);
    // The volume is preset to a value so the test can show that a call on a stale handle clears
    // it.
    std::optional<double> volume = 1.0;
    EXPECT_EQ(audio::captureVolumeDb(first, volume), MMSYSERR_INVALHANDLE);
    EXPECT_FALSE(volume);
    EXPECT_EQ(audio::closeCapture(first), MMSYSERR_INVALHANDLE);
    // A new capture never takes the old number.
    ASSERT_EQ(audio::openCapture(second, 0, heard.watch()), MMSYSERR_NOERROR);
    EXPECT_NE(second, first);
}

// Two captures are open on different listed inputs. After the backend is replaced, both handles
// are refused.
TEST_F(Capture, ReplacingTheBackendClosesEveryCaptureFirst) {
    Heard heard;
    HCAPTURE first = 0, second = 0;
    ASSERT_EQ(audio::openCapture(first, 0, heard.watch()), MMSYSERR_NOERROR);
    ASSERT_EQ(audio::openCapture(second, 1, heard.watch()), MMSYSERR_NOERROR);
    EXPECT_EQ(sim->openCaptures(), 2u);
    // The streams belong to the old backend: they must go before it does.
    audio::useBackend(std::make_unique<audio::SimulatedBackend>());
    // The old backend was destroyed with the replacement, so this pointer would dangle.
    sim = nullptr;
    std::optional<double> volume;
    EXPECT_EQ(audio::captureVolumeDb(first, volume), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(audio::closeCapture(second), MMSYSERR_INVALHANDLE);
}

}  // namespace
