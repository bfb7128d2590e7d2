/*
 * Builds the "Compare with" list over a history vector it does not own. Row 0 is "Nothing", and
 * each later row maps through listed_ to an index into that vector, for the entries
 * ShownChecks::listedForComparison accepts. Rows reach the view in batches through fetched_. Each
 * row is worded when asked, from its comparability with the shown check, which also decides
 * whether flags enable it.
 */
#include "check/window/CompareChoicesModel.h"

#include <algorithm>

#include "check/records/CheckComparison.h"
#include "check/records/CheckSummary.h"
#include "check/records/ShownChecks.h"
#include "check/window/CheckHistoryModel.h"

namespace check {

void CompareChoicesModel::setChoices(const std::vector<HistoryEntry>* history,
                                     std::optional<CheckRecord> shown, const QString& shownPath) {
    beginResetModel();
    history_ = history;
    shown_ = std::move(shown);
    listed_.clear();
    if (history_) {
        listed_.reserve(history_->size());
        for (std::size_t i = 0; i < history_->size(); ++i) {
            const HistoryEntry& e = (*history_)[i];
            if (ShownChecks::listedForComparison(e, shownPath)) listed_.push_back(i);
        }
    }
    // Rebuilt after every choice: the list keeps the rows it had reached.
    fetched_ = std::min(std::max(fetched_, 1 + RowsPerBatch), listed());
    endResetModel();
}

const HistoryEntry* CompareChoicesModel::entry(int row) const {
    // Row 0 and rows past the list give no entry; row r reads listed_[r - 1].
    if (!history_ || row < 1 || row >= listed()) return nullptr;
    return &(*history_)[listed_[static_cast<std::size_t>(row - 1)]];
}

int CompareChoicesModel::rowOf(const QString& path) {
    // An empty path means "Nothing", which is always row 0.
    if (path.isEmpty()) return 0;
    for (int row = 1; row < listed(); ++row)
        if (entry(row)->path == path) {
            fetchUpTo(row);
            return row;
        }
    return -1;
}

int CompareChoicesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : fetched_;
}

QVariant CompareChoicesModel::data(const QModelIndex& index, int role) const {
    // Rows the view has not fetched answer nothing.
    if (index.column() != 0 || index.row() < 0 || index.row() >= fetched_) return {};
    const HistoryEntry* e = entry(index.row());
    if (!e) {
        if (role == Qt::DisplayRole) return QStringLiteral("Nothing");
        // "Nothing" answers an empty path, as PathRole promises.
        if (role == PathRole) return QString();
        return {};
    }
    switch (role) {
        case Qt::DisplayRole: {
            const Comparability fit = shown_
                                          ? comparability(*shown_, *e->record)
                                          : Comparability{false, QStringLiteral("no check shown")};
            // Named to the second, as checks can share a minute; listed even
            // when not offered, so that the person sees why.
            const QString name = CheckHistoryModel::label(*e, true);
            return fit.comparable ? name : QStringLiteral("%1 (%2)").arg(name, fit.reason);
        }
        case Qt::ToolTipRole: {
            if (!shown_) return QStringLiteral("no check shown");
            const Comparability fit = comparability(*shown_, *e->record);
            // A comparable row has no tooltip; only the reason is shown.
            return fit.comparable ? QVariant() : QVariant(fit.reason);
        }
        case PathRole:
            return e->path;
        default:
            return {};
    }
}

Qt::ItemFlags CompareChoicesModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= fetched_) return Qt::NoItemFlags;
    const HistoryEntry* e = entry(index.row());
    // "Nothing" is always offered; with no shown check, it is the only row offered.
    const bool offered = !e || (shown_ && comparability(*shown_, *e->record).comparable);
    return offered ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren
                   : Qt::ItemNeverHasChildren;
}

bool CompareChoicesModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && fetched_ < listed();
}

void CompareChoicesModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    // With fetched_ 101 of 251 rows this fetches up to row 200.
    fetchUpTo(std::min(fetched_ + RowsPerBatch, listed()) - 1);
}

void CompareChoicesModel::fetchUpTo(int row) {
    if (row < fetched_) return;
    beginInsertRows({}, fetched_, row);
    fetched_ = row + 1;
    endInsertRows();
}

}  // namespace check
