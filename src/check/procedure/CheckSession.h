// A hearing check as it runs. First the set-up step: a pulsed 1 kHz
// reference tone in one ear, chosen at random, repeated while the listener
// sets the system volume and says which ear it is in. Then the procedure's
// searches, presented through a tone player at random intervals with silent
// catch presentations among them; presses inside a presentation's response
// window answer it, all others count as false alarms. The window reaches as
// far as the listener's own answers need (ResponseWindow); a press just
// after it is neither an answer nor a false alarm, and the presentation is
// played again. The output's volume is
// watched: a change pauses the check until it is set back. No GUI; the clock
// and the player are given to it.
//
// How a window drives it:
//   begin(setup)             opens the output and starts the set-up step
//                            (settingUp() is true; the window asks which ear
//                            the tone is in and shows onNotice texts)
//   answerEar(Ear)           the "Left"/"Right" answer; a right one starts the
//                            searches, a wrong one plays the tone again in a
//                            random ear, a second wrong one ends the check
//                            (onFinished with EarCheckFailedMessage)
//   press()                  "Heard it"
//   stop()                   ends at once, incomplete
//   paused(), pauseMessage() the volume changed, or noise in the room masked
//                            a tone (waitingForQuiet()); onProgress is called
//                            when the check pauses and when it goes on by itself
//   onFinished(record, why)  once per begin; `why` is empty for a complete
//                            check or the Stop button, else a sentence (the
//                            ear check failed, "The sound output stopped: …")
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "check/procedure/CheckClock.h"
#include "check/procedure/CheckLevel.h"
#include "check/procedure/CheckProcedure.h"
#include "check/procedure/ResponseWindow.h"
#include "check/procedure/RoomMonitor.h"
#include "check/procedure/TonePlayer.h"
#include "check/records/CheckRecord.h"

namespace check {

// A press sooner than this after a tone's first sound is faster than anyone
// answers a tone near threshold: it was on its way before the tone.
inline constexpr int ResponseOpensAfterOnsetMs = 150;
// After a presentation's end, presses still count for at least this long:
// answers to a soft tone mostly come within about a second of its onset, well
// inside the tone and this half second after it. Slower listeners get a
// longer window (ResponseWindow).
inline constexpr int ResponseAfterEndMs = 500;
// A presentation voided by a late answer is played again; after this many
// in a row, late presses are left out instead, so that a check always ends.
inline constexpr int LateAnswersReplayed = 2;
// The silence before each presentation is drawn from this range: two
// seconds wide, so that the next onset cannot be foreseen, and never under a
// second after the response window closed.
inline constexpr int ShortestGapMs = 1000;
inline constexpr int LongestGapMs = 3000;
// About one presentation in this many is silent, never two in a row.
inline constexpr int CatchOneIn = 8;
// A tone whose end is reported later than its length plus this after its
// start was held up on the way (a stalled server) and is not scored.
inline constexpr int LateEndToleranceMs = 250;
// Between repeats of the set-up step's reference tone.
inline constexpr int ReferenceRepeatGapMs = 1000;
// A press timed further back than this before the presentation under way
// began (or before now, between presentations) was not held up on its way
// but timed on a clock that jumped: it counts when it is handled.
inline constexpr int LongestPressDelayMs = 5000;

// After the set-up step, the room is measured for this long with no tone
// playing before the first presentation: its quiet reference.
inline constexpr int RoomReferenceMs = 3000;
// While noise masks the tone under test, the room is looked at this often.
inline constexpr int RoomPollMs = 100;
// After this long waiting for noise to pass, the check offers to stop; the
// wait starts again for as long as the listener wants to wait.
inline constexpr int NoiseWaitOfferMs = 30000;
// The room's verdict on a presentation waits this long at most for the
// microphone's last blocks; after it, the presentation is judged on what came.
inline constexpr int RoomJudgeWaitMs = 1500;

inline const QString NoiseWaitMessage =
    QStringLiteral("Noise in the room: waiting for it to pass.");
inline const QString MicrophoneSilentMessage =
    QStringLiteral("The microphone hears nothing: is it muted?");
inline const QString MicrophoneLostNotice =
    QStringLiteral("The microphone stopped: the check goes on without watching the room's noise.");

inline const QString EarCheckFailedMessage = QStringLiteral(
    "The tone was in the other ear. Your headphones may be on the wrong way round, or the "
    "sound reaches only one ear: check them and begin again.");
inline const QString UnknownVolumeNotice = QStringLiteral(
    "The output's volume cannot be read. The check can go on, but checks without a known "
    "volume cannot be compared with others.");

struct CheckSetup {
    std::vector<Ear> ears;         // in the order they are tested
    std::vector<int> frequencies;  // in any order
    bool pulsed = false;
    std::int32_t baseAmplitude = 2000;  // the main window's base amplitude
    ToneOutput output;
    std::uint32_t seed = 0;  // for the gaps, the catch presentations and the reference ear
    // Only maxPresentations is taken from here: where a search starts and
    // how low it goes follow from the reference level and the range.
    SearchLimits limits;
    SearchMethodKind method = SearchMethodKind::Standard;
    // For tests: a search in place of the method's own (empty: the method's).
    SearchFactory makeSearch;
    // The room watched through a microphone (kept by the caller for the
    // whole check). Without one, roomUnavailable says why the room is not
    // watched ("no microphone was chosen"; with the input that could not be
    // opened in roomInput); both empty: the room is not mentioned at all.
    RoomMonitor* room = nullptr;
    QString roomInput;
    QString roomUnavailable;
};

struct CheckProgress {
    Ear ear = Ear::Right;
    int frequencyHz = 0;
    bool retest = false;
    int step = 0;  // 0-based, of `steps` ear/frequency pairs
    int steps = 0;
    // The presentations of this step so far, of the most its search takes.
    int presentations = 0;
    int maxPresentations = 0;
};

class CheckSession final : private TonePlayer::Listener {
public:
    CheckSession(CheckClock& clock, TonePlayer& player);
    ~CheckSession();
    CheckSession(const CheckSession&) = delete;
    CheckSession& operator=(const CheckSession&) = delete;

    // Opens the output and starts the set-up step: empty, or a sentence
    // saying why the check could not begin.
    [[nodiscard]] QString begin(const CheckSetup& setup);
    // The listener's answer to "which ear is the tone in?" during set-up.
    void answerEar(Ear ear);
    // The listener's "Heard it", pressed at `atMs` on the check's clock
    // (the input event's own time), or when handled. A time in the future or
    // implausibly far back counts as now.
    void press();
    void press(std::int64_t atMs);
    // Ends the check at once, silent and marked incomplete.
    void stop();

    bool running() const { return phase_ != Phase::Idle; }
    // The set-up step is on: the reference tone repeats until answered.
    bool settingUp() const { return phase_ == Phase::EarCheck; }
    // Waiting for the volume to be set back, or for noise in the room to
    // pass; pauseMessage() says which.
    bool paused() const { return phase_ == Phase::Paused || phase_ == Phase::NoiseWait; }
    bool waitingForQuiet() const { return phase_ == Phase::NoiseWait; }
    // The room is being watched through a microphone now.
    bool watchingRoom() const { return setup_.room != nullptr && !roomUnwatched_; }
    // Presentations not scored because noise in the room may have masked them.
    int noiseVoided() const { return noiseVoided_; }
    QString pauseMessage() const { return pauseMessage_; }
    // The set-up step's level on the check's scale (known after begin).
    int referenceLevelDb() const { return referenceDb_; }
    // From a presentation's onset to where presses stop answering it, as
    // learnt from this listener so far.
    int responseWindowMs() const { return window_.closesAfterMs(); }
    // Presentations not scored because the press came just after the window.
    int lateAnswers() const { return lateAnswers_; }
    // The levels presented at `frequencyHz` (known after begin).
    PresentableLevels rangeAt(int frequencyHz) const;

    // The ear and frequency under test; none during set-up.
    std::optional<CheckProgress> progress() const;
    // While running, what has been measured so far; afterwards, the check.
    CheckRecord record() const;

    // Something shown has changed (a new presentation, ear or frequency, the
    // set-up step passed, a pause or its end).
    std::function<void()> onProgress;
    // Something the listener should read once (UnknownVolumeNotice).
    std::function<void(const QString& text)> onNotice;
    // A silent catch presentation began (for tests and figures).
    std::function<void(std::int64_t atMs)> onCatchPresentation;
    // The microphone heard nothing at all while the room was measured:
    // true goes on without watching the room, false measures it again.
    // Unset: the check goes on without it.
    std::function<bool()> onMicrophoneSilent;
    // Noise has kept the check waiting for NoiseWaitOfferMs: true stops the
    // check, false waits on. Unset: it waits on.
    std::function<bool()> onLongNoise;
    // Called once per begin, when the check ends; `failure` is empty unless
    // the check could not go on.
    std::function<void(const CheckRecord& record, const QString& failure)> onFinished;

private:
    enum class Phase { Idle, EarCheck, Searching, Paused, NoiseWait };

    // The presentation under way.
    struct Presentation {
        bool active = false;
        bool silent = false;    // a catch presentation
        bool sounding = false;  // between play and the reported end
        bool started = false;   // onsetMs is known
        std::int64_t onsetMs = 0;
        std::int64_t endMs = 0;                  // once the window has closed
        std::optional<std::int64_t> closesAtMs;  // once the tone's end is known
        bool pressed = false;                    // a press answered it
        bool late = false;                       // the window has closed; a press now came too late
        int levelDb = 0;
        int step = 0;  // of the procedure
    };

    void toneStarted(std::int64_t atMs) override;
    void toneEnded(std::int64_t atMs) override;
    void playerFailed(const QString& why) override;
    void toneCut(std::int64_t atMs, const QString& why) override;
    void outputVolumeChanged(std::optional<double> volumeDb) override;

    void playReference();
    void passEarCheck();
    // The next presentation comes a random gap after `afterMs`, never
    // before now.
    void scheduleNextPresentation(std::int64_t afterMs);
    void presentNext();
    void presentSilence();
    void closeResponseWindow(std::int64_t endMs);
    // Scores the presentation under way and goes on to the next.
    void score(std::int64_t endMs);
    // A press just after the window: the presentation is played again.
    void answeredLate();
    // Whether a press at `atMs` falls in the response window under way.
    bool inResponseWindow(std::int64_t atMs) const;
    std::int64_t plausiblePressTime(std::int64_t atMs) const;
    // Whether a tone is one the listener should clearly hear: at or above
    // the set-up tone's level, or 10 dB or more above a level already
    // answered in its search.
    bool clearlyAudible(const Presentation& presentation) const;
    void discardPresentation();
    // γ for the searches still to come, from the silent presentations
    // answered and the presses between tones so far.
    double falseAlarmEstimate() const;
    void pauseForVolume(std::optional<double> volumeDb);
    void finish(bool complete, const QString& failure);
    std::vector<EarResult> resultsWithPeaks(std::vector<EarResult> results) const;
    std::optional<EarResult> retestWithPeak() const;
    void cancelTasks();
    // The room (CheckSessionRoom.cpp).
    void beginRoom();
    void startRoomReference();
    // False when the first presentation must wait (measuring again) or the
    // check stopped.
    bool takeRoomReference();
    // True when the presentation under way must wait for the microphone's
    // last blocks before it is judged; judges it, and voids it when masked.
    bool awaitRoomVerdict(std::int64_t endMs);
    bool roomMasked();
    void waitForQuiet();
    void pollQuiet();
    void unwatchRoom(const QString& why);
    void checkRoom();
    std::vector<EarResult> withRoom(std::vector<EarResult> results, bool retest) const;
    RoomReference roomReference() const;
    void roomNotice(const QString& text);
    void notifyProgress();
    void notice(const QString& text);

    CheckClock& clock_;
    TonePlayer& player_;
    CheckSetup setup_;
    LevelContext levels_;
    std::map<int, PresentableLevels> ranges_;
    int referenceDb_ = 0;
    std::unique_ptr<CheckProcedure> procedure_;
    std::mt19937 gaps_;
    std::mt19937 chance_;  // catch presentations and the reference ear
    CheckRecord record_;
    Phase phase_ = Phase::Idle;
    Ear referenceEar_ = Ear::Right;
    int wrongEarAnswers_ = 0;
    bool lastWasSilent_ = false;
    std::int64_t msBetweenTones_ = 0;  // the silent gaps before presentations
    bool unknownVolumeNoticed_ = false;
    QString pauseMessage_;
    Presentation current_;
    ResponseWindow window_;
    int lateAnswers_ = 0;
    int lateInARow_ = 0;
    // The quietest level answered in the search under way, and which one.
    std::optional<int> quietestAnsweredDb_;
    int answeredStep_ = -1;
    CheckClock::TaskId nextTask_ = 0;
    CheckClock::TaskId closeTask_ = 0;
    // The room.
    struct RoomTally {
        int voided = 0;
        double power = 0;  // summed over the scored presentations measured
        int measured = 0;
    };
    using TrialKey = std::tuple<Ear, int, bool>;  // ear, frequency, retest
    std::map<TrialKey, RoomTally> roomTally_;
    RoomReference roomReference_;
    bool roomReferencePending_ = false;
    bool roomUnwatched_ = false;
    int noiseVoided_ = 0;
    std::int64_t noiseWaitFrom_ = 0;
    std::int64_t judgeBy_ = 0;
    CheckClock::TaskId roomTask_ = 0;
};

}  // namespace check
