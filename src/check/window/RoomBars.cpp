/*
 * Builds a row of vertical bars, one per frequency, each with a short label under it, and sets
 * them from the room's latest levels. setFrequencies rebuilds the widgets and clears the levels.
 * setLevels then fills the bars by index, so the levels must come in the same order as the
 * frequencies that were given.
 */
#include "check/window/RoomBars.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <cmath>

namespace check {

namespace {

// Whole thousands are written in kilohertz: 2000 becomes "2k", while 1500 and 500 stay as plain
// digits.
QString shortHz(int hz) {
    return hz >= 1000 && hz % 1000 == 0 ? QStringLiteral("%1k").arg(hz / 1000)
                                        : QString::number(hz);
}

// Non-finite levels (-infinity for digital silence, or NaN) read "silent". Other levels are
// rounded by their magnitude, so -61.6 becomes "−62 dB".
QString levelText(double db) {
    if (!std::isfinite(db)) return QStringLiteral("silent");
    // A real minus sign, as the rest of the window writes levels.
    return (db < 0 ? QStringLiteral("\u2212") : QString()) +
           QStringLiteral("%1 dB").arg(std::lround(std::abs(db)));
}

}  // namespace

RoomBars::RoomBars(QWidget* parent) : QWidget(parent) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(6);
    layout->setVerticalSpacing(2);
    setAccessibleName(QStringLiteral("The room's loudness per frequency"));
}

void RoomBars::setFrequencies(const std::vector<int>& frequenciesHz) {
    // The old bars and labels are deleted before the new ones are made, so a second call leaves no
    // columns behind.
    for (QWidget* w : bars_) delete w;
    for (QWidget* w : labels_) delete w;
    bars_.clear();
    labels_.clear();
    frequencies_ = frequenciesHz;
    auto* grid = static_cast<QGridLayout*>(layout());
    for (std::size_t i = 0; i < frequencies_.size(); ++i) {
        auto* bar = new QProgressBar(this);
        bar->setOrientation(Qt::Vertical);
        bar->setRange(QuietestDb, LoudestDb);
        bar->setValue(QuietestDb);
        bar->setTextVisible(false);
        bar->setFixedSize(14, 40);
        bar->setAccessibleName(QStringLiteral("Room at %1 Hz").arg(frequencies_[i]));
        auto* label = new QLabel(shortHz(frequencies_[i]), this);
        label->setAlignment(Qt::AlignHCenter);
        // The bar says it in full.
        label->setAccessibleName(QString());
        grid->addWidget(bar, 0, static_cast<int>(i), Qt::AlignHCenter);
        grid->addWidget(label, 1, static_cast<int>(i), Qt::AlignHCenter);
        bars_.push_back(bar);
        labels_.push_back(label);
    }
    // The stretch goes to the column after the last bar, so any extra width lands there and the
    // bars stay packed to the left.
    grid->setColumnStretch(static_cast<int>(frequencies_.size()), 1);
    // With no levels given, every bar sits at QuietestDb and reads "not measured yet".
    setLevels({});
}

void RoomBars::setLevels(const std::vector<double>& levelsDb) {
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        const bool known = i < levelsDb.size();
        const double db = known ? levelsDb[i] : QuietestDb;
        // The level is rounded and held within QuietestDb..LoudestDb, so -120 shows as -100 and +3
        // shows as 0. A non-finite level sits at the bottom, while its text still reads "silent".
        const int value = std::isfinite(db)
                              ? std::clamp(static_cast<int>(std::lround(db)), QuietestDb, LoudestDb)
                              : QuietestDb;
        bars_[i]->setValue(value);
        const QString text = known ? levelText(db) : QStringLiteral("not measured yet");
        bars_[i]->setAccessibleDescription(text);
        bars_[i]->setToolTip(QStringLiteral("%1 Hz: %2").arg(frequencies_[i]).arg(text));
    }
}

}  // namespace check
