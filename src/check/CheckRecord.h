// One hearing check as it is shown, saved and compared: what was played and
// what was heard, per ear and frequency.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace check {

enum class Ear { Left, Right };

enum class ResultStatus {
    Measured,    // a threshold was found
    NoResponse,  // the loudest clean tone was not heard
    NotTested,   // the check ended before this frequency was reached
};

struct EarResult {
    Ear ear = Ear::Right;
    int frequencyHz = 0;
    // Level in dB on the main window's modifier scale; set only when measured.
    std::optional<int> thresholdDb;
    ResultStatus status = ResultStatus::NotTested;
    // The loudest level presented at this frequency (where a "no response" is
    // drawn); unknown in files that do not carry it.
    std::optional<int> loudestDb;
    // False when the answers never settled and the threshold is the best
    // estimate of an inconsistent search.
    bool converged = true;

    bool operator==(const EarResult&) const = default;
};

struct ToneSettings {
    int durationMs = 1000;
    int rampMs = 25;
    bool pulsed = false;

    bool operator==(const ToneSettings&) const = default;
};

struct CheckRecord {
    QDateTime started;  // saved to the second, with the offset from UTC
    QDateTime finished;
    bool complete = false;
    QString device;
    int sampleRate = 44100;
    int baseAmplitude = 2000;
    int outputLevel = 15;  // 0..15, the main window's slider
    ToneSettings tone;
    std::vector<EarResult> results;
    std::optional<EarResult> retest;  // the 1 kHz retest in the first ear
    int falseAlarms = 0;
    int presentations = 0;

    bool operator==(const CheckRecord&) const = default;
};

QString earName(Ear ear);                 // "left", "right"
QString statusName(ResultStatus status);  // "measured", "no response", "not tested"
std::optional<Ear> earFromName(const QString& name);
std::optional<ResultStatus> statusFromName(const QString& name);

}  // namespace check
