// The "Over time" view of the results: the trend chart of the checks that can
// be compared with the shown one, the choice of a baseline, the changes found
// against it in plain words, the same thresholds as a table (date rows,
// frequency columns, per ear) and "Export..." of them all as CSV. It works on
// the records it is given; it reads and writes no checks of its own.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "check/records/CheckRecord.h"
#include "check/records/HearingTrend.h"
#include "check/records/TrendFigures.h"
#include "check/window/SaveFileDialog.h"
#include "ui_TrendView.h"

namespace check {

class TrendTableModel;

// Its controls live in TrendView.ui.
class TrendView : public QWidget, private Ui::TrendView {
    Q_OBJECT
public:
    explicit TrendView(QWidget* parent = nullptr);

    // The saved checks (unreadable ones already left out) and the shown check,
    // which sets what the others must be comparable with.
    void setChecks(std::vector<CheckRecord> records, std::optional<CheckRecord> shown);
    // The same, worked out beforehand (TrendWork does it off this thread).
    void showFigures(TrendFigures figures);
    // Replaces QFileDialog::getSaveFileName (tests answer it directly).
    void setSaveFileDialog(SaveFileDialog dialog) { saveFileDialog_ = std::move(dialog); }
    // Where its export dialog opens, shared with the window's other exports.
    void setExportFolder(std::shared_ptr<ExportFolder> folder) {
        if (folder) exportFolder_ = std::move(folder);
    }

    // The checks drawn, oldest first, and those left out with the reason.
    const ComparableChecks& comparable() const { return comparable_; }
    // The baseline chosen, when there is one.
    std::optional<CheckRecord> baseline() const;
    const std::vector<TrendMessage>& messages() const { return messages_; }
    // The text under the chart: the changes, or why there are none.
    QString messagesText() const;
    // Its controls in the order Tab reaches them, for the panel that holds it.
    std::vector<QWidget*> controlsInTabOrder() const {
        return {baselineCombo, trendExportButton, trendMessages, trendTable};
    }

protected:
    void resizeEvent(QResizeEvent* event) override;

signals:
    // A short message for the window's status line (an export written).
    void statusMessage(const QString& text);

public slots:
    // Chooses the baseline by its place in the "Baseline:" list (earliest first).
    void chooseBaseline(int index);
    // Asks for a file name and writes all comparable checks as CSV.
    void exportTrend();

private:
    void setUpInterface();
    void fillTable();
    void showMessages();
    // Draws the chart against the chosen baseline and words its messages.
    void showBaseline();
    // Gives the messages and the table the height they need, up to a share
    // of the view each, and the chart the rest, until the user moves the
    // dividers.
    void shareHeight();
    int messagesHeight() const;
    int tableHeight() const;

    std::optional<CheckRecord> shown_;
    ComparableChecks comparable_;
    QStringList names_;  // of comparable_.checks
    std::vector<TrendSeries> series_;
    bool filled_ = false;  // set at least once
    std::vector<CheckRecord> baselines_;
    std::vector<TrendMessage> messages_;
    SaveFileDialog saveFileDialog_;
    std::shared_ptr<ExportFolder> exportFolder_ = std::make_shared<ExportFolder>();

    bool sharedByUser_ = false;  // the dividers were moved by hand
    TrendTableModel* model_ = nullptr;
};

}  // namespace check
