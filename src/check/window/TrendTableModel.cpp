/*
 * Serves the trend as a flat table. Rows come from rowNames_ and columns from series_. Each cell
 * is the row-th point of its column's series, worded by levelText only when a view asks for it.
 * setTrend swaps both lists inside a model reset, so attached views drop what they held before
 * reading the new counts.
 */
#include "check/window/TrendTableModel.h"

#include "check/records/CheckSummary.h"

namespace check {

void TrendTableModel::setTrend(std::vector<TrendSeries> series, QStringList rowNames) {
    beginResetModel();
    series_ = std::move(series);
    rowNames_ = std::move(rowNames);
    endResetModel();
}

int TrendTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rowNames_.size());
}

int TrendTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(series_.size());
}

QVariant TrendTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.column() >= columnCount() ||
        index.row() >= rowCount())
        return {};
    const std::vector<TrendPoint>& points =
        series_[static_cast<std::size_t>(index.column())].points;
    // A series may hold fewer points than there are row names. Such a cell gets no text instead of
    // reading past the points vector.
    if (static_cast<std::size_t>(index.row()) >= points.size()) return {};
    const TrendPoint& point = points[static_cast<std::size_t>(index.row())];
    return levelText(point.status, point.levelDb, point.intervalDb);
}

QVariant TrendTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0) return {};
    if (orientation == Qt::Vertical)
        return section < rowNames_.size() ? QVariant(rowNames_[section]) : QVariant();
    if (section >= columnCount()) return {};
    const TrendSeries& s = series_[static_cast<std::size_t>(section)];
    // The column header, e.g. a right-ear series at 1000 Hz reads "Right 1000 Hz". Any ear other
    // than Ear::Right is labelled Left.
    return QStringLiteral("%1 %2 Hz")
        .arg(s.ear == Ear::Right ? QStringLiteral("Right") : QStringLiteral("Left"))
        .arg(s.frequencyHz);
}

Qt::ItemFlags TrendTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

}  // namespace check
