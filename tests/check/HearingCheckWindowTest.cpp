// The hearing check's window driven as a user would, with the keyboard, on a
// clock and a player of the test's own; alone and opened from the main window.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpontaneKeyEvent>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <map>

#include "CheckWindowSteps.h"
#include "SinkRig.h"
#include "check/procedure/CheckLevel.h"
#include "check/procedure/CheckSession.h"
#include "check/records/CheckFormat.h"
#include "check/records/CheckStore.h"
#include "check/window/AudiogramChart.h"
#include "check/window/AudiogramPanel.h"
#include "check/window/HearingCheckWindow.h"
#include "check/window/TrendView.h"
#include "support/CheckFakes.h"
#include "support/MainWindowRig.h"

using namespace check;
using checktest::FakeTonePlayer;
using checktest::ManualClock;
using checktest::PlayedTone;

namespace {

// The window is tried on a laptop's 1280 x 720 screen; the platform is
// chosen before the application starts.
const bool laptopScreen = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" ORVANE_TEST_SCREEN);
    return true;
}();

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

// A complete check of the right ear, 10 dB at each of `frequencies`.
CheckRecord plainCheck(std::initializer_list<int> frequencies) {
    CheckRecord check;
    check.started = QDateTime::fromString("2026-06-01T09:00:00+02:00", Qt::ISODate);
    check.finished = check.started.addSecs(300);
    check.complete = true;
    check.device = QStringLiteral("Simulated output");
    for (int f : frequencies) {
        EarResult r;
        r.frequencyHz = f;
        r.thresholdDb = 10;
        r.status = ResultStatus::Measured;
        check.results.push_back(r);
    }
    return check;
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
            // A listener presses only while the check's searches run.
            clock->callAt(tone.onsetMs + 400, [this] {
                if (window->checkRunning() && button("HeardButton")->isEnabled())
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            });
        };
    }
    // Begin from the keyboard, and the set-up step answered with the key of
    // the ear the reference tone is in; forgets the reference tones.
    void beginAndPassSetup() {
        accelerator(Qt::Key_B);
        ASSERT_TRUE(window->checkRunning());
        ASSERT_TRUE(child<QWidget>("SetupArea")->isVisible());
        while (player->played.empty()) ASSERT_TRUE(clock->runNext());
        const PlayedTone reference = player->played.back();
        clock->advanceTo(reference.endMs + 500);
        QTest::keyClick(window.get(), reference.rightPeak > 0 ? Qt::Key_R : Qt::Key_L);
        ASSERT_FALSE(child<QWidget>("SetupArea")->isVisible());
        player->played.clear();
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
    // The method the figures favour is the default.
    auto* method = child<QComboBox>("MethodCombo");
    EXPECT_EQ(plain(child<QLabel>("MethodLabel")->text()), "Method:");
    EXPECT_EQ(child<QLabel>("MethodLabel")->buddy(), method);
    ASSERT_EQ(method->count(), 2);
    EXPECT_EQ(method->itemText(0), "Standard (5 dB steps)");
    EXPECT_EQ(method->itemText(1), "Fine (1 dB steps)");
    EXPECT_EQ(method->currentText(), "Fine (1 dB steps)");
    EXPECT_TRUE(method->isEnabled());
    EXPECT_FALSE(child<QWidget>("ResultsArea")->isVisible());
    ASSERT_NE(window->audiogram(), nullptr);
    EXPECT_EQ(window->audiogram()->checksFolder(), folder.path() + "/checks");
}

// Every control can be brought into sight on a 1280 x 720 screen, before,
// during and after a check, and the window keeps its size meanwhile.
TEST_F(CheckWindowTest, EveryControlIsReachableOnALaptopScreenAndTheWindowNeverShrinks) {
    ASSERT_TRUE(laptopScreen);
    QScreen* screen = window->screen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->geometry().size(), QSize(1280, 720));
    const QRect available = screen->availableGeometry();
    auto* scroll = child<QScrollArea>("ScrollArea");
    const QSize opened = window->size();
    const auto everyControlInSight = [&](const char* when) {
        SCOPED_TRACE(when);
        QCoreApplication::processEvents();
        EXPECT_TRUE(available.contains(window->frameGeometry()))
            << window->frameGeometry().width() << "x" << window->frameGeometry().height();
        EXPECT_EQ(window->size(), opened);
        int controls = 0;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            const bool control = w->focusPolicy() != Qt::NoFocus || qobject_cast<QLabel*>(w);
            if (!control || !w->isVisible() || !scroll->widget()->isAncestorOf(w)) continue;
            ++controls;
            // Scrolled into sight by every scroll area around it, inner first.
            std::vector<QScrollArea*> around;
            for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(p)) around.push_back(area);
            for (QScrollArea* area : around) area->ensureWidgetVisible(w, 0, 0);
            const QRect onScreen(w->mapToGlobal(QPoint(0, 0)), w->size());
            EXPECT_TRUE(available.contains(onScreen)) << w->objectName().toStdString();
            for (QScrollArea* area : around) {
                const QRect viewport(area->viewport()->mapToGlobal(QPoint(0, 0)),
                                     area->viewport()->size());
                EXPECT_TRUE(viewport.contains(onScreen))
                    << w->objectName().toStdString() << " in " << area->objectName().toStdString();
            }
        }
        EXPECT_GT(controls, 20);
    };
    everyControlInSight("before");
    listenAt(10);
    beginAndPassSetup();
    runClock(3);
    ASSERT_TRUE(window->checkRunning());
    everyControlInSight("during");
    // Many presses with no tone, so that the notes have something to say:
    // after the time in which a press is a late answer to the tone.
    player->onPlay = [this](const PlayedTone& tone) {
        clock->callAt(tone.endMs + ResponseAfterEndMs + LateAnswerMs + 200, [this] {
            if (window->checkRunning()) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        });
    };
    runClock();
    ASSERT_FALSE(window->checkRunning());
    // The notes get the height their text needs once the layout settles.
    QLabel* notes = child<QLabel>("NotesText");
    ASSERT_TRUE(notes->isVisible());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return notes->height() >= notes->heightForWidth(notes->width()); }));
    everyControlInSight("after");
}

TEST_F(CheckWindowTest, AssistiveTechnologyMeetsAWindowWithItsCaption) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Window);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Hearing check");
}

TEST_F(CheckWindowTest, TabReachesEveryControlInReadingOrder) {
    QStringList order;
    QWidget* w = child<QWidget>("LeftEarCheck");
    for (int i = 0; i < 16 && w; ++i, w = w->nextInFocusChain()) {
        while (w && !(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
        if (w) order << w->objectName();
    }
    EXPECT_EQ(order.mid(0, 15),
              QStringList({"LeftEarCheck", "RightEarCheck", "Frequency125Check",
                           "Frequency250Check", "Frequency500Check", "Frequency1000Check",
                           "Frequency2000Check", "Frequency3000Check", "Frequency4000Check",
                           "Frequency6000Check", "Frequency8000Check", "PulsedCheck", "MethodCombo",
                           "MicrophoneCombo", "BeginButton"}));
}

TEST_F(CheckWindowTest, KeyboardOnlyRunFromBeginToSavedResults) {
    // Space works the focused control while no check runs.
    child<QCheckBox>("Frequency125Check")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(child<QCheckBox>("Frequency125Check")->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(child<QCheckBox>("Frequency125Check")->isChecked());
    // The method is chosen from the keyboard too: Alt+M, then up to Standard.
    QTest::keyClick(window.get(), Qt::Key_M, Qt::AltModifier);
    ASSERT_EQ(QApplication::focusWidget(), child<QComboBox>("MethodCombo"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(child<QComboBox>("MethodCombo")->currentText(), "Standard (5 dB steps)");

    listenAt(10);
    beginAndPassSetup();
    ASSERT_TRUE(window->checkRunning());
    EXPECT_EQ(QApplication::focusWidget(), button("HeardButton"));
    EXPECT_FALSE(button("BeginButton")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>("LeftEarCheck")->isEnabled());
    EXPECT_FALSE(child<QComboBox>("MethodCombo")->isEnabled());

    runClock(1);
    EXPECT_EQ(status(), "Testing the right ear at 1000 Hz.");
    // The bar moves on with the presentations, never back, and is full at the end.
    auto* progress = child<QProgressBar>("CheckProgress");
    int lastProgress = progress->value();
    bool movedWithinTheFirstFrequency = false;
    bool sawLeft = false;
    while (window->checkRunning() && clock->runNext()) {
        // The level is never on screen.
        ASSERT_FALSE(status().contains("dB")) << status().toStdString();
        sawLeft = sawLeft || status().contains("left ear");
        EXPECT_GE(progress->value(), lastProgress);
        movedWithinTheFirstFrequency =
            movedWithinTheFirstFrequency ||
            (progress->value() > lastProgress && status() == "Testing the right ear at 1000 Hz.");
        lastProgress = progress->value();
    }
    EXPECT_TRUE(movedWithinTheFirstFrequency);
    EXPECT_EQ(progress->value(), progress->maximum());
    EXPECT_TRUE(sawLeft);
    EXPECT_EQ(status(), "The check is complete.");
    EXPECT_TRUE(button("BeginButton")->isEnabled());
    EXPECT_FALSE(button("HeardButton")->isEnabled());

    // One table: Right then Left, as the audiogram's legend.
    ASSERT_EQ(window->findChildren<QTableWidget*>().size(), 1);
    auto* table = child<QTableWidget>("resultsTable");
    ASSERT_TRUE(child<QWidget>("ResultsArea")->isVisible());
    ASSERT_EQ(table->rowCount(), 7);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Right");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Left");
    const char* rows[] = {"250 Hz",  "500 Hz",  "1000 Hz",       "2000 Hz",
                          "4000 Hz", "8000 Hz", "1000 Hz retest"};
    // Shown from 30 dB under the set-up tone; saved on the check's own scale.
    ASSERT_TRUE(window->lastCheck() && window->lastCheck()->shownZeroDb);
    const QString shown10 = QStringLiteral("%1 dB").arg(10 - *window->lastCheck()->shownZeroDb);
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(table->verticalHeaderItem(row)->text(), rows[row]);
        EXPECT_EQ(table->item(row, 0)->text(), shown10) << rows[row];
        EXPECT_EQ(table->item(row, 1)->text(), row < 6 ? shown10 : "") << rows[row];
    }
    EXPECT_TRUE(presenter.boxes.empty());
    // The table shows every column without scrolling.
    QCoreApplication::processEvents();
    EXPECT_GE(table->width(), table->horizontalHeader()->length());

    const std::optional<CheckRecord> saved = onlySavedCheck(folder.path() + "/checks");
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->complete);
    EXPECT_EQ(saved->method, SearchMethodKind::Standard);
    {
        QFile file(listChecks(folder.path() + "/checks").at(0).path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("\"method\": \"standard\""));
    }
    EXPECT_EQ(saved->falseAlarms, 0);
    EXPECT_EQ(saved->presentations, static_cast<int>(player->played.size()));
    EXPECT_EQ(saved->results.size(), 12u);
    // The file holds what the window shows (its times to the second, its
    // peaks to the file's precision).
    ASSERT_EQ(saved->results.size(), window->lastCheck()->results.size());
    for (std::size_t i = 0; i < saved->results.size(); ++i) {
        const EarResult& file = saved->results[i];
        const EarResult& shown = window->lastCheck()->results[i];
        EXPECT_EQ(file.thresholdDb, shown.thresholdDb);
        EXPECT_EQ(file.status, shown.status);
        ASSERT_TRUE(file.peakDbfs && shown.peakDbfs);
        EXPECT_NEAR(*file.peakDbfs, *shown.peakDbfs, 0.01);
    }
    ASSERT_TRUE(saved->retest && window->lastCheck()->retest);
    EXPECT_EQ(saved->retest->thresholdDb, window->lastCheck()->retest->thresholdDb);
    EXPECT_EQ(saved->started.toSecsSinceEpoch(), window->lastCheck()->started.toSecsSinceEpoch());
    EXPECT_TRUE(child<QLabel>("SavedText")->text().startsWith("Saved to "));
    // The audiogram shows the finished check, and the history lists it.
    ASSERT_TRUE(window->audiogram()->shownCheck().has_value());
    EXPECT_EQ(window->audiogram()->shownCheck()->results, saved->results);
    ASSERT_EQ(window->audiogram()->history().size(), 1u);
}

// A long history costs a running check nothing: the same listener gets the
// same results with thousands of saved checks as with none, while the
// "Over time" tab, in sight throughout, leaves the history alone until the end.
TEST_F(CheckWindowTest, AChecksAnswersDoNotDependOnTheSavedHistory) {
    constexpr int LongHistory = 3000;
    std::optional<CheckRecord> withNone;
    for (int saved : {0, LongHistory}) {
        SCOPED_TRACE(saved);
        QTemporaryDir history;
        QDir().mkpath(history.path());
        for (int i = 0; i < saved; ++i) {
            CheckRecord earlier = plainCheck({250, 1000, 4000});
            // Made as the check below is, so that the trend takes them all.
            earlier.baseAmplitude = base;
            earlier.sampleRate = 44100;
            earlier.outputLevel = 15;
            earlier.outputVolumeDb = -12.0;
            earlier.started = earlier.started.addSecs(-3600 * (1 + i));
            earlier.finished = earlier.started.addSecs(300);
            for (EarResult& r : earlier.results) r.thresholdDb = 5 * (i % 7);
            QFile file(history.filePath(QStringLiteral("earlier-%1.json").arg(i)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(checkToJson(earlier));
        }
        std::tie(clock, player) = rig(*window, history.path());
        ASSERT_EQ(window->audiogram()->history().size(), static_cast<std::size_t>(saved));
        child<QTabWidget>("resultsTabs")->setCurrentIndex(1);
        auto* trend = window->findChild<TrendView*>();
        ASSERT_NE(trend, nullptr);
        listenAt(10);
        child<QComboBox>("MethodCombo")->setCurrentIndex(0);
        beginAndPassSetup();
        while (window->checkRunning() && clock->runNext()) {
            if (window->checkRunning()) {
                ASSERT_LE(trend->comparable().checks.size(), 1u);
            }
        }
        const std::optional<CheckRecord> made = window->lastCheck();
        ASSERT_TRUE(made.has_value());
        EXPECT_TRUE(made->complete);
        // A long history's figures are worked out in the background.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return trend->comparable().checks.size() == static_cast<std::size_t>(saved) + 1;
            },
            60'000));
        if (!withNone) {
            withNone = made;
            continue;
        }
        EXPECT_EQ(made->results, withNone->results);
        EXPECT_EQ(made->retest, withNone->retest);
        EXPECT_EQ(made->presentations, withNone->presentations);
        EXPECT_EQ(made->falseAlarms, withNone->falseAlarms);
        EXPECT_EQ(made->catchPresentations, withNone->catchPresentations);
    }
}

// A check that an interrupted save left is recovered as the window opens,
// and the window says so; a file of the user's that looks like a leftover
// stays as it was.
TEST(CheckWindowOpening, SaysWhatItRecoveredAndLeavesOtherFilesAlone) {
    QTemporaryDir data;
    const QByteArray dataBefore = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString checks = data.path() + "/orvane/checks";
    ASSERT_TRUE(QDir().mkpath(checks));
    const QByteArray leftover = checkToJson(plainCheck({1000}));
    for (const char* name :
         {".orvane-saving-2026-06-01T09-00-00.json.Ab12Cd", "notes.json.backup"}) {
        QFile file(checks + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(leftover);
    }
    {
        HearingCheckWindow window(CheckHost{});
        const QString shown = window.findChild<QLabel*>("shownLabel")->text();
        EXPECT_TRUE(
            shown.startsWith("Recovered 1 hearing check(s) that an interrupted save had left: " +
                             QDir::toNativeSeparators(checks) + "/2026-06-01T09-00-00.json."))
            << shown.toStdString();
    }
    EXPECT_EQ(QDir(checks).entryList(QDir::Files | QDir::Hidden),
              QStringList({"2026-06-01T09-00-00.json", "notes.json.backup"}));
    qputenv("XDG_DATA_HOME", dataBefore);
}

// By the default method each threshold is shown with its uncertainty, the
// half-width of its 90 % interval, and saved with the interval.
TEST_F(CheckWindowTest, AFineCheckShowsEachThresholdWithItsInterval) {
    child<QCheckBox>("LeftEarCheck")->setChecked(false);
    listenAt(12);
    beginAndPassSetup();
    runClock();
    ASSERT_FALSE(window->checkRunning());
    const std::optional<CheckRecord> saved = onlySavedCheck(folder.path() + "/checks");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->method, SearchMethodKind::Fine);
    auto* table = child<QTableWidget>("resultsTable");
    ASSERT_EQ(table->rowCount(), 7);  // six frequencies and the retest
    ASSERT_EQ(saved->results.size(), 6u);
    for (int row = 0; row < 6; ++row) {
        const EarResult& r = saved->results[static_cast<std::size_t>(row)];
        SCOPED_TRACE(r.frequencyHz);
        ASSERT_EQ(r.status, ResultStatus::Measured);
        ASSERT_TRUE(r.thresholdDb && r.intervalDb);
        // The listener hears from 9.5 dB up.
        EXPECT_LE(std::abs(*r.thresholdDb - 9.5), 3);
        EXPECT_LE(r.intervalDb->lowDb, 9.5);
        EXPECT_GE(r.intervalDb->highDb, 9.5);
        const int half = (r.intervalDb->highDb - r.intervalDb->lowDb + 1) / 2;
        // Shown from the check's zero; the interval's width is the same on both scales.
        ASSERT_TRUE(saved->shownZeroDb.has_value());
        EXPECT_EQ(
            table->item(row, 0)->text(),
            QStringLiteral("%1 dB \u00b1%2").arg(*r.thresholdDb - *saved->shownZeroDb).arg(half));
    }
}

TEST_F(CheckWindowTest, PressesWithNoToneAndAnUnsteadyRetestAreNoted) {
    // Hears 1 kHz in the right ear at 10 dB at first and at 25 dB in the retest,
    // and presses in many of the silences. The standard method finds both
    // on its grid.
    child<QCheckBox>("LeftEarCheck")->setChecked(false);
    child<QComboBox>("MethodCombo")->setCurrentIndex(0);
    beginAndPassSetup();
    const auto pressWhileSearching = [this] {
        if (window->checkRunning() && button("HeardButton")->isEnabled())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    };
    player->onPlay = [this, pressWhileSearching](const PlayedTone& tone) {
        const int f = static_cast<int>(std::lround(tone.frequencyHz));
        const bool retest = status().contains("again");
        const double peak = std::max(tone.leftPeak, tone.rightPeak);
        const double threshold = static_cast<double>(amplitudeAtLevel(base, f, 0).peak) *
                                 std::pow(10.0, ((retest ? 25 : 10) - 2.5) / 20.0);
        if (peak >= threshold) clock->callAt(tone.onsetMs + 300, pressWhileSearching);
        clock->callAt(tone.endMs + 1200, pressWhileSearching);
    };
    runClock();
    ASSERT_TRUE(window->lastCheck().has_value());
    EXPECT_EQ(window->lastCheck()->retest->thresholdDb, 25);
    const QString notes = child<QLabel>("NotesText")->text();
    const int zero = window->lastCheck()->shownZeroDb.value_or(0);
    EXPECT_TRUE(
        notes.contains(QStringLiteral("retest in the right ear gave %1 dB, the first test %2 dB")
                           .arg(25 - zero)
                           .arg(10 - zero)))
        << notes.toStdString();
    EXPECT_TRUE(notes.contains("\"Heard it\" was pressed")) << notes.toStdString();

    // Chosen again from the History after another check, the same notes are
    // shown, as the saved file gives them.
    CheckRecord steady = *window->lastCheck();
    steady.started = steady.started.addDays(-1);
    steady.finished = steady.finished.addDays(-1);
    steady.falseAlarms = steady.catchFalseAlarms = 0;
    steady.retest.reset();
    ASSERT_TRUE(saveCheck(steady, folder.path() + "/checks").ok());
    window->audiogram()->refreshHistory();
    auto* history = child<QListView>("historyList");
    ASSERT_EQ(history->model()->rowCount(), 2);
    auto* notesText = child<QLabel>("NotesText");
    history->setCurrentIndex(history->model()->index(1, 0));
    ASSERT_EQ(window->audiogram()->shownCheck()->started.toSecsSinceEpoch(),
              steady.started.toSecsSinceEpoch());
    EXPECT_FALSE(notesText->text().contains("Heard it")) << notesText->text().toStdString();
    EXPECT_FALSE(notesText->text().contains("retest")) << notesText->text().toStdString();
    history->setCurrentIndex(history->model()->index(0, 0));
    EXPECT_TRUE(notesText->isVisible());
    EXPECT_EQ(notesText->text(), notes);
}

// The notes come from the saved check itself: choosing one from the History
// shows its notes, and a check with nothing to note shows none.
TEST_F(CheckWindowTest, TheNotesOfACheckChosenFromTheHistoryAreShown) {
    struct Row {
        const char* what;
        std::function<void(CheckRecord&)> change;
        const char* note;  // empty: no notes
    };
    const Row rows[] = {
        {"nothing to note", [](CheckRecord&) {}, ""},
        {"presses with no tone",
         [](CheckRecord& r) {
             r.falseAlarms = 9;
             r.catchFalseAlarms = 3;
             r.catchPresentations = 8;
         },
         "\"Heard it\" was pressed 9 times when no tone was playing, 3 of them in 8 silent"},
        {"a retest that disagrees",
         [](CheckRecord& r) {
             r.retest = r.results[0];
             r.retest->thresholdDb = 30;
         },
         "The 1000 Hz retest in the right ear gave 30 dB, the first test 10 dB."},
        {"stopped early", [](CheckRecord& r) { r.complete = false; }, "stopped before its end"},
        {"answers that did not settle", [](CheckRecord& r) { r.results[1].converged = false; },
         "did not settle at 2000 Hz in the right ear"},
    };
    const QString checks = folder.path() + "/checks";
    CheckRecord plain = plainCheck({1000, 2000});
    plain.presentations = 40;
    auto* history = child<QListView>("historyList");
    auto* notes = child<QLabel>("NotesText");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QDir(checks).removeRecursively();
        CheckRecord noted = plain;
        row.change(noted);
        CheckRecord later = plain;
        later.started = plain.started.addDays(1);
        ASSERT_TRUE(saveCheck(noted, checks).ok());
        ASSERT_TRUE(saveCheck(later, checks).ok());
        window->setChecksFolder(checks);
        // The later check has nothing to note.
        history->setCurrentIndex(history->model()->index(0, 0));
        EXPECT_FALSE(notes->isVisible()) << notes->text().toStdString();
        history->setCurrentIndex(history->model()->index(1, 0));
        const bool hasNote = QLatin1String(row.note).size() > 0;
        EXPECT_EQ(notes->isVisible(), hasNote);
        EXPECT_EQ(child<QWidget>("ResultsArea")->isVisible(), hasNote);
        if (hasNote) {
            EXPECT_TRUE(notes->text().contains(QString::fromUtf8(row.note)))
                << notes->text().toStdString();
        }
    }
}

// From Begin on, the chart and the progress bar belong to the running check:
// an earlier check is not drawn during the set-up step, and the bar shows no
// count before the searches have one. A failed ear check says why where the
// status is read, not merely "stopped".
TEST_F(CheckWindowTest, TheSetUpStepShowsOnlyThisCheckAndAFailedEarCheckSaysWhy) {
    const QString checks = folder.path() + "/checks";
    const CheckRecord earlier = plainCheck({1000});
    ASSERT_TRUE(saveCheck(earlier, checks).ok());
    window->setChecksFolder(checks);
    auto* chart = child<AudiogramChart>("audiogramChart");
    ASSERT_TRUE(chart->shown().has_value());
    ASSERT_FALSE(chart->shown()->results.empty());
    auto* progress = child<QProgressBar>("CheckProgress");
    EXPECT_FALSE(progress->isTextVisible());

    accelerator(Qt::Key_B);
    ASSERT_TRUE(child<QWidget>("SetupArea")->isVisible());
    ASSERT_TRUE(chart->shown().has_value());
    EXPECT_NE(chart->shown()->started, earlier.started)
        << "the earlier check is still drawn during the set-up step";
    EXPECT_TRUE(
        std::all_of(chart->shown()->results.begin(), chart->shown()->results.end(),
                    [](const EarResult& e) { return e.status == ResultStatus::NotTested; }));
    EXPECT_FALSE(progress->isTextVisible());
    // The wrong ear twice: the first is said at once, before the tone plays again.
    auto* setupText = child<QLabel>("SetupText");
    for (int answer = 0; answer < 2 && window->checkRunning(); ++answer) {
        const std::size_t before = player->played.size();
        while (player->played.size() == before) ASSERT_TRUE(clock->runNext());
        const PlayedTone reference = player->played.back();
        clock->advanceTo(reference.endMs + 500);
        EXPECT_TRUE(setupText->text().startsWith(answer == 0 ? "A tone is playing in one ear."
                                                             : "That was not the ear"))
            << setupText->text().toStdString();
        const std::size_t played = player->played.size();
        QTest::keyClick(window.get(), reference.rightPeak > 0 ? Qt::Key_L : Qt::Key_R);
        if (answer == 0) {
            EXPECT_EQ(player->played.size(), played) << "said before the tone plays again";
            EXPECT_TRUE(setupText->text().startsWith(
                "That was not the ear the tone was in: it was in the other ear. The tone plays "
                "again"))
                << setupText->text().toStdString();
        }
    }
    EXPECT_FALSE(window->checkRunning());
    EXPECT_EQ(status(), EarCheckFailedMessage);
    // Nothing was measured: the earlier check is shown again, and what is
    // shown can be exported; with none before, nothing is shown or exported.
    ASSERT_TRUE(window->audiogram()->shownCheck().has_value());
    EXPECT_EQ(window->audiogram()->shownCheck()->started, earlier.started);
    EXPECT_TRUE(child<QPushButton>("exportButton")->isEnabled());
    QDir(checks).removeRecursively();
    window->setChecksFolder(checks);
    presenter.boxes.clear();
    accelerator(Qt::Key_B);
    ASSERT_TRUE(window->checkRunning());
    for (int answer = 0; answer < 2 && window->checkRunning(); ++answer) {
        const std::size_t before = player->played.size();
        while (player->played.size() == before) ASSERT_TRUE(clock->runNext());
        const PlayedTone reference = player->played.back();
        clock->advanceTo(reference.endMs + 500);
        QTest::keyClick(window.get(), reference.rightPeak > 0 ? Qt::Key_L : Qt::Key_R);
    }
    ASSERT_FALSE(window->checkRunning());
    EXPECT_FALSE(window->audiogram()->shownCheck().has_value());
    EXPECT_FALSE(child<QPushButton>("exportButton")->isEnabled());
}

// Each Alt+letter in the window reaches one control: the labels, buttons,
// boxes and tabs each have a letter of their own.
TEST_F(CheckWindowTest, NoTwoControlsShareAMnemonic) {
    std::map<QString, QStringList> owners;  // the letter, and what takes it
    const auto note = [&](const QString& text, const QString& what) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (!key.isEmpty()) owners[key.toString()] << what + " \"" + text + "\"";
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (auto* button = qobject_cast<QAbstractButton*>(w)) note(button->text(), "button");
        if (auto* label = qobject_cast<QLabel*>(w)) note(label->text(), "label");
        if (auto* box = qobject_cast<QGroupBox*>(w)) note(box->title(), "group");
        if (auto* bar = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < bar->count(); ++i) note(bar->tabText(i), "tab");
    }
    // The window's own controls and the results' both take part.
    EXPECT_TRUE(owners.count("Alt+B"));
    EXPECT_TRUE(owners.count("Alt+I"));
    for (const auto& [key, what] : owners)
        EXPECT_EQ(what.size(), 1) << key.toStdString() << ": " << what.join(", ").toStdString();
}

// Escape closes what is open first; during a check it asks, and No keeps
// the check running; with nothing open and no check it closes the window.
TEST_F(CheckWindowTest, EscapeClosesAnOpenListFirstAndAsksBeforeStoppingACheck) {
    struct Row {
        const char* what;
        const char* openList;  // a drop-down opened before Escape, or none
        bool checkRunning;
        int answer;  // to "Stop the check?"
        bool windowStays;
    };
    const Row rows[] = {
        {"the Method list open", "MethodCombo", false, 0, true},
        {"the Compare with list open", "compareCombo", false, 0, true},
        {"a check, answered No", nullptr, true, IDNO, true},
        {"a check, answered Yes", nullptr, true, IDYES, false},
        {"nothing open, no check", nullptr, false, 0, false},
    };
    ASSERT_TRUE(saveCheck(plainCheck({1000}), folder.path() + "/checks").ok());
    window->setChecksFolder(folder.path() + "/checks");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        presenter.boxes.clear();
        if (!window->isVisible()) window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QWidget* target = window.get();
        if (row.openList) {
            auto* combo = child<QComboBox>(row.openList);
            combo->setFocus();
            combo->showPopup();
            ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget(); }));
            target = QApplication::activePopupWidget();
        }
        if (row.checkRunning) {
            accelerator(Qt::Key_B);
            ASSERT_TRUE(window->checkRunning());
            presenter.setNextAnswer(row.answer);
        }
        QTest::keyClick(target, Qt::Key_Escape);
        if (row.openList) {
            EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }));
            EXPECT_FALSE(child<QComboBox>(row.openList)->view()->isVisible());
        }
        EXPECT_EQ(window->isVisible(), row.windowStays);
        EXPECT_EQ(window->checkRunning(), row.checkRunning && row.answer == IDNO);
        if (row.checkRunning) {
            ASSERT_EQ(presenter.boxes.size(), 1u);
            EXPECT_EQ(presenter.boxes[0].text, "Stop the check?");
            EXPECT_EQ(presenter.boxes[0].caption, "Hearing check");
            // Enter keeps the check running.
            EXPECT_EQ(presenter.boxes[0].flags, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
        } else {
            EXPECT_TRUE(presenter.boxes.empty());
        }
        window->stopCheck();
    }
}

// At the set-up step Space, the key just taught for "Heard it", answers
// neither ear: it says which keys do, wherever the focus is.
TEST_F(CheckWindowTest, SpaceAtTheSetUpStepAnswersNothing) {
    accelerator(Qt::Key_B);
    ASSERT_TRUE(window->checkRunning());
    while (player->played.empty()) ASSERT_TRUE(clock->runNext());
    const PlayedTone reference = player->played.back();
    clock->advanceTo(reference.endMs + 500);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_NE(focus, button("LeftAnswerButton"));
    EXPECT_NE(focus, button("RightAnswerButton"));
    EXPECT_EQ(focus, child<QLabel>("SetupText")) << "the instruction is read first";
    // Before the first tone the check has no reliability to speak of.
    EXPECT_FALSE(child<QLabel>("shownLabel")->text().contains("0 presentations"))
        << child<QLabel>("shownLabel")->text().toStdString();
    const char* focused[] = {"SetupText", "LeftAnswerButton", "RightAnswerButton", "StopButton"};
    for (const char* name : focused) {
        SCOPED_TRACE(name);
        child<QWidget>(name)->setFocus();
        for (int press = 0; press < 3; ++press)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_TRUE(window->checkRunning());
        EXPECT_TRUE(child<QWidget>("SetupArea")->isVisible());
        EXPECT_TRUE(status().contains("Say which ear with L or R.")) << status().toStdString();
        EXPECT_TRUE(child<QLabel>("SetupText")->text().startsWith("A tone is playing"))
            << "Space counted as a wrong answer";
    }
    EXPECT_TRUE(presenter.boxes.empty());
    // The right key still answers.
    QTest::keyClick(window.get(), reference.rightPeak > 0 ? Qt::Key_R : Qt::Key_L);
    EXPECT_FALSE(child<QWidget>("SetupArea")->isVisible());
    EXPECT_TRUE(window->checkRunning());
}

// The listener presses Space 400 ms into the first tone; the window gets to
// the key only after the tone's response window has closed (the clock ran on
// while the event waited). A press stamped with its own time answers the
// tone; one whose stamp is missing or cannot be right counts when handled,
// too late, and the tone is played again.
TEST_F(CheckWindowTest, APressHandledLateCountsWhenTheKeyWentDown) {
    struct Row {
        const char* stamp;
        // The press's stamp from the moment it was pressed; nullopt: none.
        std::optional<std::int64_t> stampFromPressMs;
        bool answers;
    };
    const Row rows[] = {
        {"its own time", 0, true},
        {"none", std::nullopt, false},
        {"long before the tone", -(LongestPressDelayMs + 1000), false},
        // Last: such a stamp moves the window's idea of the platform's clock.
        {"after it was handled", 10'000, false},
    };
    // The platform's clock, far from the check's.
    constexpr std::uint64_t PlatformBaseMs = 50'000'000;
    // The standard method: a tone heard is followed by one 10 dB softer.
    child<QComboBox>("MethodCombo")->setCurrentIndex(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stamp);
        beginAndPassSetup();
        // An event delivered at once tells the window how the clocks compare.
        QKeyEvent prompt(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        prompt.setTimestamp(PlatformBaseMs + clock->nowMs());
        QApplication::sendEvent(window.get(), &prompt);
        runClock(1);
        ASSERT_EQ(player->played.size(), 1u);
        const PlayedTone first = player->played.front();
        clock->advanceTo(first.onsetMs + 400);
        auto* press = new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        if (row.stampFromPressMs)
            press->setTimestamp(PlatformBaseMs + clock->nowMs() + *row.stampFromPressMs);
        QCoreApplication::postEvent(QApplication::focusWidget(), press);
        // Busy elsewhere until after the window closed, well before a late
        // answer's time is over.
        clock->advanceTo(first.endMs + ResponseAfterEndMs + 300);
        QCoreApplication::sendPostedEvents();
        runClock(2);
        ASSERT_EQ(player->played.size(), 2u);
        const auto peak = [](const PlayedTone& tone) {
            return std::max(tone.leftPeak, tone.rightPeak);
        };
        // Heard: 10 dB softer next; too late: the same tone again.
        EXPECT_NEAR(peak(player->played[1]) / peak(first), row.answers ? std::pow(10.0, -0.5) : 1.0,
                    1e-3);
        window->stopCheck();
        ASSERT_FALSE(window->checkRunning());
        player->played.clear();
    }
}

// On a 1280 x 720 laptop and a 1366 x 768 desktop the whole window, its
// frame included, lies on the screen, and so does the status line where
// "Exported to ..." appears.
TEST_F(CheckWindowTest, TheFrameAndTheStatusLineLieInsideTheAvailableScreen) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QStringList sizes;
    for (QScreen* screen : screens)
        sizes << QStringLiteral("%1x%2").arg(screen->size().width()).arg(screen->size().height());
    ASSERT_TRUE(sizes.contains("1280x720") && sizes.contains("1366x768"))
        << sizes.join(' ').toStdString();
    for (QScreen* screen : screens) {
        SCOPED_TRACE(sizes[screens.indexOf(screen)].toStdString());
        HearingCheckWindow opened{CheckHost{}};
        rig(opened, folder.path() + "/checks");
        opened.setScreen(screen);
        opened.move(screen->availableGeometry().topLeft() + QPoint(40, 60));
        opened.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&opened));
        QCoreApplication::processEvents();
        const QRect available = screen->availableGeometry();
        EXPECT_EQ(opened.screen(), screen);
        EXPECT_NE(opened.frameGeometry(), opened.geometry()) << "the test platform draws no frame";
        EXPECT_TRUE(available.contains(opened.frameGeometry()))
            << opened.frameGeometry().x() << "," << opened.frameGeometry().y() << " "
            << opened.frameGeometry().width() << "x" << opened.frameGeometry().height();
        auto* statusLine = opened.findChild<QStatusBar*>("StatusLine");
        ASSERT_NE(statusLine, nullptr);
        emit opened.audiogram()->statusMessage(QStringLiteral("Exported to check.pdf."));
        EXPECT_TRUE(statusLine->isVisible());
        EXPECT_EQ(statusLine->currentMessage(), "Exported to check.pdf.");
        const QRect line(statusLine->mapToGlobal(QPoint(0, 0)), statusLine->size());
        EXPECT_TRUE(available.contains(line)) << line.y() << "+" << line.height();
    }
}

// Focus starts on Begin; Tab goes round the window without ever landing on
// something a screen reader cannot name; a group is a grouping to it.
TEST_F(CheckWindowTest, FocusStartsOnBeginAndTabNeverLandsOnAnUnnamedControl) {
    EXPECT_EQ(QApplication::focusWidget(), button("BeginButton"));
    ASSERT_TRUE(saveCheck(plainCheck({1000, 2000}), folder.path() + "/checks").ok());
    window->setChecksFolder(folder.path() + "/checks");
    button("BeginButton")->setFocus();
    QStringList visited;
    for (int step = 0; step < 100; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (focus == button("BeginButton")) break;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(focus);
        ASSERT_NE(accessible, nullptr);
        const QString name = accessible->text(QAccessible::Name);
        visited << focus->objectName() + "=" + name;
        EXPECT_FALSE(name.trimmed().isEmpty())
            << focus->metaObject()->className() << " " << focus->objectName().toStdString();
    }
    EXPECT_EQ(QApplication::focusWidget(), button("BeginButton"))
        << "Tab does not come round: " << visited.join(", ").toStdString();
    EXPECT_GT(visited.size(), 15) << visited.join(", ").toStdString();
    for (const char* group : {"EarsBox", "FrequenciesBox", "ResultsArea"}) {
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(child<QWidget>(group));
        ASSERT_NE(accessible, nullptr) << group;
        EXPECT_TRUE(accessible->role() == QAccessible::Grouping ||
                    accessible->role() == QAccessible::Pane)
            << group << " has role " << accessible->role();
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << group;
    }
}

// Alt and the letter of a control that rests (Heard it and Stop before a
// check) does nothing: it does not reach the focused list as a search.
TEST_F(CheckWindowTest, TheMnemonicOfARestingControlChangesNothing) {
    CheckRecord older = plainCheck({1000});
    older.started = older.started.addDays(-3);
    ASSERT_TRUE(saveCheck(older, folder.path() + "/checks").ok());
    ASSERT_TRUE(saveCheck(plainCheck({1000}), folder.path() + "/checks").ok());
    window->setChecksFolder(folder.path() + "/checks");
    auto* method = child<QComboBox>("MethodCombo");
    auto* history = child<QListView>("historyList");
    struct Row {
        Qt::Key key;
        const char* focused;
    };
    const Row rows[] = {{Qt::Key_H, "MethodCombo"},
                        {Qt::Key_S, "MethodCombo"},
                        {Qt::Key_H, "historyList"},
                        {Qt::Key_S, "historyList"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.focused) + " " +
                     QKeySequence(row.key).toString().toStdString());
        ASSERT_FALSE(button("HeardButton")->isEnabled());
        ASSERT_FALSE(button("StopButton")->isEnabled());
        method->setCurrentIndex(1);
        history->setCurrentIndex(history->model()->index(1, 0));
        const std::optional<CheckRecord> shown = window->audiogram()->shownCheck();
        child<QWidget>(row.focused)->setFocus();
        // What reaches the focused control itself, after every shortcut.
        struct LettersSeen : QObject {
            int count = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::KeyPress &&
                    !static_cast<QKeyEvent*>(event)->text().isEmpty())
                    ++count;
                return false;
            }
        } seen;
        child<QWidget>(row.focused)->installEventFilter(&seen);
        // With the letter as its text, as a keyboard gives it.
        const QString letter = QKeySequence(row.key).toString().toLower();
        QTest::sendKeyEvent(QTest::Press, QApplication::focusWidget(), row.key, letter,
                            Qt::AltModifier);
        QTest::sendKeyEvent(QTest::Release, QApplication::focusWidget(), row.key, letter,
                            Qt::AltModifier);
        child<QWidget>(row.focused)->removeEventFilter(&seen);
        EXPECT_EQ(seen.count, 0) << "the letter reached the focused control as a search";
        EXPECT_EQ(method->currentIndex(), 1) << method->currentText().toStdString();
        EXPECT_EQ(history->currentIndex().row(), 1);
        EXPECT_EQ(window->audiogram()->shownCheck(), shown);
        EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(row.focused));
        EXPECT_FALSE(window->checkRunning());
        EXPECT_TRUE(presenter.boxes.empty());
    }
}

// Checks that cannot be compared are offered greyed with a long reason; the
// reason is cut short in the list, and the History beside it keeps its width
// and shows each entry whole. The window opens on them, as after a restart.
TEST_F(CheckWindowTest, LongGreyedReasonsLeaveTheHistoryItsWidth) {
    const QString checks = folder.path() + "/checks";
    ASSERT_TRUE(saveCheck(plainCheck({1000, 2000}), checks).ok());
    const auto opened = [&](int& historyWidth) {
        HearingCheckWindow reopened{CheckHost{}};
        rig(reopened, checks);
        reopened.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&reopened));
        QCoreApplication::processEvents();
        auto* history = reopened.findChild<QListView*>("historyList");
        auto* compare = reopened.findChild<QComboBox*>("compareCombo");
        historyWidth = history->width();
        EXPECT_LE(compare->width(), history->width());
        EXPECT_FALSE(history->horizontalScrollBar()->isVisible());
        for (int row = 0; row < history->model()->rowCount(); ++row) {
            const QString entry = history->model()->index(row, 0).data().toString();
            EXPECT_LE(history->fontMetrics().horizontalAdvance(entry), history->viewport()->width())
                << entry.toStdString();
        }
        if (history->model()->rowCount() > 1) {
            EXPECT_TRUE(compare->itemText(1).contains("made on another output"))
                << compare->itemText(1).toStdString();
        }
    };
    int alone = 0;
    ASSERT_NO_FATAL_FAILURE(opened(alone));
    for (int days = 1; days <= 3; ++days) {
        CheckRecord other = plainCheck({1000, 2000});
        other.started = other.started.addDays(-days);
        other.device = QStringLiteral(
                           "USB audio of the docking station, analogue stereo output with a "
                           "very long name %1")
                           .arg(days);
        ASSERT_TRUE(saveCheck(other, checks).ok());
    }
    int beside = 0;
    ASSERT_NO_FATAL_FAILURE(opened(beside));
    EXPECT_GE(beside, alone - 2) << "the History was squeezed";
}

// Before Begin the window says how long a check of the chosen ears and
// frequencies takes; while it runs the bar says how long is left.
TEST_F(CheckWindowTest, TheWindowSaysHowLongACheckTakes) {
    struct Row {
        const char* what;
        std::function<void()> choose;
        const char* duration;
    };
    const Row rows[] = {
        {"the defaults", [] {}, "With these choices the check takes about 6 minutes."},
        {"the standard method", [this] { child<QComboBox>("MethodCombo")->setCurrentIndex(0); },
         "With these choices the check takes about 9 minutes."},
        {"one ear", [this] { child<QCheckBox>("LeftEarCheck")->setChecked(false); },
         "With these choices the check takes about 3 minutes."},
        {"no frequency",
         [this] {
             for (QCheckBox* box : window->findChildren<QCheckBox*>())
                 if (box->objectName().startsWith("Frequency")) box->setChecked(false);
         },
         "Choose at least one ear and one frequency."},
    };
    auto* duration = child<QLabel>("DurationText");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.choose();
        EXPECT_TRUE(duration->isVisible());
        EXPECT_EQ(duration->text(), row.duration);
        // Back to the defaults.
        child<QComboBox>("MethodCombo")->setCurrentIndex(1);
        for (const char* name : {"LeftEarCheck", "RightEarCheck", "Frequency250Check",
                                 "Frequency500Check", "Frequency1000Check", "Frequency2000Check",
                                 "Frequency4000Check", "Frequency8000Check"})
            child<QCheckBox>(name)->setChecked(true);
    }
    // No empty bar before the first check: it would look like a text field.
    auto* progress = child<QProgressBar>("CheckProgress");
    EXPECT_FALSE(progress->isVisible());
    listenAt(10);
    beginAndPassSetup();
    runClock(2);
    ASSERT_TRUE(window->checkRunning());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(progress->text().endsWith("(about 6 minutes left)"))
        << progress->text().toStdString();
    runClock();
    EXPECT_FALSE(progress->text().contains("left")) << progress->text().toStdString();
}

TEST_F(CheckWindowTest, StopCloseAndEscapeEndTheToneAtOnceAndSaveWhatWasMeasured) {
    struct Row {
        const char* how;
        bool afterAResult;  // otherwise during the first tone, when nothing is measured yet
    };
    const Row rows[] = {{"Stop", true}, {"close", true}, {"Escape", true}, {"Stop", false}};
    const auto resultSoFar = [this] {
        const std::optional<CheckRecord>& shown = window->audiogram()->shownCheck();
        return shown &&
               std::any_of(shown->results.begin(), shown->results.end(),
                           [](const EarResult& r) { return r.status != ResultStatus::NotTested; });
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.how) + (row.afterAResult ? " after a result" : " at once"));
        QDir(folder.path() + "/checks").removeRecursively();
        player->played.clear();
        listenAt(0);
        if (!window->isVisible()) window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        beginAndPassSetup();
        if (row.afterAResult)
            while (!resultSoFar() && clock->runNext()) {
            }
        // Into the next tone.
        const std::size_t before = player->played.size();
        while (player->played.size() == before && clock->runNext()) {
        }
        clock->advance(200);
        ASSERT_TRUE(player->playing);
        const std::size_t tones = player->played.size();
        presenter.boxes.clear();
        if (QLatin1String(row.how) == QLatin1String("Stop")) {
            accelerator(Qt::Key_S);
        } else if (QLatin1String(row.how) == QLatin1String("Escape")) {
            // Escape asks first; Yes stops the check and closes the window.
            presenter.setNextAnswer(IDYES);
            QTest::keyClick(window.get(), Qt::Key_Escape);
            ASSERT_EQ(presenter.boxes.size(), 1u);
            EXPECT_EQ(presenter.boxes[0].text, "Stop the check?");
        } else {
            window->close();
        }
        EXPECT_EQ(window->isVisible(), QLatin1String(row.how) == QLatin1String("Stop"));
        EXPECT_FALSE(window->checkRunning());
        EXPECT_FALSE(player->playing);
        EXPECT_TRUE(player->played.back().stopped);
        const std::optional<CheckRecord> saved = onlySavedCheck(folder.path() + "/checks");
        EXPECT_EQ(status(), "The check was stopped.");
        if (row.afterAResult) {
            ASSERT_TRUE(saved.has_value());
            EXPECT_FALSE(saved->complete);
            // The tone cut short by the stop is not counted.
            EXPECT_EQ(saved->presentations, static_cast<int>(tones) - 1);
        } else {
            // A check with nothing measured is not kept, and the status line says so.
            EXPECT_TRUE(listChecks(folder.path() + "/checks").empty());
            EXPECT_TRUE(
                child<QStatusBar>("StatusLine")->currentMessage().contains("nothing was saved"));
        }
        clock->advance(30000);
        EXPECT_EQ(player->played.size(), tones);
    }
}

TEST_F(CheckWindowTest, AnUnwritableFolderIsReportedAndTheResultsStay) {
    QFile blocker(folder.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    window->setChecksFolder(folder.path() + "/file/checks");
    listenAt(5);
    child<QCheckBox>("LeftEarCheck")->setChecked(false);
    child<QComboBox>("MethodCombo")->setCurrentIndex(0);  // thresholds on the 5 dB grid
    beginAndPassSetup();
    runClock();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].caption, "Hearing check");
    EXPECT_EQ(presenter.boxes[0].flags, MB_OK | MB_ICONWARNING);
    EXPECT_TRUE(presenter.boxes[0].text.contains("could not be saved"));
    EXPECT_TRUE(presenter.boxes[0].text.contains(folder.path() + "/file/checks"));
    EXPECT_TRUE(child<QWidget>("ResultsArea")->isVisible());
    ASSERT_TRUE(window->lastCheck() && window->lastCheck()->shownZeroDb);
    EXPECT_EQ(child<QTableWidget>("resultsTable")->item(2, 0)->text(),
              QStringLiteral("%1 dB").arg(5 - *window->lastCheck()->shownZeroDb));  // 1 kHz, right
    EXPECT_TRUE(child<QLabel>("SavedText")->text().startsWith("Not saved."));

    // The check stays in the History as "not saved", and Save again saves it
    // once the folder can be made.
    AudiogramPanel* panel = window->audiogram();
    EXPECT_TRUE(panel->hasUnsavedCheck());
    QAbstractItemModel* history = child<QListView>("historyList")->model();
    ASSERT_EQ(history->rowCount(), 1);
    EXPECT_TRUE(history->index(0, 0).data().toString().endsWith(", not saved"));
    auto* saveAgain = child<QPushButton>("saveAgainButton");
    EXPECT_FALSE(saveAgain->isHidden());
    EXPECT_TRUE(saveAgain->isEnabled());
    EXPECT_EQ(saveAgain->text(), "Save &again");
    saveAgain->click();  // the folder still cannot be made
    ASSERT_EQ(presenter.boxes.size(), 2u);
    EXPECT_EQ(presenter.boxes[1].caption, "Save hearing check");
    EXPECT_TRUE(panel->hasUnsavedCheck());
    ASSERT_TRUE(QFile::remove(folder.path() + "/file"));
    saveAgain->click();
    EXPECT_EQ(presenter.boxes.size(), 2u);
    EXPECT_FALSE(panel->hasUnsavedCheck());
    EXPECT_TRUE(saveAgain->isHidden());
    const std::optional<CheckRecord> saved = onlySavedCheck(folder.path() + "/file/checks");
    ASSERT_TRUE(saved.has_value());
    ASSERT_TRUE(window->lastCheck().has_value());
    EXPECT_EQ(saved->started.toSecsSinceEpoch(), window->lastCheck()->started.toSecsSinceEpoch());
    EXPECT_EQ(saved->presentations, window->lastCheck()->presentations);
    EXPECT_EQ(panel->shownCheck(), saved);
    EXPECT_TRUE(child<QLabel>("SavedText")->text().startsWith("Saved to "));
    ASSERT_EQ(history->rowCount(), 1);
    EXPECT_FALSE(history->index(0, 0).data().toString().contains("not saved"));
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
    window->stopCheck();
    // The set-up step's 1 kHz reference from a base of 150, after the slider's 9/15.
    ASSERT_TRUE(window->lastCheck()->setup.has_value());
    EXPECT_NEAR(std::max(player->played[0].rightPeak, player->played[0].leftPeak),
                static_cast<double>(
                    amplitudeAtLevel(150, 1000, window->lastCheck()->setup->referenceDb).peak) *
                    9.0 / 15.0,
                0.5);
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

// What would change or start the main window's tone rests while a check
// runs, and works again once it has ended.
TEST_F(MainWindowCheckTest, TheToneControlsRestWhileACheckRuns) {
    const char* controls[] = {"PlayButton", "StartButton", "DeviceSelectCombo",
                              "FreqCombo",  "BaseAmpl",    "AttenTrack"};
    const char* actions[] = {"N2205kHz1", "N4410kHz1"};
    const auto expectEnabled = [&](bool enabled) {
        for (const char* name : controls)
            EXPECT_EQ(child<QWidget>(name)->isEnabled(), enabled) << name;
        for (const char* name : actions)
            EXPECT_EQ(child<QAction>(name)->isEnabled(), enabled) << name;
        // The calculator's own fields stay in use.
        EXPECT_TRUE(child<QWidget>("dBmodEdit")->isEnabled());
    };
    HearingCheckWindow* window = openCheck();
    expectEnabled(true);
    begin(window);
    ASSERT_TRUE(window->checkRunning());
    expectEnabled(false);
    window->stopCheck();
    expectEnabled(true);
}

// Closing the main window by its frame during a check asks first; "No"
// keeps both windows and the check, "Yes" stops it, saves it and quits.
TEST_F(MainWindowCheckTest, ClosingTheMainWindowDuringACheckAsksFirst) {
    HearingCheckWindow* window = openCheck();
    begin(window);
    ASSERT_NO_FATAL_FAILURE(checktest::passSetupAndRunPastFirstResult(*window, *clock, *player));
    const auto closeByTheFrame = [this] {
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        QApplication::instance()->notify(form->windowHandle(), &close);
    };

    presenter.setNextAnswer(IDNO);
    closeByTheFrame();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "A hearing check is running. Stop it and quit?");
    EXPECT_EQ(presenter.boxes[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->checkRunning());
    EXPECT_TRUE(listChecks(folder.path() + "/checks").empty());

    presenter.setNextAnswer(IDYES);
    closeByTheFrame();
    EXPECT_EQ(presenter.boxes.size(), 2u);
    EXPECT_FALSE(window->checkRunning());
    EXPECT_FALSE(player->playing);
    EXPECT_FALSE(form->isVisible());
    const std::optional<CheckRecord> saved = onlySavedCheck(folder.path() + "/checks");
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->complete);

    // With no check running the frame closes the window without a question.
    presenter.boxes.clear();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    closeByTheFrame();
    EXPECT_TRUE(presenter.boxes.empty());
    EXPECT_FALSE(form->isVisible());
}

// A check that could not be saved is only in the check window. Closing the
// main window by its frame saves it once more, else asks; a signal asks
// nothing. What is still unsaved as the program ends is kept elsewhere, and
// the next start saves it into the checks folder and says so.
TEST_F(MainWindowCheckTest, QuittingWithACheckThatCouldNotBeSavedKeepsIt) {
    struct Row {
        const char* how;
        bool roomAgain;  // the checks folder can be written before the close
        int answer;      // to the question, if one comes
        bool asked, quits, kept;
    };
    const Row rows[] = {
        {"frame, answered No", false, IDNO, true, false, false},
        {"frame, answered Yes", false, IDYES, true, true, true},
        {"frame, once the folder can be written", true, IDNO, false, true, false},
        {"SIGHUP", false, IDNO, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        QTemporaryDir state;
        const QByteArray stateBefore = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        presenter.boxes.clear();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        HearingCheckWindow* window = openCheck();
        // A file where the checks folder would be: nothing can be saved.
        QTemporaryDir place;
        const QString blocked = place.filePath("file");
        {
            QFile blocker(blocked);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        const QString checks = blocked + "/checks";
        window->setChecksFolder(checks);
        begin(window);
        ASSERT_NO_FATAL_FAILURE(
            checktest::passSetupAndRunPastFirstResult(*window, *clock, *player));
        QTest::mouseClick(window->findChild<QPushButton*>("StopButton"), Qt::LeftButton);
        ASSERT_TRUE(window->hasUnsavedCheck());
        presenter.boxes.clear();  // the save's failure, said
        if (row.roomAgain) {
            ASSERT_TRUE(QFile::remove(blocked));
        }

        presenter.setNextAnswer(row.answer);
        if (QLatin1String(row.how) == QLatin1String("SIGHUP")) {
            form->close();  // as the signal closes it
        } else {
            QCloseEvent close;
            QSpontaneKeyEvent::setSpontaneous(&close);
            QApplication::instance()->notify(form->windowHandle(), &close);
        }
        ASSERT_EQ(presenter.boxes.size(), row.asked ? 1u : 0u);
        if (row.asked) {
            EXPECT_TRUE(presenter.boxes[0].text.startsWith(
                "A hearing check could not be saved and is only in the hearing check window."))
                << presenter.boxes[0].text.toStdString();
            EXPECT_EQ(presenter.boxes[0].flags, MB_YESNO | MB_ICONWARNING);
        }
        EXPECT_EQ(form->isVisible(), !row.quits);
        EXPECT_EQ(window->hasUnsavedCheck(), !row.quits || row.kept);
        const std::vector<HistoryEntry> keptFiles =
            listChecks(state.path() + "/orvane/unsaved-checks");
        ASSERT_EQ(keptFiles.size(), row.kept ? 1u : 0u);
        if (row.roomAgain) {
            EXPECT_TRUE(onlySavedCheck(checks).has_value());
        }

        if (row.kept) {
            // The next start saves it where the checks go, and says so.
            ASSERT_TRUE(QFile::remove(blocked));
            AudiogramPanel next(checks);
            const std::optional<CheckRecord> saved = onlySavedCheck(checks);
            ASSERT_TRUE(saved.has_value());
            EXPECT_EQ(saved->results, keptFiles[0].record->results);
            EXPECT_TRUE(listChecks(state.path() + "/orvane/unsaved-checks").empty());
            EXPECT_TRUE(next.findChild<QLabel*>("shownLabel")
                            ->text()
                            .startsWith("Saved 1 hearing check(s) that could not be saved when "
                                        "Orvane last ended: "))
                << next.findChild<QLabel*>("shownLabel")->text().toStdString();
        }
        qputenv("XDG_STATE_HOME", stateBefore);
    }
}

TEST_F(MainWindowCheckTest, ClosingTheMainWindowStopsTheCheckAndSavesItIncomplete) {
    HearingCheckWindow* window = openCheck();
    begin(window);
    ASSERT_NO_FATAL_FAILURE(checktest::passSetupAndRunPastFirstResult(*window, *clock, *player));
    clock->advance(200);
    ASSERT_TRUE(player->playing);
    form->close();
    EXPECT_FALSE(player->playing);
    EXPECT_TRUE(player->played.back().stopped);
    const std::optional<CheckRecord> saved = onlySavedCheck(folder.path() + "/checks");
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->complete);
    EXPECT_FALSE(saved->results.empty());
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
    // The standard method, whose thresholds fall on its 5 dB grid.
    window->findChild<QComboBox*>("MethodCombo")->setCurrentIndex(0);
    // The command brings the check's window to the front, ready for keys.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));

    // Answers the set-up step after its tone, then hears from 10 dB on,
    // judging the peak at the sink.
    auto* setupArea = window->findChild<QWidget*>("SetupArea");
    auto* heard = window->findChild<QPushButton*>("HeardButton");
    std::size_t referenceTones = 0;
    sink->onOnset = [&](const checktest::SinkTone& tone) {
        const std::size_t index = sink->tones().size() - 1;
        if (setupArea->isVisible()) {
            ++referenceTones;
            // The ear, judged once the tone has sounded at the sink.
            sink->callAt(tone.onsetMs + 1500, [&, index] {
                const checktest::SinkTone& now = sink->tones()[index];
                QTest::keyClick(window, now.rightPeak > now.leftPeak ? Qt::Key_R : Qt::Key_L);
            });
            return;
        }
        sink->callAt(tone.onsetMs + 300, [&, index] {
            if (!heard->isEnabled()) return;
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

    ASSERT_GT(sink->tones().size(), referenceTones);
    EXPECT_EQ(referenceTones, 1u);
    // The first search tone: 1 kHz in the right ear, the first ear tested.
    const checktest::SinkTone& first = sink->tones()[referenceTones];
    EXPECT_TRUE(first.floatSamples);
    EXPECT_NEAR(sink->frequencyOf(referenceTones), 1000.0, 5.0);
    EXPECT_GT(first.rightPeak, 0.0);
    EXPECT_EQ(first.leftPeak, 0.0);

    ASSERT_TRUE(window->lastCheck().has_value());
    const CheckRecord& r = *window->lastCheck();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.outputLevel, 9);
    EXPECT_EQ(r.falseAlarms, 0);
    // Every search tone counted; silent catch presentations count besides.
    EXPECT_GE(r.presentations, static_cast<int>(sink->tones().size() - referenceTones));
    for (const EarResult& result : r.results) EXPECT_EQ(result.thresholdDb, 10);
    auto* table = window->findChild<QTableWidget*>("resultsTable");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->item(0, 0)->text(),
              QStringLiteral("%1 dB").arg(10 - r.shownZeroDb.value_or(0)));
    EXPECT_TRUE(onlySavedCheck(folder.path() + "/checks").has_value());
    EXPECT_TRUE(presenter.boxes.empty());
}

}  // namespace
