#include "check/window/TrendView.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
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

bool sameComparableChecks(const ComparableChecks& a, const ComparableChecks& b) {
    return a.checks == b.checks &&
           std::equal(a.leftOut.begin(), a.leftOut.end(), b.leftOut.begin(), b.leftOut.end(),
                      [](const LeftOutCheck& x, const LeftOutCheck& y) {
                          return x.reason == y.reason && x.record == y.record;
                      });
}

}  // namespace

TrendView::TrendView(QWidget* parent) : QWidget(parent), saveFileDialog_(askSaveFileName) {
    setObjectName(QStringLiteral("trendView"));
    buildInterface();
    setChecks({}, std::nullopt);
}

void TrendView::buildInterface() {
    chart_ = new TrendChart(this);

    baselineCombo_ = new QComboBox(this);
    baselineCombo_->setObjectName(QStringLiteral("baselineCombo"));
    baselineCombo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(baselineCombo_, &QComboBox::activated, this, &TrendView::chooseBaseline);
    auto* baselineLabel = new QLabel(QStringLiteral("Baseli&ne:"), this);
    baselineLabel->setBuddy(baselineCombo_);

    exportButton_ = new QPushButton(QStringLiteral("E&xport..."), this);
    exportButton_->setObjectName(QStringLiteral("trendExportButton"));
    exportButton_->setToolTip(QStringLiteral("Write all comparable checks as one CSV file"));
    connect(exportButton_, &QPushButton::clicked, this, &TrendView::exportTrend);

    messagesLabel_ = new QLabel(this);
    messagesLabel_->setObjectName(QStringLiteral("trendMessages"));
    messagesLabel_->setWordWrap(true);
    messagesLabel_->setTextFormat(Qt::PlainText);
    messagesLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    messagesLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                            Qt::TextSelectableByKeyboard);
    messagesLabel_->setFocusPolicy(Qt::StrongFocus);
    // No accessible name of its own: assistive technology then reads the
    // messages themselves, whole, as the label's name.
    leftOutLabel_ = new QLabel(this);
    leftOutLabel_->setObjectName(QStringLiteral("trendLeftOut"));
    leftOutLabel_->setWordWrap(true);
    leftOutLabel_->setTextFormat(Qt::PlainText);
    leftOutLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* messagesBox = new QWidget(this);
    auto* messagesLayout = new QVBoxLayout(messagesBox);
    messagesLayout->setContentsMargins(4, 4, 4, 4);
    messagesLayout->addWidget(messagesLabel_);
    messagesLayout->addWidget(leftOutLabel_);
    messagesLayout->addStretch();
    messagesScroll_ = new QScrollArea(this);
    messagesScroll_->setWidget(messagesBox);
    messagesScroll_->setWidgetResizable(true);
    messagesScroll_->setFocusPolicy(Qt::NoFocus);
    messagesScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    model_ = new TrendTableModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("trendTable"));
    table_->setAccessibleName(QStringLiteral("Thresholds over time"));
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the next control; the arrow keys move between cells.
    table_->setTabKeyNavigation(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Rows as tall as their text, so that more dates show at once.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
    // Sized by the rows near those in sight, not by every row of a long history.
    table_->horizontalHeader()->setResizeContentsPrecision(50);
    auto* tableLabel = new QLabel(QStringLiteral("Thresh&olds by date"), this);
    tableLabel->setBuddy(table_);

    auto* controls = new QHBoxLayout;
    controls->addWidget(baselineLabel);
    controls->addWidget(baselineCombo_);
    controls->addStretch();
    controls->addWidget(exportButton_);

    // The chart gives way first: the messages and the table's rows are what
    // must be read whole.
    chart_->setMinimumHeight(180);
    messagesPane_ = new QWidget(this);
    auto* messagesColumn = new QVBoxLayout(messagesPane_);
    messagesColumn->setContentsMargins(0, 0, 0, 0);
    messagesColumn->addLayout(controls);
    messagesColumn->addWidget(messagesScroll_, 1);
    tablePane_ = new QWidget(this);
    auto* tableColumn = new QVBoxLayout(tablePane_);
    tableColumn->setContentsMargins(0, 0, 0, 0);
    tableColumn->addWidget(tableLabel);
    tableColumn->addWidget(table_, 1);
    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setObjectName(QStringLiteral("trendSplitter"));
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(chart_);
    splitter_->addWidget(messagesPane_);
    splitter_->addWidget(tablePane_);
    splitter_->setStretchFactor(0, 1);
    connect(splitter_, &QSplitter::splitterMoved, this, [this] { sharedByUser_ = true; });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter_);
    setTabOrder(baselineCombo_, exportButton_);
    setTabOrder(exportButton_, messagesLabel_);
    setTabOrder(messagesLabel_, table_);
}

void TrendView::setChecks(std::vector<CheckRecord> records, std::optional<CheckRecord> shown) {
    // The baseline chosen stays chosen while it is still offered.
    showFigures(workOutTrend(records, shown, baseline()));
}

void TrendView::showFigures(TrendFigures figures) {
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

    baselineCombo_->clear();
    baselineCombo_->addItems(figures.baselineNames);
    baselineCombo_->setEnabled(!baselines_.empty());
    exportButton_->setEnabled(!comparable_.checks.empty());

    // The newest of them are named; a long list is only counted.
    QStringList leftOut;
    const std::size_t named = std::min<std::size_t>(comparable_.leftOut.size(), ListedLeftOut);
    for (std::size_t i = comparable_.leftOut.size() - named; i < comparable_.leftOut.size(); ++i)
        leftOut << QStringLiteral("%1: %2").arg(checkDateText(comparable_.leftOut[i].record),
                                                comparable_.leftOut[i].reason);
    if (named < comparable_.leftOut.size())
        leftOut << QStringLiteral("and %1 earlier checks.").arg(comparable_.leftOut.size() - named);
    leftOutLabel_->setText(leftOut.isEmpty()
                               ? QString()
                               : QStringLiteral("Not compared, as made otherwise than the shown "
                                                "check:\n") +
                                     leftOut.join(QLatin1Char('\n')));
    leftOutLabel_->setVisible(!leftOut.isEmpty());

    fillTable();
    shareHeight();
    if (!baselines_.empty()) baselineCombo_->setCurrentIndex(figures.baselineIndex);
    messages_ = std::move(figures.messages);
    showBaseline();
}

std::optional<CheckRecord> TrendView::baseline() const {
    const int index = baselineCombo_->currentIndex();
    if (index < 0 || index >= static_cast<int>(baselines_.size())) return std::nullopt;
    return baselines_[static_cast<std::size_t>(index)];
}

void TrendView::chooseBaseline(int index) {
    if (index >= 0 && index < baselineCombo_->count()) baselineCombo_->setCurrentIndex(index);
    const auto chosen = baseline();
    messages_ = chosen ? trendMessages(*chosen, comparable_.checks) : std::vector<TrendMessage>{};
    showBaseline();
}

void TrendView::showBaseline() {
    const auto chosen = baseline();
    chart_->setTrend(series_, chosen ? chosen->started : QDateTime());
    showMessages();
}

QString TrendView::messagesText() const { return messagesLabel_->text(); }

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
            std::multimap<QDateTime, std::size_t> byStart;
            for (std::size_t i = 0; i < comparable_.checks.size(); ++i)
                byStart.emplace(comparable_.checks[i].started, i);
            std::optional<std::size_t> heading;
            std::set<std::size_t> checksWithChanges;
            for (const TrendMessage& m : messages_) checksWithChanges.insert(m.checkPosition);
            int headings = 0;
            for (const TrendMessage& m : messages_) {
                if (m.checkPosition != heading && m.checkPosition < after.size()) {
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
            text.chop(1);
        }
    }
    messagesLabel_->setText(text);
    shareHeight();
}

void TrendView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Once the layout has given the splitter its new height.
    QMetaObject::invokeMethod(this, &TrendView::shareHeight, Qt::QueuedConnection);
}

int TrendView::messagesHeight() const {
    const QMargins margins = messagesScroll_->widget()->layout()->contentsMargins();
    const int width =
        std::max(100, messagesScroll_->viewport()->width() - margins.left() - margins.right());
    int height = margins.top() + margins.bottom() + messagesLabel_->heightForWidth(width);
    if (!leftOutLabel_->text().isEmpty())
        height +=
            messagesScroll_->widget()->layout()->spacing() + leftOutLabel_->heightForWidth(width);
    const int controls = messagesPane_->layout()->itemAt(0)->sizeHint().height();
    return controls + messagesPane_->layout()->spacing() + height +
           2 * messagesScroll_->frameWidth();
}

int TrendView::tableHeight() const {
    int rows = 0;
    // More rows than the splitter holds change nothing: a long history is
    // not measured row by row.
    const int enough = std::max(1, splitter_->height());
    for (int row = 0; row < model_->rowCount() && rows <= enough; ++row)
        rows += table_->rowHeight(row);
    if (model_->rowCount() > 0 && rows == 0)
        rows = model_->rowCount() * table_->verticalHeader()->defaultSectionSize();
    const int header = table_->horizontalHeader()->sizeHint().height();
    const int scrollBar = table_->horizontalScrollBar()->sizeHint().height();
    const int label = tablePane_->layout()->itemAt(0)->sizeHint().height();
    return label + tablePane_->layout()->spacing() + header + rows + scrollBar +
           2 * table_->frameWidth();
}

void TrendView::shareHeight() {
    if (sharedByUser_ || !splitter_ || splitter_->height() <= 0) return;
    const int room = splitter_->height() - 2 * splitter_->handleWidth();
    const int chartLeast = chart_->minimumHeight();
    // The table's rows first (up to two fifths of the room, then it scrolls),
    // then the messages, each no more than it needs; the chart takes the rest.
    const int forBoth = std::max(0, room - chartLeast);
    const int table = std::clamp(tableHeight(), tablePane_->minimumSizeHint().height(),
                                 std::max(tablePane_->minimumSizeHint().height(), room * 2 / 5));
    const int messages =
        std::clamp(messagesHeight(), messagesPane_->minimumSizeHint().height(),
                   std::max(messagesPane_->minimumSizeHint().height(), forBoth - table));
    splitter_->setSizes({std::max(chartLeast, room - messages - table), messages, table});
}

void TrendView::fillTable() { model_->setTrend(series_, names_); }

void TrendView::exportTrend() {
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
