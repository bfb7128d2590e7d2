// Checks to test the records with: one with every kind of result, and the
// same check as a version-1 file holds it.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include "check/records/CheckRecord.h"

namespace check {

// Builds a result with status Measured; every field not passed in keeps its default.
inline EarResult measured(Ear ear, int frequencyHz, int thresholdDb, int loudestDb,
                          double peakDbfs) {
    EarResult r;
    r.ear = ear;
    r.frequencyHz = frequencyHz;
    r.status = ResultStatus::Measured;
    r.thresholdDb = thresholdDb;
    r.loudestDb = loudestDb;
    r.peakDbfs = peakDbfs;
    return r;
}

inline CheckRecord sampleCheck() {
    CheckRecord r;
    // 09:30:12 at a +01:00 offset (3600 s). The room tests derive their times and the "15 Dec
    // 2026" from this.
    r.started = QDateTime(QDate(2026, 12, 15), QTime(9, 30, 12), QTimeZone(3600));
    r.finished = r.started.addSecs(420);
    r.complete = true;
    r.device = QStringLiteral("Headphones");
    r.sampleRate = 44100;
    r.baseAmplitude = 2000;
    r.outputLevel = 12;
    r.tone = {1000, 25, true};
    r.results.resize(4);
    // Four results, one per status: right 1000 Hz measured, right 8000 Hz no response, left 250 Hz
    // not tested, left 1000 Hz below range. Other tests reach them by index, so the order matters.
    r.results[0] = measured(Ear::Right, 1000, 5, 30, -61.25);
    r.results[1].ear = Ear::Right;
    r.results[1].frequencyHz = 8000;
    r.results[1].status = ResultStatus::NoResponse;
    r.results[1].loudestDb = 45;
    r.results[1].peakDbfs = -0.5;
    r.results[2].ear = Ear::Left;
    r.results[2].frequencyHz = 250;
    r.results[2].status = ResultStatus::NotTested;
    r.results[3].ear = Ear::Left;
    r.results[3].frequencyHz = 1000;
    r.results[3].status = ResultStatus::BelowRange;
    r.results[3].quietestDb = -60;
    r.results[3].loudestDb = -20;
    r.results[3].peakDbfs = -101.5;
    // A retest of right 1000 Hz at 10 dB, against 5 dB the first time.
    r.retest = measured(Ear::Right, 1000, 10, 30, -56.25);
    r.falseAlarms = 2;
    r.presentations = 57;
    r.catchPresentations = 7;
    r.catchFalseAlarms = 1;
    r.outputVolumeDb = -12.5;
    r.setup = SetupRecord{1000, -20, QStringLiteral("passed")};
    return r;
}

// The same check as a version-1 file holds it: no volume, set-up or peaks.
inline CheckRecord versionOneCheck() {
    CheckRecord r = sampleCheck();
    // Marks the record as read from a version-1 file. The fields that file lacks are then cleared.
    r.formatVersion = 1;
    // Drops the last result, the left 1000 Hz below-range one, leaving three.
    r.results.pop_back();
    // Clears the peak of every result and of the retest. The retest is dereferenced, so it must be
    // set, as it is in sampleCheck.
    for (EarResult& result : r.results) result.peakDbfs.reset();
    r.retest->peakDbfs.reset();
    r.catchPresentations = r.catchFalseAlarms = 0;
    r.outputVolumeDb.reset();
    r.setup.reset();
    return r;
}

}  // namespace check
