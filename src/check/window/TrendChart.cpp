#include "check/window/TrendChart.h"

#include <QPainter>

#include "check/charts/TrendPainter.h"

namespace check {

TrendChart::TrendChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("trendChart"));
    setAccessibleName(QStringLiteral("Over time chart"));
    setAccessibleDescription(QStringLiteral("The same thresholds are in the table below it."));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TrendChart::setTrend(std::vector<TrendSeries> series, QDateTime baseline) {
    series_ = std::move(series);
    baseline_ = std::move(baseline);
    drawn_ = QPixmap();
    update();
}

QSize TrendChart::sizeHint() const { return {760, 340}; }
QSize TrendChart::minimumSizeHint() const { return {420, 260}; }

void TrendChart::paintEvent(QPaintEvent*) {
    // Drawn once per trend and size: a long history is costly to draw, and the
    // window repaints the chart on every change around it.
    const qreal ratio = devicePixelRatioF();
    if (drawn_.isNull() || drawn_.size() != size() * ratio) {
        drawn_ = QPixmap(size() * ratio);
        drawn_.setDevicePixelRatio(ratio);
        QPainter onPixmap(&drawn_);
        TrendPainter::paint(onPixmap, QRectF(rect()), series_, baseline_);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, drawn_);
}

}  // namespace check
