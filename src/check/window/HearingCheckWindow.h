// The hearing check's window: what to prepare, which ears and frequencies,
// the buttons that run the check, and its results, saved as soon as it ends.
// Its controls live in HearingCheckWindow.ui.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

#include "check/procedure/CheckClock.h"
#include "check/procedure/CheckSession.h"
#include "check/procedure/InputEventTime.h"
#include "check/procedure/RoomMonitor.h"
#include "check/procedure/RoomWatch.h"
#include "check/procedure/TonePlayer.h"
#include "check/records/CheckNotes.h"
#include "check/records/CheckRecord.h"
#include "check/records/CheckSummary.h"
#include "check/records/CheckValidation.h"
#include "ui_HearingCheckWindow.h"

class QInputEvent;
class QShortcut;
class QTimer;

namespace check {

// What the check takes from the main window, asked at each Begin.
struct CheckHost {
    std::function<bool()> tonePlaying;
    std::function<ToneOutput()> output;
    std::function<std::int32_t()> baseAmplitude;
    // Told when a check starts and ends: the host holds still meanwhile
    // whatever the check took at Begin and would change while it plays.
    std::function<void(bool running)> checkRunningChanged;
};

// A main window of its own kind, so that assistive technology announces it
// as a window with its caption rather than as a part of the main window.
class HearingCheckWindow final : public QMainWindow, private Ui::HearingCheckWindow {
    Q_OBJECT

public:
    // The frequencies offered, in the order of their check boxes.
    static constexpr const auto& OfferedFrequencies = CheckableFrequencies;

    explicit HearingCheckWindow(CheckHost host, QWidget* parent = nullptr);
    ~HearingCheckWindow() override;

    bool checkRunning() const;
    // Stops a running check at once and saves what it measured.
    void stopCheck();
    // The same when the display is gone and the process is ending: saves
    // without touching a window, and keeps a check that cannot be saved
    // where the next start finds it.
    void endCheckWithoutDisplay();

    // Whether a check that could not be saved is only in this window.
    bool hasUnsavedCheck() const;
    // Before the user quits the program: a check only in this window is
    // saved once more; when that fails, asks whether to quit. True to quit.
    bool confirmQuitWithUnsavedCheck();
    // As the program ends: tries once more to save the check only in this
    // window, and otherwise keeps it where the next start saves it from.
    // Touches no window.
    void keepUnsavedCheck();

    // Replacements while no check runs: tests give a clock and a player of
    // their own, and a folder to save into.
    void useClock(std::unique_ptr<CheckClock> clock);
    void usePlayer(std::unique_ptr<TonePlayer> player);
    void setChecksFolder(const QString& folder);
    void setSeed(std::uint32_t seed) { seed_ = seed; }
    // Lists the inputs again for "Microphone:", keeping the choice.
    void listMicrophones();

    // The audiogram of the shown check, with the history of saved checks.
    check::AudiogramPanel* audiogram() const { return Audiogram; }
    // The last check shown, if any.
    const std::optional<CheckRecord>& lastCheck() const { return lastCheck_; }

    // What the session reports, shown as it comes.
    // The set-up step: the reference tone plays in one ear; `again` after a
    // wrong answer.
    void showSetupPrompt(bool again);
    // The check waits (the volume changed): `message` says why and what to do.
    void showPaused(const QString& message);
    void showResumed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void beginClicked();
    void heardClicked();
    void stopClicked();
    void answerEar(Ear ear);
    void showProgress();
    void checkFinished(const CheckRecord& record, const QString& failure);
    // The notes on the shown check, under the buttons.
    void showNotes();
    void setRunning(bool running);
    void setSetupStep(bool active);
    void fitToScreen();
    // Once the window manager has framed the window: the frame, too, must
    // lie on the screen.
    void keepFrameOnScreen();
    // Asks before a running check is stopped or an unsaved one lost; true
    // when the window may close.
    bool confirmClose();
    // How long a check of the chosen ears and frequencies takes.
    void showDuration();
    // Keeps the time of a "Heard it" key or button press for heardClicked.
    void noteInputTime(const QObject* watched, const QInputEvent* event);
    std::optional<CheckSetup> setupFromControls();
    // The method of the Method list's chosen row.
    SearchMethodKind chosenMethod() const;
    std::vector<QCheckBox*> frequencyBoxes() const;
    void say(const QString& text, unsigned icon);
    // The room (HearingCheckWindowRoom.cpp).
    void setUpMicrophone();
    void rememberMicrophone();
    // Starts watching the room through the chosen microphone for `setup`.
    void watchRoom(CheckSetup& setup);
    void askAboutRoom();
    void showRoomLevels();
    void stopWatchingRoom();

    CheckHost host_;
    std::unique_ptr<CheckClock> clock_;
    std::unique_ptr<TonePlayer> player_;
    std::unique_ptr<CheckSession> session_;
    QString folder_;
    std::optional<std::uint32_t> seed_;
    std::optional<CheckRecord> lastCheck_;
    bool fitted_ = false;
    bool frameSeen_ = false;       // the window manager's frame has been seen
    bool closeConfirmed_ = false;  // the close under way has been asked about
    bool running_ = false;         // the controls are set for a running check
    bool setupAnswered_ = false;   // the set-up step has had an answer

    std::unique_ptr<RoomWatch> roomWatch_;
    std::unique_ptr<RoomWatchMonitor> roomMonitor_;
    QTimer* roomTimer_ = nullptr;

    InputEventTime inputTimes_;
    std::uint64_t heardStamp_ = 0;  // the platform's time of the pending press
    QShortcut* space_ = nullptr;
    QShortcut* leftKey_ = nullptr;
    QShortcut* rightKey_ = nullptr;
};

}  // namespace check
