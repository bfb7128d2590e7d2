// The comparable checks as one table for a spreadsheet: one line per result,
// `started,ear,frequency_hz,threshold_db,status,method,device,output_volume_db,
// interval_low_db,interval_high_db`, by date, then ear (right first), then
// frequency.
// No widgets here.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "check/records/CheckRecord.h"

namespace check {

struct TrendCsvRow {
    QDateTime started;
    Ear ear = Ear::Right;
    int frequencyHz = 0;
    std::optional<int> thresholdDb;  // set only when measured
    ResultStatus status = ResultStatus::NotTested;
    SearchMethodKind method = SearchMethodKind::Standard;
    QString device;
    std::optional<double> outputVolumeDb;
    std::optional<LevelInterval> intervalDb;  // a fine-method threshold's 90 % interval

    bool operator==(const TrendCsvRow&) const = default;
};

// The rows of `checks`, oldest first, each check's right ear before its left
// and frequencies rising (the 1 kHz retest is not a result of its own).
std::vector<TrendCsvRow> trendCsvRows(const std::vector<CheckRecord>& checks);

// `stop` is asked every StopAskedEveryRows rows: true leaves the text unfinished
// (empty), so that a long history's export never holds up the program's end.
inline constexpr std::size_t StopAskedEveryRows = 1000;
QByteArray trendToCsv(const std::vector<CheckRecord>& checks,
                      const std::function<bool()>& stop = {});

struct ParsedTrendCsv {
    std::vector<TrendCsvRow> rows;
    QString error;  // where and why the text is not such a table
};
// Reads what trendToCsv writes, and the eight columns of older exports.
ParsedTrendCsv trendFromCsv(const QByteArray& csv);

inline const QString ExportStoppedText =
    QStringLiteral("The export stopped, as Orvane is ending. Nothing was replaced.");

// Writes `path` whole or not at all; an empty string, or a sentence for the
// user saying why it could not (ExportStoppedText when `stop` said so).
QString exportTrendCsv(const QString& path, const std::vector<CheckRecord>& checks,
                       const std::function<bool()>& stop = {});

}  // namespace check
