/*
 * Paints the "Over time" chart: two side-by-side panels, right ear then left ear, each plotting
 * every series of that ear against check dates, with a wrapped legend along the bottom. paint
 * computes one level range and one date span for all series, so both panels share the same scales.
 * It also computes the legend's line count, which fixes both the panels' height and where
 * drawLegend starts; legendLines and drawLegend must lay the legend out with the same width. Each
 * panel draws its title, grid, date labels, baseline and frame first, then the joining lines, then
 * the symbols, so the symbols lie on top of the lines.
 */
#include "check/charts/TrendPainter.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "check/charts/AudiogramPainter.h"
#include "check/charts/ChartStyle.h"

namespace check {

namespace {

using chart::Background;
using chart::FrameColour;
using chart::GridColour;
using chart::TextColour;
const QColor BaselineColour = chart::SecondaryColour;

// One pixel smaller than on the audiogram, so 5 px.
constexpr double SymbolRadius = AudiogramPainter::SymbolRadius - 1.0;
constexpr double MarkLength = 20.0;  // of a "no response" or "below range" arrow
constexpr double PenWidth = 2.0;

void drawSymbol(QPainter& p, const QPointF& centre, Ear ear, const QColor& colour) {
    chart::drawEarSymbol(p, centre, ear, colour, PenWidth, SymbolRadius);
}

// Down for "no response" (the threshold lies beyond the loudest level), up
// for "below range" (it lies below the quietest), as the audiogram marks them.
void drawMark(QPainter& p, const QPointF& centre, bool down, const QColor& colour) {
    const double sign = down ? 1.0 : -1.0;
    chart::drawArrow(p, centre + QPointF(0, sign * (SymbolRadius + 2)),
                     centre + QPointF(0, sign * (SymbolRadius + MarkLength)), colour, PenWidth,
                     7.0);
}

// A result's symbol with its mark, drawn once into a small picture that a
// long history then stamps at each point: the same look at a fraction of the
// cost of drawing thousands of antialiased curves.
class SymbolStamps {
public:
    explicit SymbolStamps(qreal pixelRatio) : ratio_(pixelRatio) {}

    void draw(QPainter& p, const QPointF& centre, Ear ear, const QColor& colour,
              ResultStatus status) {
        // The colour is keyed by its RGBA value, so every frequency's colour, ear and status get
        // their own stamp, made once per SymbolStamps.
        const auto key = std::tuple{ear, colour.rgba(), status};
        auto found = stamps_.find(key);
        if (found == stamps_.end()) {
            // The pixmap holds Size device pixels times the ratio, and setDevicePixelRatio makes
            // it paint as Size logical pixels, so a stamp stays sharp on a high-density screen.
            QPixmap stamp(QSize(Size, Size) * ratio_);
            stamp.setDevicePixelRatio(ratio_);
            stamp.fill(Qt::transparent);
            QPainter on(&stamp);
            on.setRenderHint(QPainter::Antialiasing);
            const QPointF middle(Size / 2.0, Size / 2.0);
            drawSymbol(on, middle, ear, colour);
            if (status == ResultStatus::NoResponse) drawMark(on, middle, true, colour);
            if (status == ResultStatus::BelowRange) drawMark(on, middle, false, colour);
            found = stamps_.emplace(key, stamp).first;
        }
        // Offsetting by half the stamp puts the symbol drawn at the stamp's middle onto `centre`.
        p.drawPixmap(centre - QPointF(Size / 2.0, Size / 2.0), found->second);
    }

private:
    // 2 * int(5 + 20 + 6) = 62 px: room for the symbol and a full arrow on either side of the
    // middle, with a few pixels to spare for the pen.
    static constexpr int Size = 2 * static_cast<int>(SymbolRadius + MarkLength + 6);
    qreal ratio_;
    std::map<std::tuple<Ear, QRgb, ResultStatus>, QPixmap> stamps_;
};

// Beyond this many checks a raster chart stamps its symbols.
constexpr std::size_t StampedFromChecks = 200;

QString frequencyLabel(int hz) { return QStringLiteral("%1 Hz").arg(hz); }

std::set<int> frequenciesOf(const std::vector<TrendSeries>& series) {
    std::set<int> all;
    for (const TrendSeries& s : series) all.insert(s.frequencyHz);
    return all;
}

enum class LegendKind { Ear, NoResponse, BelowRange, Frequency, Baseline };
struct LegendItem {
    LegendKind kind;
    QString text;
    Ear ear = Ear::Right;
    int frequencyHz = 0;
};
constexpr double LegendSymbolWidth = 30.0;
constexpr double LegendSpacing = 18.0;

std::vector<LegendItem> legendItems(const std::vector<TrendSeries>& series) {
    std::vector<LegendItem> items{
        {LegendKind::Ear, QStringLiteral("Right ear"), Ear::Right, 0},
        {LegendKind::Ear, QStringLiteral("Left ear"), Ear::Left, 0},
        {LegendKind::NoResponse, QStringLiteral("no response at the loudest level"), Ear::Right, 0},
        {LegendKind::BelowRange, QStringLiteral("below range: heard at the quietest level"),
         Ear::Right, 0},
        {LegendKind::Baseline, QStringLiteral("baseline"), Ear::Right, 0},
    };
    // frequenciesOf returns a std::set, so each frequency appears once, in ascending order.
    for (int hz : frequenciesOf(series))
        items.push_back({LegendKind::Frequency, frequencyLabel(hz), Ear::Right, hz});
    return items;
}

double itemWidth(const QFontMetricsF& metrics, const LegendItem& item) {
    return LegendSymbolWidth + metrics.horizontalAdvance(item.text) + LegendSpacing;
}

// Lays the legend out in lines that fit `width`; returns each item's left edge and line.
std::vector<std::pair<double, int>> legendLayout(const std::vector<LegendItem>& items,
                                                 double width) {
    const QFontMetricsF metrics(chart::font(12));
    std::vector<std::pair<double, int>> places;
    double x = 0;
    int line = 0;
    for (const LegendItem& item : items) {
        const double w = itemWidth(metrics, item);
        // The x > 0 test keeps an item wider than the whole line on its own line rather than
        // leaving an empty line before it.
        if (x > 0 && x + w > width) {
            x = 0;
            ++line;
        }
        places.emplace_back(x, line);
        x += w;
    }
    return places;
}

void drawLegend(QPainter& p, const QRectF& area, const std::vector<TrendSeries>& series,
                int lines) {
    const std::vector<LegendItem> items = legendItems(series);
    const double left = area.left() + 8;
    const auto places = legendLayout(items, area.width() - 16);
    // The legend fills the bottom `lines` rows of the area, which plotArea left free of the
    // panels.
    const double top = area.bottom() - lines * TrendPainter::LegendLineHeight;
    p.setFont(chart::font(12));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const LegendItem& item = items[i];
        const double x = left + places[i].first;
        const double y = top + (places[i].second + 0.5) * TrendPainter::LegendLineHeight;
        const QPointF mid(x + LegendSymbolWidth / 2 - 2, y);
        switch (item.kind) {
            case LegendKind::Ear:
                p.setPen(QPen(TextColour, PenWidth,
                              item.ear == Ear::Right ? Qt::SolidLine : Qt::DashLine));
                p.drawLine(QPointF(x, y), QPointF(x + LegendSymbolWidth - 6, y));
                drawSymbol(p, mid, item.ear, TextColour);
                break;
            case LegendKind::NoResponse:
            case LegendKind::BelowRange: {
                const bool down = item.kind == LegendKind::NoResponse;
                // The symbol is moved up for a downward arrow and down for an upward one, so that
                // the symbol and its arrow together sit centred on the legend line.
                const QPointF centre = mid + QPointF(0, down ? -7.0 : 7.0);
                p.save();
                p.translate(centre);
                p.scale(0.7, 0.7);
                drawSymbol(p, QPointF(0, 0), Ear::Right, TextColour);
                drawMark(p, QPointF(0, 0), down, TextColour);
                p.restore();
                break;
            }
            case LegendKind::Frequency:
                p.setPen(Qt::NoPen);
                p.setBrush(TrendPainter::frequencyColour(item.frequencyHz));
                p.drawRect(QRectF(x, y - 5, LegendSymbolWidth - 8, 10));
                break;
            case LegendKind::Baseline:
                p.setPen(QPen(BaselineColour, 1.5, Qt::DashLine));
                p.drawLine(QPointF(mid.x(), y - 8), QPointF(mid.x(), y + 8));
                break;
        }
        p.setPen(TextColour);
        p.drawText(QRectF(x + LegendSymbolWidth, y - 9, 1000, 18), Qt::AlignVCenter, item.text);
    }
}

struct DateSpan {
    QDateTime first;
    QDateTime last;
};

// Both ends start invalid, and stay so when no series has points; the first point seen sets both.
DateSpan dateSpan(const std::vector<TrendSeries>& series) {
    DateSpan span;
    for (const TrendSeries& s : series)
        for (const TrendPoint& point : s.points) {
            if (!span.first.isValid() || point.started < span.first) span.first = point.started;
            if (!span.last.isValid() || span.last < point.started) span.last = point.started;
        }
    return span;
}

void drawPanel(QPainter& p, const QRectF& area, int legendLines, Ear ear,
               const std::vector<TrendSeries>& series, const LevelRange& range,
               const DateSpan& span, const QDateTime& baseline) {
    const QRectF plot = TrendPainter::plotArea(area, ear, legendLines);
    const QFont labelFont = chart::font(12);

    p.setFont(chart::font(13, true));
    p.setPen(AudiogramPainter::earColour(ear));
    p.drawText(QRectF(plot.left(), area.top() + 2, plot.width(), 20), Qt::AlignCenter,
               ear == Ear::Right ? QStringLiteral("Right ear") : QStringLiteral("Left ear"));

    p.setFont(labelFont);
    p.setBrush(Qt::NoBrush);
    // Every 10 dB, or every 20 dB where the labels would run into each other.
    const double tenDbHeight = plot.height() * 10.0 / (range.bottomDb - range.topDb);
    // With a range of -20..60 dB, a 200 px plot gives 25 px per 10 dB and labels every 10 dB, and
    // a 100 px plot gives 12.5 px and labels every 20 dB.
    const int step = tenDbHeight < 16 ? 20 : 10;
    // Steps from 0, so that the 0 dB line is always among them.
    const int first = range.topDb % step == 0 ? range.topDb : range.topDb + 10;
    for (int db = first; db <= range.bottomDb; db += step) {
        const double y =
            TrendPainter::pointFor(plot, range, span.first, span.last, span.first, db).y();
        p.setPen(QPen(db == 0 ? FrameColour : GridColour, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(TextColour);
        p.drawText(QRectF(plot.left() - 40, y - 8, 34, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(db));
    }
    p.drawText(QRectF(plot.left() - 40, plot.top() - 22, 34, 16), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("dB"));

    // The date of every check below the axis where there is room for it,
    // newest first so that the latest check always has its date.
    std::set<QDateTime> dates;
    for (const TrendSeries& s : series)
        for (const TrendPoint& point : s.points) dates.insert(point.started);
    const QFontMetricsF metrics(labelFont);
    // freeUpTo is the left edge of the leftmost label drawn so far; labels go from newest to
    // oldest, so each new label must end at or before it.
    double freeUpTo = area.right();
    // Many checks share a pixel column in a long history: one line for them.
    std::optional<long> lastColumn;
    for (auto when = dates.rbegin(); when != dates.rend(); ++when) {
        const double x = TrendPainter::pointFor(plot, range, span.first, span.last, *when, 0).x();
        // Rounding x to a whole pixel decides whether a check opens a new column; only the first
        // check of a column draws its dotted line.
        if (lastColumn != std::lround(x)) {
            lastColumn = std::lround(x);
            p.setPen(QPen(GridColour, 1, Qt::DotLine));
            p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        }
        // A label starting right of the last one drawn cannot fit.
        if (x > freeUpTo && freeUpTo < area.right()) continue;
        const QString text = trendDateText(*when);
        const double half = metrics.horizontalAdvance(text) / 2 + 4;
        // A label is clamped to the area: near the left edge it shifts right, and near the right
        // edge the rectangle is drawn ending at `right`, so it shifts left.
        const double left = std::max(x - half, area.left());
        const double right = std::min(left + 2 * half, area.right());
        if (right > freeUpTo) continue;
        p.setPen(TextColour);
        p.drawText(QRectF(right - 2 * half, plot.bottom() + 6, 2 * half, 16), Qt::AlignCenter,
                   text);
        // This is the left edge of the label just drawn, whichever way it was clamped.
        freeUpTo = right - 2 * half;
    }
    // The baseline line is drawn only when the baseline date is one of the checks' dates.
    if (baseline.isValid() && dates.count(baseline)) {
        const double x =
            TrendPainter::pointFor(plot, range, span.first, span.last, baseline, 0).x();
        p.setPen(QPen(BaselineColour, 1.5, Qt::DashLine));
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    p.setPen(QPen(FrameColour, 1));
    p.drawRect(plot);

    // Lines join neighbouring measured thresholds; anything else breaks them.
    p.save();
    // The clip reaches past the frame by a symbol and an arrow's length, so that symbols and marks
    // at the plot's edges are drawn whole while nothing spills further into the other panel or the
    // legend.
    p.setClipRect(plot.adjusted(-SymbolRadius - 2, -MarkLength - SymbolRadius, SymbolRadius + 2,
                                MarkLength + SymbolRadius));
    for (const TrendSeries& s : series) {
        if (s.ear != ear) continue;
        const QColor colour = TrendPainter::frequencyColour(s.frequencyHz);
        p.setPen(QPen(colour, PenWidth, ear == Ear::Right ? Qt::SolidLine : Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        // The line is destroyed at the end of each series' iteration and draws its last run then,
        // while this series' pen is still set.
        chart::BrokenLine line(p);
        for (const TrendPoint& point : s.points) {
            if (point.status != ResultStatus::Measured || !point.levelDb) {
                // A not-measured status or a missing level ends the current run, so no segment
                // crosses a gap.
                line.breakHere();
                continue;
            }
            line.addOnNewPixel(TrendPainter::pointFor(plot, range, span.first, span.last,
                                                      point.started, *point.levelDb));
        }
    }
    for (const TrendSeries& s : series) {
        if (s.ear != ear) continue;
        const QColor colour = TrendPainter::frequencyColour(s.frequencyHz);
        // A symbol on the pixel of one already drawn would look the same.
        std::set<std::tuple<long, long, ResultStatus>> drawn;
        std::optional<SymbolStamps> stamps;
        // Stamping is only used on a raster engine; a vector device such as an SVG or PDF export
        // keeps real shapes.
        if (s.points.size() > StampedFromChecks && p.paintEngine() &&
            p.paintEngine()->type() == QPaintEngine::Raster)
            stamps.emplace(p.device()->devicePixelRatioF());
        for (const TrendPoint& point : s.points) {
            std::optional<double> level;
            if (point.levelDb) level = *point.levelDb;
            // A "no response" without its loudest level sits at the bottom, as on the audiogram.
            if (!level && point.status == ResultStatus::NoResponse) level = range.bottomDb;
            // A not-tested result is skipped even when it has a level.
            if (!level || point.status == ResultStatus::NotTested) continue;
            const QPointF centre =
                TrendPainter::pointFor(plot, range, span.first, span.last, point.started, *level);
            // Points are deduplicated per series by rounded pixel and status, so a measured point
            // and a no-response point on the same pixel are both drawn.
            if (!drawn.emplace(std::lround(centre.x()), std::lround(centre.y()), point.status)
                     .second)
                continue;
            if (stamps) {
                stamps->draw(p, centre, ear, colour, point.status);
                continue;
            }
            drawSymbol(p, centre, ear, colour);
            if (point.status == ResultStatus::NoResponse) drawMark(p, centre, true, colour);
            if (point.status == ResultStatus::BelowRange) drawMark(p, centre, false, colour);
        }
    }
    p.restore();
}

}  // namespace

QColor TrendPainter::frequencyColour(int frequencyHz) {
    // Told apart with the common colour-vision deficiencies, and dark enough on white.
    struct Entry {
        int hz;
        QColor colour;
    };
    static const Entry palette[] = {
        {125, QColor(153, 153, 51)},  {250, QColor(230, 159, 0)},  {500, QColor(86, 180, 233)},
        {750, QColor(136, 34, 85)},   {1000, QColor(0, 158, 115)}, {1500, QColor(68, 170, 153)},
        {2000, QColor(0, 114, 178)},  {3000, QColor(213, 94, 0)},  {4000, QColor(204, 121, 167)},
        {6000, QColor(140, 109, 31)}, {8000, QColor(0, 0, 0)},
    };
    for (const Entry& e : palette)
        if (e.hz == frequencyHz) return e.colour;
    // Any other frequency: a hue by its place on the octave scale, the same every time.
    const double octaves = std::log2(std::max(frequencyHz, 1) / 125.0);
    // 1250 Hz lies log2(10) = 3.32 octaves above 125 Hz, giving hue lround(156.1) = 156; 100 Hz
    // gives -15, which the next line turns into 345.
    const int hue = static_cast<int>(std::lround(octaves * 47.0)) % 360;
    return QColor::fromHsv(hue < 0 ? hue + 360 : hue, 200, 150);
}

LevelRange TrendPainter::levelRange(const std::vector<TrendSeries>& series) {
    LevelRange range;
    for (const TrendSeries& s : series)
        for (const TrendPoint& point : s.points) {
            if (!point.levelDb || point.status == ResultStatus::NotTested) continue;
            range.widenFor(*point.levelDb);
        }
    return range;
}

int TrendPainter::legendLines(const std::vector<TrendSeries>& series, double width) {
    const auto places = legendLayout(legendItems(series), width - 16);
    // A line's index is zero-based, so the last item's line plus one is the count.
    return places.empty() ? 0 : places.back().second + 1;
}

QRectF TrendPainter::plotArea(const QRectF& area, Ear ear, int legendLines) {
    // The area is split into two equal panels with PanelGap between them; the right ear's panel is
    // on the left, as on the audiogram's page.
    const double panelWidth = (area.width() - PanelGap) / 2;
    const double left = area.left() + (ear == Ear::Right ? 0.0 : panelWidth + PanelGap);
    const QRectF panel(left, area.top(), panelWidth,
                       area.height() - legendLines * LegendLineHeight - 4);
    return panel.adjusted(PanelLeftMargin, PanelTopMargin, -PanelRightMargin, -PanelBottomMargin);
}

QPointF TrendPainter::pointFor(const QRectF& plot, const LevelRange& range, const QDateTime& first,
                               const QDateTime& last, const QDateTime& when, double levelDb) {
    // A margin on either side, so that the first and last checks' symbols sit inside.
    const double inner = plot.width() * 0.88;
    const double span = static_cast<double>(first.secsTo(last));
    const double across = span > 0 ? first.secsTo(when) / span : 0.5;
    // With a range of -20..60 dB, 20 dB gives depth (20 + 20) / 80 = 0.5, halfway down the plot.
    const double depth = (levelDb - range.topDb) / double(range.bottomDb - range.topDb);
    // Checks span 88% of the width, starting 6% in: in a 400 px plot, a check halfway between the
    // first and last lands 24 + 176 = 200 px from the left. A single date, or checks all at one
    // moment, sits in the middle.
    return {plot.left() + plot.width() * 0.06 + inner * across, plot.top() + plot.height() * depth};
}

void TrendPainter::paint(QPainter& painter, const QRectF& area,
                         const std::vector<TrendSeries>& series, const QDateTime& baseline) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, Background);
    if (series.empty()) {
        painter.setPen(TextColour);
        painter.setFont(chart::font(13));
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("No check to draw yet."));
        painter.restore();
        return;
    }
    // The legend's line count is worked out before any panel is drawn, because plotArea needs it
    // to keep the panels clear of the legend.
    const int lines = legendLines(series, area.width());
    const LevelRange range = levelRange(series);
    const DateSpan span = dateSpan(series);
    for (Ear ear : {Ear::Right, Ear::Left})
        drawPanel(painter, area, lines, ear, series, range, span, baseline);
    drawLegend(painter, area, series, lines);
    painter.restore();
}

}  // namespace check
