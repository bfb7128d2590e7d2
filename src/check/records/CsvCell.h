// One cell of text in the CSV files the check writes, as spreadsheets expect
// it: quoted where it holds a comma, a quote or a line break, and kept from
// being read as a formula.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace check {

// `text` as a cell: a leading =, +, -, @, tab or carriage return (what a
// spreadsheet takes for a formula) gets an apostrophe in front, and the cell
// is quoted where needed, with quotes doubled.
QByteArray csvCell(const QString& text);
// What csvCell wrote, from the cell's unquoted text.
QString fromCsvCell(const QByteArray& cell);

// A CSV text as lines of fields, honouring quoted fields (which may hold a
// comma or a line break); the error says why when it cannot be read.
struct CsvRecords {
    QList<QList<QByteArray>> lines;
    QString error;
};
CsvRecords splitCsv(const QByteArray& csv);

}  // namespace check
