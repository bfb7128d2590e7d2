// The History's rows: the saved checks (and unreadable files) of the checks
// folder, and a check that could not be saved, first, until it is. Rows reach
// the view in batches as it scrolls, so that a long history (and a screen
// reader's view of it) costs no more than what is on screen.
#pragma once

#include <QAbstractListModel>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "check/records/CheckRecord.h"
#include "check/records/CheckStore.h"

namespace check {

class CheckHistoryModel final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int RowsPerBatch = 100;

    using QAbstractListModel::QAbstractListModel;

    // A row's text: date and time (to the second when asked), ears, how many
    // frequencies, complete or not; or the file's name and why it cannot be read.
    static QString label(const HistoryEntry& entry, bool withSeconds);
    // The label of `entry` as this list words it: with its seconds when
    // another listed check shares its minute.
    QString labelOf(const HistoryEntry& entry) const;

    // Shows these files, after the unsaved check if there is one.
    void setEntries(std::vector<HistoryEntry> files, std::optional<CheckRecord> unsaved);
    // Removes the row of a file that was deleted.
    void removeRowOf(const QString& path);

    // The entry of a row; an unsaved check has an empty path.
    const HistoryEntry* entry(int row) const;
    // The row of the file at `path`, fetched into the view if it was not yet;
    // -1 when there is none.
    int rowOf(const QString& path);
    // The row of the unsaved check, or -1.
    int unsavedRow() const { return hasUnsaved_ ? 0 : -1; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    void fetchUpTo(int row);
    // Notes the minutes that more than one check was made in: those show their seconds.
    void findSharedMinutes();

    std::vector<HistoryEntry> entries_;  // the unsaved check first, when there is one
    bool hasUnsaved_ = false;
    int fetched_ = 0;
    std::set<QString> sharedMinutes_;
    std::map<QString, QString> copyOf_;  // a copy's path: the file name of the check it copies
};

}  // namespace check
