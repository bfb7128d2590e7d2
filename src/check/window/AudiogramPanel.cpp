#include "check/window/AudiogramPanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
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

constexpr int RightColumn = 0;
constexpr int LeftColumn = 1;
// What a cell puts on the clipboard, beside the text it shows.
constexpr int CopiedTextRole = Qt::UserRole + 1;

// A measured threshold as a plain number ("-10", an ASCII minus, no unit);
// the other results in words.
QString copiedResultText(const EarResult& result) {
    if (result.status == ResultStatus::Measured && result.thresholdDb)
        return QString::number(*result.thresholdDb);
    if (result.status == ResultStatus::BelowRange && result.quietestDb)
        return QStringLiteral("<=%1").arg(*result.quietestDb);
    return statusName(result.status);
}

}  // namespace

AudiogramPanel::AudiogramPanel(const QString& checksFolder, QWidget* parent)
    : QWidget(parent),
      checksFolder_(checksFolder),
      saveFileDialog_(askSaveFileName),
      exportFolder_(std::make_shared<ExportFolder>()) {
    setObjectName(QStringLiteral("audiogramPanel"));
    buildInterface();
    setChecksFolder(checksFolder);
}

AudiogramPanel::AudiogramPanel(QWidget* parent) : AudiogramPanel(defaultChecksFolder(), parent) {}

void AudiogramPanel::buildInterface() {
    chart_ = new AudiogramChart(this);

    table_ = new QTableWidget(0, 2, this);
    table_->setObjectName(QStringLiteral("resultsTable"));
    table_->setAccessibleName(QStringLiteral("Results table"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Right"), QStringLiteral("Left")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab moves on to the next control; the arrow keys move between cells.
    table_->setTabKeyNavigation(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setMinimumWidth(220);
    auto* copy = new QAction(QStringLiteral("&Copy"), table_);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &AudiogramPanel::copyTable);
    table_->addAction(copy);
    table_->setContextMenuPolicy(Qt::ActionsContextMenu);
    tableLabel_ = new QLabel(QStringLiteral("&Table"), this);
    tableLabel_->setObjectName(QStringLiteral("tableLabel"));
    tableLabel_->setWordWrap(true);
    tableLabel_->setBuddy(table_);

    shownLabel_ = new QLabel(this);
    shownLabel_->setObjectName(QStringLiteral("shownLabel"));
    shownLabel_->setWordWrap(true);
    shownLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // A view over a model that hands its rows over as they come into sight:
    // a long history costs the view (and a screen reader) only what it shows.
    historyModel_ = new CheckHistoryModel(this);
    historyList_ = new QListView(this);
    historyList_->setObjectName(QStringLiteral("historyList"));
    historyList_->setAccessibleName(QStringLiteral("History"));
    historyList_->setUniformItemSizes(true);
    historyList_->setModel(historyModel_);
    // As tall as four entries and the actions beside it; a longer History
    // scrolls, and the results above keep the room.
    historyList_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    historyList_->setMinimumHeight(4 * (historyList_->fontMetrics().height() + 4) +
                                   2 * historyList_->frameWidth());
    connect(historyList_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { chooseHistoryRow(current.row()); });
    // Alt+H is "Heard it" here, and the main window's menu command.
    auto* historyLabel = new QLabel(QStringLiteral("H&istory"), this);
    historyLabel->setBuddy(historyList_);

    // Over a model that words its rows only when shown: with a long history
    // the list stays quick to open, to choose from and to rebuild.
    compareChoices_ = new CompareChoicesModel(this);
    compareCombo_ = new QComboBox(this);
    compareCombo_->setObjectName(QStringLiteral("compareCombo"));
    compareCombo_->setModel(compareChoices_);
    // The box is as wide as a date and a short reason; a longer reason is
    // cut short in the open list (and whole in its tooltip), so that the
    // History beside it keeps its width.
    compareCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    compareCombo_->setMinimumContentsLength(28);
    compareCombo_->view()->setTextElideMode(Qt::ElideRight);
    connect(compareCombo_, &QComboBox::activated, this, [this](int index) {
        compareWith(compareChoices_->index(index).data(CompareChoicesModel::PathRole).toString());
    });
    // The closed list steps through the rows from the keyboard: its last one
    // brings the next batch.
    connect(compareCombo_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index + 1 >= compareChoices_->rowCount() && compareChoices_->canFetchMore({}))
            compareChoices_->fetchMore({});
    });
    auto* compareLabel = new QLabel(QStringLiteral("&Compare with (grey):"), this);
    compareLabel->setBuddy(compareCombo_);

    deleteButton_ = new QPushButton(QStringLiteral("&Delete"), this);
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    connect(deleteButton_, &QPushButton::clicked, this, &AudiogramPanel::deleteChosenCheck);
    saveAgainButton_ = new QPushButton(QStringLiteral("Save &again"), this);
    saveAgainButton_->setObjectName(QStringLiteral("saveAgainButton"));
    saveAgainButton_->setAccessibleName(QStringLiteral("Save again"));
    connect(saveAgainButton_, &QPushButton::clicked, this, &AudiogramPanel::saveUnsavedCheck);
    exportButton_ = new QPushButton(QStringLiteral("&Export..."), this);
    exportButton_->setObjectName(QStringLiteral("exportButton"));
    connect(exportButton_, &QPushButton::clicked, this, &AudiogramPanel::exportShownCheck);

    auto* tableColumn = new QVBoxLayout;
    tableColumn->addWidget(tableLabel_);
    tableColumn->addWidget(table_);
    auto* results = new QHBoxLayout;
    results->addWidget(chart_, 1);
    results->addLayout(tableColumn);

    auto* historyColumn = new QVBoxLayout;
    historyColumn->addWidget(historyLabel);
    historyColumn->addWidget(historyList_, 1);
    auto* actions = new QVBoxLayout;
    actions->addWidget(compareLabel);
    actions->addWidget(compareCombo_);
    actions->addWidget(saveAgainButton_);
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
    trendView_->setExportFolder(exportFolder_);
    connect(trendView_, &TrendView::statusMessage, this, &AudiogramPanel::statusMessage);
    trendWork_ = new TrendWork(trendView_, this);
    resultsTabs_ = new QTabWidget(this);
    resultsTabs_->setObjectName(QStringLiteral("resultsTabs"));
    resultsTabs_->addTab(audiogramPage, QStringLiteral("A&udiogram"));  // Alt+A: Save again
    resultsTabs_->addTab(trendView_, QStringLiteral("O&ver time"));
    connect(resultsTabs_, &QTabWidget::currentChanged, this, [this] { refreshTrendIfShown(); });
    // The results take what the History and its actions leave: the History
    // scrolls past its first entries.
    layout->addWidget(resultsTabs_, 1);
    layout->addWidget(shownLabel_);
    layout->addLayout(history, 0);
    setTabOrder(historyList_, compareCombo_);
    setTabOrder(compareCombo_, saveAgainButton_);
    setTabOrder(saveAgainButton_, deleteButton_);
    setTabOrder(deleteButton_, exportButton_);
    setTabOrder(exportButton_, table_);
}

const HistoryEntry* AudiogramPanel::entryAt(const QString& path) const {
    for (const HistoryEntry& entry : history_)
        if (!path.isEmpty() && entry.path == path) return &entry;
    return nullptr;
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
    notice_ = notes.join(QLatin1Char(' '));
    refreshHistory();
}

void AudiogramPanel::refreshHistory() {
    history_ = listChecks(checksFolder_);
    applyHistory();
}

void AudiogramPanel::applyHistory() {
    readable_ = readableChecks(history_);
    // What was shown from a file that is gone is no longer shown.
    const HistoryEntry* shownEntry = entryAt(shownPath_);
    if (!shownPath_.isEmpty() && !shownEntry) {
        shown_.reset();
        shownPath_.clear();
        shownError_.clear();
    } else if (shownEntry) {
        shown_ = shownEntry->record;
        shownError_ = shownEntry->error;
    }
    if (shown_ && shownPath_.isEmpty())  // shown before it was saved
        for (const HistoryEntry& entry : history_)
            if (entry.record && *entry.record == *shown_) shownPath_ = entry.path;
    const HistoryEntry* comparisonEntry = entryAt(comparisonPath_);
    if (!comparisonEntry || !comparisonEntry->record) {
        comparison_.reset();
        comparisonPath_.clear();
    } else {
        comparison_ = comparisonEntry->record;
    }
    if (!shown_ && shownError_.isEmpty()) {
        for (const HistoryEntry& entry : history_)
            if (entry.record) {
                shown_ = entry.record;
                shownPath_ = entry.path;
                break;
            }
    }

    historyModel_->setEntries(history_, unsaved_);
    selectShownRow();
    fillCompareChoices();
    display();
}

void AudiogramPanel::selectShownRow() {
    const bool showingUnsaved = unsaved_ && shown_ && shownPath_.isEmpty() && *shown_ == *unsaved_;
    const int row = showingUnsaved ? historyModel_->unsavedRow() : historyModel_->rowOf(shownPath_);
    // Choosing the row shows what is shown already.
    if (row < 0) {
        historyList_->selectionModel()->clear();
        return;
    }
    const QModelIndex index = historyModel_->index(row);
    historyList_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    historyList_->scrollTo(index);
}

void AudiogramPanel::fillCompareChoices() {
    const QSignalBlocker blocker(compareCombo_);
    compareChoices_->setChoices(&history_, shown_, shownPath_);
    compareCombo_->setCurrentIndex(std::max(0, compareChoices_->rowOf(comparisonPath_)));
}

bool AudiogramPanel::offeredForComparison(const QString& path) const {
    const HistoryEntry* entry = entryAt(path);
    return shown_ && entry && entry->record && path != shownPath_ &&
           comparability(*shown_, *entry->record).comparable;
}

void AudiogramPanel::showCheck(const CheckRecord& record, const QString& savedPath) {
    shown_ = record;
    shownError_.clear();
    shownPath_.clear();
    if (const HistoryEntry* saved = entryAt(savedPath); saved && saved->record) {
        // The file's own record: what is shown is what a later look shows.
        shown_ = saved->record;
        shownPath_ = savedPath;
    } else {
        for (const HistoryEntry& entry : history_)
            if (entry.record && *entry.record == record) shownPath_ = entry.path;
    }
    selectShownRow();
    display();
}

void AudiogramPanel::showNewestCheck() {
    shown_.reset();
    shownPath_.clear();
    shownError_.clear();
    applyHistory();
}

void AudiogramPanel::showRunningCheck(const CheckRecord& record) {
    shown_ = record;
    shownError_.clear();
    shownPath_.clear();
    comparison_.reset();
    comparisonPath_.clear();
    selectShownRow();
    display();
}

void AudiogramPanel::setCheckRunning(bool running) {
    checkRunning_ = running;
    // The trend of an earlier check would pass for this one's.
    if (running) {
        trendWork_->cancel();
        trendView_->setChecks({}, std::nullopt);
    }
    historyList_->setEnabled(!running);
    compareCombo_->setEnabled(!running);
    display();
}

void AudiogramPanel::showUnsavedCheck(const CheckRecord& record) {
    unsaved_ = record;
    shown_ = record;
    shownPath_.clear();
    shownError_.clear();
    historyModel_->setEntries(history_, unsaved_);
    selectShownRow();
    display();
}

void AudiogramPanel::saveUnsavedCheck() {
    if (const QString error = saveUnsavedCheckQuietly(); !error.isEmpty())
        MessageBoxA(this, error, QStringLiteral("Save hearing check"), MB_OK | MB_ICONERROR);
}

QString AudiogramPanel::saveUnsavedCheckQuietly() {
    if (!unsaved_) return {};
    const SavedCheck saved = saveCheck(*unsaved_, checksFolder_);
    if (!saved.ok()) return saved.error;
    const bool wasShown = shown_ && shownPath_.isEmpty() && *shown_ == *unsaved_;
    unsaved_.reset();
    if (wasShown) shownPath_ = saved.path;
    refreshHistory();
    emit unsavedCheckSaved(saved.path);
    return {};
}

void AudiogramPanel::chooseHistoryRow(int row) {
    const HistoryEntry* entry = historyModel_->entry(row);
    if (!entry) return;
    shown_ = entry->record;
    shownPath_ = entry->path;
    shownError_ = entry->error;
    display();
}

void AudiogramPanel::compareWith(const QString& path) {
    const HistoryEntry* entry = offeredForComparison(path) ? entryAt(path) : nullptr;
    comparison_ = entry ? entry->record : std::nullopt;
    comparisonPath_ = comparison_ ? path : QString();
    {
        const QSignalBlocker blocker(compareCombo_);
        compareCombo_->setCurrentIndex(std::max(0, compareChoices_->rowOf(comparisonPath_)));
    }
    display();
}

void AudiogramPanel::setSaveFileDialog(SaveFileDialog dialog) {
    saveFileDialog_ = std::move(dialog);
    trendView_->setSaveFileDialog(saveFileDialog_);
}

void AudiogramPanel::display() {
    // A grey check stays only while it can be compared with the shown one.
    if (comparison_ && !offeredForComparison(comparisonPath_)) {
        comparison_.reset();
        comparisonPath_.clear();
    }
    // While a check runs the list is disabled and offers nothing.
    if (!checkRunning_) fillCompareChoices();
    chart_->setChecks(shown_, comparison_);
    emit shownCheckChanged();
    trendStale_ = true;
    // Figures of the history as it was are not shown, even in a hidden tab.
    trendWork_->cancel();
    refreshTrendIfShown();
    fillTable();
    if (shown_) {
        // Before its first tone a check has nothing to judge its answers by.
        const QString reliability = shown_->presentations == 0 && !shown_->complete
                                        ? QStringLiteral("No tones presented yet.")
                                        : reliabilityText(*shown_);
        QString text = QStringLiteral("Shown: %1. %2")
                           .arg(historyModel_->labelOf({shownPath_, shown_, {}}), reliability);
        if (comparison_)
            text += QStringLiteral(" In grey: %1.")
                        .arg(historyModel_->labelOf({comparisonPath_, comparison_, {}}));
        shownLabel_->setText(text);
    } else if (!shownError_.isEmpty()) {
        shownLabel_->setText(QStringLiteral("%1 cannot be shown: %2.")
                                 .arg(QFileInfo(shownPath_).fileName(), shownError_));
    } else {
        shownLabel_->setText(QStringLiteral("No hearing check has been saved yet."));
    }
    const bool showingUnsaved = unsaved_ && shown_ && shownPath_.isEmpty() && *shown_ == *unsaved_;
    if (showingUnsaved)
        shownLabel_->setText(shownLabel_->text() +
                             QStringLiteral(" Not saved: press Save again once the folder %1 "
                                            "can be written.")
                                 .arg(QDir::toNativeSeparators(checksFolder_)));
    if (!notice_.isEmpty()) shownLabel_->setText(notice_ + QLatin1Char(' ') + shownLabel_->text());
    chart_->setAccessibleDescription(shownLabel_->text() +
                                     QStringLiteral(" The same results are in the table."));
    exportButton_->setEnabled(shown_.has_value() && !checkRunning_);
    const HistoryEntry* chosen = historyModel_->entry(historyList_->currentIndex().row());
    deleteButton_->setEnabled(historyList_->currentIndex().isValid() && chosen &&
                              !chosen->path.isEmpty() && !checkRunning_);
    saveAgainButton_->setVisible(unsaved_.has_value());
    saveAgainButton_->setEnabled(showingUnsaved && !checkRunning_);
}

void AudiogramPanel::refreshTrendIfShown() {
    if (!trendStale_ || checkRunning_ || resultsTabs_->currentWidget() != trendView_) return;
    trendStale_ = false;
    trendWork_->show(readable_, shown_);
}

void AudiogramPanel::fillTable() {
    table_->clearContents();
    table_->setRowCount(0);
    // The heading names what 0 is, as the chart's axis does.
    const ShownScale scale = shown_ ? shownScale(*shown_) : ShownScale{};
    tableLabel_->setText(QStringLiteral("&Table, %1").arg(scale.name()));
    if (!shown_) return;
    struct Row {
        QString name;
        QString copiedName;
        std::map<int, const EarResult*> columns;
    };
    std::vector<Row> rows;
    std::map<int, Row> byFrequency;
    for (const EarResult& r : shown_->results) {
        Row& row = byFrequency[r.frequencyHz];
        row.name = QStringLiteral("%1 Hz").arg(r.frequencyHz);
        row.copiedName = QString::number(r.frequencyHz);
        row.columns[r.ear == Ear::Right ? RightColumn : LeftColumn] = &r;
    }
    for (auto& [frequency, row] : byFrequency) rows.push_back(row);
    if (shown_->retest) {
        const EarResult& retest = *shown_->retest;
        rows.push_back({QStringLiteral("%1 Hz retest").arg(retest.frequencyHz),
                        QStringLiteral("%1 (retest)").arg(retest.frequencyHz),
                        {{retest.ear == Ear::Right ? RightColumn : LeftColumn, &retest}}});
    }
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int index = 0; index < static_cast<int>(rows.size()); ++index) {
        const Row& row = rows[static_cast<size_t>(index)];
        auto* header = new QTableWidgetItem(row.name);
        header->setData(CopiedTextRole, row.copiedName);
        table_->setVerticalHeaderItem(index, header);
        const bool retestRow = shown_->retest && index + 1 == static_cast<int>(rows.size());
        for (int column : {RightColumn, LeftColumn}) {
            const auto cell = row.columns.find(column);
            const EarResult* result = cell == row.columns.end() ? nullptr : cell->second;
            // An ear that was not part of the check at this frequency; the
            // retest row has only the retested ear.
            const std::optional<EarResult> onShownScale =
                result ? std::optional<EarResult>(onScale(*result, scale)) : std::nullopt;
            const QString shownText = onShownScale ? resultText(*onShownScale)
                                      : retestRow  ? QString()
                                                   : QStringLiteral("not tested");
            auto* item = new QTableWidgetItem(shownText);
            item->setData(CopiedTextRole,
                          onShownScale ? copiedResultText(*onShownScale) : shownText);
            table_->setItem(index, column, item);
        }
    }
}

QString AudiogramPanel::tableText(bool selectedRowsOnly) const {
    std::set<int> rows;
    if (selectedRowsOnly)
        for (const QModelIndex& index : table_->selectionModel()->selectedIndexes())
            rows.insert(index.row());
    if (rows.empty())
        for (int row = 0; row < table_->rowCount(); ++row) rows.insert(row);
    // Plain numbers under a header that names the unit, so that a spreadsheet
    // reads the thresholds as numbers.
    QString text = QStringLiteral("Frequency (Hz)\tRight (dB)\tLeft (dB)\n");
    for (int row : rows) {
        text += table_->verticalHeaderItem(row)->data(CopiedTextRole).toString();
        for (int column : {RightColumn, LeftColumn})
            text += QLatin1Char('\t') + table_->item(row, column)->data(CopiedTextRole).toString();
        text += QLatin1Char('\n');
    }
    return text;
}

void AudiogramPanel::copyTable() { QApplication::clipboard()->setText(tableText(true)); }

void AudiogramPanel::deleteChosenCheck() {
    const HistoryEntry* chosen = historyModel_->entry(historyList_->currentIndex().row());
    if (!chosen || chosen->path.isEmpty()) return;
    const HistoryEntry entry = *chosen;
    const QString file = QDir::toNativeSeparators(entry.path);
    const QString question =
        entry.record ? QStringLiteral("Delete the hearing check of %1?\n\nThe file %2 is removed.")
                           .arg(checkDateText(*entry.record), file)
                     : QStringLiteral("Delete the unreadable file %1?").arg(file);
    if (MessageBoxA(this, question, QStringLiteral("Delete hearing check"),
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    if (const QString error = removeCheckFile(entry); !error.isEmpty()) {
        MessageBoxA(this, QStringLiteral("%1 could not be deleted: %2").arg(file, error),
                    QStringLiteral("Delete hearing check"), MB_OK | MB_ICONERROR);
        refreshHistory();
        return;
    }
    // The rest of the folder is as it was: no need to read it all again.
    history_.erase(std::remove_if(history_.begin(), history_.end(),
                                  [&](const HistoryEntry& e) { return e.path == entry.path; }),
                   history_.end());
    applyHistory();
}

void AudiogramPanel::exportShownCheck() {
    if (!shown_) return;
    const QString done = exportThroughDialog(
        saveFileDialog_, *exportFolder_, this, QStringLiteral("Export hearing check"),
        QStringLiteral("hearing-check-%1.pdf")
            .arg(shown_->started.toString(QStringLiteral("yyyy-MM-dd-HHmm"))),
        QStringLiteral("PDF document (*.pdf);;PNG image (*.png);;SVG drawing (*.svg);;"
                       "CSV table (*.csv)"),
        [this](const QString& path) {
            return exportCheck(path, *shown_, comparison_ ? &*comparison_ : nullptr);
        });
    if (!done.isEmpty()) emit statusMessage(done);
}

}  // namespace check
