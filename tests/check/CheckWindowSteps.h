// Steps of a whole check through the window on the fake player, shared by
// the tests that end a check from outside (a close, a signal, a lost display).
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <optional>

#include "check/window/AudiogramPanel.h"
#include "check/window/HearingCheckWindow.h"
#include "support/CheckFakes.h"

namespace checktest {

// After Begin: answers the set-up step's reference tone with the ear it
// played in, then runs the check (hearing nothing) until its first result
// and into the tone after it, so that a check with a result is under way.
inline void passSetupAndRunPastFirstResult(check::HearingCheckWindow& window, ManualClock& clock,
                                           FakeTonePlayer& player) {
    while (player.played.empty()) ASSERT_TRUE(clock.runNext());
    const PlayedTone reference = player.played.back();
    clock.advanceTo(reference.endMs + 500);
    QTest::mouseClick(window.findChild<QPushButton*>(reference.rightPeak > 0 ? "RightAnswerButton"
                                                                             : "LeftAnswerButton"),
                      Qt::LeftButton);
    ASSERT_FALSE(window.findChild<QWidget*>("SetupArea")->isVisible());
    const auto measured = [&window] {
        const std::optional<check::CheckRecord>& shown = window.audiogram()->shownCheck();
        return shown && std::any_of(shown->results.begin(), shown->results.end(),
                                    [](const check::EarResult& r) {
                                        return r.status != check::ResultStatus::NotTested;
                                    });
    };
    while (!measured()) ASSERT_TRUE(clock.runNext());
    const std::size_t before = player.played.size();
    while (player.played.size() == before) ASSERT_TRUE(clock.runNext());
}

}  // namespace checktest
