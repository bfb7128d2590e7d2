#include "check/window/TrendView.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>

#include "app/MessageBox.h"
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

// Each check's date and time as the lists show it, with the seconds where
// another check shares its minute and a number where one shares its second.
QStringList checkNames(const std::vector<CheckRecord>& checks) {
    std::map<QString, int> perMinute, perSecond, numbered;
    const auto secondOf = [](const CheckRecord& c) {
        return checkDateText(c) + c.started.time().toString(QStringLiteral(":ss"));
    };
    for (const CheckRecord& c : checks) {
        ++perMinute[checkDateText(c)];
        ++perSecond[secondOf(c)];
    }
    QStringList names;
    for (const CheckRecord& c : checks) {
        QString name = perMinute[checkDateText(c)] > 1 ? secondOf(c) : checkDateText(c);
        if (perSecond[secondOf(c)] > 1)
            name += QStringLiteral(" (%1 of %2)")
                        .arg(++numbered[secondOf(c)])
                        .arg(perSecond[secondOf(c)]);
        names << name;
    }
    return names;
}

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
    messagesLabel_->setAccessibleName(QStringLiteral("Changes against the baseline"));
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
    auto* messagesScroll = new QScrollArea(this);
    messagesScroll->setWidget(messagesBox);
    messagesScroll->setWidgetResizable(true);
    messagesScroll->setFocusPolicy(Qt::NoFocus);

    model_ = new TrendTableModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("trendTable"));
    table_->setAccessibleName(QStringLiteral("Thresholds over time"));
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the next control; the arrow keys move between cells.
    table_->setTabKeyNavigation(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Sized by the rows near those in sight, not by every row of a long history.
    table_->horizontalHeader()->setResizeContentsPrecision(50);
    auto* tableLabel = new QLabel(QStringLiteral("Thresh&olds by date"), this);
    tableLabel->setBuddy(table_);

    auto* controls = new QHBoxLayout;
    controls->addWidget(baselineLabel);
    controls->addWidget(baselineCombo_);
    controls->addStretch();
    controls->addWidget(exportButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(chart_, 3);
    layout->addLayout(controls);
    layout->addWidget(messagesScroll, 1);
    layout->addWidget(tableLabel);
    layout->addWidget(table_, 2);
    setTabOrder(baselineCombo_, exportButton_);
    setTabOrder(exportButton_, messagesLabel_);
    setTabOrder(messagesLabel_, table_);
}

void TrendView::setChecks(std::vector<CheckRecord> records, std::optional<CheckRecord> shown) {
    // The baseline chosen stays chosen while it is still offered.
    const std::optional<CheckRecord> chosen = baseline();
    records_ = std::move(records);
    const bool wasShown = shown_.has_value();
    shown_ = std::move(shown);
    ComparableChecks comparable = shown_ ? comparableChecks(*shown_, records_) : ComparableChecks{};
    // Another check of the same kind chosen: what the view shows is the same.
    if (filled_ && wasShown == shown_.has_value() && sameComparableChecks(comparable, comparable_))
        return;
    filled_ = true;
    comparable_ = std::move(comparable);
    baselines_ = baselineChoices(comparable_.checks);

    baselineCombo_->clear();
    baselineCombo_->addItems(checkNames(baselines_));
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
    int keep = 0;
    for (std::size_t i = 0; chosen && i < baselines_.size(); ++i)
        if (baselines_[i] == *chosen) keep = static_cast<int>(i);
    chooseBaseline(keep);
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
    chart_->setTrend(trendSeries(comparable_.checks), chosen ? chosen->started : QDateTime());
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
        for (const CheckRecord& c : comparable_.checks)
            later = later || chosen->started < c.started;
        if (!later) {
            text = QStringLiteral("No later check to compare with the baseline of %1 yet.")
                       .arg(trendDateText(chosen->started));
        } else if (messages_.empty()) {
            text = QStringLiteral(
                       "No change against the baseline of %1 by the three rules "
                       "Orvane looks for.")
                       .arg(trendDateText(chosen->started));
        } else {
            // Grouped under the check that shows them, newest first as they
            // come, each named as the Baseline list names it. Only the newest
            // are worded: a long history of changes is not read line by line.
            const std::vector<CheckRecord> after = checksAfterBaseline(*chosen, comparable_.checks);
            const QStringList names = checkNames(comparable_.checks);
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
}

void TrendView::fillTable() {
    model_->setTrend(trendSeries(comparable_.checks), checkNames(comparable_.checks));
}

void TrendView::exportTrend() {
    if (comparable_.checks.empty()) return;
    const QString done = exportThroughDialog(
        saveFileDialog_, *exportFolder_, this, QStringLiteral("Export checks over time"),
        QStringLiteral("hearing-over-time.csv"), QStringLiteral("CSV (*.csv)"),
        [this](const QString& path) { return exportTrendCsv(path, comparable_.checks); });
    if (!done.isEmpty()) emit statusMessage(done);
}

}  // namespace check
