/*
 * A flat Qt list model over saved-check entries that reveals its rows in batches. setEntries
 * replaces the whole list, putting an unsaved record first with an empty path, and at first
 * exposes only up to RowsPerBatch rows. fetchMore adds the next batch, rowOf reveals every row up
 * to a found path, and removeRowOf keeps fetched_ equal to the number of rows that views know
 * about. Display text comes from historyText; unsaved entries carry a note, and unreadable files
 * are drawn greyed.
 */
#include "check/CheckHistoryModel.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <algorithm>

#include "check/CheckSummary.h"

namespace check {

void CheckHistoryModel::setEntries(std::vector<HistoryEntry> files,
                                   std::optional<CheckRecord> unsaved) {
    beginResetModel();
    entries_.clear();
    entries_.reserve(files.size() + 1);
    hasUnsaved_ = unsaved.has_value();
    // The unsaved record always sits at row 0 with an empty path, and the empty path is how
    // data(), rowOf and removeRowOf tell it apart from files.
    if (unsaved) entries_.emplace_back(QString(), std::move(unsaved));
    std::move(files.begin(), files.end(), std::back_inserter(entries_));
    // Views see only the first batch, or every entry when there are fewer; the rest wait for
    // fetchMore or rowOf.
    fetched_ = std::min<int>(RowsPerBatch, static_cast<int>(entries_.size()));
    endResetModel();
}

void CheckHistoryModel::removeRowOf(const QString& path) {
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const HistoryEntry& e) {
        // An empty path never matches, so the unsaved entry cannot be removed this way.
        return !path.isEmpty() && e.path == path;
    });
    if (found == entries_.end()) return;
    const int row = static_cast<int>(found - entries_.begin());
    // A row at or beyond fetched_ is unknown to views, so it is erased without remove
    // notifications, and fetched_ stays as it is.
    if (row >= fetched_) {
        entries_.erase(found);
        return;
    }
    beginRemoveRows({}, row, row);
    entries_.erase(found);
    // fetched_ shrinks with the visible row, so it still counts exactly the rows the views were
    // told about.
    --fetched_;
    endRemoveRows();
}

// Indexes all entries, fetched or not; any row outside the list gives null.
const HistoryEntry* CheckHistoryModel::entry(int row) const {
    if (row < 0 || row >= static_cast<int>(entries_.size())) return nullptr;
    return &entries_[static_cast<size_t>(row)];
}

int CheckHistoryModel::rowOf(const QString& path) {
    if (path.isEmpty()) return -1;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].path == path) {
            // Inserts every row from fetched_ up to the found one, so the caller can select the
            // returned row at once.
            fetchUpTo(static_cast<int>(i));
            return static_cast<int>(i);
        }
    return -1;
}

int CheckHistoryModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: any valid parent has no children.
    return parent.isValid() ? 0 : fetched_;
}

QVariant CheckHistoryModel::data(const QModelIndex& index, int role) const {
    const HistoryEntry* e = entry(index.row());
    if (!e || index.column() != 0) return {};
    switch (role) {
        case Qt::DisplayRole:
            // An unsaved entry reads as its history text followed by ", not saved".
            return e->path.isEmpty() ? QStringLiteral("%1, not saved").arg(historyText(*e))
                                     : historyText(*e);
        case Qt::ToolTipRole:
            return e->path.isEmpty()
                       ? QStringLiteral("Not saved: use Save again once the folder can be written.")
                       : QDir::toNativeSeparators(e->path);
        case Qt::ForegroundRole:
            // An entry with no record is a file that could not be read as a check, shown in the
            // disabled text colour.
            if (!e->record)
                return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
            return {};
        default:
            return {};
    }
}

bool CheckHistoryModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && fetched_ < static_cast<int>(entries_.size());
}

void CheckHistoryModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    // fetchUpTo takes the last row inclusive, hence the -1; the batch is capped at the list's end,
    // so the last one may be shorter.
    fetchUpTo(std::min<int>(fetched_ + RowsPerBatch, static_cast<int>(entries_.size())) - 1);
}

void CheckHistoryModel::fetchUpTo(int row) {
    // Rows already visible need no insertion, and this also keeps beginInsertRows from getting a
    // range that ends before it starts.
    if (row < fetched_) return;
    beginInsertRows({}, fetched_, row);
    fetched_ = row + 1;
    endInsertRows();
}

}  // namespace check
