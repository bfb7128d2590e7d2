/*
 * Flattens checks into one CSV row per ear result, writes them under a fixed header, reads such
 * text back with a check on every field, and saves an export through a file that replaces the old
 * one only when it commits. trendCsvRows sets the row order both for writing and for comparing
 * with what trendFromCsv returns. trendToCsv and exportTrendCsv both ask `stop`, so a stopped
 * export writes nothing over the old file.
 */
#include "check/records/TrendCsv.h"

#include <QDir>
#include <QLocale>
#include <algorithm>
#include <tuple>

#include "check/records/CheckedSaveFile.h"
#include "check/records/CsvCell.h"

namespace check {

namespace {

constexpr const char* CsvHeader =
    "started,ear,frequency_hz,threshold_db,status,method,device,output_volume_db,"
    "interval_low_db,interval_high_db";
// Exports before the interval ended at the volume.
constexpr const char* EightColumnCsvHeader =
    "started,ear,frequency_hz,threshold_db,status,method,device,output_volume_db";

// Appends a full stop only when the reason lacks one: "disk full" ends as "…: disk full." while
// "Disk full." is kept as it is.
QString cannotWrite(const QString& path, const QString& why) {
    return QStringLiteral("The checks could not be exported to %1: %2")
               .arg(QDir::toNativeSeparators(path), why) +
           (why.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral("."));
}

}  // namespace

std::vector<TrendCsvRow> trendCsvRows(const std::vector<CheckRecord>& checks) {
    std::vector<TrendCsvRow> rows;
    // Thresholds and intervals are written only for measured results; any other status leaves both
    // cells empty, which trendFromCsv also requires on reading.
    for (const CheckRecord& c : checks)
        for (const EarResult& r : c.results)
            rows.push_back({c.started, r.ear, r.frequencyHz,
                            r.status == ResultStatus::Measured ? r.thresholdDb : std::nullopt,
                            r.status, c.method, c.device, c.outputVolumeDb,
                            r.status == ResultStatus::Measured ? r.intervalDb : std::nullopt});
    // As a reader looks for them, not in the files' order of testing.
    std::stable_sort(rows.begin(), rows.end(), [](const TrendCsvRow& a, const TrendCsvRow& b) {
        // Sorts by start time, then the right ear (0) before the left (1), then frequency. The
        // sort is stable, so results with equal keys keep their order in the checks.
        const auto key = [](const TrendCsvRow& row) {
            return std::tuple(row.started, row.ear == Ear::Right ? 0 : 1, row.frequencyHz);
        };
        return key(a) < key(b);
    });
    return rows;
}

QByteArray trendToCsv(const std::vector<CheckRecord>& checks, const std::function<bool()>& stop) {
    QByteArray csv = QByteArray(CsvHeader) + '\n';
    std::size_t written = 0;
    for (const TrendCsvRow& row : trendCsvRows(checks)) {
        // Rows are counted only when `stop` is given, and it is asked at rows 1000, 2000 and so
        // on; a true answer throws away the whole text.
        if (stop && ++written % StopAskedEveryRows == 0 && stop()) return {};
        // The fields must stay in CsvHeader's order; the device is the only field passed through
        // csvCell.
        const QList<QByteArray> fields = {
            row.started.toString(Qt::ISODate).toUtf8(),
            earName(row.ear).toUtf8(),
            QByteArray::number(row.frequencyHz),
            row.thresholdDb ? QByteArray::number(*row.thresholdDb) : QByteArray(),
            statusName(row.status).toUtf8(),
            methodName(row.method).toUtf8(),
            csvCell(row.device),
            // The shortest text that reads back as the same number.
            row.outputVolumeDb
                ? QByteArray::number(*row.outputVolumeDb, 'g', QLocale::FloatingPointShortest)
                : QByteArray(),
            row.intervalDb ? QByteArray::number(row.intervalDb->lowDb) : QByteArray(),
            row.intervalDb ? QByteArray::number(row.intervalDb->highDb) : QByteArray(),
        };
        csv += fields.join(',') + '\n';
    }
    return csv;
}

ParsedTrendCsv trendFromCsv(const QByteArray& csv) {
    ParsedTrendCsv parsed;
    // An error from splitting the text is returned as it is, before the header is looked at.
    const CsvRecords lines = splitCsv(csv);
    if (!lines.error.isEmpty()) {
        parsed.error = lines.error;
        return parsed;
    }
    // The first line's cells are joined back with commas so the header compares as one string; an
    // empty text has an empty header and fails.
    const QByteArray header = lines.lines.isEmpty() ? QByteArray() : lines.lines.first().join(',');
    if (header != CsvHeader && header != EightColumnCsvHeader) {
        parsed.error = QStringLiteral("the first line is not \"%1\"").arg(CsvHeader);
        return parsed;
    }
    // A row has ten fields under the current header and eight under the older one, and every later
    // row must have exactly that many.
    const qsizetype fieldCount = header.count(',') + 1;
    for (qsizetype i = 1; i < lines.lines.size(); ++i) {
        const QList<QByteArray>& f = lines.lines[i];
        // Any bad row clears the rows read so far, so the result holds either every row or none.
        // Rows are counted from 1 with the header as row 1, so index i is row i + 1.
        auto fail = [&](const QString& why) {
            parsed.rows.clear();
            parsed.error = QStringLiteral("row %1: %2").arg(i + 1).arg(why);
            return parsed;
        };
        if (f.size() != fieldCount)
            return fail(
                QStringLiteral("expected %1 fields, found %2").arg(fieldCount).arg(f.size()));
        TrendCsvRow row;
        row.started = QDateTime::fromString(QString::fromUtf8(f[0]), Qt::ISODate);
        if (!row.started.isValid())
            return fail(QStringLiteral("not a date and time: %1").arg(f[0]));
        const auto ear = earFromName(QString::fromUtf8(f[1]));
        if (!ear) return fail(QStringLiteral("not an ear: %1").arg(f[1]));
        row.ear = *ear;
        bool ok = false;
        row.frequencyHz = f[2].toInt(&ok);
        // Zero and negative frequencies are refused, as well as text that is not a number.
        if (!ok || row.frequencyHz <= 0)
            return fail(QStringLiteral("not a frequency: %1").arg(f[2]));
        if (!f[3].isEmpty()) {
            row.thresholdDb = f[3].toInt(&ok);
            if (!ok) return fail(QStringLiteral("not a threshold: %1").arg(f[3]));
        }
        const auto status = statusFromName(QString::fromUtf8(f[4]));
        if (!status) return fail(QStringLiteral("not a status: %1").arg(f[4]));
        row.status = *status;
        // For example, a row with status measured but an empty threshold fails here, and so does a
        // threshold with any other status.
        if (row.thresholdDb.has_value() != (row.status == ResultStatus::Measured))
            return fail(QStringLiteral("a threshold goes with \"measured\" and only with it"));
        const auto method = methodFromName(QString::fromUtf8(f[5]));
        if (!method) return fail(QStringLiteral("not a search method: %1").arg(f[5]));
        row.method = *method;
        row.device = fromCsvCell(f[6]);
        if (!f[7].isEmpty()) {
            row.outputVolumeDb = f[7].toDouble(&ok);
            if (!ok) return fail(QStringLiteral("not a volume: %1").arg(f[7]));
        }
        // Eight-column files never reach f[8]. In ten-column files, two empty cells mean no
        // interval; if only one cell is filled, converting the empty one fails.
        if (fieldCount > 8 && (!f[8].isEmpty() || !f[9].isEmpty())) {
            bool highOk = false;
            const LevelInterval interval{f[8].toInt(&ok), f[9].toInt(&highOk)};
            // A low end above the high end is refused; equal ends are accepted.
            if (!ok || !highOk || interval.lowDb > interval.highDb)
                return fail(QStringLiteral("not an interval: %1 to %2").arg(f[8], f[9]));
            row.intervalDb = interval;
        }
        parsed.rows.push_back(row);
    }
    return parsed;
}

QString exportTrendCsv(const QString& path, const std::vector<CheckRecord>& checks,
                       const std::function<bool()>& stop) {
    // The file is opened before the text is built, so a path that cannot be written fails at once,
    // without doing the work.
    CheckedSaveFile file(path);
    if (!file.open()) return cannotWrite(path, file.errorString());
    const QByteArray csv = trendToCsv(checks, stop);
    // The temporary file goes with `file`; the old one stays.
    if (stop && stop()) return ExportStoppedText;
    file.write(csv);
    // An empty reason from the commit means the file now holds the whole export.
    if (const QString why = file.commitChecked(); !why.isEmpty())
        return cannotWrite(path, why) + QStringLiteral(" Nothing was replaced.");
    return {};
}

}  // namespace check
