// The "Over time" chart on screen: TrendPainter's picture of the trend at
// the widget's size.
#pragma once

#include <QDateTime>
#include <QPixmap>
#include <QWidget>
#include <vector>

#include "check/records/HearingTrend.h"

namespace check {

class TrendChart : public QWidget {
    Q_OBJECT
public:
    explicit TrendChart(QWidget* parent = nullptr);

    // What to draw; `baseline` is marked on the date axis (none when invalid).
    void setTrend(std::vector<TrendSeries> series, QDateTime baseline);
    const std::vector<TrendSeries>& series() const { return series_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<TrendSeries> series_;
    QDateTime baseline_;
    QPixmap drawn_;  // the chart at the widget's size, until either changes
};

}  // namespace check
