#include "check/charts/AudiogramExport.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>

#include "check/charts/AudiogramPage.h"
#include "check/records/CheckNotes.h"
#include "check/records/CheckSummary.h"
#include "check/records/CheckedSaveFile.h"
#include "check/records/CsvCell.h"
#include "check/records/ShownScale.h"

namespace check {

namespace {

// The loudest level came later, after the four columns that readers of
// older exports expect first; files with the four alone still read.
constexpr const char* FiveColumnCsvHeader = "ear,frequency_hz,threshold_db,status,loudest_db";
constexpr const char* FourColumnCsvHeader = "ear,frequency_hz,threshold_db,status";
// What a doctor or a spreadsheet needs beside the results, after the five
// columns existing readers expect first: the interval, and on every line
// the check's own details, so that a line read alone says what it is from.
constexpr const char* CsvHeader =
    "ear,frequency_hz,threshold_db,status,loudest_db,interval_low_db,interval_high_db,started,"
    "method,device,output_volume_db,retest";

QString cannotWrite(const QString& path, const QString& why) {
    return QStringLiteral("The hearing check could not be exported to %1: %2")
               .arg(QDir::toNativeSeparators(path), why) +
           (why.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral("."));
}

// Replaces the target only once every byte is on the disk.
QString commit(CheckedSaveFile& file) {
    const QString why = file.commitChecked();
    if (why.isEmpty()) return {};
    return cannotWrite(file.fileName(), why) + QStringLiteral(" Nothing was replaced.");
}

QString pageTitle(const CheckRecord& shown) {
    return QStringLiteral("Hearing check of %1").arg(checkDateText(shown));
}

}  // namespace

namespace export_testing {
void setWriteFailure(int error) { save_testing::setWriteFailure(error); }
}  // namespace export_testing

std::optional<ExportFormat> exportFormatFor(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png")) return ExportFormat::Png;
    if (suffix == QLatin1String("svg")) return ExportFormat::Svg;
    if (suffix == QLatin1String("pdf")) return ExportFormat::Pdf;
    if (suffix == QLatin1String("csv")) return ExportFormat::Csv;
    return std::nullopt;
}

QString exportPng(const QString& path, const CheckRecord& shown, const CheckRecord* comparison) {
    QImage image(ExportImageSize, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        AudiogramPage::paint(painter, QRectF(QPointF(0, 0), ExportImageSize), shown, comparison);
    }
    // Encoded in memory first: the encoder is never left half way through by a full disk, and a
    // write that fails is the file's own error.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return cannotWrite(path, QStringLiteral("the image could not be encoded"));
    CheckedSaveFile file(path);
    if (!file.open()) return cannotWrite(path, file.errorString());
    file.write(png);  // a failed write is reported by the commit
    return commit(file);
}

QString exportSvg(const QString& path, const CheckRecord& shown, const CheckRecord* comparison) {
    CheckedSaveFile file(path);
    if (!file.open()) return cannotWrite(path, file.errorString());
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(ExportImageSize);
    svg.setViewBox(QRect(QPoint(0, 0), ExportImageSize));
    // At 96 dots per inch a pixel of the chart is a CSS pixel.
    svg.setResolution(96);
    svg.setTitle(pageTitle(shown));
    // The notes travel with the drawing for a reader that shows its description.
    svg.setDescription(
        (QStringList{reliabilityText(shown)} + resultNotes(shown)).join(QLatin1Char(' ')));
    {
        QPainter painter;
        if (!painter.begin(&svg)) {
            file.cancelWriting();
            return cannotWrite(path, QStringLiteral("the drawing could not be started"));
        }
        AudiogramPage::paint(painter, QRectF(QPointF(0, 0), ExportImageSize), shown, comparison);
    }
    return commit(file);
}

QString exportPdf(const QString& path, const CheckRecord& shown, const CheckRecord* comparison) {
    CheckedSaveFile file(path);
    if (!file.open()) return cannotWrite(path, file.errorString());
    {
        QPdfWriter pdf(&file);
        pdf.setTitle(pageTitle(shown));
        pdf.setCreator(QStringLiteral("Orvane"));
        // 96 dots per inch, so the page is drawn in the same pixels as the screen.
        pdf.setResolution(96);
        // Upright, as a report is read and filed: the table and the notes go under the chart.
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter));
        QPainter painter;
        if (!painter.begin(&pdf)) {
            file.cancelWriting();
            return cannotWrite(path, QStringLiteral("the PDF could not be started"));
        }
        const QRect page = pdf.pageLayout().paintRectPixels(pdf.resolution());
        AudiogramPage::paint(painter, QRectF(QPointF(0, 0), page.size()), shown, comparison,
                             PageContent::Report);
    }
    return commit(file);
}

QByteArray resultsToCsv(const CheckRecord& shown) {
    // threshold_db keeps its meaning; a check with a shown scale adds the
    // threshold as the window shows it, last, in a column named by what 0 is.
    const ShownScale scale = shownScale(shown);
    QByteArray csv = QByteArray(CsvHeader);
    if (scale.zeroDb) csv += ',' + scale.columnName().toUtf8();
    csv += '\n';
    const QByteArray details =
        shown.started.toString(Qt::ISODate).toUtf8() + ',' + methodName(shown.method).toUtf8() +
        ',' + csvCell(shown.device) + ',' +
        // The shortest text that reads back as the same number.
        (shown.outputVolumeDb
             ? QByteArray::number(*shown.outputVolumeDb, 'g', QLocale::FloatingPointShortest)
             : QByteArray());
    const auto line = [&](const EarResult& r, bool retest) {
        QByteArray text =
            csvCell(earName(r.ear)) + ',' + QByteArray::number(r.frequencyHz) + ',' +
            (r.thresholdDb ? QByteArray::number(*r.thresholdDb) : QByteArray()) + ',' +
            csvCell(statusName(r.status)) + ',' +
            (r.status == ResultStatus::NoResponse && r.loudestDb ? QByteArray::number(*r.loudestDb)
                                                                 : QByteArray()) +
            ',' + (r.intervalDb ? QByteArray::number(r.intervalDb->lowDb) : QByteArray()) + ',' +
            (r.intervalDb ? QByteArray::number(r.intervalDb->highDb) : QByteArray()) + ',' +
            details + ',' + (retest ? "yes" : "no");
        if (scale.zeroDb)
            text += ',' + (r.thresholdDb ? QByteArray::number(scale.shown(*r.thresholdDb))
                                         : QByteArray());
        return text + '\n';
    };
    for (const EarResult& r : shown.results) csv += line(r, false);
    // The 1 kHz retest, on a line of its own after the results it repeats.
    if (shown.retest) csv += line(*shown.retest, true);
    return csv;
}

ParsedCsv resultsFromCsv(const QByteArray& csv) {
    ParsedCsv parsed;
    const CsvRecords records = splitCsv(csv);
    if (!records.error.isEmpty()) {
        parsed.error = records.error;
        return parsed;
    }
    QList<QByteArray> lines;
    for (const QList<QByteArray>& fields : records.lines) lines.append(fields.join(','));
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    const bool withShown =
        !lines.isEmpty() &&
        lines.first() == QByteArray(CsvHeader) + ',' + ShownScale{0}.columnName().toUtf8();
    if (lines.isEmpty() || (lines.first() != CsvHeader && lines.first() != FiveColumnCsvHeader &&
                            lines.first() != FourColumnCsvHeader && !withShown)) {
        parsed.error = QStringLiteral("the first line is not \"%1\"").arg(CsvHeader);
        return parsed;
    }
    const qsizetype columns = lines.first().count(',') + 1;
    constexpr qsizetype RetestColumn = 11;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        auto fail = [&](const QString& why) {
            parsed.results.clear();
            parsed.error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
        };
        const QList<QByteArray>& fields = records.lines[i];
        if (fields.size() != columns) {
            fail(QStringLiteral("expected %1 fields, found %2").arg(columns).arg(fields.size()));
            return parsed;
        }
        EarResult r;
        const auto ear = earFromName(QString::fromUtf8(fields[0]));
        const auto status = statusFromName(QString::fromUtf8(fields[3]));
        bool frequencyOk = false;
        r.frequencyHz = fields[1].toInt(&frequencyOk);
        bool thresholdOk = fields[2].isEmpty();
        if (!thresholdOk) r.thresholdDb = fields[2].toInt(&thresholdOk);
        bool loudestOk = columns < 5 || fields[4].isEmpty();
        if (!loudestOk) r.loudestDb = fields[4].toInt(&loudestOk);
        bool intervalOk = columns < 7 || (fields[5].isEmpty() && fields[6].isEmpty());
        if (!intervalOk) {
            bool highOk = false;
            r.intervalDb = LevelInterval{fields[5].toInt(&intervalOk), fields[6].toInt(&highOk)};
            intervalOk = intervalOk && highOk && r.intervalDb->lowDb <= r.intervalDb->highDb;
        }
        if (!ear || !status || !frequencyOk || !thresholdOk || !loudestOk || !intervalOk) {
            fail(QStringLiteral("not a result"));
            return parsed;
        }
        r.ear = *ear;
        r.status = *status;
        // The retest repeats a result; it is not one of the check's results.
        if (columns > RetestColumn && fields[RetestColumn] == "yes") continue;
        parsed.results.push_back(r);
    }
    return parsed;
}

QString exportCsv(const QString& path, const CheckRecord& shown) {
    CheckedSaveFile file(path);
    if (!file.open()) return cannotWrite(path, file.errorString());
    file.write(resultsToCsv(shown));
    return commit(file);
}

QString exportCheck(const QString& path, const CheckRecord& shown, const CheckRecord* comparison) {
    const auto format = exportFormatFor(path);
    if (!format)
        return QStringLiteral(
                   "%1 was not written: Orvane exports a hearing check as PNG, SVG, PDF or CSV; "
                   "end the file name in .png, .svg, .pdf or .csv.")
            .arg(QDir::toNativeSeparators(path));
    switch (*format) {
        case ExportFormat::Png:
            return exportPng(path, shown, comparison);
        case ExportFormat::Svg:
            return exportSvg(path, shown, comparison);
        case ExportFormat::Pdf:
            return exportPdf(path, shown, comparison);
        case ExportFormat::Csv:
            break;
    }
    return exportCsv(path, shown);
}

}  // namespace check
