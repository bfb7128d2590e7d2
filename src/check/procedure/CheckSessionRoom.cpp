// The session's side of the room watch: the quiet reference after the
// set-up step, the verdict on each presentation, the wait for noise to pass,
// and what is kept of it in the record.
#include <cmath>

#include "check/procedure/CheckSession.h"
#include "check/procedure/RoomBands.h"
#include "check/records/CheckComparison.h"
#include "check/records/RoomNotes.h"

namespace check {

// A room louder than the baseline's and noise that voids a tone are one margin.
static_assert(RoomNoiseMarginDb == RoomLouderByDb);

namespace {

std::optional<double> finite(double db) {
    return std::isfinite(db) ? std::optional<double>(db) : std::nullopt;
}

}  // namespace

void CheckSession::beginRoom() {
    roomTally_.clear();
    roomReference_ = RoomReference{};
    roomReferencePending_ = false;
    roomUnwatched_ = false;
    noiseVoided_ = 0;
    noiseWaitFrom_ = judgeBy_ = 0;
    roomTask_ = 0;
    if (setup_.room) {
        record_.room = RoomRecord{};
        record_.room->input = setup_.room->inputName();
        record_.room->inputVolumeDb = setup_.room->volumeAtStartDb();
        if (setup_.room->lost()) unwatchRoom(QStringLiteral("the microphone stopped"));
    } else if (!setup_.roomInput.isEmpty() || !setup_.roomUnavailable.isEmpty()) {
        // Chosen and unusable, or not chosen ("None"): the record says so.
        record_.room = RoomRecord{};
        record_.room->input = setup_.roomInput;
        unwatchRoom(setup_.roomUnavailable.isEmpty()
                        ? QStringLiteral("the microphone could not be opened")
                        : setup_.roomUnavailable);
    }
}

void CheckSession::startRoomReference() {
    setup_.room->startReference();
    roomReferencePending_ = true;
    // The gap before the first presentation comes on top: the reference
    // ends when that presentation begins.
    scheduleNextPresentation(clock_.nowMs() + RoomReferenceMs);
}

bool CheckSession::takeRoomReference() {
    roomReferencePending_ = false;
    // As the output's, the input's volume is the one the set-up step ended
    // with: the reference is measured at it, and changes are held to it.
    if (setup_.room && !roomUnwatched_) record_.room->inputVolumeDb = setup_.room->volumeNowDb();
    checkRoom();
    if (!watchingRoom()) return true;
    const RoomReference reference = setup_.room->reference();
    if (reference.blocks == 0) {
        unwatchRoom(QStringLiteral("the microphone sent nothing"));
        return true;
    }
    if (reference.silent) {
        // Not asked: going on without the room is the safe default.
        const bool goOn = !onMicrophoneSilent || onMicrophoneSilent();
        if (!running() || phase_ != Phase::Searching) return false;  // stopped meanwhile
        if (goOn) {
            unwatchRoom(QStringLiteral("the microphone heard nothing (muted?)"));
            return true;
        }
        startRoomReference();
        return false;
    }
    roomReference_ = reference;
    record_.room->setupBands.clear();
    for (std::size_t b = 0; b < reference.frequenciesHz.size() && b < reference.bandDb.size(); ++b)
        record_.room->setupBands.push_back(
            RoomBandLevel{reference.frequenciesHz[b], finite(reference.bandDb[b])});
    return true;
}

RoomReference CheckSession::roomReference() const {
    // A change of the input's volume shifts every band by as much: the
    // reference follows it, so that a louder input does not read as noise.
    RoomReference reference = roomReference_;
    const std::optional<double> atStart = record_.room->inputVolumeDb;
    const std::optional<double> now = setup_.room->volumeNowDb();
    if (atStart && now && std::isfinite(*atStart) && std::isfinite(*now))
        for (double& db : reference.bandDb) db += *now - *atStart;
    return reference;
}

bool CheckSession::awaitRoomVerdict(std::int64_t endMs) {
    if (current_.silent || !watchingRoom()) return false;
    checkRoom();
    if (!watchingRoom()) return false;
    if (!setup_.room->readyToJudge() && clock_.nowMs() < judgeBy_) {
        closeTask_ = clock_.callAt(clock_.nowMs() + RoomPollMs, [this, endMs] {
            closeTask_ = 0;
            score(endMs);
        });
        return true;
    }
    return roomMasked();
}

bool CheckSession::roomMasked() {
    const std::optional<Trial> trial = procedure_->current();
    if (!trial) return false;
    const RoomVerdict verdict = setup_.room->judge(trial->frequencyHz, roomReference());
    RoomTally& tally = roomTally_[TrialKey{trial->ear, trial->frequencyHz, trial->retest}];
    if (!verdict.masked) {
        if (verdict.measured) {
            // Summed as power, so the mean is the room's mean level.
            tally.power +=
                std::isfinite(verdict.bandDb) ? std::pow(10.0, verdict.bandDb / 10.0) : 0;
            ++tally.measured;
        }
        return false;
    }
    // Noise may have hidden the tone: the answer says nothing about hearing.
    // Neither scored nor counted as a press with no tone.
    ++tally.voided;
    ++noiseVoided_;
    discardPresentation();
    waitForQuiet();
    return true;
}

void CheckSession::waitForQuiet() {
    phase_ = Phase::NoiseWait;
    pauseMessage_ = NoiseWaitMessage;
    noiseWaitFrom_ = clock_.nowMs();
    notifyProgress();
    if (phase_ != Phase::NoiseWait) return;  // stopped by the reader
    roomTask_ = clock_.callAt(clock_.nowMs() + RoomPollMs, [this] {
        roomTask_ = 0;
        pollQuiet();
    });
}

void CheckSession::pollQuiet() {
    if (phase_ != Phase::NoiseWait) return;
    checkRoom();
    const std::optional<Trial> trial = procedure_->current();
    if (!watchingRoom() || !trial || setup_.room->quietAgain(trial->frequencyHz, roomReference())) {
        phase_ = Phase::Searching;
        pauseMessage_.clear();
        scheduleNextPresentation(clock_.nowMs());
        notifyProgress();
        return;
    }
    if (clock_.nowMs() - noiseWaitFrom_ >= NoiseWaitOfferMs) {
        const bool stopNow = onLongNoise && onLongNoise();
        if (!running() || phase_ != Phase::NoiseWait) return;
        if (stopNow) {
            stop();
            return;
        }
        noiseWaitFrom_ = clock_.nowMs();
    }
    roomTask_ = clock_.callAt(clock_.nowMs() + RoomPollMs, [this] {
        roomTask_ = 0;
        pollQuiet();
    });
}

void CheckSession::unwatchRoom(const QString& why) {
    if (roomUnwatched_ || !record_.room) return;
    roomUnwatched_ = true;
    roomReferencePending_ = false;
    record_.room->unwatchedFrom = QDateTime::currentDateTime();
    record_.room->unwatchedWhy = why;
}

void CheckSession::checkRoom() {
    if (!setup_.room || !record_.room) return;
    if (!roomUnwatched_ && setup_.room->lost()) {
        unwatchRoom(QStringLiteral("the microphone stopped"));
        roomNotice(MicrophoneLostNotice);
    }
    const std::optional<double> atStart = record_.room->inputVolumeDb;
    const std::optional<double> now = setup_.room->volumeNowDb();
    const bool moved =
        atStart ? (!now || std::abs(*now - *atStart) > SameVolumeWithinDb) : now.has_value();
    if (moved) {
        record_.room->inputVolumeChanged = true;
        record_.room->inputVolumeChangedToDb = now;
    }
}

std::vector<EarResult> CheckSession::withRoom(std::vector<EarResult> results, bool retest) const {
    if (!record_.room) return results;
    for (EarResult& r : results) {
        const auto it = roomTally_.find(TrialKey{r.ear, r.frequencyHz, retest});
        if (it == roomTally_.end()) continue;
        r.noiseVoided = it->second.voided;
        if (it->second.measured > 0 && it->second.power > 0)
            r.roomBandDb = 10.0 * std::log10(it->second.power / it->second.measured);
    }
    return results;
}

void CheckSession::roomNotice(const QString& text) {
    if (onNotice) onNotice(text);
}

}  // namespace check
