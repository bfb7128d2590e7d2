/*
 * Draws the audiogram: a grid with a logarithmic frequency axis and a linear level axis, each
 * ear's results as symbols joined by lines, an optional comparison check in grey behind them, and
 * a legend under the plot. levelRange decides which levels the chart spans, using both checks.
 * plotArea fits a plot of fixed proportions into the given rectangle, and pointFor maps a
 * frequency and a level into that plot. Every drawing step recomputes these from the same area and
 * range, so they all agree. drawnLevel and symbolCentre decide where each result sits, setting the
 * two ears apart where their symbols would overlap, and arrowTip keeps a "no response" arrow
 * inside the frame.
 */
#include "check/charts/AudiogramPainter.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <vector>

#include "check/charts/ChartStyle.h"
#include "check/records/CheckSummary.h"

namespace check {

namespace {

using chart::Background;
using chart::ceilToTen;
using chart::drawArrow;
using chart::FrameColour;
using chart::GridColour;
using chart::TextColour;

struct FrequencyTick {
    double hz;
    const char* label;
    bool octave;  // 3k and 6k lie between the octaves and are drawn lighter
};
const FrequencyTick FrequencyTicks[] = {
    {125, "125", true}, {250, "250", true},  {500, "500", true},
    {1000, "1k", true}, {2000, "2k", true},  {3000, "3k", false},
    {4000, "4k", true}, {6000, "6k", false}, {8000, "8k", true},
};

// Results outside these bounds are neither drawn nor counted by levelRange, since both drawnLevel
// and widen test this first.
bool onFrequencyAxis(int hz) {
    return hz >= AudiogramPainter::LowestHz && hz <= AudiogramPainter::HighestHz;
}

void drawSymbol(QPainter& p, const QPointF& centre, Ear ear, const QColor& colour,
                double penWidth) {
    chart::drawEarSymbol(p, centre, ear, colour, penWidth, AudiogramPainter::SymbolRadius);
}

void drawNoResponseArrow(QPainter& p, const QPointF& centre, Ear ear, const QRectF& plot,
                         const QColor& colour, double penWidth) {
    const QPointF tip = AudiogramPainter::arrowTip(centre, ear, plot);
    const QPointF reach = tip - centre;
    // The arrow starts SymbolRadius + 2 pixels from the centre along the tip's direction, so it
    // begins just outside the symbol. arrowTip's minimum length of SymbolRadius + 12 keeps this
    // length from being zero.
    const QPointF direction = reach / std::hypot(reach.x(), reach.y());
    drawArrow(p, centre + direction * (AudiogramPainter::SymbolRadius + 2), tip, colour, penWidth);
}

// A fine-method threshold's interval: a vertical bar through the symbol
// from the interval's low end to its high end, with short caps, left out
// inside the symbol so that its shape stays readable.
void drawIntervalBar(QPainter& p, const QRectF& area, const LevelRange& range,
                     const EarResult& result, const QPointF& centre, const QColor& colour) {
    // Only measured thresholds that carry an interval get a bar.
    if (result.status != ResultStatus::Measured || !result.intervalDb) return;
    // lowDb gives the bar's top because pointFor puts higher levels lower on the plot; e.g. an
    // interval from 20 to 26 dB runs from the 20 dB height down to the 26 dB height.
    double top =
        AudiogramPainter::pointFor(area, range, result.frequencyHz, result.intervalDb->lowDb).y();
    double bottom =
        AudiogramPainter::pointFor(area, range, result.frequencyHz, result.intervalDb->highDb).y();
    // An interval wider than the chart's room stops at its edges.
    const QRectF plot = AudiogramPainter::plotArea(area, range);
    top = std::max(top, plot.top());
    bottom = std::min(bottom, plot.bottom());
    const double x = centre.x();
    const double gapTop = centre.y() - AudiogramPainter::SymbolRadius;
    const double gapBottom = centre.y() + AudiogramPainter::SymbolRadius;
    const double cap = AudiogramPainter::SymbolRadius / 2;
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::FlatCap));
    // The bar is split around the symbol, and each half is drawn only where its end lies beyond
    // the symbol's edge. The caps are always drawn, at the clamped ends.
    if (top < gapTop) p.drawLine(QPointF(x, top), QPointF(x, gapTop));
    if (bottom > gapBottom) p.drawLine(QPointF(x, gapBottom), QPointF(x, bottom));
    for (const double y : {top, bottom}) p.drawLine(QPointF(x - cap, y), QPointF(x + cap, y));
}

// One ear of one check: lines between neighbouring measured thresholds (a
// "no response" breaks the line), then the symbols on top.
void drawEar(QPainter& p, const QRectF& area, const LevelRange& range, const CheckRecord& record,
             Ear ear, const QColor& colour) {
    struct Drawn {
        const EarResult* result;
        QPointF centre;
    };
    std::vector<Drawn> drawn;
    // Results that symbolCentre cannot place are left out altogether, so they neither draw
    // anything nor break the line. These are results not tested, results off the frequency axis,
    // measured results without a threshold, and below-range results without a quietest level.
    for (const EarResult& r : record.results)
        if (r.ear == ear)
            if (const auto centre = AudiogramPainter::symbolCentre(area, range, record, r))
                drawn.push_back({&r, *centre});
    // stable_sort keeps the record's own order among results at the same frequency, so the line
    // joins those results in that order.
    std::stable_sort(drawn.begin(), drawn.end(), [](const Drawn& a, const Drawn& b) {
        return a.result->frequencyHz < b.result->frequencyHz;
    });
    const double penWidth = 2.0;
    const QRectF plot = AudiogramPainter::plotArea(area, range);

    QPen linePen(colour, penWidth, ear == Ear::Right ? Qt::SolidLine : Qt::DashLine);
    p.setPen(linePen);
    p.setBrush(Qt::NoBrush);
    {
        chart::BrokenLine line(p);
        for (const Drawn& d : drawn) {
            // Only "no response" and below-range results reach this branch, and each one ends the
            // current run of line, so only neighbouring measured thresholds are joined.
            if (d.result->status != ResultStatus::Measured)
                line.breakHere();
            else
                line.add(d.centre);
        }
    }

    // The symbols come after the whole line pass so that no line is drawn over them, and each
    // interval bar comes before its symbol for the same reason.
    for (const Drawn& d : drawn) {
        drawIntervalBar(p, area, range, *d.result, d.centre, colour);
        drawSymbol(p, d.centre, ear, colour, penWidth);
        if (d.result->status == ResultStatus::NoResponse)
            drawNoResponseArrow(p, d.centre, ear, plot, colour, penWidth);
    }
}

void drawGridAndLabels(QPainter& p, const QRectF& area, const LevelRange& range,
                       const QString& levelAxisTitle) {
    const QRectF plot = AudiogramPainter::plotArea(area, range);
    const QFont labelFont = chart::font(12);
    p.setFont(labelFont);
    p.setBrush(Qt::NoBrush);

    // One rule and one label every 10 dB, from the range's top down to its bottom. The 0 dB rule
    // is drawn in the frame colour so that it stands out.
    for (int db = range.topDb; db <= range.bottomDb; db += 10) {
        const double y =
            AudiogramPainter::pointFor(area, range, AudiogramPainter::LowestHz, db).y();
        p.setPen(QPen(db == 0 ? FrameColour : GridColour, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(TextColour);
        p.drawText(QRectF(plot.left() - 40, y - 8, 34, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(db));
    }
    for (const FrequencyTick& tick : FrequencyTicks) {
        // Only the x of this point is used, so any level would do.
        const double x = AudiogramPainter::pointFor(area, range, tick.hz, range.topDb).x();
        p.setPen(QPen(GridColour, 1, tick.octave ? Qt::SolidLine : Qt::DotLine));
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        p.setPen(tick.octave ? TextColour : chart::SecondaryColour);
        p.setFont(tick.octave ? labelFont : chart::font(10));
        p.drawText(QRectF(x - 20, plot.top() - 20, 40, 16), Qt::AlignHCenter | Qt::AlignBottom,
                   QString::fromLatin1(tick.label));
    }
    p.setPen(QPen(FrameColour, 1));
    p.drawRect(plot);

    p.setPen(TextColour);
    p.setFont(labelFont);
    p.drawText(QRectF(plot.left(), plot.top() - AudiogramPainter::TopMargin + 2, plot.width(), 16),
               Qt::AlignCenter, QStringLiteral("Frequency (Hz)"));
    p.save();
    // The level axis title is drawn turned a quarter turn about a point in the left margin, level
    // with the plot's middle. Its box runs 60 pixels past the plot at each end, so a title longer
    // than the plot stays centred on it.
    p.translate(plot.left() - AudiogramPainter::LeftMargin + 4, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-plot.height() / 2 - 60, 0, plot.height() + 120, 16), Qt::AlignCenter,
               levelAxisTitle);
    p.restore();
}

// The grey check's words in the legend: its own date, and whether it was
// made before or after the shown one.
QString comparisonLegend(const CheckRecord& shown, const CheckRecord& comparison) {
    // "compared" remains when either start time is invalid or when the two are equal.
    QString when = QStringLiteral("compared");
    if (comparison.started.isValid() && shown.started.isValid()) {
        if (comparison.started < shown.started) when = QStringLiteral("earlier");
        if (comparison.started > shown.started) when = QStringLiteral("later");
    }
    return QStringLiteral("%1: %2").arg(when, checkDateText(comparison));
}

// The legend, in one line centred under the plot (from the chart's left
// edge when it is wider than the plot).
void drawLegend(QPainter& p, const QRectF& area, const LevelRange& range, const CheckRecord& shown,
                const CheckRecord* comparison) {
    const QRectF plot = AudiogramPainter::plotArea(area, range);
    const double y = plot.bottom() + 17;
    p.setFont(chart::font(12));
    const QString comparisonText = comparison ? comparisonLegend(shown, *comparison) : QString();
    // Run once to measure and once to draw.
    bool brief = false;
    // x advances the same way whether or not anything is drawn: 36 pixels for each ear's sample
    // line and symbol, 18 for the arrow, 28 for the comparison's line, and each label's width plus
    // its spacing. label moves run's own x through the reference capture.
    auto run = [&](double x, bool draw) {
        auto label = [&](const QString& text) {
            const double width = p.fontMetrics().horizontalAdvance(text);
            if (draw) {
                p.setPen(TextColour);
                p.drawText(QRectF(x, y - 8, width + 1, 16), Qt::AlignVCenter, text);
            }
            x += width + (brief ? 12 : 24);
        };
        for (Ear ear : {Ear::Right, Ear::Left}) {
            const QColor colour = AudiogramPainter::earColour(ear);
            if (draw) {
                p.setPen(QPen(colour, 2, ear == Ear::Right ? Qt::SolidLine : Qt::DashLine));
                p.drawLine(QPointF(x, y), QPointF(x + 28, y));
                drawSymbol(p, QPointF(x + 14, y), ear, colour, 2);
            }
            x += 36;
            label(ear == Ear::Right ? QStringLiteral("Right") : QStringLiteral("Left"));
        }
        if (draw) drawArrow(p, QPointF(x, y - 8), QPointF(x + 9, y + 8), TextColour, 1.5);
        x += 18;
        label(brief ? QStringLiteral("no response")
                    : QStringLiteral("no response at the loudest level tried"));
        if (comparison) {
            if (draw) {
                p.setPen(QPen(AudiogramPainter::comparisonColour(), 2));
                p.drawLine(QPointF(x, y), QPointF(x + 20, y));
            }
            x += 28;
            label(comparisonText);
        }
        return x - (brief ? 12 : 24);  // the last label's spacing is not part of the legend
    };
    double width = run(0, false);
    // A full legend wider than the chart less 8 pixels is measured again in brief form and in the
    // smaller font, and that font stays set for drawing. A legend that is too wide even then is
    // still drawn, from the chart's left edge.
    if (width > area.width() - 8) {
        // A narrow chart: fewer and smaller words rather than a legend cut at the edge.
        p.setFont(chart::font(10));
        brief = true;
        width = run(0, false);
    }
    // Centred under the plot, but never starting less than 4 pixels inside the chart's left edge.
    const double start = std::max(area.left() + 4, plot.center().x() - width / 2);
    run(start, true);
}

}  // namespace

QColor AudiogramPainter::earColour(Ear ear) {
    return ear == Ear::Right ? QColor(210, 0, 0) : QColor(0, 40, 210);
}

QColor AudiogramPainter::comparisonColour() { return QColor(150, 150, 150); }

// Where a result's symbol goes: a measured threshold at its threshold, a "no response" at the
// loudest level presented, a below-range result at its quietest level. A "no response" with no
// known loudest level sits NoResponseRoomDb above the bottom, in the 20 dB that levelRange adds
// under every known level. Results not tested, off the axis, or lacking their level get nothing
// and are not drawn.
std::optional<double> AudiogramPainter::drawnLevel(const EarResult& result,
                                                   const LevelRange& range) {
    if (!onFrequencyAxis(result.frequencyHz)) return std::nullopt;
    switch (result.status) {
        case ResultStatus::Measured:
            if (result.thresholdDb) return *result.thresholdDb;
            return std::nullopt;
        case ResultStatus::NoResponse:
            return result.loudestDb ? *result.loudestDb : range.bottomDb - NoResponseRoomDb;
        case ResultStatus::BelowRange:
            if (result.quietestDb) return *result.quietestDb;
            return std::nullopt;
        case ResultStatus::NotTested:
            break;
    }
    return std::nullopt;
}

LevelRange AudiogramPainter::levelRange(const CheckRecord& shown, const CheckRecord* comparison) {
    LevelRange range;
    bool unknownLoudest = false;
    std::optional<int> lowestEdge;  // under the loudest level drawn, with its room
    auto widen = [&](const CheckRecord& record) {
        for (const EarResult& r : record.results) {
            if (!onFrequencyAxis(r.frequencyHz)) continue;
            std::optional<int> level;
            if (r.status == ResultStatus::Measured) level = r.thresholdDb;
            if (r.status == ResultStatus::BelowRange) level = r.quietestDb;
            if (r.status == ResultStatus::NoResponse) {
                level = r.loudestDb;
                unknownLoudest = unknownLoudest || !r.loudestDb;
            }
            if (!level) continue;
            // 5 dB of room, so that a symbol never sits on the chart's edge,
            // and room for the arrow under a "no response".
            const int below = r.status == ResultStatus::NoResponse ? NoResponseRoomDb : 5;
            range.widenFor(*level, below);
            // lowestEdge keeps the largest such rounded edge across both checks.
            lowestEdge = std::max(lowestEdge.value_or(*level), ceilToTen(*level + double(below)));
        }
    };
    widen(shown);
    if (comparison) widen(*comparison);
    // Results all quieter than the usual scale's top (a float output at a
    // high volume) are not left in a corner of it: the scale ends under them,
    // still 60 dB tall and reaching 0 dB, the typical threshold.
    if (lowestEdge && *lowestEdge <= LevelRange{}.topDb)
        range.bottomDb = std::max({*lowestEdge, range.topDb + 60, 0});
    // A "no response" whose loudest level is unknown goes under every known level.
    if (unknownLoudest) range.bottomDb += 20;
    return range;
}

QRectF AudiogramPainter::plotArea(const QRectF& area, const LevelRange& range) {
    // The plot keeps a fixed shape: one octave across is as wide as DbPerOctaveWidth dB is tall,
    // and EdgeOctaves of room are added at each end of the frequency axis.
    const QRectF room = area.adjusted(LeftMargin, TopMargin, -RightMargin, -BottomMargin);
    const double octaves = std::log2(HighestHz / LowestHz) + 2 * EdgeOctaves;
    const double heightInOctaves = (range.bottomDb - range.topDb) / DbPerOctaveWidth;
    const double aspect = octaves / heightInOctaves;  // width over height
    // An empty or inverted room gives a zero-size plot at the room's centre, so callers still get
    // a point to draw at.
    if (room.width() <= 0 || room.height() <= 0) return {room.center(), QSizeF(0, 0)};
    // The plot takes the room's full width unless that makes it too tall, and then the room's full
    // height. For example, with 8 octaves across and a range 6 octaves tall, a 600 by 400 room
    // first gives 600 by 450, which is too tall, so the plot becomes about 533 by 400, centred.
    QSizeF size(room.width(), room.width() / aspect);
    if (size.height() > room.height()) size = QSizeF(room.height() * aspect, room.height());
    QRectF plot(QPointF(0, 0), size);
    plot.moveCenter(room.center());
    return plot;
}

QPointF AudiogramPainter::pointFor(const QRectF& area, const LevelRange& range, double frequencyHz,
                                   double levelDb) {
    const QRectF plot = plotArea(area, range);
    const double octaves = std::log2(HighestHz / LowestHz) + 2 * EdgeOctaves;
    // x is logarithmic in frequency, counted from EdgeOctaves left of LowestHz; y is linear in
    // level, with topDb at the plot's top and bottomDb at its bottom. Levels outside the range
    // land outside the plot.
    const double across = (std::log2(frequencyHz / LowestHz) + EdgeOctaves) / octaves;
    const double depth = (levelDb - range.topDb) / double(range.bottomDb - range.topDb);
    return {plot.left() + plot.width() * across, plot.top() + plot.height() * depth};
}

std::optional<QPointF> AudiogramPainter::symbolCentre(const QRectF& area, const LevelRange& range,
                                                      const CheckRecord& record,
                                                      const EarResult& result) {
    const std::optional<double> level = drawnLevel(result, range);
    if (!level) return std::nullopt;
    QPointF centre = pointFor(area, range, result.frequencyHz, *level);
    // Only the first result of the other ear at the same frequency that has a drawn level is
    // checked; the loop stops at it whether or not the two overlap.
    for (const EarResult& other : record.results) {
        if (other.ear == result.ear || other.frequencyHz != result.frequencyHz) continue;
        const std::optional<double> otherLevel = drawnLevel(other, range);
        if (!otherLevel) continue;
        const double otherY = pointFor(area, range, other.frequencyHz, *otherLevel).y();
        // Side by side where the two would overlap, each just clear of the other.
        if (std::abs(otherY - centre.y()) < 2 * SymbolRadius + 2) {
            const double side = result.ear == Ear::Right ? -1.0 : 1.0;
            centre.rx() += side * (SymbolRadius + 1);
        }
        break;
    }
    return centre;
}

QPointF AudiogramPainter::arrowTip(const QPointF& centre, Ear ear, const QRectF& plot) {
    // Down and away from the other ear's side, as audiograms draw it: the
    // right ear's arrow points down to the left, the left ear's down to the right.
    const double side = ear == Ear::Right ? -1.0 : 1.0;
    // A unit vector 30 degrees from straight down: 0.5 sideways, the sine of 30 degrees, and about
    // 0.866 down, its cosine.
    const QPointF direction(side * 0.5, 0.8660254);
    // Shortened to end inside the frame, though never shorter than its head.
    const QRectF inside = plot.adjusted(3, 3, -3, -3);
    double length = ArrowLength;
    const double roomSideways = side < 0 ? centre.x() - inside.left() : inside.right() - centre.x();
    // Dividing each room by the direction's component on that axis gives the length that just
    // reaches the inset frame; e.g. a right-ear symbol 10 pixels from the inset left edge allows
    // at most 10 / 0.5 = 20 pixels.
    length = std::min(length, roomSideways / std::abs(direction.x()));
    length = std::min(length, (inside.bottom() - centre.y()) / direction.y());
    // This floor wins over both room limits, so near an edge the arrow may still cross the frame.
    length = std::max(length, SymbolRadius + 12.0);
    return centre + direction * length;
}

// Puts the compared check, when given, on the shown check's scale, so both are drawn against one
// level axis.
ChecksOnScale::ChecksOnScale(const CheckRecord& check, const CheckRecord* compared)
    : scale(shownScale(check)), shown(onScale(check, scale)) {
    if (compared) comparedOnScale = onScale(*compared, scale);
}

void AudiogramPainter::paint(QPainter& painter, const QRectF& area, const CheckRecord& check,
                             const CheckRecord* compared) {
    const ChecksOnScale onShownScale(check, compared);
    const ShownScale& scale = onShownScale.scale;
    const CheckRecord& shown = onShownScale.shown;
    const CheckRecord* comparison = onShownScale.comparison();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, Background);
    const LevelRange range = levelRange(shown, comparison);
    drawGridAndLabels(painter, area, range, scale.name());
    // The comparison is drawn first and the shown check over it. Within each check the left ear
    // goes first, so the right ear's symbols lie on top where the two meet.
    if (comparison)
        for (Ear ear : {Ear::Left, Ear::Right})
            drawEar(painter, area, range, *comparison, ear, comparisonColour());
    for (Ear ear : {Ear::Left, Ear::Right})
        drawEar(painter, area, range, shown, ear, earColour(ear));
    // The legend comes last, in the margin under the plot, after the range and plot it measures
    // from are settled.
    drawLegend(painter, area, range, shown, comparison);
    painter.restore();
}

}  // namespace check
