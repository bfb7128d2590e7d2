/*
 * Drives the "Over time" view. setChecks works the figures out on this thread, and showFigures
 * takes them ready-made; either way they fill the baseline list, the left-out note, the table
 * model and the chart. The chosen baseline is read back by the combo box's current index into
 * baselines_, so the combo's items and baselines_ must line up one to one. chooseBaseline works
 * the messages out again, and showBaseline redraws the chart and calls showMessages, which words
 * the changes grouped by check. shareHeight divides the splitter between chart, messages and table
 * after each fill, message change and resize, until the user drags a divider.
 */
#include "check/window/TrendView.h"

#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <algorithm>
#include <map>
#include <set>

#include "app/MessageBox.h"
#include "app/TerminationSignals.h"
#include "check/records/CheckSummary.h"
#include "check/records/TrendCsv.h"
#include "check/window/TrendChart.h"
#include "check/window/TrendTableModel.h"

namespace check {

namespace {

// How many checks' changes are worded under the chart, newest first.
constexpr int ListedChecksWithChanges = 5;
// How many of the checks left out are named.
constexpr std::size_t ListedLeftOut = 20;

// Checks match when both the drawn checks and the left-out ones match. Left-out entries are
// compared pairwise, in order, by reason and record. The four-iterator std::equal also gives false
// when the lengths differ.
bool sameComparableChecks(const ComparableChecks& a, const ComparableChecks& b) {
    return a.checks == b.checks &&
           std::equal(a.leftOut.begin(), a.leftOut.end(), b.leftOut.begin(), b.leftOut.end(),
                      [](const LeftOutCheck& x, const LeftOutCheck& y) {
                          return x.reason == y.reason && x.record == y.record;
                      });
}

}  // namespace

// The closing setChecks with no records puts the combo, labels and table in their empty state.
// filled_ is still false then, so showFigures cannot take its early return.
TrendView::TrendView(QWidget* parent) : QWidget(parent), saveFileDialog_(askSaveFileName) {
    setupUi(this);
    setUpInterface();
    setChecks({}, std::nullopt);
}

void TrendView::setUpInterface() {
    // activated is emitted only for the user's choices, not for setCurrentIndex. The index set in
    // showFigures therefore does not re-enter chooseBaseline.
    connect(baselineCombo, &QComboBox::activated, this, &TrendView::chooseBaseline);
    connect(trendExportButton, &QPushButton::clicked, this, &TrendView::exportTrend);

    model_ = new TrendTableModel(this);
    trendTable->setModel(model_);
    trendTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Rows as tall as their text, so that more dates show at once.
    trendTable->verticalHeader()->setDefaultSectionSize(trendTable->fontMetrics().height() + 8);
    // Sized by the rows near those in sight, not by every row of a long history.
    trendTable->horizontalHeader()->setResizeContentsPrecision(50);

    // Any drag of a divider ends automatic sharing for the life of the view; shareHeight returns
    // at once from then on.
    connect(trendSplitter, &QSplitter::splitterMoved, this, [this] { sharedByUser_ = true; });
}

void TrendView::setChecks(std::vector<CheckRecord> records, std::optional<CheckRecord> shown) {
    // The baseline chosen stays chosen while it is still offered.
    showFigures(workOutTrend(records, shown, baseline()));
}

void TrendView::showFigures(TrendFigures figures) {
    // shown_ is replaced even when the rest is skipped. The skip also requires that whether a
    // check is shown is unchanged, because the "No check is shown." text depends on it.
    const bool wasShown = shown_.has_value();
    shown_ = std::move(figures.shown);
    // Another check of the same kind chosen: what the view shows is the same.
    if (filled_ && wasShown == shown_.has_value() &&
        sameComparableChecks(figures.comparable, comparable_))
        return;
    filled_ = true;
    comparable_ = std::move(figures.comparable);
    baselines_ = std::move(figures.baselines);
    names_ = std::move(figures.checkNames);
    series_ = std::move(figures.series);

    // Items are refilled from baselineNames, which must be in the same order as baselines_ since
    // baseline() indexes baselines_ by the combo's position.
    baselineCombo->clear();
    baselineCombo->addItems(figures.baselineNames);
    baselineCombo->setEnabled(!baselines_.empty());
    trendExportButton->setEnabled(!comparable_.checks.empty());

    // The newest of them are named; a long list is only counted.
    QStringList leftOut;
    // For example, with 25 checks left out, named is 20 and i runs from 5 to 24, naming the last
    // 20 entries; "and 5 earlier checks." follows. With none left out the loop does not run and
    // the label is hidden.
    const std::size_t named = std::min<std::size_t>(comparable_.leftOut.size(), ListedLeftOut);
    for (std::size_t i = comparable_.leftOut.size() - named; i < comparable_.leftOut.size(); ++i)
        leftOut << QStringLiteral("%1: %2").arg(checkDateText(comparable_.leftOut[i].record),
                                                comparable_.leftOut[i].reason);
    if (named < comparable_.leftOut.size())
        leftOut << QStringLiteral("and %1 earlier checks.").arg(comparable_.leftOut.size() - named);
    trendLeftOut->setText(leftOut.isEmpty()
                              ? QString()
                              : QStringLiteral("Not compared, as made otherwise than the shown "
                                               "check:\n") +
                                    leftOut.join(QLatin1Char('\n')));
    trendLeftOut->setVisible(!leftOut.isEmpty());

    // The table is filled before shareHeight so that tableHeight measures the new rows.
    fillTable();
    shareHeight();
    // With no baselines the index stays as clear() left it, so baseline() gives nothing. messages_
    // is taken over before showBaseline words them.
    if (!baselines_.empty()) baselineCombo->setCurrentIndex(figures.baselineIndex);
    messages_ = std::move(figures.messages);
    showBaseline();
}

std::optional<CheckRecord> TrendView::baseline() const {
    const int index = baselineCombo->currentIndex();
    // An index outside baselines_, such as -1 for an empty combo, means no baseline.
    if (index < 0 || index >= static_cast<int>(baselines_.size())) return std::nullopt;
    return baselines_[static_cast<std::size_t>(index)];
}

void TrendView::chooseBaseline(int index) {
    // This slot also serves callers other than the combo. An index in range moves the combo there;
    // an out-of-range one keeps the current choice. The messages are then worked out again for
    // whatever baseline that leaves.
    if (index >= 0 && index < baselineCombo->count()) baselineCombo->setCurrentIndex(index);
    const auto chosen = baseline();
    messages_ =
        chosen ? check::trendMessages(*chosen, comparable_.checks) : std::vector<TrendMessage>{};
    showBaseline();
}

void TrendView::showBaseline() {
    const auto chosen = baseline();
    // An invalid QDateTime tells the chart to mark no baseline.
    trendChart->setTrend(series_, chosen ? chosen->started : QDateTime());
    showMessages();
}

QString TrendView::messagesText() const { return trendMessages->text(); }

void TrendView::showMessages() {
    const auto chosen = baseline();
    QString text;
    if (!shown_) {
        text = QStringLiteral("No check is shown.");
    } else if (!chosen) {
        text = QStringLiteral(
            "No complete check to use as a baseline yet: the changes are "
            "measured against a complete check.");
    } else {
        // later records whether any comparable check began after the baseline. sameDay counts the
        // checks on the baseline's date, so a value above one means another check shares that day.
        // For example, two checks on that date give 2, and the name then carries the time as well.
        bool later = false;
        int sameDay = 0;
        for (const CheckRecord& c : comparable_.checks) {
            later = later || chosen->started < c.started;
            sameDay += c.started.date() == chosen->started.date();
        }
        // With the time where the day alone would not say which check.
        const QString baselineName =
            sameDay > 1 ? checkDateText(*chosen) : trendDateText(chosen->started);
        if (!later) {
            text = QStringLiteral("No later check to compare with the baseline of %1 yet.")
                       .arg(baselineName);
        } else if (messages_.empty()) {
            text = QStringLiteral(
                       "No change against the baseline of %1 by the three rules "
                       "Orvane looks for.")
                       .arg(baselineName);
        } else {
            // Grouped under the check that shows them, newest first as they
            // come, each named as the Baseline list names it. Only the newest
            // are worded: a long history of changes is not read line by line.
            const std::vector<CheckRecord> after = checksAfterBaseline(*chosen, comparable_.checks);
            const QStringList& names = names_;
            // Checks keyed by start time, so each heading finds its check quickly. Checks with
            // equal start times stay apart in the multimap and are told apart with sameCheck.
            std::multimap<QDateTime, std::size_t> byStart;
            for (std::size_t i = 0; i < comparable_.checks.size(); ++i)
                byStart.emplace(comparable_.checks[i].started, i);
            std::optional<std::size_t> heading;
            std::set<std::size_t> checksWithChanges;
            // This counts over all messages, including those past the listed headings, for the
            // "earlier checks" total.
            for (const TrendMessage& m : messages_) checksWithChanges.insert(m.checkPosition);
            int headings = 0;
            for (const TrendMessage& m : messages_) {
                // A heading starts whenever the check changes from one message to the next, so
                // messages must arrive grouped by check. A message whose position falls outside
                // after gets no heading of its own and is appended as it stands.
                if (m.checkPosition != heading && m.checkPosition < after.size()) {
                    // The sixth heading ends the loop, dropping its messages and all later ones,
                    // and leaves headings at 6, which adds the note below. For example, 8 checks
                    // with changes give "3 earlier checks".
                    if (++headings > ListedChecksWithChanges) break;
                    heading = m.checkPosition;
                    QString name;
                    const auto [from, to] = byStart.equal_range(m.checkStarted);
                    for (auto i = from; i != to; ++i)
                        if (sameCheck(comparable_.checks[i->second], after[m.checkPosition]))
                            name = names[static_cast<qsizetype>(i->second)];
                    if (!text.isEmpty()) text += QLatin1Char('\n');
                    text += QStringLiteral("The check of %1:\n").arg(name);
                }
                text += m.text + QLatin1Char('\n');
            }
            if (headings > ListedChecksWithChanges)
                text += QStringLiteral(
                            "\n%1 earlier checks show changes too; they are not listed here. "
                            "Choose a later baseline to see them.\n")
                            .arg(checksWithChanges.size() - ListedChecksWithChanges);
            // Removes the trailing newline that every message line and the note end with.
            text.chop(1);
        }
    }
    trendMessages->setText(text);
    // The text's height may have changed, so the split is worked out again.
    shareHeight();
}

void TrendView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Once the layout has given the splitter its new height.
    QMetaObject::invokeMethod(this, &TrendView::shareHeight, Qt::QueuedConnection);
}

int TrendView::messagesHeight() const {
    // The height the messages pane needs is the labels' heights wrapped at the viewport width (at
    // least 100 px). It adds the scroll area's inner margins and frame, the controls row held in
    // item 0 of the pane's layout, and the spacing between them.
    const QMargins margins = messagesScroll->widget()->layout()->contentsMargins();
    const int width =
        std::max(100, messagesScroll->viewport()->width() - margins.left() - margins.right());
    int height = margins.top() + margins.bottom() + trendMessages->heightForWidth(width);
    if (!trendLeftOut->text().isEmpty())
        height +=
            messagesScroll->widget()->layout()->spacing() + trendLeftOut->heightForWidth(width);
    const int controls = messagesPane->layout()->itemAt(0)->sizeHint().height();
    return controls + messagesPane->layout()->spacing() + height + 2 * messagesScroll->frameWidth();
}

int TrendView::tableHeight() const {
    int rows = 0;
    // More rows than the splitter holds change nothing: a long history is
    // not measured row by row.
    const int enough = std::max(1, trendSplitter->height());
    for (int row = 0; row < model_->rowCount() && rows <= enough; ++row)
        rows += trendTable->rowHeight(row);
    // If every measured row reports height 0, the default row height is assumed for all rows.
    if (model_->rowCount() > 0 && rows == 0)
        rows = model_->rowCount() * trendTable->verticalHeader()->defaultSectionSize();
    const int header = trendTable->horizontalHeader()->sizeHint().height();
    const int scrollBar = trendTable->horizontalScrollBar()->sizeHint().height();
    const int label = tablePane->layout()->itemAt(0)->sizeHint().height();
    return label + tablePane->layout()->spacing() + header + rows + scrollBar +
           2 * trendTable->frameWidth();
}

void TrendView::shareHeight() {
    if (sharedByUser_ || trendSplitter->height() <= 0) return;
    // The splitter holds three panes, so two handles are taken off its height.
    const int room = trendSplitter->height() - 2 * trendSplitter->handleWidth();
    const int chartLeast = trendChart->minimumHeight();
    // The table's rows first (up to two fifths of the room, then it scrolls),
    // then the messages, each no more than it needs; the chart takes the rest.
    const int forBoth = std::max(0, room - chartLeast);
    // For example, with room 600 and a chart minimum of 150, the table gets at most 240 (two
    // fifths) and forBoth is 450. The messages then get at most 210, and the chart gets 600 minus
    // both, never below its minimum. Each clamp's upper bound is raised to the lower one so the
    // bounds never cross.
    const int table = std::clamp(tableHeight(), tablePane->minimumSizeHint().height(),
                                 std::max(tablePane->minimumSizeHint().height(), room * 2 / 5));
    const int messages =
        std::clamp(messagesHeight(), messagesPane->minimumSizeHint().height(),
                   std::max(messagesPane->minimumSizeHint().height(), forBoth - table));
    // Sizes are given in the splitter's pane order: chart, messages, table.
    trendSplitter->setSizes({std::max(chartLeast, room - messages - table), messages, table});
}

// Both lists are copied into the model, so its names stay in line with series_.
void TrendView::fillTable() { model_->setTrend(series_, names_); }

void TrendView::exportTrend() {
    // The button is disabled in this case, but the slot is public and can be called directly.
    if (comparable_.checks.empty()) return;
    const QString done = exportThroughDialog(
        saveFileDialog_, *exportFolder_, this, QStringLiteral("Export checks over time"),
        QStringLiteral("hearing-over-time.csv"), QStringLiteral("CSV (*.csv)"),
        [this](const QString& path) {
            // Ended by a termination signal, the program says nothing more.
            const QString error = exportTrendCsv(path, comparable_.checks, terminationRequested);
            return error == ExportStoppedText ? QString() : error;
        });
    if (!done.isEmpty() && !terminationRequested()) emit statusMessage(done);
}

}  // namespace check
