// How the program ends while a check runs: a termination signal (SIGTERM,
// SIGINT, or SIGHUP from a closed terminal or a logout) closes the main window
// and saves the check; losing the display saves it without touching a window.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>
#include <memory>

#include "CheckFakes.h"
#include "CheckWindowSteps.h"
#include "app/TerminationSignals.h"
#include "check/CheckStore.h"
#include "check/HearingCheckWindow.h"
#include "gui/GuiFixture.h"

using namespace check;

namespace {

struct Ending {
    const char* name;
    std::function<void(HearingCheckWindow&)> end;
};

class EndingTheProgram : public MainWindowFixture, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingTheProgram, SavesTheRunningCheckMarkedIncomplete) {
    QTemporaryDir folder;
    QObject signalContext;
    watchTerminationSignals(&signalContext, [this] { form->close(); });
    trigger("HearingCheck1");
    auto* window = form->findChild<HearingCheckWindow*>();
    ASSERT_NE(window, nullptr);
    auto clock = std::make_unique<checktest::ManualClock>();
    auto player = std::make_unique<checktest::FakeTonePlayer>(*clock);
    checktest::ManualClock* ticks = clock.get();
    checktest::FakeTonePlayer* played = player.get();
    window->useClock(std::move(clock));
    window->usePlayer(std::move(player));
    window->setChecksFolder(folder.path());
    window->setSeed(11);
    QTest::mouseClick(window->findChild<QPushButton*>("BeginButton"), Qt::LeftButton);
    // A check with a result is kept; one stopped before its first is not.
    ASSERT_NO_FATAL_FAILURE(checktest::passSetupAndRunPastFirstResult(*window, *ticks, *played));
    ASSERT_TRUE(window->checkRunning());

    GetParam().end(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->checkRunning(); }, 10000));
    EXPECT_FALSE(played->playing);
    const std::vector<HistoryEntry> saved = listChecks(folder.path());
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0].record.has_value()) << saved[0].error.toStdString();
    EXPECT_FALSE(saved[0].record->complete);
    EXPECT_TRUE(presenter.boxes.empty());
}

void raiseSignal(int signal) { ASSERT_EQ(::raise(signal), 0); }

INSTANTIATE_TEST_SUITE_P(
    , EndingTheProgram,
    ::testing::Values(Ending{"SIGTERM", [](HearingCheckWindow&) { raiseSignal(SIGTERM); }},
                      Ending{"SIGINT", [](HearingCheckWindow&) { raiseSignal(SIGINT); }},
                      Ending{"SIGHUP", [](HearingCheckWindow&) { raiseSignal(SIGHUP); }},
                      Ending{"LostDisplay",
                             [](HearingCheckWindow& window) { window.endCheckWithoutDisplay(); }}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace
