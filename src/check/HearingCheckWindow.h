// The hearing check's window: what to prepare, which ears and frequencies,
// the buttons that run the check, and its results, saved as soon as it ends.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "check/CheckClock.h"
#include "check/CheckNotes.h"
#include "check/CheckRecord.h"
#include "check/CheckSession.h"
#include "check/CheckSummary.h"
#include "check/TonePlayer.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QShortcut;
class QTableWidget;
class QVBoxLayout;

namespace check {

class AudiogramPanel;

// What the check takes from the main window, asked at each Begin.
struct CheckHost {
    std::function<bool()> tonePlaying;
    std::function<ToneOutput()> output;
    std::function<std::int32_t()> baseAmplitude;
    // Told when a check starts and ends: the host holds still meanwhile
    // whatever the check took at Begin and would change while it plays.
    std::function<void(bool running)> checkRunningChanged;
};

class HearingCheckWindow final : public QWidget {
    Q_OBJECT

public:
    // The frequencies offered, in the order of their check boxes.
    static constexpr int OfferedFrequencies[] = {125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000};

    explicit HearingCheckWindow(CheckHost host, QWidget* parent = nullptr);
    ~HearingCheckWindow() override;

    bool checkRunning() const;
    // Stops a running check at once and saves what it measured.
    void stopCheck();

    // Replacements while no check runs: tests give a clock and a player of
    // their own, and a folder to save into.
    void useClock(std::unique_ptr<CheckClock> clock);
    void usePlayer(std::unique_ptr<TonePlayer> player);
    void setChecksFolder(const QString& folder);
    void setSeed(std::uint32_t seed) { seed_ = seed; }

    // The audiogram of the shown check, with the history of saved checks.
    AudiogramPanel* audiogram() const { return audiogram_; }
    // The last check shown, if any.
    const std::optional<CheckRecord>& lastCheck() const { return lastCheck_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    void beginClicked();
    void heardClicked();
    void stopClicked();
    void showProgress();
    void checkFinished(const CheckRecord& record, const QString& failure);
    void showResults(const CheckRecord& record);
    void setRunning(bool running);
    std::optional<CheckSetup> setupFromControls();
    void say(const QString& text, unsigned icon);

    CheckHost host_;
    std::unique_ptr<CheckClock> clock_;
    std::unique_ptr<TonePlayer> player_;
    std::unique_ptr<CheckSession> session_;
    QString folder_;
    std::optional<std::uint32_t> seed_;
    std::optional<CheckRecord> lastCheck_;

    QCheckBox* leftEar_ = nullptr;
    QCheckBox* rightEar_ = nullptr;
    std::vector<QCheckBox*> frequencyBoxes_;
    QCheckBox* pulsed_ = nullptr;
    QPushButton* begin_ = nullptr;
    QPushButton* heard_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QGroupBox* results_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* notes_ = nullptr;
    QLabel* saved_ = nullptr;
    AudiogramPanel* audiogram_ = nullptr;
    QShortcut* space_ = nullptr;
};

}  // namespace check
