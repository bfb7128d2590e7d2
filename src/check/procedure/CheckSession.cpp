/*
 * Runs a hearing check in real time. begin opens the player, caches each frequency's presentable
 * range, places the reference level and builds a CheckProcedure. Next comes an ear check: the
 * reference tone repeats in a random ear until the listener names that ear. Searching then
 * presents tones and silent catch trials after random gaps. Timed steps are clock tasks held in
 * nextTask_, closeTask_ and roomTask_. Player callbacks carry the single current_ presentation
 * from sounding, through its response window and a late-answer wait, to score, which feeds the
 * procedure. A volume change pauses the check. finish stores the results and reports through
 * onFinished.
 */
#include "check/procedure/CheckSession.h"

#include <algorithm>
#include <cmath>

#include "check/procedure/CheckTone.h"
#include "check/procedure/FineSearch.h"
#include "check/records/CheckComparison.h"
#include "check/records/ShownScale.h"

namespace check {

namespace {

// How every sentence about a lost output begins, whoever words the rest.
const QString OutputStoppedPrefix = QStringLiteral("The sound output stopped: ");

}  // namespace

namespace {

QString volumeText(const std::optional<double>& db) {
    if (!db) return QStringLiteral("a level that cannot be read");
    // A real minus sign, as the rest of the window writes levels.
    const QString number = QString::number(std::abs(*db), 'f', 1);
    // The desktop's volume control shows percent, on the sound server's
    // cubic scale: 100 % at 0 dB, 50 % at about -18 dB.
    const long percent = std::lround(100.0 * std::pow(10.0, *db / 60.0));
    // The sign is written apart from the absolute value so that it can be U+2212. For example, -6
    // dB reads "−6.0 dB (79 %)", since 100 × 10^(-0.1) ≈ 79.
    return (*db < 0 ? QStringLiteral("\u2212") : QString()) + number +
           QStringLiteral(" dB (%1 %)").arg(percent);
}

// Whether the volume now differs from the one the check started with. A
// check that started without a readable volume has nothing to hold it to.
bool volumeMoved(const std::optional<double>& atStart, const std::optional<double>& now) {
    if (!atStart) return false;
    // A volume that can no longer be read counts as moved; a drift within SameVolumeWithinDb does
    // not.
    if (!now) return true;
    return std::abs(*now - *atStart) > SameVolumeWithinDb;
}

PresentationSamples samplesFor(const CheckSetup& setup, const LevelContext& levels, Ear ear,
                               int frequencyHz, int levelDb, bool pulsed) {
    ToneShape shape;
    shape.sampleRate = setup.output.sampleRate;
    shape.frequencyHz = frequencyHz;
    shape.peak = fullScalePeak(amplitudeAtLevel(levels.baseAmplitude, frequencyHz, levelDb));
    shape.ear = ear;
    shape.pulsed = pulsed;
    return PresentationSamples{shape.sampleRate, presentationSamples(shape)};
}

}  // namespace

CheckSession::CheckSession(CheckClock& clock, TonePlayer& player)
    : clock_(clock), player_(player) {}

// Pending tasks are cancelled first, since each of them captures this. Clearing the listener stops
// the player from calling back into a destroyed session.
CheckSession::~CheckSession() {
    cancelTasks();
    if (running()) player_.close();
    player_.setListener(nullptr);
}

QString CheckSession::begin(const CheckSetup& setup) {
    if (running()) return QStringLiteral("A hearing check is already running.");
    // The listener is set before open, so callbacks made while opening already reach this session.
    // A failed open returns its error before any other state of the session is touched.
    player_.setListener(this);
    if (QString error = player_.open(setup.output); !error.isEmpty()) return error;

    setup_ = setup;
    // The gaps and the chance draws get separate generators from one seed, so a given seed repeats
    // the gap lengths, the catch trials and the reference ears.
    gaps_.seed(setup.seed);
    chance_.seed(setup.seed ^ 0x5bd1e995u);
    // The sample bits are read after open, so they come from the device actually opened.
    levels_ =
        LevelContext{setup.baseAmplitude, setup.output.outputLevel, player_.deviceSampleBits()};
    ranges_.clear();
    for (int f : setup.frequencies) ranges_[f] = levelRange(levels_, f);
    // The ReferenceHz range is cached as well, because the reference tone plays even when 1 kHz is
    // not chosen.
    ranges_[ReferenceHz] = levelRange(levels_, ReferenceHz);
    referenceDb_ = referenceLevel(levels_);

    SearchLimits limits = setup.limits;
    limits.startDb = referenceDb_;
    // The floor starts at the reference level and drops to the quietest presentable level of any
    // cached range that is not empty.
    limits.floorDb = referenceDb_;
    for (const auto& [f, range] : ranges_)
        if (!range.empty()) limits.floorDb = std::min(limits.floorDb, range.quietestDb);
    procedure_ = std::make_unique<CheckProcedure>(
        CheckPlan{setup.ears, setup.frequencies, limits,
                  setup.makeSearch ? setup.makeSearch : searchFactory(setup.method)},
        [this](int f, int level) { return rangeAt(f).contains(level); });

    record_ = CheckRecord{};
    record_.started = QDateTime::currentDateTime();
    record_.device = setup.output.deviceName;
    record_.sampleRate = setup.output.sampleRate;
    record_.baseAmplitude = setup.baseAmplitude;
    record_.outputLevel = setup.output.outputLevel;
    record_.tone = ToneSettings{burstMs(setup.pulsed), RiseTimeMs, setup.pulsed};
    record_.method = setup.method;
    record_.outputVolumeDb = player_.outputVolumeDb();
    record_.setup = SetupRecord{ReferenceHz, referenceDb_, QStringLiteral("not passed")};
    static_assert(ShownZeroUnderSetUpDb == ComfortableAboveThresholdDb);
    // For example, a reference of 55 dB puts shownZeroDb at 25.
    record_.shownZeroDb = referenceDb_ - ShownZeroUnderSetUpDb;
    current_ = Presentation{};
    window_ = ResponseWindow(presentationMs(setup.pulsed) + ResponseAfterEndMs);
    lateAnswers_ = lateInARow_ = 0;
    quietestAnsweredDb_.reset();
    answeredStep_ = -1;
    msBetweenTones_ = 0;
    wrongEarAnswers_ = 0;
    lastWasSilent_ = false;
    unknownVolumeNoticed_ = false;
    pauseMessage_.clear();
    beginRoom();

    // When every step is unplayable, the procedure is already finished. phase_ is set before
    // calling finish, which returns at once unless running().
    if (procedure_->finished()) {
        phase_ = Phase::Searching;
        finish(true, {});
        return {};
    }
    phase_ = Phase::EarCheck;
    if (!record_.outputVolumeDb) notice(UnknownVolumeNotice);
    // onNotice may call stop, which ends the check before the reference plays.
    if (!running()) return {};  // the notice's reader stopped the check
    std::uniform_int_distribution<int> coin(0, 1);
    referenceEar_ = coin(chance_) ? Ear::Left : Ear::Right;
    playReference();
    notifyProgress();
    return {};
}

PresentableLevels CheckSession::rangeAt(int frequencyHz) const {
    const auto it = ranges_.find(frequencyHz);
    return it != ranges_.end() ? it->second : levelRange(levels_, frequencyHz);
}

void CheckSession::playReference() {
    // Stops a repeat task that fires after the ear check has ended from playing the reference.
    if (phase_ != Phase::EarCheck) return;
    current_ = Presentation{};
    current_.active = current_.sounding = true;
    const QString error =
        player_.play(samplesFor(setup_, levels_, referenceEar_, ReferenceHz, referenceDb_, true));
    if (!error.isEmpty()) {
        current_ = Presentation{};
        finish(false, QStringLiteral("%1%2").arg(OutputStoppedPrefix, error));
    }
}

void CheckSession::answerEar(Ear ear) {
    if (phase_ != Phase::EarCheck) return;
    // Stops the tone and cancels the pending repeat, so the reference never plays twice at once.
    player_.stop();
    cancelTasks();
    current_ = Presentation{};
    if (ear == referenceEar_) {
        passEarCheck();
        return;
    }
    // The count is not reset by a right answer, so a second wrong ear fails the check. A first
    // wrong ear redraws the ear and repeats the tone after ReferenceRepeatGapMs.
    if (++wrongEarAnswers_ >= 2) {
        record_.setup->earCheck = QStringLiteral("failed");
        finish(false, EarCheckFailedMessage);
        return;
    }
    std::uniform_int_distribution<int> coin(0, 1);
    referenceEar_ = coin(chance_) ? Ear::Left : Ear::Right;
    nextTask_ = clock_.callAt(clock_.nowMs() + ReferenceRepeatGapMs, [this] {
        nextTask_ = 0;
        playReference();
    });
}

void CheckSession::passEarCheck() {
    record_.setup->earCheck = QStringLiteral("passed");
    // The set-up step is where the volume is set: the check holds to the
    // volume it ended with.
    record_.outputVolumeDb = player_.outputVolumeDb();
    if (!record_.outputVolumeDb) notice(UnknownVolumeNotice);
    if (phase_ != Phase::EarCheck) return;  // stopped by the notice's reader
    phase_ = Phase::Searching;
    // With a room to watch, searching starts with a room reference; otherwise the first
    // presentation follows a random gap from now.
    if (watchingRoom())
        startRoomReference();
    else
        scheduleNextPresentation(clock_.nowMs());
    notifyProgress();
}

void CheckSession::press() { press(clock_.nowMs()); }

std::int64_t CheckSession::plausiblePressTime(std::int64_t atMs) const {
    const std::int64_t now = clock_.nowMs();
    // A time in the future, or one more than LongestPressDelayMs before the current onset (or
    // before now when nothing has started), is replaced by now.
    const std::int64_t since = current_.active && current_.started ? current_.onsetMs : now;
    if (atMs > now || atMs < since - LongestPressDelayMs) return now;
    return atMs;
}

bool CheckSession::inResponseWindow(std::int64_t atMs) const {
    if (!current_.active || !current_.started) return false;
    // The window opens ResponseOpensAfterOnsetMs after onset. No closing time yet means the tone
    // is still sounding and the window is still open.
    if (atMs < current_.onsetMs + ResponseOpensAfterOnsetMs) return false;
    return !current_.closesAtMs || atMs <= *current_.closesAtMs;
}

void CheckSession::press(std::int64_t atMs) {
    if (phase_ != Phase::Searching) return;
    atMs = plausiblePressTime(atMs);
    if (inResponseWindow(atMs)) {
        // A second press for the same presentation is neither an answer nor
        // another false alarm.
        if (current_.pressed) return;
        current_.pressed = true;
        // Handled after the window had closed, pressed inside it: an answer
        // in time, scored now rather than after the wait for late answers.
        const bool decideNow = current_.late;
        // A press in a catch trial's window counts both as a false alarm and as a catch false
        // alarm; falseAlarmEstimate separates the two.
        if (current_.silent) {
            ++record_.falseAlarms;
            ++record_.catchFalseAlarms;
        } else {
            if (clearlyAudible(current_)) window_.learn(atMs - current_.onsetMs);
            // quietestAnsweredDb_ only holds levels answered within the current step.
            if (answeredStep_ != current_.step) quietestAnsweredDb_.reset();
            answeredStep_ = current_.step;
            quietestAnsweredDb_ =
                std::min(quietestAnsweredDb_.value_or(current_.levelDb), current_.levelDb);
        }
        if (decideNow) {
            if (closeTask_) clock_.cancel(closeTask_);
            closeTask_ = 0;
            score(current_.endMs);
        }
        return;
    }
    if (current_.active && current_.late && atMs >= current_.onsetMs + ResponseOpensAfterOnsetMs) {
        // Too late to answer, and no press with no tone either.
        if (lateInARow_ < LateAnswersReplayed) answeredLate();
        return;
    }
    // Any other press, with no presentation open, counts as a false alarm.
    ++record_.falseAlarms;
}

void CheckSession::stop() {
    if (!running()) return;
    player_.stop();
    finish(false, {});
}

std::optional<CheckProgress> CheckSession::progress() const {
    // Progress is also reported while paused, so the display keeps showing the step under way.
    if ((phase_ != Phase::Searching && !paused()) || !procedure_) return std::nullopt;
    const std::optional<Trial> trial = procedure_->current();
    if (!trial) return std::nullopt;
    return CheckProgress{trial->ear,
                         trial->frequencyHz,
                         trial->retest,
                         procedure_->stepIndex(),
                         procedure_->stepCount(),
                         procedure_->searchPresentations(),
                         procedure_->searchMaxPresentations()};
}

CheckRecord CheckSession::record() const {
    CheckRecord r = record_;
    // While running, the results are built live from the procedure; after finish, record_ already
    // holds them.
    if (procedure_ && running()) {
        r.results = withRoom(resultsWithPeaks(procedure_->results()), false);
        r.retest = retestWithPeak();
        if (r.retest) r.retest = withRoom({*r.retest}, true).front();
    }
    return r;
}

void CheckSession::scheduleNextPresentation(std::int64_t afterMs) {
    std::uniform_int_distribution<int> gap(ShortestGapMs, LongestGapMs);
    const std::int64_t now = clock_.nowMs();
    // The gap counts from afterMs but never lands before now. For example, afterMs 1000, a gap of
    // 2500 and now at 1200 give at = 3500, adding 2300 to msBetweenTones_.
    const std::int64_t at = std::max(afterMs + gap(gaps_), now);
    msBetweenTones_ += at - now;
    nextTask_ = clock_.callAt(at, [this] {
        nextTask_ = 0;
        presentNext();
    });
}

void CheckSession::presentNext() {
    if (phase_ != Phase::Searching) return;
    // A pending room reference is taken first; when that declines, nothing is presented now.
    if (roomReferencePending_ && !takeRoomReference()) return;
    const std::optional<Trial> trial = procedure_->current();
    if (!trial) {
        finish(true, {});
        return;
    }
    // The first presentation of the check always sounds; after that about
    // one in CatchOneIn is silent, never two in a row.
    std::uniform_int_distribution<int> die(1, CatchOneIn);
    // A silent draw sets lastWasSilent_, which blocks the next draw, so two catch trials never
    // come in a row.
    const bool silent = record_.presentations > 0 && !lastWasSilent_ && die(chance_) == 1;
    lastWasSilent_ = silent;
    if (silent) {
        presentSilence();
        return;
    }
    current_ = Presentation{};
    current_.active = current_.sounding = true;
    current_.levelDb = trial->levelDb;
    // The step index lets clearlyAudible and press tie answers to the search they belong to.
    current_.step = procedure_->stepIndex();
    const QString error = player_.play(
        samplesFor(setup_, levels_, trial->ear, trial->frequencyHz, trial->levelDb, setup_.pulsed));
    if (!error.isEmpty()) {
        current_ = Presentation{};
        finish(false, QStringLiteral("%1%2").arg(OutputStoppedPrefix, error));
        return;
    }
    notifyProgress();
}

void CheckSession::presentSilence() {
    const std::int64_t onset = clock_.nowMs();
    current_ = Presentation{};
    // A catch trial has no sound to wait for, so its onset is now and its window closes at the
    // learned closing time.
    current_.active = current_.silent = current_.started = true;
    current_.onsetMs = onset;
    current_.closesAtMs = onset + window_.closesAfterMs();
    const std::int64_t end = onset + presentationMs(setup_.pulsed);
    closeTask_ = clock_.callAt(onset + window_.closesAfterMs(), [this, end] {
        closeTask_ = 0;
        closeResponseWindow(end);
    });
    if (onCatchPresentation) onCatchPresentation(onset);
}

void CheckSession::toneStarted(std::int64_t atMs) {
    // Ignores callbacks that arrive after the presentation was discarded or replaced.
    if (!current_.active || !current_.sounding) return;
    current_.onsetMs = atMs;
    current_.started = true;
    if (phase_ == Phase::Searching && watchingRoom()) setup_.room->toneBegan();
}

void CheckSession::toneEnded(std::int64_t atMs) {
    if (!current_.active || !current_.sounding) return;
    current_.sounding = false;
    // During the ear check the reference simply repeats after ReferenceRepeatGapMs; nothing is
    // scored.
    if (phase_ == Phase::EarCheck) {
        current_ = Presentation{};
        nextTask_ = clock_.callAt(atMs + ReferenceRepeatGapMs, [this] {
            nextTask_ = 0;
            playReference();
        });
        return;
    }
    if (phase_ != Phase::Searching) return;
    // Held up on the way: what the listener heard was not the tone as
    // presented, so it is presented again rather than scored.
    if (atMs - current_.onsetMs > presentationMs(setup_.pulsed) + LateEndToleranceMs) {
        discardPresentation();
        scheduleNextPresentation(atMs);
        return;
    }
    // The window closes at the later of two times: ResponseAfterEndMs after the tone ends, or the
    // learned closing time after onset.
    const std::int64_t closeAt =
        std::max(atMs + ResponseAfterEndMs, current_.onsetMs + window_.closesAfterMs());
    current_.closesAtMs = closeAt;
    closeTask_ = clock_.callAt(closeAt, [this, atMs] {
        closeTask_ = 0;
        closeResponseWindow(atMs);
    });
}

void CheckSession::closeResponseWindow(std::int64_t endMs) {
    // The room is told only about sounding tones, and its verdict is awaited until judgeBy_.
    if (!current_.silent && watchingRoom()) {
        setup_.room->windowClosed();
        judgeBy_ = clock_.nowMs() + RoomJudgeWaitMs;
    }
    if (current_.pressed) {
        score(endMs);
        return;
    }
    // Unanswered so far: a press in the next moments is a late answer, and
    // the presentation is scored only once that time has passed.
    current_.late = true;
    current_.endMs = endMs;
    closeTask_ = clock_.callAt(clock_.nowMs() + LateAnswerMs, [this, endMs] {
        closeTask_ = 0;
        score(endMs);
    });
}

void CheckSession::score(std::int64_t endMs) {
    // When awaitRoomVerdict returns true, scoring is left for later and current_ stays as it is.
    if (awaitRoomVerdict(endMs)) return;
    // A copy is kept because current_ is cleared before the procedure moves on.
    const Presentation done = current_;
    current_ = Presentation{};
    lateInARow_ = 0;
    if (done.silent) {
        ++record_.catchPresentations;
    } else {
        ++record_.presentations;
        // The rate is updated before each answer, so the search started after this answer is told
        // it.
        procedure_->setFalseAlarmRate(falseAlarmEstimate());
        procedure_->answer(done.pressed);
    }
    if (procedure_->finished()) {
        finish(true, {});
        return;
    }
    scheduleNextPresentation(endMs);
    notifyProgress();
}

void CheckSession::answeredLate() {
    // The copy is taken before discarding, since discarding clears current_.
    const Presentation done = current_;
    discardPresentation();
    ++lateAnswers_;
    ++lateInARow_;
    // A late answer to a tone the listener should clearly hear says how long
    // they take; one after silence or a soft tone may be chance.
    if (!done.silent && clearlyAudible(done)) window_.learn(clock_.nowMs() - done.onsetMs);
    scheduleNextPresentation(clock_.nowMs());
    notifyProgress();
}

bool CheckSession::clearlyAudible(const Presentation& presentation) const {
    // A tone counts as clearly audible at or above the reference, or at least 10 dB over the
    // quietest level answered in the same step. For example, with 25 answered, 35 counts.
    if (presentation.levelDb >= referenceDb_) return true;
    return answeredStep_ == presentation.step && quietestAnsweredDb_ &&
           presentation.levelDb >= *quietestAnsweredDb_ + 10;
}

double CheckSession::falseAlarmEstimate() const {
    // The length of the response window is the time over which a press without a tone would be
    // counted.
    const double windowMs = window_.closesAfterMs() - ResponseOpensAfterOnsetMs;
    return estimateFalseAlarmRate(record_.catchFalseAlarms, record_.catchPresentations,
                                  record_.falseAlarms - record_.catchFalseAlarms,
                                  static_cast<double>(msBetweenTones_), windowMs);
}

void CheckSession::discardPresentation() {
    // Cancelling the close task keeps the discarded presentation from ever being scored.
    if (closeTask_) clock_.cancel(closeTask_);
    closeTask_ = 0;
    current_ = Presentation{};
}

void CheckSession::playerFailed(const QString& why) {
    if (!running()) return;
    // The tone under way did not sound to its end: it is not scored.
    discardPresentation();
    // The prefix is added only when missing, so it never appears twice.
    finish(false, why.startsWith(OutputStoppedPrefix)
                      ? why
                      : QStringLiteral("%1%2").arg(OutputStoppedPrefix, why));
}

void CheckSession::toneCut(std::int64_t atMs, const QString& why) {
    (void)why;
    if (!running() || !current_.active || !current_.sounding) return;
    // Cut short, held up or dropped by the output: what the listener heard
    // was not the tone as presented, so it is presented again, never scored.
    discardPresentation();
    if (phase_ == Phase::EarCheck) {
        nextTask_ = clock_.callAt(atMs + ReferenceRepeatGapMs, [this] {
            nextTask_ = 0;
            playReference();
        });
    } else if (phase_ == Phase::Searching) {
        scheduleNextPresentation(atMs);
    }
}

void CheckSession::outputVolumeChanged(std::optional<double> volumeDb) {
    // During the ear check the listener is still setting the volume, so the new one is adopted.
    // While searching, a move pauses the check. While paused, a return to within tolerance resumes
    // from now, and any other change updates the message.
    switch (phase_) {
        case Phase::Idle:
            return;
        case Phase::EarCheck:
            record_.outputVolumeDb = volumeDb;
            return;
        case Phase::Searching:
        case Phase::NoiseWait:
            if (volumeMoved(record_.outputVolumeDb, volumeDb)) pauseForVolume(volumeDb);
            return;
        case Phase::Paused:
            if (!volumeMoved(record_.outputVolumeDb, volumeDb)) {
                phase_ = Phase::Searching;
                pauseMessage_.clear();
                scheduleNextPresentation(clock_.nowMs());
                notifyProgress();
            } else {
                pauseForVolume(volumeDb);
            }
            return;
    }
}

void CheckSession::pauseForVolume(std::optional<double> volumeDb) {
    // The tone under way was heard at another volume: it is not scored.
    player_.stop();
    // Cancelling also drops any room task and pending score; resuming schedules afresh.
    cancelTasks();
    current_ = Presentation{};
    phase_ = Phase::Paused;
    pauseMessage_ = QStringLiteral(
                        "The volume changed from %1 to %2 during the check. Set it back to "
                        "continue, or stop the check.")
                        .arg(volumeText(record_.outputVolumeDb), volumeText(volumeDb));
    notifyProgress();
}

std::vector<EarResult> CheckSession::resultsWithPeaks(std::vector<EarResult> results) const {
    for (EarResult& r : results) {
        // The peak is taken at the threshold, at the loudest level after no response, or at the
        // quietest level when below range. A result without any of these gets no peak.
        std::optional<int> level = r.thresholdDb;
        if (r.status == ResultStatus::NoResponse) level = r.loudestDb;
        if (r.status == ResultStatus::BelowRange) level = r.quietestDb;
        if (level) r.peakDbfs = peakDbfs(levels_, r.frequencyHz, *level);
    }
    return results;
}

std::optional<EarResult> CheckSession::retestWithPeak() const {
    std::optional<EarResult> retest = procedure_->retest();
    if (retest) retest = resultsWithPeaks({*retest}).front();
    return retest;
}

void CheckSession::finish(bool complete, const QString& failure) {
    if (!running()) return;
    // Tasks are cancelled first so that none fires into the finished check. onFinished runs last,
    // after the player is closed and the room dropped.
    cancelTasks();
    current_ = Presentation{};
    checkRoom();
    record_.results = withRoom(resultsWithPeaks(procedure_->results()), false);
    record_.retest = retestWithPeak();
    if (record_.retest) record_.retest = withRoom({*record_.retest}, true).front();
    record_.finished = QDateTime::currentDateTime();
    record_.complete = complete;
    phase_ = Phase::Idle;
    player_.close();
    // The room's port is the caller's, and may go once the check has ended.
    setup_.room = nullptr;
    if (onFinished) onFinished(record_, failure);
}

void CheckSession::cancelTasks() {
    // Each id is reset to 0, which the rest of this class treats as "no task".
    for (CheckClock::TaskId* task : {&nextTask_, &closeTask_, &roomTask_}) {
        if (*task) clock_.cancel(*task);
        *task = 0;
    }
}

void CheckSession::notifyProgress() {
    if (onProgress) onProgress();
}

void CheckSession::notice(const QString& text) {
    // The flag is cleared in begin, so the notice is shown at most once per check.
    if (unknownVolumeNoticed_) return;
    unknownVolumeNoticed_ = true;
    if (onNotice) onNotice(text);
}

}  // namespace check
