/*
 * Words what a check's room recording says about its results. louderRoomFrequencies compares the
 * noise levels measured during set-up with those of a baseline check, but only where both used the
 * same input at the same volume. roomBaseline picks that baseline. roomNotes gathers the notes for
 * one check: noise that was not watched, tones replayed because of noise, a changed microphone
 * volume and a louder room.
 */
#include "check/records/RoomNotes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "check/records/CheckComparison.h"
#include "check/records/HearingTrend.h"

namespace check {

namespace {

double levelOf(const RoomBandLevel& band) {
    // A band with no level counts as minus infinity, so any measured band of the check is louder
    // than a baseline band that has no level.
    return band.levelDb.value_or(-std::numeric_limits<double>::infinity());
}

bool sameInputVolume(const RoomRecord& a, const RoomRecord& b) {
    // A volume changed during either check leaves its set-up levels on
    // another footing than the other's.
    if (a.inputVolumeChanged || b.inputVolumeChanged) return false;
    if (!a.inputVolumeDb || !b.inputVolumeDb) return false;
    // Infinite volumes match only when equal. Their difference would be NaN, which fails every
    // comparison, so two equal infinities would otherwise not match.
    if (std::isinf(*a.inputVolumeDb) || std::isinf(*b.inputVolumeDb))
        return *a.inputVolumeDb == *b.inputVolumeDb;
    return std::abs(*a.inputVolumeDb - *b.inputVolumeDb) <= SameVolumeWithinDb;
}

QString timeText(const QDateTime& when) { return when.toString(QStringLiteral("HH:mm:ss")); }

}  // namespace

std::vector<int> louderRoomFrequencies(const CheckRecord& check, const CheckRecord& baseline) {
    std::vector<int> louder;
    if (!check.room || !baseline.room || check.room->input != baseline.room->input ||
        !sameInputVolume(*check.room, *baseline.room))
        return louder;
    // Baseline levels by frequency; a frequency listed twice keeps its last band.
    std::map<int, double> before;
    for (const RoomBandLevel& band : baseline.room->setupBands)
        before[band.frequencyHz] = levelOf(band);
    for (const RoomBandLevel& band : check.room->setupBands) {
        const auto it = before.find(band.frequencyHz);
        // Louder means by strictly more than RoomLouderByDb; a check band without a level never
        // counts.
        if (it != before.end() && band.levelDb && levelOf(band) > it->second + RoomLouderByDb)
            louder.push_back(band.frequencyHz);
    }
    std::sort(louder.begin(), louder.end());
    return louder;
}

std::optional<CheckRecord> roomBaseline(const CheckRecord& record,
                                        const std::vector<CheckRecord>& checks) {
    // baselineChoices lists oldest first, so this returns the oldest complete comparable check
    // that started before `record` and is not a copy of it.
    for (const CheckRecord& c : baselineChoices(comparableChecks(record, checks).checks))
        if (c.started < record.started && !sameCheck(c, record)) return c;
    return std::nullopt;
}

QStringList roomNotes(const CheckRecord& record, const CheckRecord* baseline) {
    // Saved before the room was watched: nothing is known of it.
    if (!record.room) return {};
    const RoomRecord& room = *record.room;
    QStringList notes;
    if (room.unwatchedFrom) {
        // Within the set-up step: the room was never watched during a tone.
        // The note a check without a microphone gives, then why.
        const bool fromStart = room.setupBands.empty();
        QString why = room.unwatchedWhy;
        // The reason becomes a sentence of its own, first letter raised: cable removed gives "
        // Cable removed." after the note.
        if (!why.isEmpty()) why = QStringLiteral(" %1%2.").arg(why.front().toUpper(), why.mid(1));
        notes << (fromStart ? QStringLiteral("The room's noise was not watched.") + why
                            : QStringLiteral("The room's noise was not watched from %1 on: %2.")
                                  .arg(timeText(*room.unwatchedFrom), room.unwatchedWhy));
    }
    // Tones voided by noise, summed per frequency with the retest's included; the map keeps the
    // frequencies rising for the list.
    std::map<int, int> voided;
    for (const EarResult& r : record.results)
        if (r.noiseVoided > 0) voided[r.frequencyHz] += r.noiseVoided;
    if (record.retest && record.retest->noiseVoided > 0)
        voided[record.retest->frequencyHz] += record.retest->noiseVoided;
    if (!voided.empty()) {
        int total = 0;
        std::vector<int> frequencies;
        for (const auto& [f, n] : voided) {
            total += n;
            frequencies.push_back(f);
        }
        // Example: 2 voided at 1000 Hz and 1 at 4000 Hz read as 3 tones at 1000 and 4000 Hz, with
        // they were.
        notes << QStringLiteral(
                     "Noise in the room may have hidden %1 at %2; %3 not scored and played "
                     "again once the room was quiet.")
                     .arg(total == 1 ? QStringLiteral("a tone")
                                     : QStringLiteral("%1 tones").arg(total),
                          frequencyListText(frequencies),
                          total == 1 ? QStringLiteral("it was") : QStringLiteral("they were"));
    }
    if (room.inputVolumeChanged)
        notes << QStringLiteral(
            "The microphone's volume changed during the check; the room was watched at the new "
            "volume.");
    // Without a baseline there is no louder-room note.
    if (baseline) {
        const std::vector<int> louder = louderRoomFrequencies(record, *baseline);
        if (!louder.empty())
            notes << QStringLiteral(
                         "The room was louder than at the check of %1 at %2, by more than %3 "
                         "dB: noise there can raise thresholds.")
                         .arg(trendDateText(baseline->started), frequencyListText(louder))
                         .arg(RoomLouderByDb);
    }
    return notes;
}

}  // namespace check
