// The results part of the "Hearing check" window: the audiogram of the shown
// check with its table beside it, the history of saved checks, comparison with
// an earlier one, deleting and exporting.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "check/records/CheckRecord.h"
#include "check/records/CheckStore.h"
#include "check/records/ShownChecks.h"
#include "check/window/SaveFileDialog.h"
#include "ui_AudiogramPanel.h"

namespace check {

class CheckHistoryModel;
class CompareChoicesModel;
class TrendWork;

// Its controls live in AudiogramPanel.ui.
class AudiogramPanel : public QWidget, private Ui::AudiogramPanel {
    Q_OBJECT
public:
    // Lists the checks saved in `checksFolder` and shows the newest.
    explicit AudiogramPanel(const QString& checksFolder, QWidget* parent = nullptr);
    // Lists the checks of the default folder (as a form builds it).
    explicit AudiogramPanel(QWidget* parent = nullptr);

    QString checksFolder() const { return checksFolder_; }
    // Lists another folder's checks instead.
    void setChecksFolder(const QString& folder);
    // Replaces QFileDialog::getSaveFileName (tests answer it directly).
    void setSaveFileDialog(SaveFileDialog dialog);

    // Its summary wraps inside whatever height it is given; a scroll area
    // around it would otherwise grow it to the height it would like.
    bool hasHeightForWidth() const override { return false; }

    const std::optional<CheckRecord>& shownCheck() const { return shown_.shown(); }
    // The file of the shown check; empty when it is not in the history.
    QString shownPath() const { return shown_.shownPath(); }
    const std::optional<CheckRecord>& comparisonCheck() const { return shown_.comparison(); }
    const std::vector<HistoryEntry>& history() const { return history_; }
    // A check that could not be saved: listed first as "not saved" until it
    // is saved again or the window goes.
    bool hasUnsavedCheck() const { return shown_.unsaved().has_value(); }
    const std::optional<CheckRecord>& unsavedCheck() const { return shown_.unsaved(); }
    // The table's rows as tab-separated text with a header line, as copied.
    QString tableText(bool selectedRowsOnly = false) const;

signals:
    // A short message for the window's status line (an export written).
    void statusMessage(const QString& text);
    // What is shown was set again (another check, or the same one redrawn).
    void shownCheckChanged();

public slots:
    // Shows the check that is running (the results so far) and nothing else:
    // no grey check, no history entry chosen.
    void showRunningCheck(const CheckRecord& record);
    // Shows `record` (e.g. the check just finished); selects it in the history
    // when it is saved there.
    // `savedPath`, when given, names its file in the history.
    void showCheck(const CheckRecord& record, const QString& savedPath = QString());
    // Shows no check of its own choosing: the newest saved one, if any.
    void showNewestCheck();
    // After a check that left nothing worth keeping: shows again what was
    // shown before it ran (the newest saved check when that is gone).
    void showWhatRanBefore();
    // Shows `record`, which could not be saved, and keeps it in the history.
    void showUnsavedCheck(const CheckRecord& record);
    // Tries again to save the unsaved check into the checks folder.
    void saveUnsavedCheck();
    // The same without a message: empty, or why it could not be saved.
    QString saveUnsavedCheckQuietly();
    // While a check runs, the history and its actions rest.
    void setCheckRunning(bool running);
    // Reads the checks folder again, keeping what is shown where it still exists.
    void refreshHistory();
    // Shows the check saved at `path` in grey beside the shown one; an empty path shows none.
    void compareWith(const QString& path);
    // Asks, then removes the file of the history entry chosen in the list.
    void deleteChosenCheck();
    // Asks for a file name and writes the shown check in the format of its suffix.
    void exportShownCheck();
    // Copies the table's chosen rows (all rows when none is chosen).
    void copyTable();

signals:
    // The unsaved check was saved at last, at `path`.
    void unsavedCheckSaved(const QString& path);

private:
    void setUpInterface();
    void applyHistory();
    void selectShownRow();
    void chooseHistoryRow(int row);
    void display();
    // The "Over time" tab follows the shown check only while it is in sight
    // and no check runs: its work grows with the history.
    void refreshTrendIfShown();
    void fillTable();
    void fillCompareChoices();

    QString checksFolder_;
    std::vector<HistoryEntry> history_;
    std::vector<CheckRecord> readable_;  // of history_, built when it changes
    bool trendStale_ = true;
    QString notice_;  // what the start found and did, said once
    ShownChecks shown_;
    SaveFileDialog saveFileDialog_;
    std::shared_ptr<ExportFolder> exportFolder_;  // shared with the trend's export

    TrendWork* trendWork_ = nullptr;  // works out what "Over time" shows
    CheckHistoryModel* historyModel_ = nullptr;
    CompareChoicesModel* compareChoices_ = nullptr;
};

}  // namespace check
