#include "check/window/TrendView.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "app/MessageBox.h"
#include "check/records/CheckSummary.h"
#include "check/records/TrendCsv.h"
#include "check/window/TrendChart.h"

namespace check {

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

    model_ = new QStandardItemModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("trendTable"));
    table_->setAccessibleName(QStringLiteral("Thresholds over time"));
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the next control; the arrow keys move between cells.
    table_->setTabKeyNavigation(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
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
    shown_ = std::move(shown);
    comparable_ = shown_ ? comparableChecks(*shown_, records_) : ComparableChecks{};
    baselines_ = baselineChoices(comparable_.checks);

    baselineCombo_->clear();
    for (const CheckRecord& c : baselines_) baselineCombo_->addItem(checkDateText(c));
    baselineCombo_->setEnabled(!baselines_.empty());
    exportButton_->setEnabled(!comparable_.checks.empty());

    QStringList leftOut;
    for (const LeftOutCheck& c : comparable_.leftOut)
        leftOut << QStringLiteral("%1: %2").arg(checkDateText(c.record), c.reason);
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
            // Grouped under the check that shows them, newest first as they come.
            QDateTime heading;
            for (const TrendMessage& m : messages_) {
                if (m.checkStarted != heading) {
                    heading = m.checkStarted;
                    CheckRecord dated;
                    dated.started = heading;
                    if (!text.isEmpty()) text += QLatin1Char('\n');
                    text += QStringLiteral("The check of %1:\n").arg(checkDateText(dated));
                }
                text += m.text + QLatin1Char('\n');
            }
            text.chop(1);
        }
    }
    messagesLabel_->setText(text);
}

void TrendView::fillTable() {
    model_->clear();
    const std::vector<TrendSeries> series = trendSeries(comparable_.checks);
    model_->setColumnCount(static_cast<int>(series.size()));
    model_->setRowCount(static_cast<int>(comparable_.checks.size()));
    for (std::size_t column = 0; column < series.size(); ++column) {
        const TrendSeries& s = series[column];
        model_->setHorizontalHeaderItem(
            static_cast<int>(column),
            new QStandardItem(
                QStringLiteral("%1 %2 Hz")
                    .arg(s.ear == Ear::Right ? QStringLiteral("Right") : QStringLiteral("Left"))
                    .arg(s.frequencyHz)));
        for (std::size_t row = 0; row < s.points.size(); ++row) {
            const TrendPoint& point = s.points[row];
            auto* item =
                new QStandardItem(levelText(point.status, point.levelDb, point.intervalDb));
            item->setEditable(false);
            model_->setItem(static_cast<int>(row), static_cast<int>(column), item);
        }
    }
    for (std::size_t row = 0; row < comparable_.checks.size(); ++row)
        model_->setVerticalHeaderItem(static_cast<int>(row),
                                      new QStandardItem(checkDateText(comparable_.checks[row])));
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
