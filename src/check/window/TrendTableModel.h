// The "Over time" table's rows and columns: a row per check (oldest first), a
// column per ear and frequency. Cells are worded only when a view asks, so a
// long history costs the table only the rows in sight.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

#include "check/records/HearingTrend.h"

namespace check {

class TrendTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The series of the checks named `rowNames`, in the same order.
    void setTrend(std::vector<TrendSeries> series, QStringList rowNames);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<TrendSeries> series_;
    QStringList rowNames_;
};

}  // namespace check
