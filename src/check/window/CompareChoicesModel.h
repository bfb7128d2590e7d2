// The "Compare with" list: "Nothing", then every readable saved check but
// the shown one, those that cannot be compared with it greyed with the
// reason. Rows are worded only when the list shows them and reach the view
// in batches, so that a long history costs the list (and a screen reader's
// view of it) no more than what is on screen.
#pragma once

#include <QAbstractListModel>
#include <optional>
#include <vector>

#include "check/records/CheckRecord.h"
#include "check/records/CheckStore.h"

namespace check {

class CompareChoicesModel final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int RowsPerBatch = 100;
    // A row's file path; empty for "Nothing".
    static constexpr int PathRole = Qt::UserRole;

    using QAbstractListModel::QAbstractListModel;

    // Lists the checks of `history` beside `shown` (saved at `shownPath`, or
    // not saved when empty). `history` stays with its owner, who calls this
    // again whenever it changes.
    void setChoices(const std::vector<HistoryEntry>* history, std::optional<CheckRecord> shown,
                    const QString& shownPath);

    // The row of the check saved at `path`, fetched into the view if it was
    // not yet; 0 ("Nothing") for an empty path; -1 when it is not listed.
    int rowOf(const QString& path);
    // The entry of a row; none for "Nothing".
    const HistoryEntry* entry(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    int listed() const { return static_cast<int>(listed_.size()) + 1; }
    void fetchUpTo(int row);

    const std::vector<HistoryEntry>* history_ = nullptr;
    std::vector<std::size_t> listed_;  // indexes into history_, after "Nothing"
    std::optional<CheckRecord> shown_;
    int fetched_ = 1;  // rows the view has, "Nothing" included
};

}  // namespace check
