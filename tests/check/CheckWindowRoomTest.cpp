// The check window's microphone: the choice of input and its memory, the
// line that says nothing is recorded, and the room's bars during set-up, on
// the simulated backend's inputs.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "audio/service.h"
#include "check/procedure/CheckSession.h"
#include "check/window/HearingCheckWindow.h"
#include "check/window/RoomBars.h"
#include "support/CheckFakes.h"
#include "support/RoomSound.h"
#include "support/SimulatedBackend.h"

using namespace check;
using checktest::FakeTonePlayer;
using checktest::ManualClock;

namespace {

// Each test runs against a simulated audio backend with two named inputs; open() builds a new
// check window on a manual clock and a fake player.
class CheckWindowRoom : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = std::make_unique<audio::SimulatedBackend>();
        // The audio layer owns the backend after useBackend, so this pointer is what the tests use
        // to change its inputs between opens.
        sim = made.get();
        sim->inputs = {audio::SimInput{"Laptop Microphone"}, audio::SimInput{"USB Headset"}};
        audio::useBackend(std::move(made));
    }
    void TearDown() override {
        // The window goes before audio::shutdown, so it is torn down while the backend installed
        // in SetUp is still in place.
        window.reset();
        audio::shutdown();
    }

    void open() {
        // Any earlier window is destroyed before a new one is built, so a test that opens twice
        // has only the second window alive.
        window.reset();
        CheckHost host;
        host.output = [] { return ToneOutput{0, QStringLiteral("Simulated output"), 44100, 15}; };
        host.baseAmplitude = [] { return 2000; };
        window = std::make_unique<HearingCheckWindow>(std::move(host));
        auto ownClock = std::make_unique<ManualClock>();
        auto ownPlayer = std::make_unique<FakeTonePlayer>(*ownClock);
        // Raw pointers are kept before ownership moves into the window, so tests can drive the
        // clock and inspect the tones played.
        clock = ownClock.get();
        player = ownPlayer.get();
        window->useClock(std::move(ownClock));
        window->usePlayer(std::move(ownPlayer));
        // The checks folder lies in this fixture's temporary directory and the seed is fixed at 3,
        // so runs repeat exactly.
        window->setChecksFolder(folder.path() + "/checks");
        window->setSeed(3);
        window->show();
    }

    QComboBox* combo() { return window->findChild<QComboBox*>("MicrophoneCombo"); }
    QStringList items() {
        QStringList texts;
        for (int i = 0; i < combo()->count(); ++i) texts << combo()->itemText(i);
        return texts;
    }
    void choose(const QString& text) {
        const int index = combo()->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo()->setCurrentIndex(index);
        // Qt emits activated only on user interaction, not from setCurrentIndex, so the test emits
        // it to act as a listener picking the entry.
        emit combo()->activated(index);
    }

    QTemporaryDir folder;
    audio::SimulatedBackend* sim = nullptr;
    std::unique_ptr<HearingCheckWindow> window;
    ManualClock* clock = nullptr;
    FakeTonePlayer* player = nullptr;
};

TEST_F(CheckWindowRoom, OffersTheInputsByNameAndNoneAndSaysNothingIsRecorded) {
    open();
    // The inputs appear by name in the backend's order, with None last.
    EXPECT_EQ(items(), (QStringList{"Laptop Microphone", "USB Headset", "None"}));
    const QLabel* line = window->findChild<QLabel*>("MicrophoneText");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(line->text().contains("only measures the room's loudness"));
    EXPECT_TRUE(line->text().contains("nothing is recorded"));
    const QLabel* label = window->findChild<QLabel*>("MicrophoneLabel");
    // The label's buddy is the combo, which ties its text to the control for keyboard and
    // screen-reader users.
    EXPECT_EQ(label->buddy(), combo());
}

TEST_F(CheckWindowRoom, TheChoiceIsRememberedAndAnInputThatWentAwayFallsBackToTheDefault) {
    const struct {
        const char* chosen;
        std::vector<std::string> inputsNextTime;
        const char* shownNextTime;
    } rows[] = {
        {"None", {"Laptop Microphone", "USB Headset"}, "None"},
        {"USB Headset", {"Laptop Microphone", "USB Headset"}, "USB Headset"},
        {"USB Headset", {"Laptop Microphone"}, "Laptop Microphone"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chosen);
        // The inputs are restored before each row, since the previous row may have removed one.
        sim->inputs = {audio::SimInput{"Laptop Microphone"}, audio::SimInput{"USB Headset"}};
        open();
        choose(QString::fromLatin1(row.chosen));
        // Between the two opens the inputs change to what the next session finds; in the last row
        // the chosen headset is gone and the first input is shown instead.
        sim->inputs.clear();
        for (const std::string& name : row.inputsNextTime)
            sim->inputs.push_back(audio::SimInput{name});
        open();
        EXPECT_EQ(combo()->currentText(), QString::fromLatin1(row.shownNextTime));
    }
}

TEST_F(CheckWindowRoom, SetUpShowsABarPerFrequencyThatAScreenReaderReads) {
    open();
    choose("Laptop Microphone");
    // Begin starts the set-up step, during which the room bars show.
    QTest::mouseClick(window->findChild<QPushButton*>("BeginButton"), Qt::LeftButton);
    auto* bars = window->findChild<RoomBars*>("RoomBarsView");
    ASSERT_NE(bars, nullptr);
    EXPECT_TRUE(bars->isVisible());
    ASSERT_EQ(bars->bars().size(), 6u);  // the window's default frequencies
    EXPECT_EQ(bars->bars()[0]->accessibleName(), "Room at 250 Hz");
    // A loud room at 4000 Hz: its bar stands out and says its level.
    sim->captureSamples(0, orvane::test::roomSound({{4000, -30.0}, {1000, -70.0}}, 2.0));
    QProgressBar* at4000 = nullptr;
    for (QProgressBar* bar : bars->bars())
        if (bar->accessibleName() == "Room at 4000 Hz") at4000 = bar;
    ASSERT_NE(at4000, nullptr);
    // Levels arrive asynchronously, so this waits up to five seconds for the 4000 Hz bar to rise
    // above -40 before reading it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return at4000->value() > -40; }, 5000));
    EXPECT_NEAR(at4000->value(), -30, 1);
    // The description uses the Unicode minus sign, U+2212, not a hyphen.
    EXPECT_EQ(at4000->accessibleDescription(), QStringLiteral("\u221230 dB"));
    for (QProgressBar* bar : bars->bars())
        if (bar != at4000) {
            // Every other bar, including 1000 Hz where the quiet band lies, must stay under -60.
            EXPECT_LT(bar->value(), -60) << bar->accessibleName().toStdString();
        }
    window->stopCheck();
    EXPECT_FALSE(bars->isVisible());
}

TEST_F(CheckWindowRoom, NoneShowsNoBarsAndAnInputThatCannotOpenIsSaidAndTheCheckGoesOn) {
    const struct {
        const char* chosen;
        bool failsToOpen;
        const char* said;
    } rows[] = {
        {"None", false, ""},
        {"USB Headset", true,
         "The room's noise is not watched: the microphone could not be "
         "opened"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chosen);
        // inputs[1] is the USB Headset. Only the failing row makes its open return
        // MMSYSERR_NODRIVER, with a reason attached.
        sim->inputs[1].openError = row.failsToOpen ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
        sim->inputs[1].openReason = "device busy";
        open();
        choose(QString::fromLatin1(row.chosen));
        QTest::mouseClick(window->findChild<QPushButton*>("BeginButton"), Qt::LeftButton);
        // Whether no microphone was chosen or the chosen one failed to open, the check goes on
        // without bars.
        EXPECT_TRUE(window->checkRunning());
        EXPECT_FALSE(window->findChild<RoomBars*>("RoomBarsView")->isVisible());
        const QString said = window->findChild<QStatusBar*>()->currentMessage();
        // For None, no status message may mention the room; for the failure, only the start of the
        // message is fixed.
        if (*row.said == '\0') {
            EXPECT_FALSE(said.contains("room")) << said.toStdString();
        } else {
            EXPECT_TRUE(said.startsWith(QString::fromLatin1(row.said))) << said.toStdString();
        }
        window->stopCheck();
    }
}

}  // namespace
