// The comparable checks as one table for a spreadsheet: one line per result,
// `started,ear,frequency_hz,threshold_db,status,method,device,output_volume_db`.
// No widgets here.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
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

    bool operator==(const TrendCsvRow&) const = default;
};

// The rows of `checks`, in their order and each check's results' order (the
// 1 kHz retest is not a result of its own).
std::vector<TrendCsvRow> trendCsvRows(const std::vector<CheckRecord>& checks);

QByteArray trendToCsv(const std::vector<CheckRecord>& checks);

struct ParsedTrendCsv {
    std::vector<TrendCsvRow> rows;
    QString error;  // where and why the text is not such a table
};
ParsedTrendCsv trendFromCsv(const QByteArray& csv);

// Writes `path` whole or not at all; an empty string, or a sentence for the
// user saying why it could not.
QString exportTrendCsv(const QString& path, const std::vector<CheckRecord>& checks);

}  // namespace check
