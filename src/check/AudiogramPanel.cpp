/*
 * Shows saved hearing checks: one check as a chart and a table, on tabs beside a view over time,
 * above a list of the files in the checks folder, a chooser for a grey comparison, and Delete and
 * Export buttons. history_ holds what listChecks found; shown_, shownPath_ and shownError_
 * describe the shown check, and comparison_ and comparisonPath_ the comparison. refreshHistory
 * rereads the folder and reconciles that state; showCheck, chooseHistoryRow and compareWith change
 * it; each of them ends in display, which pushes the state to the chart, trend view, table, label
 * and buttons. Changes that the code makes to the list and the combo run under QSignalBlocker, so
 * they do not call back into chooseHistoryRow or compareWith.
 */
#include "check/AudiogramPanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <map>
#include <set>

#include "app/MessageBox.h"
#include "check/AudiogramChart.h"
#include "check/AudiogramExport.h"
#include "check/CheckSummary.h"
#include "check/HearingTrend.h"
#include "check/TrendView.h"

namespace check {

namespace {

// Table column indices for each ear.
constexpr int RightColumn = 0;
constexpr int LeftColumn = 1;

// Used until setSaveFileDialog replaces it; the trend view gets the same function.
QString defaultSaveFileDialog(QWidget* parent, const QString& caption, const QString& suggestedPath,
                              const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, suggestedPath, filter);
}

}  // namespace

// The history is read at once, so a check is shown from the start if the folder holds a readable
// one.
AudiogramPanel::AudiogramPanel(const QString& checksFolder, QWidget* parent)
    : QWidget(parent), checksFolder_(checksFolder), saveFileDialog_(defaultSaveFileDialog) {
    setObjectName(QStringLiteral("audiogramPanel"));
    buildInterface();
    refreshHistory();
}

void AudiogramPanel::buildInterface() {
    chart_ = new AudiogramChart(this);

    table_ = new QTableWidget(0, 2, this);
    table_->setObjectName(QStringLiteral("resultsTable"));
    table_->setAccessibleName(QStringLiteral("Results table"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Right"), QStringLiteral("Left")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setMinimumWidth(220);
    // WidgetShortcut makes Ctrl+C copy only while the table has focus; ActionsContextMenu also
    // puts the action in the table's context menu.
    auto* copy = new QAction(QStringLiteral("&Copy"), table_);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &AudiogramPanel::copyTable);
    table_->addAction(copy);
    table_->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* tableLabel = new QLabel(QStringLiteral("&Table"), this);
    tableLabel->setBuddy(table_);

    shownLabel_ = new QLabel(this);
    shownLabel_->setObjectName(QStringLiteral("shownLabel"));
    shownLabel_->setWordWrap(true);
    shownLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    historyList_ = new QListWidget(this);
    historyList_->setObjectName(QStringLiteral("historyList"));
    historyList_->setAccessibleName(QStringLiteral("History"));
    connect(historyList_, &QListWidget::currentRowChanged, this, &AudiogramPanel::chooseHistoryRow);
    auto* historyLabel = new QLabel(QStringLiteral("&History"), this);
    historyLabel->setBuddy(historyList_);

    compareCombo_ = new QComboBox(this);
    compareCombo_->setObjectName(QStringLiteral("compareCombo"));
    // activated fires only on a user's choice, not on setCurrentIndex. The item data is the file
    // path, which is empty for "Nothing".
    connect(compareCombo_, &QComboBox::activated, this,
            [this](int index) { compareWith(compareCombo_->itemData(index).toString()); });
    auto* compareLabel = new QLabel(QStringLiteral("&Compare with (grey):"), this);
    compareLabel->setBuddy(compareCombo_);

    deleteButton_ = new QPushButton(QStringLiteral("&Delete"), this);
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    connect(deleteButton_, &QPushButton::clicked, this, &AudiogramPanel::deleteChosenCheck);
    exportButton_ = new QPushButton(QStringLiteral("&Export..."), this);
    exportButton_->setObjectName(QStringLiteral("exportButton"));
    connect(exportButton_, &QPushButton::clicked, this, &AudiogramPanel::exportShownCheck);

    auto* tableColumn = new QVBoxLayout;
    tableColumn->addWidget(tableLabel);
    tableColumn->addWidget(table_);
    auto* results = new QHBoxLayout;
    results->addWidget(chart_, 1);
    results->addLayout(tableColumn);

    auto* historyColumn = new QVBoxLayout;
    historyColumn->addWidget(historyLabel);
    historyColumn->addWidget(historyList_);
    auto* actions = new QVBoxLayout;
    actions->addWidget(compareLabel);
    actions->addWidget(compareCombo_);
    actions->addWidget(deleteButton_);
    actions->addWidget(exportButton_);
    actions->addStretch();
    auto* history = new QHBoxLayout;
    history->addLayout(historyColumn, 1);
    history->addLayout(actions);

    auto* layout = new QVBoxLayout(this);
    // The audiogram with its table, and the checks over time, share the space.
    auto* audiogramPage = new QWidget(this);
    audiogramPage->setLayout(results);
    results->setContentsMargins(0, 0, 0, 0);
    trendView_ = new TrendView(this);
    trendView_->setSaveFileDialog(saveFileDialog_);
    resultsTabs_ = new QTabWidget(this);
    resultsTabs_->setObjectName(QStringLiteral("resultsTabs"));
    resultsTabs_->addTab(audiogramPage, QStringLiteral("&Audiogram"));
    resultsTabs_->addTab(trendView_, QStringLiteral("O&ver time"));
    layout->addWidget(resultsTabs_, 3);
    layout->addWidget(shownLabel_);
    layout->addLayout(history, 1);
    setTabOrder(historyList_, compareCombo_);
    setTabOrder(compareCombo_, deleteButton_);
    setTabOrder(deleteButton_, exportButton_);
    setTabOrder(exportButton_, table_);
}

// An empty path matches no entry, even an entry whose own path is empty.
const HistoryEntry* AudiogramPanel::entryAt(const QString& path) const {
    for (const HistoryEntry& entry : history_)
        if (!path.isEmpty() && entry.path == path) return &entry;
    return nullptr;
}

void AudiogramPanel::setChecksFolder(const QString& folder) {
    checksFolder_ = folder;
    refreshHistory();
}

void AudiogramPanel::refreshHistory() {
    history_ = listChecks(checksFolder_);

    // What was shown from a file that is gone is no longer shown.
    const HistoryEntry* shownEntry = entryAt(shownPath_);
    // A shown check whose file is still listed is reloaded from it, which picks up any change to
    // the file or its error.
    if (!shownPath_.isEmpty() && !shownEntry) {
        shown_.reset();
        shownPath_.clear();
        shownError_.clear();
    } else if (shownEntry) {
        shown_ = shownEntry->record;
        shownError_ = shownEntry->error;
    }
    // A check passed to showCheck before its file existed takes the path of an equal record; if
    // several match, the last one wins.
    if (shown_ && shownPath_.isEmpty())  // shown before it was saved
        for (const HistoryEntry& entry : history_)
            if (entry.record && *entry.record == *shown_) shownPath_ = entry.path;
    const HistoryEntry* comparisonEntry = entryAt(comparisonPath_);
    // The comparison is dropped when its file is gone or can no longer be read.
    if (!comparisonEntry || !comparisonEntry->record) {
        comparison_.reset();
        comparisonPath_.clear();
    } else {
        comparison_ = comparisonEntry->record;
    }
    // With nothing shown and no error to report, the first readable entry is shown. An unreadable
    // file the user chose keeps its error on screen instead.
    if (!shown_ && shownError_.isEmpty()) {
        for (const HistoryEntry& entry : history_)
            if (entry.record) {
                shown_ = entry.record;
                shownPath_ = entry.path;
                break;
            }
    }

    {
        // Blocks currentRowChanged, so that rebuilding the list does not run chooseHistoryRow.
        const QSignalBlocker blocker(historyList_);
        historyList_->clear();
        for (const HistoryEntry& entry : history_) {
            auto* item = new QListWidgetItem(historyText(entry), historyList_);
            if (!entry.record)
                item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            item->setToolTip(QDir::toNativeSeparators(entry.path));
        }
        // Cleared first, so that no row is selected when shownPath_ matches no entry.
        historyList_->setCurrentRow(-1);
        for (size_t i = 0; i < history_.size(); ++i)
            if (history_[i].path == shownPath_) historyList_->setCurrentRow(static_cast<int>(i));
    }
    fillCompareChoices();
    display();
}

void AudiogramPanel::fillCompareChoices() {
    const QSignalBlocker blocker(compareCombo_);
    compareCombo_->clear();
    compareCombo_->addItem(QStringLiteral("Nothing"), QString());
    for (const HistoryEntry& entry : history_)
        if (entry.record) compareCombo_->addItem(historyText(entry), entry.path);
    // findData gives -1 for an unknown path, which max turns into row 0, "Nothing".
    compareCombo_->setCurrentIndex(std::max(0, compareCombo_->findData(comparisonPath_)));
}

// The record need not be saved. If no entry holds an equal record, shownPath_ stays empty and no
// history row is selected.
void AudiogramPanel::showCheck(const CheckRecord& record) {
    shown_ = record;
    shownError_.clear();
    shownPath_.clear();
    for (const HistoryEntry& entry : history_)
        if (entry.record && *entry.record == record) shownPath_ = entry.path;
    {
        const QSignalBlocker blocker(historyList_);
        historyList_->setCurrentRow(-1);
        for (size_t i = 0; i < history_.size(); ++i)
            if (history_[i].path == shownPath_) historyList_->setCurrentRow(static_cast<int>(i));
    }
    display();
}

void AudiogramPanel::chooseHistoryRow(int row) {
    if (row < 0 || row >= static_cast<int>(history_.size())) return;
    const HistoryEntry& entry = history_[static_cast<size_t>(row)];
    // For an unreadable file record is empty and error is set, so display shows the error.
    shown_ = entry.record;
    shownPath_ = entry.path;
    shownError_ = entry.error;
    display();
}

void AudiogramPanel::compareWith(const QString& path) {
    const HistoryEntry* entry = entryAt(path);
    // An unknown or unreadable path leaves no comparison, and the combo falls back to "Nothing".
    comparison_ = entry ? entry->record : std::nullopt;
    comparisonPath_ = comparison_ ? path : QString();
    {
        const QSignalBlocker blocker(compareCombo_);
        compareCombo_->setCurrentIndex(std::max(0, compareCombo_->findData(comparisonPath_)));
    }
    display();
}

void AudiogramPanel::setSaveFileDialog(SaveFileDialog dialog) {
    saveFileDialog_ = std::move(dialog);
    trendView_->setSaveFileDialog(saveFileDialog_);
}

void AudiogramPanel::display() {
    chart_->setChecks(shown_, comparison_);
    // The trend view gets every readable check, with the shown one passed alongside.
    trendView_->setChecks(readableChecks(history_), shown_);
    fillTable();
    if (shown_) {
        // historyText takes a temporary entry with no error, built from the shown path and record.
        QString text = QStringLiteral("Shown: %1. %2")
                           .arg(historyText({shownPath_, shown_, {}}), reliabilityText(*shown_));
        if (comparison_)
            text += QStringLiteral(" In grey: %1.")
                        .arg(historyText({comparisonPath_, comparison_, {}}));
        shownLabel_->setText(text);
    } else if (!shownError_.isEmpty()) {
        shownLabel_->setText(QStringLiteral("%1 cannot be shown: %2.")
                                 .arg(QFileInfo(shownPath_).fileName(), shownError_));
    } else {
        shownLabel_->setText(QStringLiteral("No hearing check has been saved yet."));
    }
    chart_->setAccessibleDescription(shownLabel_->text() +
                                     QStringLiteral(" The same results are in the table."));
    // Export needs a shown check; Delete needs a selected history row, which may be an unreadable
    // file.
    exportButton_->setEnabled(shown_.has_value());
    deleteButton_->setEnabled(historyList_->currentRow() >= 0);
}

void AudiogramPanel::fillTable() {
    table_->clearContents();
    table_->setRowCount(0);
    if (!shown_) return;
    // The std::map orders rows by ascending frequency; a second result for the same ear and
    // frequency overwrites the first.
    std::map<int, std::map<int, QString>> cells;  // frequency -> column -> text
    for (const EarResult& r : shown_->results)
        cells[r.frequencyHz][r.ear == Ear::Right ? RightColumn : LeftColumn] = resultText(r);
    table_->setRowCount(static_cast<int>(cells.size()));
    QStringList rowNames;
    int row = 0;
    for (const auto& [frequency, columns] : cells) {
        rowNames << QStringLiteral("%1 Hz").arg(frequency);
        for (int column : {RightColumn, LeftColumn}) {
            const auto cell = columns.find(column);
            // An ear that was not part of the check at this frequency.
            const QString text =
                cell == columns.end() ? QStringLiteral("not tested") : cell->second;
            table_->setItem(row, column, new QTableWidgetItem(text));
        }
        ++row;
    }
    table_->setVerticalHeaderLabels(rowNames);
}

QString AudiogramPanel::tableText(bool selectedRowsOnly) const {
    std::set<int> rows;
    // The std::set merges the cells of a row into one entry and sorts the rows: selecting both
    // cells of one row copies that row once. With no selection, every row is copied.
    if (selectedRowsOnly)
        for (const QModelIndex& index : table_->selectionModel()->selectedIndexes())
            rows.insert(index.row());
    if (rows.empty())
        for (int row = 0; row < table_->rowCount(); ++row) rows.insert(row);
    QString text = QStringLiteral("Frequency\tRight\tLeft\n");
    for (int row : rows) {
        // fillTable gives every row a header label and an item in both columns, so these lookups
        // find an item.
        text += table_->verticalHeaderItem(row)->text();
        for (int column : {RightColumn, LeftColumn})
            text += QLatin1Char('\t') + table_->item(row, column)->text();
        text += QLatin1Char('\n');
    }
    return text;
}

void AudiogramPanel::copyTable() { QApplication::clipboard()->setText(tableText(true)); }

void AudiogramPanel::deleteChosenCheck() {
    const int row = historyList_->currentRow();
    if (row < 0 || row >= static_cast<int>(history_.size())) return;
    // Copied, because refreshHistory below replaces history_.
    const HistoryEntry entry = history_[static_cast<size_t>(row)];
    const QString file = QDir::toNativeSeparators(entry.path);
    const QString question =
        entry.record ? QStringLiteral("Delete the hearing check of %1?\n\nThe file %2 is removed.")
                           .arg(checkDateText(*entry.record), file)
                     : QStringLiteral("Delete the unreadable file %1?").arg(file);
    if (MessageBoxA(this, question, QStringLiteral("Delete hearing check"),
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    QFile doomed(entry.path);
    // A failed removal is reported, and the history is reread in either case.
    if (!doomed.remove())
        MessageBoxA(this,
                    QStringLiteral("%1 could not be deleted: %2").arg(file, doomed.errorString()),
                    QStringLiteral("Delete hearing check"), MB_OK | MB_ICONERROR);
    refreshHistory();
}

void AudiogramPanel::exportShownCheck() {
    if (!shown_) return;
    // The suggested name in the Documents folder carries the check's start time, for example
    // hearing-check-2020-01-31-0915.pdf.
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(QStringLiteral("hearing-check-%1.pdf")
                          .arg(shown_->started.toString(QStringLiteral("yyyy-MM-dd-HHmm"))));
    const QString path = saveFileDialog_(
        this, QStringLiteral("Export hearing check"), suggested,
        QStringLiteral("PDF document (*.pdf);;PNG image (*.png);;SVG drawing (*.svg);;"
                       "CSV table (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    // The comparison goes into the export when one is chosen; an empty error text means the export
    // succeeded.
    const QString error = exportCheck(path, *shown_, comparison_ ? &*comparison_ : nullptr);
    if (!error.isEmpty())
        MessageBoxA(this, error, QStringLiteral("Export hearing check"), MB_OK | MB_ICONERROR);
}

}  // namespace check
