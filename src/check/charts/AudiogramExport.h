// The shown check written for a doctor or a spreadsheet: the audiogram page
// as PNG, SVG or PDF, or the results as CSV. No widgets here.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

#include "check/records/CheckRecord.h"

namespace check {

enum class ExportFormat { Png, Svg, Pdf, Csv };

// The format a file name asks for by its suffix (any case); nothing when unknown.
std::optional<ExportFormat> exportFormatFor(const QString& path);

// The size of an exported PNG or SVG page, in pixels.
inline constexpr QSize ExportImageSize(900, 720);

// Each writes `path` whole or not at all and returns an empty string, or a
// sentence for the user saying why it could not.
QString exportPng(const QString& path, const CheckRecord& shown, const CheckRecord* comparison);
QString exportSvg(const QString& path, const CheckRecord& shown, const CheckRecord* comparison);
QString exportPdf(const QString& path, const CheckRecord& shown, const CheckRecord* comparison);
QString exportCsv(const QString& path, const CheckRecord& shown);
// Chooses the format by the file name's suffix; an unknown one gets a message.
QString exportCheck(const QString& path, const CheckRecord& shown, const CheckRecord* comparison);

// `ear,frequency_hz,threshold_db,status,loudest_db`, a header line first, one
// line per result; the loudest level presented is given for "no response".
QByteArray resultsToCsv(const CheckRecord& shown);
struct ParsedCsv {
    // Loudest levels where the file gives them (not in four-column files).
    std::vector<EarResult> results;
    QString error;
};
// Reads what resultsToCsv writes, and the four columns of older exports.
ParsedCsv resultsFromCsv(const QByteArray& csv);

// A seam for the tests of the failure paths.
namespace export_testing {
// Every export's write fails with this errno (0: writes work again).
void setWriteFailure(int error);
}  // namespace export_testing

}  // namespace check
