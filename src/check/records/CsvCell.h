// One cell of text in the CSV files the check writes, as spreadsheets expect
// it: quoted where it holds a comma, a quote or a line break, and kept from
// being read as a formula.
#pragma once

#include <QByteArray>
#include <QString>

namespace check {

// `text` as a cell: a leading =, +, -, @, tab or carriage return (what a
// spreadsheet takes for a formula) gets an apostrophe in front, and the cell
// is quoted where needed, with quotes doubled.
QByteArray csvCell(const QString& text);
// What csvCell wrote, from the cell's unquoted text.
QString fromCsvCell(const QByteArray& cell);

}  // namespace check
