/*
 * Drives the results side of the hearing check. It reads a checks folder into history_, lets
 * ShownChecks decide which record is shown and which is drawn in grey, and redraws every view from
 * that choice. A new folder goes through setChecksFolder, refreshHistory, applyHistory and
 * display. A choice within the same history goes straight to ShownChecks, then selectShownRow and
 * display. display is the one place that pushes the chosen records into the chart, the table, the
 * summary label and the buttons. It marks the trend stale, so "Over time" is worked out again only
 * once its tab is in sight and no check runs.
 */
#include "check/window/AudiogramPanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <map>
#include <set>

#include "app/MessageBox.h"
#include "check/charts/AudiogramExport.h"
#include "check/records/CheckComparison.h"
#include "check/records/CheckSummary.h"
#include "check/records/HearingTrend.h"
#include "check/records/ShownScale.h"
#include "check/window/AudiogramChart.h"
#include "check/window/CheckHistoryModel.h"
#include "check/window/CompareChoicesModel.h"
#include "check/window/TrendView.h"
#include "check/window/TrendWork.h"

namespace check {

namespace {

// fillTable and tableText both rely on the right ear being column 0 and the left column 1, the
// order of the copied header line.
constexpr int RightColumn = 0;
constexpr int LeftColumn = 1;
// What a cell puts on the clipboard, beside the text it shows.
constexpr int CopiedTextRole = Qt::UserRole + 1;

// A measured threshold as a plain number ("-10", an ASCII minus, no unit);
// the other results in words.
QString copiedResultText(const EarResult& result) {
    // A measured -10 dB gives "-10". A below-range result whose quietest level was 5 dB gives
    // "<=5". Any other status, or either case without its number, falls back to the status name.
    if (result.status == ResultStatus::Measured && result.thresholdDb)
        return QString::number(*result.thresholdDb);
    if (result.status == ResultStatus::BelowRange && result.quietestDb)
        return QStringLiteral("<=%1").arg(*result.quietestDb);
    return statusName(result.status);
}

}  // namespace

// The form constructor delegates here. setChecksFolder must come after setupUi and setUpInterface,
// because it fills the models and widgets they create.
AudiogramPanel::AudiogramPanel(const QString& checksFolder, QWidget* parent)
    : QWidget(parent),
      checksFolder_(checksFolder),
      saveFileDialog_(askSaveFileName),
      exportFolder_(std::make_shared<ExportFolder>()) {
    setupUi(this);
    setUpInterface();
    setChecksFolder(checksFolder);
}

AudiogramPanel::AudiogramPanel(QWidget* parent) : AudiogramPanel(defaultChecksFolder(), parent) {}

void AudiogramPanel::setUpInterface() {
    resultsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    auto* copy = new QAction(QStringLiteral("&Copy"), resultsTable);
    // With WidgetShortcut, Ctrl+C triggers this action only while the table has focus, so the
    // standard copy key elsewhere in the window is not taken over.
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &AudiogramPanel::copyTable);
    resultsTable->addAction(copy);

    // A view over a model that hands its rows over as they come into sight:
    // a long history costs the view (and a screen reader) only what it shows.
    historyModel_ = new CheckHistoryModel(this);
    historyList->setModel(historyModel_);
    // Room for four rows, each taken as the font height plus 4 pixels, plus the frame at top and
    // bottom: a 16-pixel font with a 1-pixel frame gives 4*20+2 = 82.
    historyList->setMinimumHeight(4 * (historyList->fontMetrics().height() + 4) +
                                  2 * historyList->frameWidth());
    // This must follow setModel, because setModel gives the view a new selection model and a
    // connection to the old one would never fire.
    connect(historyList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { chooseHistoryRow(current.row()); });

    // Over a model that words its rows only when shown: with a long history
    // the list stays quick to open, to choose from and to rebuild.
    compareChoices_ = new CompareChoicesModel(this);
    compareCombo->setModel(compareChoices_);
    // A longer reason is cut short in the open list (and whole in its tooltip).
    compareCombo->view()->setTextElideMode(Qt::ElideRight);
    // activated fires only on a user's choice, so the index changes made in fillCompareChoices and
    // compareWith do not compare again.
    connect(compareCombo, &QComboBox::activated, this, [this](int index) {
        compareWith(compareChoices_->index(index).data(CompareChoicesModel::PathRole).toString());
    });
    // The closed list steps through the rows from the keyboard: its last one
    // brings the next batch.
    connect(compareCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        // With 50 rows loaded, stepping onto index 49 fetches the next batch when the model has
        // more.
        if (index + 1 >= compareChoices_->rowCount() && compareChoices_->canFetchMore({}))
            compareChoices_->fetchMore({});
    });

    connect(deleteButton, &QPushButton::clicked, this, &AudiogramPanel::deleteChosenCheck);
    connect(saveAgainButton, &QPushButton::clicked, this, &AudiogramPanel::saveUnsavedCheck);
    connect(exportButton, &QPushButton::clicked, this, &AudiogramPanel::exportShownCheck);

    trendView->setSaveFileDialog(saveFileDialog_);
    trendView->setExportFolder(exportFolder_);
    connect(trendView, &TrendView::statusMessage, this, &AudiogramPanel::statusMessage);
    trendWork_ = new TrendWork(trendView, this);
    connect(resultsTabs, &QTabWidget::currentChanged, this, [this] { refreshTrendIfShown(); });
    // After the table, Tab reaches what "Over time" holds and then the tabs
    // themselves; the form puts the tabs first, as it makes them first.
    QWidget* previous = resultsTable;
    // Each control of the trend view is chained after the one before it, starting from the table.
    for (QWidget* control : trendView->controlsInTabOrder()) {
        setTabOrder(previous, control);
        previous = control;
    }
    setTabOrder(previous, resultsTabs);
}

void AudiogramPanel::setChecksFolder(const QString& folder) {
    checksFolder_ = folder;
    // What interrupted saves left here: said once, under the audiogram.
    const LeftoverReport leftovers = recoverLeftovers(folder);
    QStringList notes;
    if (!leftovers.recovered.isEmpty())
        notes << QStringLiteral(
                     "Recovered %1 hearing check(s) that an interrupted save had "
                     "left: %2.")
                     .arg(leftovers.recovered.size())
                     .arg(QDir::toNativeSeparators(leftovers.recovered.join(QStringLiteral(", "))));
    notes << leftovers.errors;
    // Checks that could not be saved when the program last ended.
    const BroughtBack back = bringBackUnsavedChecks(folder);
    if (!back.saved.isEmpty())
        notes << QStringLiteral(
                     "Saved %1 hearing check(s) that could not be saved when Orvane last "
                     "ended: %2.")
                     .arg(back.saved.size())
                     .arg(QDir::toNativeSeparators(back.saved.join(QStringLiteral(", "))));
    notes << back.errors;
    // Empty when neither step found or failed anything. Otherwise display puts it before the
    // summary each time, until another folder is set.
    notice_ = notes.join(QLatin1Char(' '));
    refreshHistory();
}

void AudiogramPanel::refreshHistory() {
    history_ = listChecks(checksFolder_);
    applyHistory();
}

// readable_ and ShownChecks follow the new history before the model is rebuilt, so the selection,
// the comparison choices and display all see one consistent state.
void AudiogramPanel::applyHistory() {
    readable_ = readableChecks(history_);
    shown_.followHistory(history_);
    historyModel_->setEntries(history_, shown_.unsaved());
    selectShownRow();
    fillCompareChoices();
    display();
}

void AudiogramPanel::selectShownRow() {
    // A negative row means the model has no row for what is shown, so the selection is cleared
    // rather than leaving an old entry looking chosen.
    const int row = shown_.showingUnsaved() ? historyModel_->unsavedRow()
                                            : historyModel_->rowOf(shown_.shownPath());
    // Choosing the row shows what is shown already.
    if (row < 0) {
        historyList->selectionModel()->clear();
        return;
    }
    const QModelIndex index = historyModel_->index(row);
    historyList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    historyList->scrollTo(index);
}

void AudiogramPanel::fillCompareChoices() {
    // Signals stay blocked while the choices are rebuilt and the index is set, so
    // currentIndexChanged does not fetch batches. A negative rowOf is clamped to row 0.
    const QSignalBlocker blocker(compareCombo);
    compareChoices_->setChoices(&history_, shown_.shown(), shown_.shownPath());
    compareCombo->setCurrentIndex(std::max(0, compareChoices_->rowOf(shown_.comparisonPath())));
}

void AudiogramPanel::showCheck(const CheckRecord& record, const QString& savedPath) {
    // The history is unchanged, so the model and the comparison choices are not rebuilt; display
    // refreshes the choices.
    shown_.show(record, savedPath, history_);
    selectShownRow();
    display();
}

void AudiogramPanel::showNewestCheck() {
    shown_.showNewest(history_);
    applyHistory();
}

void AudiogramPanel::showWhatRanBefore() {
    // When ShownChecks returns false, the lighter path is not enough, and applyHistory rebuilds
    // the model and choices as well.
    if (!shown_.showWhatRanBefore(history_)) {
        applyHistory();
        return;
    }
    selectShownRow();
    display();
}

void AudiogramPanel::showRunningCheck(const CheckRecord& record) {
    shown_.showRunning(record);
    selectShownRow();
    display();
}

void AudiogramPanel::setCheckRunning(bool running) {
    shown_.setCheckRunning(running);
    // Trend work is cancelled and the trend view gets an empty list, so nothing of the history is
    // worked on while the check runs.
    if (running) {
        trendWork_->cancel();
        trendView->setChecks({}, shown_.trendShown());
    }
    historyList->setEnabled(!running);
    compareCombo->setEnabled(!running);
    display();
}

void AudiogramPanel::showUnsavedCheck(const CheckRecord& record) {
    shown_.showUnsaved(record);
    // The unsaved check is a row of the model, so the list is rebuilt with it before its row is
    // selected. history_ itself is unchanged.
    historyModel_->setEntries(history_, shown_.unsaved());
    selectShownRow();
    display();
}

void AudiogramPanel::saveUnsavedCheck() {
    if (const QString error = saveUnsavedCheckQuietly(); !error.isEmpty())
        MessageBoxA(this, error, QStringLiteral("Save hearing check"), MB_OK | MB_ICONERROR);
}

QString AudiogramPanel::saveUnsavedCheckQuietly() {
    // Having nothing unsaved counts as success and returns the empty string.
    if (!shown_.unsaved()) return {};
    const SavedCheck saved = saveCheck(*shown_.unsaved(), checksFolder_);
    if (!saved.ok()) return saved.error;
    // ShownChecks learns the new path before the folder is read again, so the freshly listed file
    // can be matched to what is shown.
    shown_.unsavedSaved(saved.path);
    refreshHistory();
    // Emitted last, once the history already holds the new file.
    emit unsavedCheckSaved(saved.path);
    return {};
}

void AudiogramPanel::chooseHistoryRow(int row) {
    // Null for a row the model does not hold, such as -1 from a cleared selection.
    const HistoryEntry* entry = historyModel_->entry(row);
    if (!entry) return;
    shown_.choose(*entry);
    display();
}

void AudiogramPanel::compareWith(const QString& path) {
    shown_.compareWith(path, history_);
    {
        // Blocked so that setting the index does not run the fetch-more handler.
        const QSignalBlocker blocker(compareCombo);
        compareCombo->setCurrentIndex(std::max(0, compareChoices_->rowOf(shown_.comparisonPath())));
    }
    display();
}

void AudiogramPanel::setSaveFileDialog(SaveFileDialog dialog) {
    saveFileDialog_ = std::move(dialog);
    // The trend view keeps its own copy and must be handed the new dialog too.
    trendView->setSaveFileDialog(saveFileDialog_);
}

void AudiogramPanel::display() {
    // Checked first, so that fillCompareChoices below and the chart read the comparison as it now
    // stands.
    shown_.keepComparisonOffered(history_);
    // While a check runs the list is disabled and offers nothing.
    if (!shown_.checkRunning()) fillCompareChoices();
    const std::optional<CheckRecord>& shown = shown_.shown();
    const std::optional<CheckRecord>& comparison = shown_.comparison();
    audiogramChart->setChecks(shown, comparison);
    emit shownCheckChanged();
    // The trend is marked stale and its running work cancelled; refreshTrendIfShown starts new
    // work only when the tab is current.
    trendStale_ = true;
    // Figures of the history as it was are not shown, even in a hidden tab.
    trendWork_->cancel();
    refreshTrendIfShown();
    fillTable();
    if (shown) {
        // Before its first tone a check has nothing to judge its answers by.
        const QString reliability = shown->presentations == 0 && !shown->complete
                                        ? QStringLiteral("No tones presented yet.")
                                        : reliabilityText(*shown);
        QString text =
            QStringLiteral("Shown: %1. %2")
                .arg(historyModel_->labelOf({shown_.shownPath(), shown, {}}), reliability);
        if (comparison)
            text += QStringLiteral(" In grey: %1.")
                        .arg(historyModel_->labelOf({shown_.comparisonPath(), comparison, {}}));
        shownLabel->setText(text);
    } else if (!shown_.shownError().isEmpty()) {
        shownLabel->setText(
            QStringLiteral("%1 cannot be shown: %2.")
                .arg(QFileInfo(shown_.shownPath()).fileName(), shown_.shownError()));
    } else {
        shownLabel->setText(QStringLiteral("No hearing check has been saved yet."));
    }
    // The summary is built in order: the main text, then the not-saved hint, then the startup
    // notice put in front.
    if (shown_.showingUnsaved())
        shownLabel->setText(shownLabel->text() +
                            QStringLiteral(" Not saved: press Save again once the folder %1 "
                                           "can be written.")
                                .arg(QDir::toNativeSeparators(checksFolder_)));
    if (!notice_.isEmpty()) shownLabel->setText(notice_ + QLatin1Char(' ') + shownLabel->text());
    // The chart's accessible description repeats the full label, so a screen reader hears the same
    // summary.
    audiogramChart->setAccessibleDescription(shownLabel->text() +
                                             QStringLiteral(" The same results are in the table."));
    exportButton->setEnabled(shown_.mayExport());
    const HistoryEntry* chosen = historyModel_->entry(historyList->currentIndex().row());
    // Deleting needs a valid current row with a file path, so the unsaved check's row and a
    // running check both leave it disabled.
    deleteButton->setEnabled(historyList->currentIndex().isValid() && chosen &&
                             !chosen->path.isEmpty() && !shown_.checkRunning());
    saveAgainButton->setVisible(shown_.unsaved().has_value());
    saveAgainButton->setEnabled(shown_.maySaveAgain());
}

void AudiogramPanel::refreshTrendIfShown() {
    // Nothing is done unless the trend is stale, no check runs and "Over time" is the current tab.
    if (!trendStale_ || shown_.checkRunning() || resultsTabs->currentWidget() != trendView) return;
    trendStale_ = false;
    trendWork_->show(readable_, shown_.trendShown());
}

void AudiogramPanel::fillTable() {
    resultsTable->clearContents();
    resultsTable->setRowCount(0);
    // The heading names what 0 is, as the chart's axis does.
    const std::optional<CheckRecord>& shown = shown_.shown();
    // With no check a default scale is used, so the heading always names one.
    const ShownScale scale = shown ? shownScale(*shown) : ShownScale{};
    tableLabel->setText(QStringLiteral("&Table, %1").arg(scale.name()));
    if (!shown) return;
    struct Row {
        QString name;
        QString copiedName;
        std::map<int, const EarResult*> columns;
    };
    std::vector<Row> rows;
    std::map<int, Row> byFrequency;
    for (const EarResult& r : shown->results) {
        // The map orders rows by rising frequency and puts both ears at one frequency in one row.
        // A second result for the same ear and frequency replaces the first.
        Row& row = byFrequency[r.frequencyHz];
        row.name = QStringLiteral("%1 Hz").arg(r.frequencyHz);
        row.copiedName = QString::number(r.frequencyHz);
        row.columns[r.ear == Ear::Right ? RightColumn : LeftColumn] = &r;
    }
    for (auto& [frequency, row] : byFrequency) rows.push_back(row);
    // The retest row is appended last, which the retestRow test below relies on.
    if (shown->retest) {
        const EarResult& retest = *shown->retest;
        rows.push_back({QStringLiteral("%1 Hz retest").arg(retest.frequencyHz),
                        QStringLiteral("%1 (retest)").arg(retest.frequencyHz),
                        {{retest.ear == Ear::Right ? RightColumn : LeftColumn, &retest}}});
    }
    resultsTable->setRowCount(static_cast<int>(rows.size()));
    for (int index = 0; index < static_cast<int>(rows.size()); ++index) {
        const Row& row = rows[static_cast<size_t>(index)];
        auto* header = new QTableWidgetItem(row.name);
        header->setData(CopiedTextRole, row.copiedName);
        resultsTable->setVerticalHeaderItem(index, header);
        const bool retestRow = shown->retest && index + 1 == static_cast<int>(rows.size());
        for (int column : {RightColumn, LeftColumn}) {
            const auto cell = row.columns.find(column);
            const EarResult* result = cell == row.columns.end() ? nullptr : cell->second;
            // An ear that was not part of the check at this frequency; the
            // retest row has only the retested ear.
            const std::optional<EarResult> onShownScale =
                result ? std::optional<EarResult>(onScale(*result, scale)) : std::nullopt;
            // A result shows its text. A missing ear shows "not tested", except on the retest row,
            // where it stays blank.
            const QString shownText = onShownScale ? resultText(*onShownScale)
                                      : retestRow  ? QString()
                                                   : QStringLiteral("not tested");
            auto* item = new QTableWidgetItem(shownText);
            // The copied text uses copiedResultText on the rescaled result, so a spreadsheet gets
            // plain numbers.
            item->setData(CopiedTextRole,
                          onShownScale ? copiedResultText(*onShownScale) : shownText);
            resultsTable->setItem(index, column, item);
        }
    }
}

QString AudiogramPanel::tableText(bool selectedRowsOnly) const {
    std::set<int> rows;
    // selectedIndexes lists a row once per selected cell, so the set removes repeats and keeps
    // rows in table order.
    if (selectedRowsOnly)
        for (const QModelIndex& index : resultsTable->selectionModel()->selectedIndexes())
            rows.insert(index.row());
    if (rows.empty())
        for (int row = 0; row < resultsTable->rowCount(); ++row) rows.insert(row);
    // Plain numbers under a header that names the unit, so that a spreadsheet
    // reads the thresholds as numbers.
    QString text = QStringLiteral("Frequency (Hz)\tRight (dB)\tLeft (dB)\n");
    for (int row : rows) {
        // fillTable sets a header and both cells on every row, so these items are present.
        text += resultsTable->verticalHeaderItem(row)->data(CopiedTextRole).toString();
        for (int column : {RightColumn, LeftColumn})
            text += QLatin1Char('\t') +
                    resultsTable->item(row, column)->data(CopiedTextRole).toString();
        text += QLatin1Char('\n');
    }
    return text;
}

void AudiogramPanel::copyTable() { QApplication::clipboard()->setText(tableText(true)); }

void AudiogramPanel::deleteChosenCheck() {
    const HistoryEntry* chosen = historyModel_->entry(historyList->currentIndex().row());
    if (!chosen || chosen->path.isEmpty()) return;
    // A copy, so entry.path cannot change while remove_if below moves the very entries it is
    // compared with.
    const HistoryEntry entry = *chosen;
    const QString file = QDir::toNativeSeparators(entry.path);
    const QString question =
        entry.record ? QStringLiteral("Delete the hearing check of %1?\n\nThe file %2 is removed.")
                           .arg(checkDateText(*entry.record), file)
                     : QStringLiteral("Delete the unreadable file %1?").arg(file);
    // MB_DEFBUTTON2 makes No the default, so pressing Enter does not delete.
    if (MessageBoxA(this, question, QStringLiteral("Delete hearing check"),
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    if (const QString error = removeCheckFile(entry); !error.isEmpty()) {
        MessageBoxA(this, QStringLiteral("%1 could not be deleted: %2").arg(file, error),
                    QStringLiteral("Delete hearing check"), MB_OK | MB_ICONERROR);
        // After a failed removal the folder is read again, since its state is not known.
        refreshHistory();
        return;
    }
    // The rest of the folder is as it was: no need to read it all again.
    history_.erase(std::remove_if(history_.begin(), history_.end(),
                                  [&](const HistoryEntry& e) { return e.path == entry.path; }),
                   history_.end());
    // The shorter history still needs the full pass, as the shown or grey check may have been the
    // one removed.
    applyHistory();
}

void AudiogramPanel::exportShownCheck() {
    const std::optional<CheckRecord>& shown = shown_.shown();
    if (!shown) return;
    const std::optional<CheckRecord>& comparison = shown_.comparison();
    const QString done = exportThroughDialog(
        saveFileDialog_, *exportFolder_, this, QStringLiteral("Export hearing check"),
        QStringLiteral("hearing-check-%1.pdf")
            .arg(shown->started.toString(QStringLiteral("yyyy-MM-dd-HHmm"))),
        QStringLiteral("PDF document (*.pdf);;PNG image (*.png);;SVG drawing (*.svg);;"
                       "CSV table (*.csv)"),
        [&](const QString& path) {
            // The lambda captures by reference. It is called within exportThroughDialog, while
            // shown and comparison still refer to ShownChecks' records.
            return exportCheck(path, *shown, comparison ? &*comparison : nullptr);
        });
    // Only a non-empty result reaches the status line.
    if (!done.isEmpty()) emit statusMessage(done);
}

}  // namespace check
