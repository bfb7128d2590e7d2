#include "check/charts/AudiogramExport.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>

#include "check/charts/AudiogramPainter.h"
#include "check/records/CheckNotes.h"
#include "check/records/CheckSummary.h"
#include "check/records/CheckedSaveFile.h"
#include "check/records/CsvCell.h"

namespace check {

namespace {

// The loudest level came later, after the four columns that readers of
// older exports expect first; files with the four alone still read.
constexpr const char* CsvHeader = "ear,frequency_hz,threshold_db,status,loudest_db";
constexpr const char* FourColumnCsvHeader = "ear,frequency_hz,threshold_db,status";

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
        AudiogramPainter::paintPage(painter, QRectF(QPointF(0, 0), ExportImageSize), shown,
                                    comparison);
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
        AudiogramPainter::paintPage(painter, QRectF(QPointF(0, 0), ExportImageSize), shown,
                                    comparison);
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
        AudiogramPainter::paintPage(painter, QRectF(QPointF(0, 0), page.size()), shown, comparison,
                                    PageContent::Report);
    }
    return commit(file);
}

QByteArray resultsToCsv(const CheckRecord& shown) {
    QByteArray csv = QByteArray(CsvHeader) + '\n';
    for (const EarResult& r : shown.results) {
        csv +=
            csvCell(earName(r.ear)) + ',' + QByteArray::number(r.frequencyHz) + ',' +
            (r.thresholdDb ? QByteArray::number(*r.thresholdDb) : QByteArray()) + ',' +
            csvCell(statusName(r.status)) + ',' +
            (r.status == ResultStatus::NoResponse && r.loudestDb ? QByteArray::number(*r.loudestDb)
                                                                 : QByteArray()) +
            '\n';
    }
    return csv;
}

ParsedCsv resultsFromCsv(const QByteArray& csv) {
    ParsedCsv parsed;
    QList<QByteArray> lines = csv.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (lines.isEmpty() || (lines.first() != CsvHeader && lines.first() != FourColumnCsvHeader)) {
        parsed.error = QStringLiteral("the first line is not \"%1\"").arg(CsvHeader);
        return parsed;
    }
    const qsizetype columns = lines.first().count(',') + 1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(',');
        auto fail = [&](const QString& why) {
            parsed.results.clear();
            parsed.error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
        };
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
        if (!ear || !status || !frequencyOk || !thresholdOk || !loudestOk) {
            fail(QStringLiteral("not a result"));
            return parsed;
        }
        r.ear = *ear;
        r.status = *status;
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
