#include "check/records/CsvCell.h"

namespace check {

namespace {

bool startsFormula(const QByteArray& bytes, qsizetype at) {
    return bytes.size() > at && QByteArrayView("=+-@\t\r").contains(bytes[at]);
}

}  // namespace

QByteArray csvCell(const QString& text) {
    QByteArray bytes = text.toUtf8();
    // A text that already begins with the apostrophe gets another, so that
    // reading it back takes off only the one added here.
    if (startsFormula(bytes, 0) || (bytes.startsWith('\'') && startsFormula(bytes, 1)))
        bytes.prepend('\'');
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

QString fromCsvCell(const QByteArray& cell) {
    const bool added =
        startsFormula(cell, 1) || (cell.size() > 1 && cell[1] == '\'' && startsFormula(cell, 2));
    if (cell.startsWith('\'') && added) return QString::fromUtf8(cell.mid(1));
    return QString::fromUtf8(cell);
}

}  // namespace check
