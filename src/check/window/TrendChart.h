// The "Over time" chart: for each ear, the threshold at each tested frequency
// against the date of each check, one line per frequency in a colour that is
// the frequency's everywhere, drawn in the audiogram's style (higher
// thresholds lower, right ear circles and solid lines, left ear crosses and
// dashed lines, "no response" and "below range" marked).
#pragma once

#include <QColor>
#include <QDateTime>
#include <QPixmap>
#include <QRectF>
#include <QWidget>
#include <vector>

#include "check/records/HearingTrend.h"

class QPainter;

namespace check {

class TrendChart : public QWidget {
    Q_OBJECT
public:
    // The levels the chart covers, top (lowest level) to bottom (highest).
    struct LevelSpan {
        int topDb = -20;
        int bottomDb = 60;
    };
    // Room around each ear's plot for its title and axes, in pixels.
    static constexpr double PanelLeftMargin = 44.0;
    static constexpr double PanelTopMargin = 26.0;
    static constexpr double PanelRightMargin = 14.0;
    static constexpr double PanelBottomMargin = 30.0;
    static constexpr double PanelGap = 16.0;
    static constexpr double LegendLineHeight = 20.0;

    explicit TrendChart(QWidget* parent = nullptr);

    // What to draw; `baseline` is marked on the date axis (none when invalid).
    void setTrend(std::vector<TrendSeries> series, QDateTime baseline);
    const std::vector<TrendSeries>& series() const { return series_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The colour of a frequency's line, the same in both ears and in the legend.
    static QColor frequencyColour(int frequencyHz);
    // The levels the chart covers: -20..60 dB, widened in 10 dB steps to fit.
    static LevelSpan levelSpan(const std::vector<TrendSeries>& series);
    // The plot of `ear` in a chart painted in `area` with `legendLines` lines of legend.
    static QRectF plotArea(const QRectF& area, Ear ear, int legendLines);
    // The lines the legend of `series` needs at `width` pixels.
    static int legendLines(const std::vector<TrendSeries>& series, double width);
    // Where a point is drawn: its date across, its level down.
    static QPointF pointFor(const QRectF& plot, const LevelSpan& range, const QDateTime& first,
                            const QDateTime& last, const QDateTime& when, double levelDb);

    static void paint(QPainter& painter, const QRectF& area, const std::vector<TrendSeries>& series,
                      const QDateTime& baseline);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<TrendSeries> series_;
    QDateTime baseline_;
    QPixmap drawn_;  // the chart at the widget's size, until either changes
};

}  // namespace check
