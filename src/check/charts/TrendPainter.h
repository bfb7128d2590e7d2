// The "Over time" chart: for each ear, the threshold at each tested frequency
// against the date of each check, one line per frequency in a colour that is
// the frequency's everywhere, drawn in the audiogram's style (higher
// thresholds lower, right ear circles and solid lines, left ear crosses and
// dashed lines, "no response" and "below range" marked).
#pragma once

#include <QColor>
#include <QDateTime>
#include <QRectF>
#include <vector>

#include "check/charts/ChartStyle.h"
#include "check/records/HearingTrend.h"

class QPainter;

namespace check {

class TrendPainter {
public:
    // Room around each ear's plot for its title and axes, in pixels.
    static constexpr double PanelLeftMargin = 44.0;
    static constexpr double PanelTopMargin = 26.0;
    static constexpr double PanelRightMargin = 14.0;
    static constexpr double PanelBottomMargin = 30.0;
    static constexpr double PanelGap = 16.0;
    static constexpr double LegendLineHeight = 20.0;

    // The colour of a frequency's line, the same in both ears and in the legend.
    static QColor frequencyColour(int frequencyHz);
    // The levels the chart covers: -20..60 dB, widened in 10 dB steps to fit.
    static LevelRange levelRange(const std::vector<TrendSeries>& series);
    // The plot of `ear` in a chart painted in `area` with `legendLines` lines of legend.
    static QRectF plotArea(const QRectF& area, Ear ear, int legendLines);
    // The lines the legend of `series` needs at `width` pixels.
    static int legendLines(const std::vector<TrendSeries>& series, double width);
    // Where a point is drawn: its date across, its level down.
    static QPointF pointFor(const QRectF& plot, const LevelRange& range, const QDateTime& first,
                            const QDateTime& last, const QDateTime& when, double levelDb);

    // The chart of `series` in `area`; `baseline` is marked on the date axis
    // (none when invalid).
    static void paint(QPainter& painter, const QRectF& area, const std::vector<TrendSeries>& series,
                      const QDateTime& baseline);
};

}  // namespace check
