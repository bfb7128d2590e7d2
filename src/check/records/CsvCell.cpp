/*
 * Turns text into CSV cells and back, and splits a whole CSV text into lines of fields. csvCell
 * guards a leading formula character with an apostrophe and then quotes the cell. splitCsv takes
 * the quoting off again, so fromCsvCell works on the fields splitCsv returns and removes only that
 * added apostrophe.
 */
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
    // Example: =A1,B1 became '=A1,B1 above and, because of its comma, is written as "'=A1,B1".
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

QString fromCsvCell(const QByteArray& cell) {
    // The apostrophe comes off only where csvCell would have added it: '=x gives =x and ''=x gives
    // '=x, while 'abc, which was never guarded, stays whole.
    const bool added =
        startsFormula(cell, 1) || (cell.size() > 1 && cell[1] == '\'' && startsFormula(cell, 2));
    if (cell.startsWith('\'') && added) return QString::fromUtf8(cell.mid(1));
    return QString::fromUtf8(cell);
}

// Splits the text into lines of fields, honouring quoted fields.
CsvRecords splitCsv(const QByteArray& csv) {
    CsvRecords parsed;
    QList<QByteArray> fields;
    QByteArray field;
    bool quoted = false;
    bool wasQuoted = false;
    auto endField = [&] {
        fields.append(field);
        field.clear();
        wasQuoted = false;
    };
    auto endLine = [&] {
        endField();
        parsed.lines.append(fields);
        fields.clear();
    };
    for (qsizetype i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < csv.size() && csv[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"' && field.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == ',') {
            endField();
        } else if (c == '\n') {
            endLine();
        } else if (c != '\r') {
            field += c;
        }
    }
    if (quoted) {
        parsed.error = QStringLiteral("a quoted field is not closed");
        return parsed;
    }
    // Ends a last line that has no final line break; empty input gives no lines.
    if (!field.isEmpty() || !fields.isEmpty()) endLine();
    return parsed;
}

}  // namespace check
