// A hearing check as it runs: presents the procedure's levels through a
// tone player at random intervals, counts presses inside each presentation's
// response window as answers and the others as false alarms, and ends with
// the check's record. No GUI; the clock and the player are given to it.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "check/CheckClock.h"
#include "check/CheckProcedure.h"
#include "check/CheckRecord.h"
#include "check/TonePlayer.h"

namespace check {

// After a presentation's end, presses still count for this long.
inline constexpr int ResponseAfterEndMs = 1000;
// The silence before each presentation is drawn from this range.
inline constexpr int ShortestGapMs = 1500;
inline constexpr int LongestGapMs = 3500;

struct CheckSetup {
    std::vector<Ear> ears;         // in the order they are tested
    std::vector<int> frequencies;  // in any order
    bool pulsed = false;
    std::int32_t baseAmplitude = 2000;  // the main window's base amplitude
    ToneOutput output;
    std::uint32_t seed = 0;  // for the gaps
    SearchLimits limits;
};

struct CheckProgress {
    Ear ear = Ear::Right;
    int frequencyHz = 0;
    bool retest = false;
    int step = 0;  // 0-based, of `steps` ear/frequency pairs
    int steps = 0;
};

class CheckSession final : private TonePlayer::Listener {
public:
    CheckSession(CheckClock& clock, TonePlayer& player);
    ~CheckSession();
    CheckSession(const CheckSession&) = delete;
    CheckSession& operator=(const CheckSession&) = delete;

    // Opens the output and schedules the first presentation. False, with a
    // sentence in `error`, when the output cannot be opened.
    bool begin(const CheckSetup& setup, QString& error);
    // The listener's "Heard it".
    void press();
    // Ends the check at once, silent and marked incomplete.
    void stop();

    bool running() const { return running_; }
    std::optional<CheckProgress> progress() const;
    // While running, what has been measured so far; afterwards, the check.
    CheckRecord record() const;

    // Something shown has changed (a new presentation, ear or frequency).
    std::function<void()> onProgress;
    // Called once per begin, when the check ends; `failure` is empty unless
    // the output failed.
    std::function<void(const CheckRecord& record, const QString& failure)> onFinished;

private:
    void toneStarted(std::int64_t atMs) override;
    void toneEnded(std::int64_t atMs) override;
    void playerFailed(const QString& why) override;

    void scheduleNextPresentation(std::int64_t afterMs);
    void presentNext();
    void closeResponseWindow();
    void finish(bool complete, const QString& failure);
    void cancelTasks();
    void notifyProgress();

    CheckClock& clock_;
    TonePlayer& player_;
    CheckSetup setup_;
    std::unique_ptr<CheckProcedure> procedure_;
    std::mt19937 gaps_;
    CheckRecord record_;
    bool running_ = false;
    bool sounding_ = false;    // between play and the reported end
    bool windowOpen_ = false;  // presses now answer the current presentation
    bool heard_ = false;       // ... and one has
    CheckClock::TaskId closeTask_ = 0;
    CheckClock::TaskId nextTask_ = 0;
};

}  // namespace check
