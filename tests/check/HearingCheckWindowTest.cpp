// The hearing check's window driven as a user would, with the keyboard, on a
// clock and a player of the test's own; alone and opened from the main window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "CheckFakes.h"
#include "SinkRig.h"
#include "check/AudiogramPanel.h"
#include "check/CheckLevel.h"
#include "check/CheckStore.h"
#include "check/HearingCheckWindow.h"
#include "gui/GuiFixture.h"

using namespace check;
using checktest::FakeTonePlayer;
using checktest::ManualClock;
using checktest::PlayedTone;

namespace {

QString plain(QString text) { return text.remove(u'&'); }

// Gives `window` a manual clock and a recording player; returns them.
std::pair<ManualClock*, FakeTonePlayer*> rig(HearingCheckWindow& window, const QString& folder) {
    auto clock = std::make_unique<ManualClock>();
    auto player = std::make_unique<FakeTonePlayer>(*clock);
    auto pointers = std::pair{clock.get(), player.get()};
    window.useClock(std::move(clock));
    window.usePlayer(std::move(player));
    window.setChecksFolder(folder);
    window.setSeed(11);
    return pointers;
}

std::optional<CheckRecord> onlySavedCheck(const QString& folder) {
    const std::vector<HistoryEntry> entries = listChecks(folder);
    if (entries.size() != 1) return std::nullopt;
    return entries[0].record;
}

class CheckWindowTest : public WindowFixture {
protected:
    void SetUp() override {
        CheckHost host;
        host.tonePlaying = [this] { return mainTonePlaying; };
        host.output = [] { return ToneOutput{0, QStringLiteral("Simulated output"), 44100, 15}; };
        host.baseAmplitude = [this] { return base; };
        window = std::make_unique<HearingCheckWindow>(std::move(host));
        lookIn(window.get());
        std::tie(clock, player) = rig(*window, folder.path() + "/checks");
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override { window.reset(); }

    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    QString status() { return child<QLabel>("StatusText")->text(); }
    // Alt+key, as a keyboard user works a button; a button so reached
    // clicks after its short press animation.
    void accelerator(Qt::Key key) {
        QTest::keyClick(window.get(), key, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return !button("BeginButton")->isDown() && !button("HeardButton")->isDown() &&
                   !button("StopButton")->isDown();
        }));
    }

    // Presses Space, as the listener does, when the tone reaches `levelDb`.
    void listenAt(int levelDb) {
        player->onPlay = [this, levelDb](const PlayedTone& tone) {
            const int f = static_cast<int>(std::lround(tone.frequencyHz));
            const double peak = std::max(tone.leftPeak, tone.rightPeak);
            const double threshold = static_cast<double>(amplitudeAtLevel(base, f, 0).peak) *
                                     std::pow(10.0, (levelDb - 2.5) / 20.0);
            if (peak < threshold) return;
            clock->callAt(tone.onsetMs + 400,
                          [this] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); });
        };
    }
    // Runs the clock until the check ends (or `tones` presentations).
    void runClock(std::size_t tones = SIZE_MAX) {
        while (window->checkRunning() && player->played.size() < tones && clock->runNext()) {
        }
    }

    QTemporaryDir folder;
    bool mainTonePlaying = false;
    std::int32_t base = 100;
    std::unique_ptr<HearingCheckWindow> window;
    ManualClock* clock = nullptr;
    FakeTonePlayer* player = nullptr;
};

TEST_F(CheckWindowTest, CaptionsAndDefaults) {
    EXPECT_EQ(window->windowTitle(), "Hearing check");
    EXPECT_FALSE(window->isModal());
    const QString intro = child<QLabel>("IntroText")->text();
    for (const char* phrase :
         {"informal", "not a medical test", "quiet room", "headphones", "system volume"})
        EXPECT_TRUE(intro.contains(QLatin1String(phrase))) << phrase;

    const std::tuple<const char*, const char*, bool> boxes[] = {
        {"LeftEarCheck", "Left ear", true},      {"RightEarCheck", "Right ear", true},
        {"Frequency125Check", "125 Hz", false},  {"Frequency250Check", "250 Hz", true},
        {"Frequency500Check", "500 Hz", true},   {"Frequency1000Check", "1000 Hz", true},
        {"Frequency2000Check", "2000 Hz", true}, {"Frequency3000Check", "3000 Hz", false},
        {"Frequency4000Check", "4000 Hz", true}, {"Frequency6000Check", "6000 Hz", false},
        {"Frequency8000Check", "8000 Hz", true}, {"PulsedCheck", "Pulsed tones", false}};
    for (const auto& [name, caption, checked] : boxes) {
        QCheckBox* box = child<QCheckBox>(name);
        EXPECT_EQ(plain(box->text()), caption);
        EXPECT_EQ(box->isChecked(), checked) << name;
        EXPECT_TRUE(box->isEnabled()) << name;
    }
    const std::tuple<const char*, const char*, bool> buttons[] = {
        {"BeginButton", "Begin", true},
        {"HeardButton", "Heard it", false},
        {"StopButton", "Stop", false}};
    for (const auto& [name, caption, enabled] : buttons) {
        EXPECT_EQ(plain(button(name)->text()), caption);
        EXPECT_EQ(button(name)->isEnabled(), enabled) << name;
        // Every caption fits its control.
        EXPECT_GE(button(name)->width(),
                  button(name)->fontMetrics().horizontalAdvance(plain(button(name)->text())));
    }
    EXPECT_FALSE(child<QGroupBox>("ResultsArea")->isVisible());
    ASSERT_NE(window->audiogram(), nullptr);
    EXPECT_EQ(window->audiogram()->checksFolder(), folder.path() + "/checks");
}

TEST_F(CheckWindowTest, TabReachesEveryControlInReadingOrder) {
    QStringList order;
    QWidget* w = child<QWidget>("LeftEarCheck");
    for (int i = 0; i < 14 && w; ++i, w = w->nextInFocusChain()) {
        while (w && !(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
        if (w) order << w->objectName();
    }
    EXPECT_EQ(
        order.mid(0, 13),
        QStringList({"LeftEarCheck", "RightEarCheck", "Frequency125Check", "Frequency250Check",
                     "Frequency500Check", "Frequency1000Check", "Frequency2000Check",
                     "Frequency3000Check", "Frequency4000Check", "Frequency6000Check",
                     "Frequency8000Check", "PulsedCheck", "BeginButton"}));
}

TEST_F(CheckWindowTest, KeyboardOnlyRunFromBeginToSavedResults) {
    // Space works the focused control while no check runs.
    child<QCheckBox>("Frequency125Check")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(child<QCheckBox>("Frequency125Check")->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(child<QCheckBox>("Frequency125Check")->isChecked());

    listenAt(10);
    accelerator(Qt::Key_B);
    ASSERT_TRUE(window->checkRunning());
    EXPECT_EQ(QApplication::focusWidget(), button("HeardButton"));
    EXPECT_FALSE(button("BeginButton")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("LeftEarCheck")->isEnabled());

    runClock(1);
    EXPECT_EQ(status(), "Testing the right ear at 1000 Hz.");
    EXPECT_EQ(child<QProgressBar>("CheckProgress")->maximum(), 13);  // 6 + retest + 6
    bool sawLeft = false;
    while (window->checkRunning() && clock->runNext()) {
        // The level is never on screen.
        ASSERT_FALSE(status().contains("dB")) << status().toStdString();
        sawLeft = sawLeft || status().contains("left ear");
    }
    EXPECT_TRUE(sawLeft);
    EXPECT_EQ(status(), "The check is complete.");
    EXPECT_TRUE(button("BeginButton")->isEnabled());
    EXPECT_FALSE(button("HeardButton")->isEnabled());

    auto* table = child<QTableWidget>("ResultsTable");
    ASSERT_TRUE(child<QGroupBox>("ResultsArea")->isVisible());
    ASSERT_EQ(table->rowCount(), 7);
    const char* rows[] = {"250 Hz",  "500 Hz",  "1000 Hz",       "2000 Hz",
                          "4000 Hz", "8000 Hz", "1000 Hz retest"};
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(table->item(row, 0)->text(), rows[row]);
        EXPECT_EQ(table->item(row, 1)->text(), row < 6 ? "10 dB" : "") << rows[row];
        EXPECT_EQ(table->item(row, 2)->text(), "10 dB") << rows[row];
    }
    EXPECT_TRUE(presenter.boxes.empty());
    // The table shows every column without scrolling.
    QCoreApplication::processEvents();
    EXPECT_GE(table->width(), table->horizontalHeader()->length());

    const std::optional<CheckRecord> saved = onlySavedCheck(folder.path() + "/checks");
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->complete);
    EXPECT_EQ(saved->falseAlarms, 0);
    EXPECT_EQ(saved->presentations, static_cast<int>(player->played.size()));
    EXPECT_EQ(saved->results.size(), 12u);
    // The file holds what the window shows (its times to the second).
    EXPECT_EQ(saved->results, window->lastCheck()->results);
    EXPECT_EQ(saved->retest, window->lastCheck()->retest);
    EXPECT_EQ(saved->started.toSecsSinceEpoch(), window->lastCheck()->started.toSecsSinceEpoch());
    EXPECT_TRUE(child<QLabel>("SavedText")->text().startsWith("Saved to "));
    // The audiogram shows the finished check, and the history lists it.
    ASSERT_TRUE(window->audiogram()->shownCheck().has_value());
    EXPECT_EQ(window->audiogram()->shownCheck()->results, saved->results);
    ASSERT_EQ(window->audiogram()->history().size(), 1u);
}

TEST_F(CheckWindowTest, PressesWithNoToneAndAnUnsteadyRetestAreNoted) {
    // Hears 1 kHz in the right ear at 10 dB at first and at 25 dB in the retest,
    // and presses in many of the silences.
    int tones1k = 0;
    player->onPlay = [this, &tones1k](const PlayedTone& tone) {
        const int f = static_cast<int>(std::lround(tone.frequencyHz));
        const bool retest = f == 1000 && tone.rightPeak > 0 && ++tones1k > 10;
        const double peak = std::max(tone.leftPeak, tone.rightPeak);
        const double threshold = static_cast<double>(amplitudeAtLevel(base, f, 0).peak) *
                                 std::pow(10.0, ((retest ? 25 : 10) - 2.5) / 20.0);
        if (peak >= threshold)
            clock->callAt(tone.onsetMs + 300,
                          [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); });
        clock->callAt(tone.endMs + 1200,
                      [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); });
    };
    child<QCheckBox>("LeftEarCheck")->setChecked(false);
    accelerator(Qt::Key_B);
    runClock();
    ASSERT_TRUE(window->lastCheck().has_value());
    EXPECT_EQ(window->lastCheck()->retest->thresholdDb, 25);
    const QString notes = child<QLabel>("NotesText")->text();
    EXPECT_TRUE(notes.contains("retest in the right ear gave 25 dB, the first test 10 dB"))
        << notes.toStdString();
    EXPECT_TRUE(notes.contains("\"Heard it\" was pressed")) << notes.toStdString();
}

TEST_F(CheckWindowTest, StopAndCloseEndTheToneAtOnceAndSaveAnIncompleteCheck) {
    for (const char* how : {"Stop", "close"}) {
        SCOPED_TRACE(how);
        QDir(folder.path() + "/checks").removeRecursively();
        listenAt(0);
        if (!window->isVisible()) window->show();
        accelerator(Qt::Key_B);
        runClock(5);
        clock->advance(200);
        ASSERT_TRUE(player->playing);
        if (QLatin1String(how) == QLatin1String("Stop"))
            accelerator(Qt::Key_S);
        else
            window->close();
        EXPECT_FALSE(window->checkRunning());
        EXPECT_FALSE(player->playing);
        EXPECT_TRUE(player->played.back().stopped);
        const std::optional<CheckRecord> saved = onlySavedCheck(folder.path() + "/checks");
        ASSERT_TRUE(saved.has_value());
        EXPECT_FALSE(saved->complete);
        EXPECT_EQ(saved->presentations, 5);
        EXPECT_EQ(status(), "The check was stopped.");
        clock->advance(30000);
        EXPECT_EQ(player->played.size(), 5u);
        player->played.clear();
    }
}

TEST_F(CheckWindowTest, AnUnwritableFolderIsReportedAndTheResultsStay) {
    QFile blocker(folder.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    window->setChecksFolder(folder.path() + "/file/checks");
    listenAt(5);
    child<QCheckBox>("LeftEarCheck")->setChecked(false);
    accelerator(Qt::Key_B);
    runClock();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].caption, "Hearing check");
    EXPECT_EQ(presenter.boxes[0].flags, MB_OK | MB_ICONWARNING);
    EXPECT_TRUE(presenter.boxes[0].text.contains("could not be saved"));
    EXPECT_TRUE(presenter.boxes[0].text.contains(folder.path() + "/file/checks"));
    EXPECT_TRUE(child<QGroupBox>("ResultsArea")->isVisible());
    EXPECT_EQ(child<QTableWidget>("ResultsTable")->item(2, 2)->text(), "5 dB");
    EXPECT_TRUE(child<QLabel>("SavedText")->text().startsWith("Not saved."));
}

TEST_F(CheckWindowTest, BeginNeedsAnEarAFrequencyAndAPositiveBase) {
    struct Row {
        const char* why;
        std::function<void()> arrange;
        const char* message;
    };
    const Row rows[] = {
        {"no ear",
         [this] {
             child<QCheckBox>("LeftEarCheck")->setChecked(false);
             child<QCheckBox>("RightEarCheck")->setChecked(false);
         },
         "Choose at least one ear and one frequency."},
        {"no base", [this] { base = 0; }, "base amplitude"},
        {"a main tone", [this] { mainTonePlaying = true; }, "A tone is playing in the main window"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        presenter.boxes.clear();
        row.arrange();
        accelerator(Qt::Key_B);
        EXPECT_FALSE(window->checkRunning());
        EXPECT_EQ(player->opens, 0);
        ASSERT_EQ(presenter.boxes.size(), 1u);
        EXPECT_TRUE(presenter.boxes[0].text.contains(QLatin1String(row.message)))
            << presenter.boxes[0].text.toStdString();
        EXPECT_EQ(presenter.boxes[0].caption, "Hearing check");
        child<QCheckBox>("LeftEarCheck")->setChecked(true);
        base = 100;
        mainTonePlaying = false;
    }
}

// Opened from the main window.
class MainWindowCheckTest : public MainWindowFixture {
protected:
    HearingCheckWindow* openCheck() {
        trigger("HearingCheck1");
        auto* window = form->findChild<HearingCheckWindow*>();
        EXPECT_NE(window, nullptr);
        if (!window) return nullptr;
        std::tie(clock, player) = rig(*window, folder.path() + "/checks");
        return window;
    }
    void begin(HearingCheckWindow* window) {
        QTest::mouseClick(window->findChild<QPushButton*>("BeginButton"), Qt::LeftButton);
    }
    QTemporaryDir folder;
    ManualClock* clock = nullptr;
    FakeTonePlayer* player = nullptr;
};

TEST_F(MainWindowCheckTest, MenuCommandAfterSettingsOpensTheWindowBesideTheMainWindow) {
    QStringList bar;
    for (QAction* a : form->menuBar()->actions()) bar << a->text();
    EXPECT_EQ(bar, QStringList({"&Capabilities", "&Settings", "&Hearing check...", "&About..."}));
    HearingCheckWindow* window = openCheck();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), "Hearing check");
    // A second command shows the same window.
    trigger("HearingCheck1");
    EXPECT_EQ(form->findChildren<HearingCheckWindow*>().size(), 1);
}

TEST_F(MainWindowCheckTest, TheCheckPlaysOnTheMainWindowsDeviceRateBaseAndLevel) {
    trigger("N2205kHz1");
    retype(base(), "150");
    child<QSlider>("AttenTrack")->setValue(9);
    HearingCheckWindow* window = openCheck();
    begin(window);
    ASSERT_TRUE(window->checkRunning());
    while (player->played.empty()) ASSERT_TRUE(clock->runNext());
    EXPECT_EQ(player->output.device, 0u);
    EXPECT_EQ(player->output.deviceName, "Simulated output");
    EXPECT_EQ(player->output.sampleRate, 22050);
    EXPECT_EQ(player->output.outputLevel, 9);
    EXPECT_EQ(player->played[0].sampleRate, 22050);
    // 1 kHz at +30 dB from a base of 150, after the slider's 9/15.
    EXPECT_NEAR(player->played[0].rightPeak,
                static_cast<double>(amplitudeAtLevel(150, 1000, 30).peak) * 9.0 / 15.0, 0.5);
    window->stopCheck();
    EXPECT_EQ(window->lastCheck()->baseAmplitude, 150);
    EXPECT_EQ(window->lastCheck()->sampleRate, 22050);
}

TEST_F(MainWindowCheckTest, BeginIsRefusedWhileTheMainToneIsPlaying) {
    click("StartButton");
    ASSERT_EQ(TForm1Access::Playing(*form), 1);
    HearingCheckWindow* window = openCheck();
    begin(window);
    EXPECT_FALSE(window->checkRunning());
    EXPECT_EQ(player->opens, 0);
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].caption, "Hearing check");
    EXPECT_TRUE(presenter.boxes[0].text.startsWith("A tone is playing in the main window."));
    click("StopButton");
}

TEST_F(MainWindowCheckTest, StartAndPlayDoNothingWhileACheckRuns) {
    HearingCheckWindow* window = openCheck();
    begin(window);
    ASSERT_TRUE(window->checkRunning());
    click("StartButton");
    click("PlayButton");
    EXPECT_EQ(TForm1Access::Playing(*form), 0);
    EXPECT_TRUE(simulated->plays().empty());
    EXPECT_TRUE(presenter.boxes.empty());
    // Once the check has stopped the main window plays as before.
    window->stopCheck();
    click("PlayButton");
    EXPECT_EQ(TForm1Access::Playing(*form), 1);
    EXPECT_EQ(simulated->plays().size(), 1u);
    click("StopButton");
}

TEST_F(MainWindowCheckTest, ClosingTheMainWindowStopsTheCheckAndSavesItIncomplete) {
    HearingCheckWindow* window = openCheck();
    begin(window);
    while (player->played.size() < 3) ASSERT_TRUE(clock->runNext());
    ASSERT_TRUE(player->playing);
    form->close();
    EXPECT_FALSE(player->playing);
    EXPECT_TRUE(player->played.back().stopped);
    const std::optional<CheckRecord> saved = onlySavedCheck(folder.path() + "/checks");
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->complete);
    EXPECT_EQ(saved->presentations, 3);
    EXPECT_EQ(saved->device, "Simulated output");
}

// The whole way a user goes, keyboard only: the menu command, Begin, Space
// for each tone heard, the results; through the real player and the audio
// layer onto the simulated sink, at the slider's level, which rests meanwhile.
TEST_F(MainWindowCheckTest, KeyboardOnlyCheckThroughTheRealPlayerAtTheLevelTakenAtBegin) {
    retype(base(), "100");
    auto* slider = child<QSlider>("AttenTrack");
    slider->setValue(9);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == form.get(); }));
    QTest::keyClick(form.get(), Qt::Key_H, Qt::AltModifier);
    auto* window = form->findChild<HearingCheckWindow*>();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    auto sinkClock = std::make_unique<checktest::SinkClock>(*simulated);
    checktest::SinkClock* sink = sinkClock.get();
    window->useClock(std::move(sinkClock));  // and with it a real player on that clock
    window->setChecksFolder(folder.path() + "/checks");
    window->setSeed(3);
    // The command brings the check's window to the front, ready for keys.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));

    // Hears from 10 dB on, judging the peak at the sink.
    sink->onOnset = [&](const checktest::SinkTone& tone) {
        const std::size_t index = sink->tones().size() - 1;
        sink->callAt(tone.onsetMs + 300, [&, index] {
            const checktest::SinkTone& now = sink->tones()[index];
            const int f = static_cast<int>(std::lround(sink->frequencyOf(index)));
            const double threshold = static_cast<double>(amplitudeAtLevel(100, f, 0).peak) *
                                     std::pow(10.0, 7.5 / 20.0) * 9.0 / 15.0;
            if (std::max(now.leftPeak, now.rightPeak) >= threshold)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        });
    };
    QTest::keyClick(window, Qt::Key_B, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->checkRunning(); }));
    EXPECT_FALSE(slider->isEnabled());
    while (window->checkRunning() && sink->runNext()) {
    }
    EXPECT_TRUE(slider->isEnabled());

    ASSERT_FALSE(sink->tones().empty());
    const checktest::SinkTone& first = sink->tones().front();
    EXPECT_TRUE(first.floatSamples);
    // 1 kHz at +30 dB in the right ear, after the slider's 9/15.
    EXPECT_NEAR(first.rightPeak,
                static_cast<double>(amplitudeAtLevel(100, 1000, 30).peak) * 9.0 / 15.0, 0.05);
    EXPECT_EQ(first.leftPeak, 0.0);

    ASSERT_TRUE(window->lastCheck().has_value());
    const CheckRecord& r = *window->lastCheck();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.outputLevel, 9);
    EXPECT_EQ(r.falseAlarms, 0);
    EXPECT_EQ(r.presentations, static_cast<int>(sink->tones().size()));
    for (const EarResult& result : r.results) EXPECT_EQ(result.thresholdDb, 10);
    auto* table = window->findChild<QTableWidget*>("ResultsTable");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->item(0, 1)->text(), "10 dB");
    EXPECT_TRUE(onlySavedCheck(folder.path() + "/checks").has_value());
    EXPECT_TRUE(presenter.boxes.empty());
}

}  // namespace
