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
    NoResponse,  // the loudest tone presented was not heard
    BelowRange,  // heard at the quietest level presented: the threshold lies below it
    NotTested,   // the check ended before this frequency was reached
};

// How the thresholds were searched: the audiometers' 5 dB ascending method,
// or the adaptive search on a 1 dB grid.
enum class SearchMethodKind { Standard, Fine };

// An interval that holds a threshold at least 9 times in 10, in dB.
struct LevelInterval {
    int lowDb = 0;
    int highDb = 0;

    bool operator==(const LevelInterval&) const = default;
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
    // Below range: the quietest level presented (heard there).
    std::optional<int> quietestDb{};
    // The tone's peak at the threshold (or at the loudest or quietest level
    // for "no response" and "below range") in dB relative to digital full
    // scale after the slider, so that a result converts to a level at the
    // output; unknown in version-1 files.
    std::optional<double> peakDbfs{};
    // The fine method's interval of the threshold, on the scale of thresholdDb.
    std::optional<LevelInterval> intervalDb{};
    // Checks that watched the room: the band around this frequency during
    // its scored presentations (mean power, dB re. the input's full scale;
    // none when no block was measured), and how many presentations noise
    // voided.
    std::optional<double> roomBandDb{};
    int noiseVoided = 0;

    bool operator==(const EarResult&) const = default;
};

struct ToneSettings {
    int durationMs = 1000;
    int rampMs = 25;
    bool pulsed = false;

    bool operator==(const ToneSettings&) const = default;
};

// The set-up step before the first search: the reference tone and the ear
// check that proved the headphones are on the right way round.
struct SetupRecord {
    int referenceHz = 1000;
    int referenceDb = 0;  // on the check's level scale
    QString earCheck = QStringLiteral("passed");

    bool operator==(const SetupRecord&) const = default;
};

// The room's level in the band around one frequency at set-up.
struct RoomBandLevel {
    int frequencyHz = 0;
    // dB re. the input's full scale; none for digital silence.
    std::optional<double> levelDb;

    bool operator==(const RoomBandLevel&) const = default;
};

// The room as the microphone measured it during a check: levels only,
// never sound.
struct RoomRecord {
    QString input;  // as the sound system names it
    // The set-up reference, one per band; empty when none was measured.
    std::vector<RoomBandLevel> setupBands;
    // The input's volume as read at the start, and what it changed to during
    // the check (noted, never undone); none where it could not be read.
    std::optional<double> inputVolumeDb;
    bool inputVolumeChanged = false;
    std::optional<double> inputVolumeChangedToDb;
    // From when the room was no longer watched (the input failed, went away
    // or heard nothing), and why; none when it was watched to the end.
    std::optional<QDateTime> unwatchedFrom;
    QString unwatchedWhy;

    bool operator==(const RoomRecord&) const = default;
};

struct CheckRecord {
    // The file format version the record was read from (or will be written as).
    int formatVersion = 2;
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
    // Presses that answered no tone: in the silence between presentations
    // and in catch presentations.
    int falseAlarms = 0;
    int presentations = 0;  // tones that sounded to their end and were scored
    // Silent presentations among the tones, and those of them answered by a
    // press (each also counted in falseAlarms).
    int catchPresentations = 0;
    int catchFalseAlarms = 0;
    // The chosen output's volume in dB as the sound system reported it at
    // the start; none where it could not be read (and in version-1 files).
    std::optional<double> outputVolumeDb{};
    std::optional<SetupRecord> setup{};
    SearchMethodKind method = SearchMethodKind::Standard;
    // The threshold_db level the window and the exports show as 0: 30 dB
    // under the set-up tone (ShownScale). None in files saved before it,
    // which show threshold_db itself.
    std::optional<int> shownZeroDb{};
    // None when no microphone was chosen (or the file is older).
    std::optional<RoomRecord> room{};

    bool operator==(const CheckRecord&) const = default;
};

QString earName(Ear ear);                 // "left", "right"
QString statusName(ResultStatus status);  // "measured", "no response", "below range", "not tested"
std::optional<Ear> earFromName(const QString& name);
std::optional<ResultStatus> statusFromName(const QString& name);
QString methodName(SearchMethodKind method);  // "standard", "fine"
std::optional<SearchMethodKind> methodFromName(const QString& name);

}  // namespace check
