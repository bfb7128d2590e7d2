/*
 * Feeds the History list from a vector of entries, with the unsaved check at row 0 when there is
 * one, and hands rows to the view in batches. rowCount reports only fetched_, and fetchMore or
 * rowOf grow it through fetchUpTo. setEntries and removeRowOf rebuild sharedMinutes_ and copyOf_
 * through findSharedMinutes, and data reads both to word each row. Entries without a record are
 * worded by historyText and drawn in the disabled text colour.
 */
#include "check/window/CheckHistoryModel.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPalette>
#include <algorithm>
#include <map>
#include <set>

#include "check/records/CheckSummary.h"
#include "check/records/HearingTrend.h"

namespace check {

namespace {

// The minute a check shows in the list, in the time zone it was made in.
QString minuteOf(const CheckRecord& record) {
    return record.started.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Counts distinct frequencies, so one tested on both ears counts once: results at 1000 Hz left,
// 1000 Hz right and 2000 Hz left give "2 frequencies"; no results give "0 frequencies".
QString frequenciesText(const CheckRecord& record) {
    std::set<int> frequencies;
    for (const EarResult& r : record.results) frequencies.insert(r.frequencyHz);
    if (frequencies.size() == 1) return QStringLiteral("1 frequency");
    return QStringLiteral("%1 frequencies").arg(frequencies.size());
}

}  // namespace

QString CheckHistoryModel::label(const HistoryEntry& entry, bool withSeconds) {
    if (!entry.record) return historyText(entry);
    const CheckRecord& r = *entry.record;
    QString date = checkDateText(r);
    // Only a valid start time gets its seconds, appended as ":ss" after the date text.
    if (withSeconds && r.started.isValid())
        date += r.started.time().toString(QStringLiteral(":ss"));
    return QStringLiteral("%1, %2, %3, %4")
        .arg(date, earsText(r), frequenciesText(r),
             r.complete ? QStringLiteral("complete") : QStringLiteral("incomplete"));
}

QString CheckHistoryModel::labelOf(const HistoryEntry& entry) const {
    // An entry without a record never asks for seconds.
    return label(entry, entry.record && sharedMinutes_.count(minuteOf(*entry.record)) > 0);
}

void CheckHistoryModel::findSharedMinutes() {
    std::map<QString, int> checksIn;
    for (const HistoryEntry& e : entries_)
        if (e.record) ++checksIn[minuteOf(*e.record)];
    // Only minutes holding two or more checks are kept, so a lone check keeps its shorter label.
    sharedMinutes_.clear();
    for (const auto& [minute, count] : checksIn)
        if (count > 1) sharedMinutes_.insert(minute);
    // A file holding the same check as one listed before it is named as its copy.
    copyOf_.clear();
    // Checks are grouped by their start second, so sameCheck is only tried on checks that began in
    // the same second.
    std::map<qint64, std::vector<const HistoryEntry*>> byStart;
    for (const HistoryEntry& e : entries_) {
        // Entries with an empty path (the unsaved check) are skipped, so copyOf_ never has an
        // empty key.
        if (!e.record || e.path.isEmpty()) continue;
        std::vector<const HistoryEntry*>& same = byStart[e.record->started.toSecsSinceEpoch()];
        for (const HistoryEntry* earlier : same)
            if (sameCheck(*earlier->record, *e.record)) {
                copyOf_[e.path] = QFileInfo(earlier->path).fileName();
                // The first match wins, so a copy is named after the earliest listed file.
                break;
            }
        same.push_back(&e);
    }
}

void CheckHistoryModel::setEntries(std::vector<HistoryEntry> files,
                                   std::optional<CheckRecord> unsaved) {
    beginResetModel();
    entries_.clear();
    entries_.reserve(files.size() + 1);
    hasUnsaved_ = unsaved.has_value();
    // The unsaved check goes in first with an empty path, which is why unsavedRow can answer 0.
    if (unsaved) entries_.emplace_back(QString(), std::move(unsaved));
    std::move(files.begin(), files.end(), std::back_inserter(entries_));
    findSharedMinutes();
    // The view starts with one batch at most: 250 entries give 100 rows, 30 entries give 30.
    fetched_ = std::min<int>(RowsPerBatch, static_cast<int>(entries_.size()));
    endResetModel();
}

void CheckHistoryModel::removeRowOf(const QString& path) {
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const HistoryEntry& e) {
        // An empty path never matches, so the unsaved row cannot be removed here.
        return !path.isEmpty() && e.path == path;
    });
    if (found == entries_.end()) return;
    const int row = static_cast<int>(found - entries_.begin());
    // A row the view has not fetched leaves without a remove signal, but fetched labels may still
    // lose their seconds.
    if (row >= fetched_) {
        entries_.erase(found);
        findSharedMinutes();
        if (fetched_ > 0) emit dataChanged(index(0), index(fetched_ - 1), {Qt::DisplayRole});
        return;
    }
    beginRemoveRows({}, row, row);
    entries_.erase(found);
    --fetched_;
    endRemoveRows();
    // A check that shared its minute with the removed one may no longer need its seconds.
    findSharedMinutes();
    if (fetched_ > 0) emit dataChanged(index(0), index(fetched_ - 1), {Qt::DisplayRole});
}

const HistoryEntry* CheckHistoryModel::entry(int row) const {
    if (row < 0 || row >= static_cast<int>(entries_.size())) return nullptr;
    // Rows past fetched_ are served too, so callers can look ahead of the view.
    return &entries_[static_cast<size_t>(row)];
}

int CheckHistoryModel::rowOf(const QString& path) {
    if (path.isEmpty()) return -1;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].path == path) {
            // The view gets rows up to this one, so it can select or scroll to it.
            fetchUpTo(static_cast<int>(i));
            return static_cast<int>(i);
        }
    return -1;
}

int CheckHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : fetched_;
}

QVariant CheckHistoryModel::data(const QModelIndex& index, int role) const {
    const HistoryEntry* e = entry(index.row());
    if (!e || index.column() != 0) return {};
    switch (role) {
        case Qt::DisplayRole: {
            const QString text = labelOf(*e);
            if (const auto copy = copyOf_.find(e->path); copy != copyOf_.end())
                return QStringLiteral("%1, a copy of %2 (counted once)").arg(text, copy->second);
            return e->path.isEmpty() ? QStringLiteral("%1, not saved").arg(text) : text;
        }
        case Qt::ToolTipRole:
            return e->path.isEmpty()
                       ? QStringLiteral("Not saved: use Save again once the folder can be written.")
                       : QDir::toNativeSeparators(e->path);
        case Qt::ForegroundRole:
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
    // With fetched_ 100 of 250 entries this fetches up to row 199; the next call stops at row 249.
    fetchUpTo(std::min<int>(fetched_ + RowsPerBatch, static_cast<int>(entries_.size())) - 1);
}

void CheckHistoryModel::fetchUpTo(int row) {
    // A row already in the view needs no insert signal.
    if (row < fetched_) return;
    beginInsertRows({}, fetched_, row);
    fetched_ = row + 1;
    endInsertRows();
}

}  // namespace check
