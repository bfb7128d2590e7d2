/*
 * Runs one check as a chain of clock tasks and player callbacks. begin opens the player and
 * schedules a presentation after a random gap. presentNext plays the procedure's current trial,
 * and toneStarted opens the response window. toneEnded schedules the window's close
 * ResponseAfterEndMs later; the close gives the answer to the procedure and schedules the next
 * presentation. finish is the one exit: it cancels pending tasks, fills the record, closes the
 * player and calls onFinished.
 */
#include "check/CheckSession.h"

#include "check/CheckLevel.h"
#include "check/CheckTone.h"

namespace check {

CheckSession::CheckSession(CheckClock& clock, TonePlayer& player)
    : clock_(clock), player_(player) {}

CheckSession::~CheckSession() {
    // Pending tasks capture this, so they are cancelled first; the player was already closed by
    // finish unless a check is still running.
    cancelTasks();
    if (running_) player_.close();
    player_.setListener(nullptr);
}

bool CheckSession::begin(const CheckSetup& setup, QString& error) {
    if (running_) {
        error = QStringLiteral("A hearing check is already running.");
        return false;
    }
    player_.setListener(this);
    if (!player_.open(setup.output, error)) return false;

    setup_ = setup;
    // The same seed gives the same sequence of gaps.
    gaps_.seed(setup.seed);
    const std::int32_t base = setup.baseAmplitude;
    // The procedure decides whether a level is playable with the same amplitude computation that
    // presentNext uses. base is captured by value.
    procedure_ = std::make_unique<CheckProcedure>(
        CheckPlan{setup.ears, setup.frequencies, setup.limits},
        [base](int f, int level) { return amplitudeAtLevel(base, f, level).playable; });
    record_ = CheckRecord{};
    record_.started = QDateTime::currentDateTime();
    record_.device = setup.output.deviceName;
    record_.sampleRate = setup.output.sampleRate;
    record_.baseAmplitude = setup.baseAmplitude;
    record_.outputLevel = setup.output.outputLevel;
    record_.tone = ToneSettings{burstMs(setup.pulsed), RiseTimeMs, setup.pulsed};
    running_ = true;
    // Clears flags left by an earlier check on this session.
    sounding_ = windowOpen_ = heard_ = false;

    // A plan with nothing to test ends here: onFinished runs inside begin, which still returns
    // true.
    if (procedure_->finished()) {
        finish(true, {});
        return true;
    }
    scheduleNextPresentation(clock_.nowMs());
    notifyProgress();
    return true;
}

void CheckSession::press() {
    if (!running_) return;
    // A second press for the same tone is neither an answer nor a false alarm.
    if (windowOpen_)
        heard_ = true;
    else
        ++record_.falseAlarms;
}

void CheckSession::stop() {
    if (!running_) return;
    // Silences the tone first; finish then marks the record incomplete and closes the player.
    player_.stop();
    finish(false, {});
}

std::optional<CheckProgress> CheckSession::progress() const {
    if (!running_ || !procedure_) return std::nullopt;
    const std::optional<Trial> trial = procedure_->current();
    if (!trial) return std::nullopt;
    return CheckProgress{trial->ear, trial->frequencyHz, trial->retest, procedure_->stepIndex(),
                         procedure_->stepCount()};
}

CheckRecord CheckSession::record() const {
    CheckRecord r = record_;
    // While running, record_ has no results yet, so the copy takes the procedure's current ones.
    if (procedure_ && running_) {
        r.results = procedure_->results();
        r.retest = procedure_->retest();
    }
    return r;
}

void CheckSession::scheduleNextPresentation(std::int64_t afterMs) {
    // The gap is uniform over 1500..3500 ms inclusive. A tone ending at 10000 ms has its window
    // closed at 11000 and the next tone due between 11500 and 13500, so a new tone never starts
    // while answers still count.
    std::uniform_int_distribution<int> gap(ShortestGapMs, LongestGapMs);
    nextTask_ = clock_.callAt(afterMs + gap(gaps_), [this] {
        // The id is zeroed before the work, so cancelTasks never cancels a task that has already
        // run.
        nextTask_ = 0;
        presentNext();
    });
}

void CheckSession::presentNext() {
    const std::optional<Trial> trial = procedure_->current();
    if (!trial) {
        finish(true, {});
        return;
    }
    const LevelAmplitude amplitude =
        amplitudeAtLevel(setup_.baseAmplitude, trial->frequencyHz, trial->levelDb);
    ToneShape shape;
    shape.sampleRate = setup_.output.sampleRate;
    shape.frequencyHz = trial->frequencyHz;
    shape.peak = fullScalePeak(amplitude);
    shape.ear = trial->ear;
    shape.pulsed = setup_.pulsed;
    const PresentationSamples samples{shape.sampleRate, presentationSamples(shape)};

    // The previous answer is cleared before the new tone; the window opens only when the player
    // reports that sound began.
    heard_ = windowOpen_ = false;
    sounding_ = true;
    QString error;
    if (!player_.play(samples, error)) {
        // A failed play ends the check incomplete, with the player's message as the failure.
        sounding_ = false;
        finish(false, error);
        return;
    }
    notifyProgress();
}

void CheckSession::toneStarted(std::int64_t atMs) {
    (void)atMs;
    // Reports that come with no tone pending, such as after stop, are ignored.
    if (!running_ || !sounding_) return;
    windowOpen_ = true;
    ++record_.presentations;
}

void CheckSession::toneEnded(std::int64_t atMs) {
    if (!running_ || !sounding_) return;
    sounding_ = false;
    // A tone ending at 5000 ms takes answers until 6000 ms.
    closeTask_ = clock_.callAt(atMs + ResponseAfterEndMs, [this, atMs] {
        closeTask_ = 0;
        closeResponseWindow();
        // The close may have finished the check, so running_ is checked again before scheduling.
        if (running_ && !procedure_->finished()) scheduleNextPresentation(atMs);
    });
}

void CheckSession::closeResponseWindow() {
    windowOpen_ = false;
    // Exactly one answer per presentation: heard or not.
    procedure_->answer(heard_);
    heard_ = false;
    if (procedure_->finished()) finish(true, {});
}

void CheckSession::playerFailed(const QString& why) {
    if (!running_) return;
    sounding_ = false;
    finish(false, why);
}

void CheckSession::finish(bool complete, const QString& failure) {
    // After the first call running_ is false, so onFinished fires once per begin.
    if (!running_) return;
    cancelTasks();
    record_.results = procedure_->results();
    record_.retest = procedure_->retest();
    record_.finished = QDateTime::currentDateTime();
    record_.complete = complete;
    running_ = false;
    sounding_ = windowOpen_ = false;
    player_.close();
    // The handler runs last, after the session is stopped and the player closed.
    if (onFinished) onFinished(record_, failure);
}

void CheckSession::cancelTasks() {
    if (closeTask_) clock_.cancel(closeTask_);
    if (nextTask_) clock_.cancel(nextTask_);
    closeTask_ = nextTask_ = 0;
}

void CheckSession::notifyProgress() {
    if (onProgress) onProgress();
}

}  // namespace check
