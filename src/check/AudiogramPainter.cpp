/*
 * Draws a hearing check as an audiogram: frequency runs across on a log scale and level in dB runs
 * downward, with the right ear solid and the left ear dashed, each in its own colour. levelRange
 * first fits the vertical range to the levels of the shown check and of the comparison, and
 * pointFor maps each frequency and level to a point using that range. paint draws the background,
 * the grid and labels, the comparison's ears in grey, the shown check's ears on top and then the
 * legend. paintPage writes a heading with the date, ears, completeness, device, reliability text
 * and a disclaimer, then paints the chart below it.
 */
#include "check/AudiogramPainter.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <vector>

#include "check/ChartStyle.h"
#include "check/CheckSummary.h"

namespace check {

namespace {

using chart::Background;
using chart::ceilToTen;
using chart::drawArrow;
using chart::floorToTen;
using chart::FrameColour;
using chart::GridColour;
using chart::TextColour;

struct FrequencyTick {
    double hz;
    const char* label;
    bool octave;  // 3k and 6k lie between the octaves and are drawn lighter
};
// Non-octave ticks get a dotted grid line and a smaller grey label.
const FrequencyTick FrequencyTicks[] = {
    {125, "125", true}, {250, "250", true},  {500, "500", true},
    {1000, "1k", true}, {2000, "2k", true},  {3000, "3k", false},
    {4000, "4k", true}, {6000, "6k", false}, {8000, "8k", true},
};

constexpr const char* LevelAxisTitle = "dB re. typical threshold (this equipment)";

// Results outside this span are neither drawn nor used to widen the level range.
bool onFrequencyAxis(int hz) {
    return hz >= AudiogramPainter::LowestHz && hz <= AudiogramPainter::HighestHz;
}

void drawSymbol(QPainter& p, const QPointF& centre, Ear ear, const QColor& colour,
                double penWidth) {
    chart::drawEarSymbol(p, centre, ear, colour, penWidth, AudiogramPainter::SymbolRadius);
}

void drawNoResponseArrow(QPainter& p, const QPointF& centre, Ear ear, const QColor& colour,
                         double penWidth) {
    const QPointF tip = AudiogramPainter::arrowTip(centre, ear);
    const QPointF direction = (tip - centre) / AudiogramPainter::ArrowLength;
    // (tip - centre) is ArrowLength long (see arrowTip), so direction is a unit vector and the
    // shaft starts 2 units outside the symbol.
    drawArrow(p, centre + direction * (AudiogramPainter::SymbolRadius + 2), tip, colour, penWidth);
}

// A fine-method threshold's 90 % interval: a vertical bar through the symbol
// from the interval's low end to its high end, with short caps, left out
// inside the symbol so that its shape stays readable.
void drawIntervalBar(QPainter& p, const QRectF& area, const LevelRange& range,
                     const EarResult& result, const QPointF& centre, const QColor& colour) {
    // Only measured thresholds that carry an interval get a bar.
    if (result.status != ResultStatus::Measured || !result.intervalDb) return;
    double top =
        AudiogramPainter::pointFor(area, range, result.frequencyHz, result.intervalDb->lowDb).y();
    double bottom =
        AudiogramPainter::pointFor(area, range, result.frequencyHz, result.intervalDb->highDb).y();
    // An interval wider than the chart's room stops at its edges.
    const QRectF plot = AudiogramPainter::plotArea(area);
    // y grows downward, so lowDb gives the upper end; both ends are clamped to the plot.
    top = std::max(top, plot.top());
    bottom = std::min(bottom, plot.bottom());
    const double x = centre.x();
    const double gapTop = centre.y() - AudiogramPainter::SymbolRadius;
    const double gapBottom = centre.y() + AudiogramPainter::SymbolRadius;
    const double cap = AudiogramPainter::SymbolRadius / 2;
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::FlatCap));
    // Each half is drawn only where it reaches beyond the symbol; the caps are drawn in every
    // case.
    if (top < gapTop) p.drawLine(QPointF(x, top), QPointF(x, gapTop));
    if (bottom > gapBottom) p.drawLine(QPointF(x, gapBottom), QPointF(x, bottom));
    for (const double y : {top, bottom}) p.drawLine(QPointF(x - cap, y), QPointF(x + cap, y));
}

// One ear of one check: lines between neighbouring measured thresholds (a
// "no response" breaks the line), then the symbols on top.
void drawEar(QPainter& p, const QRectF& area, const LevelRange& range, const CheckRecord& record,
             Ear ear, const QColor& colour) {
    // Keeps only results that drawnLevel can place, so untested ones and those off the frequency
    // axis are dropped.
    std::vector<const EarResult*> drawn;
    for (const EarResult& r : record.results)
        if (r.ear == ear && AudiogramPainter::drawnLevel(r, range)) drawn.push_back(&r);
    // The stable sort keeps record order among results at the same frequency.
    std::stable_sort(drawn.begin(), drawn.end(), [](const EarResult* a, const EarResult* b) {
        return a->frequencyHz < b->frequencyHz;
    });
    const double penWidth = 2.0;

    QPen linePen(colour, penWidth, ear == Ear::Right ? Qt::SolidLine : Qt::DashLine);
    p.setPen(linePen);
    p.setBrush(Qt::NoBrush);
    QPolygonF run;
    auto flush = [&] {
        // A run of a single point draws no line.
        if (run.size() >= 2) p.drawPolyline(run);
        run.clear();
    };
    for (const EarResult* r : drawn) {
        // NoResponse and BelowRange break the line but still get a symbol below. A measured result
        // in drawn always has thresholdDb, because drawnLevel returns nothing otherwise, so the
        // dereference below holds.
        if (r->status != ResultStatus::Measured) {
            flush();
            continue;
        }
        run << AudiogramPainter::pointFor(area, range, r->frequencyHz, *r->thresholdDb);
    }
    flush();

    // A second pass, so that every symbol lies over every line.
    for (const EarResult* r : drawn) {
        const QPointF centre = AudiogramPainter::pointFor(area, range, r->frequencyHz,
                                                          *AudiogramPainter::drawnLevel(*r, range));
        drawIntervalBar(p, area, range, *r, centre, colour);
        drawSymbol(p, centre, ear, colour, penWidth);
        if (r->status == ResultStatus::NoResponse)
            drawNoResponseArrow(p, centre, ear, colour, penWidth);
    }
}

void drawGridAndLabels(QPainter& p, const QRectF& area, const LevelRange& range) {
    const QRectF plot = AudiogramPainter::plotArea(area);
    const QFont labelFont = chart::font(12);
    p.setFont(labelFont);
    p.setBrush(Qt::NoBrush);

    // One grid line every 10 dB from topDb to bottomDb; the 0 dB line, if it falls on a step,
    // takes the frame colour.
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
        // Only x is used, so the level passed has no effect.
        const double x = AudiogramPainter::pointFor(area, range, tick.hz, range.topDb).x();
        p.setPen(QPen(GridColour, 1, tick.octave ? Qt::SolidLine : Qt::DotLine));
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        p.setPen(tick.octave ? TextColour : QColor(110, 110, 110));
        p.setFont(tick.octave ? labelFont : chart::font(10));
        p.drawText(QRectF(x - 20, plot.top() - 20, 40, 16), Qt::AlignHCenter | Qt::AlignBottom,
                   QString::fromLatin1(tick.label));
    }
    p.setPen(QPen(FrameColour, 1));
    p.drawRect(plot);

    p.setPen(TextColour);
    p.setFont(labelFont);
    p.drawText(QRectF(plot.left(), area.top() + 2, plot.width(), 16), Qt::AlignCenter,
               QStringLiteral("Frequency (Hz)"));
    // The origin moves to the left edge at the plot's vertical centre and the rotation makes the
    // title read bottom to top; the text box is centred on that origin and 120 units longer than
    // the plot.
    p.save();
    p.translate(area.left() + 4, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-plot.height() / 2 - 60, 0, plot.height() + 120, 16), Qt::AlignCenter,
               QString::fromLatin1(LevelAxisTitle));
    p.restore();
}

// Items go left to right on one row below the plot; x moves on past each item, and label measures
// its text and leaves a 24-unit gap after it.
void drawLegend(QPainter& p, const QRectF& area, const CheckRecord* comparison) {
    const QRectF plot = AudiogramPainter::plotArea(area);
    const double y = plot.bottom() + 17;
    double x = plot.left() + 10;
    p.setFont(chart::font(12));
    auto label = [&](const QString& text) {
        p.setPen(TextColour);
        const QRectF bounds = p.boundingRect(QRectF(x, y - 8, 1000, 16), Qt::AlignVCenter, text);
        p.drawText(QRectF(x, y - 8, bounds.width() + 1, 16), Qt::AlignVCenter, text);
        x += bounds.width() + 24;
    };
    for (Ear ear : {Ear::Right, Ear::Left}) {
        const QColor colour = AudiogramPainter::earColour(ear);
        p.setPen(QPen(colour, 2, ear == Ear::Right ? Qt::SolidLine : Qt::DashLine));
        p.drawLine(QPointF(x, y), QPointF(x + 28, y));
        drawSymbol(p, QPointF(x + 14, y), ear, colour, 2);
        x += 36;
        label(ear == Ear::Right ? QStringLiteral("Right") : QStringLiteral("Left"));
    }
    // A sample arrow for the no-response entry.
    drawArrow(p, QPointF(x, y - 8), QPointF(x + 9, y + 8), TextColour, 1.5);
    x += 18;
    label(QStringLiteral("no response at the loudest level tried"));
    if (comparison) {
        const QColor grey = AudiogramPainter::comparisonColour();
        p.setPen(QPen(grey, 2));
        p.drawLine(QPointF(x, y), QPointF(x + 20, y));
        x += 28;
        label(QStringLiteral("earlier: %1").arg(checkDateText(*comparison)));
    }
}

}  // namespace

QColor AudiogramPainter::earColour(Ear ear) {
    return ear == Ear::Right ? QColor(210, 0, 0) : QColor(0, 40, 210);
}

QColor AudiogramPainter::comparisonColour() { return QColor(150, 150, 150); }

// Example: a NoResponse with no loudestDb on a range whose bottomDb is 80 is placed at 80; a
// BelowRange sits at its quietest level; a Measured result without a threshold, and any NotTested
// result, is not placed.
std::optional<double> AudiogramPainter::drawnLevel(const EarResult& result,
                                                   const LevelRange& range) {
    if (!onFrequencyAxis(result.frequencyHz)) return std::nullopt;
    switch (result.status) {
        case ResultStatus::Measured:
            if (result.thresholdDb) return *result.thresholdDb;
            return std::nullopt;
        case ResultStatus::NoResponse:
            return result.loudestDb ? *result.loudestDb : range.bottomDb;
        case ResultStatus::BelowRange:
            if (result.quietestDb) return *result.quietestDb;
            return std::nullopt;
        case ResultStatus::NotTested:
            break;
    }
    return std::nullopt;
}

// Only measured thresholds and the loudest levels of NoResponse results widen the range; each
// pushes it 5 dB beyond itself, with topDb rounded through floorToTen and bottomDb through
// ceilToTen.
LevelRange AudiogramPainter::levelRange(const CheckRecord& shown, const CheckRecord* comparison) {
    LevelRange range;
    auto widen = [&range](const CheckRecord& record) {
        for (const EarResult& r : record.results) {
            if (!onFrequencyAxis(r.frequencyHz)) continue;
            std::optional<int> level;
            if (r.status == ResultStatus::Measured) level = r.thresholdDb;
            if (r.status == ResultStatus::NoResponse) level = r.loudestDb;
            if (!level) continue;
            // 5 dB of room, so that a symbol never sits on the chart's edge.
            range.topDb = std::min(range.topDb, floorToTen(*level - 5.0));
            range.bottomDb = std::max(range.bottomDb, ceilToTen(*level + 5.0));
        }
    };
    widen(shown);
    if (comparison) widen(*comparison);
    return range;
}

QRectF AudiogramPainter::plotArea(const QRectF& area) {
    return area.adjusted(LeftMargin, TopMargin, -RightMargin, -BottomMargin);
}

QPointF AudiogramPainter::pointFor(const QRectF& area, const LevelRange& range, double frequencyHz,
                                   double levelDb) {
    const QRectF plot = plotArea(area);
    // x is the fraction of the log span from LowestHz to HighestHz, so each doubling of frequency
    // moves the same distance. depth is 0 at topDb and 1 at bottomDb: for example, with a range of
    // -10 to 80, 35 dB gives 45 / 90 = 0.5, halfway down.
    const double octaves = std::log2(frequencyHz / LowestHz) / std::log2(HighestHz / LowestHz);
    const double depth = (levelDb - range.topDb) / double(range.bottomDb - range.topDb);
    return {plot.left() + plot.width() * octaves, plot.top() + plot.height() * depth};
}

QPointF AudiogramPainter::arrowTip(const QPointF& centre, Ear ear) {
    // Down and away from the other ear's side, as audiograms draw it: the
    // right ear's arrow points down to the left, the left ear's down to the right.
    const double side = ear == Ear::Right ? -1.0 : 1.0;
    // (0.5, 0.8660254) is a unit vector 60 degrees below the horizontal, so the tip lies
    // ArrowLength from the centre.
    return centre + QPointF(side * 0.5, 0.8660254) * ArrowLength;
}

void AudiogramPainter::paint(QPainter& painter, const QRectF& area, const CheckRecord& shown,
                             const CheckRecord* comparison) {
    // Save and restore leave the caller's painter state as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, Background);
    const LevelRange range = levelRange(shown, comparison);
    drawGridAndLabels(painter, area, range);
    // The comparison is drawn first so that the shown check lies over it.
    if (comparison)
        for (Ear ear : {Ear::Left, Ear::Right})
            drawEar(painter, area, range, *comparison, ear, comparisonColour());
    for (Ear ear : {Ear::Left, Ear::Right})
        drawEar(painter, area, range, shown, ear, earColour(ear));
    drawLegend(painter, area, comparison);
    painter.restore();
}

// The chart takes the page below the heading's HeaderHeight.
QRectF AudiogramPainter::chartAreaOfPage(const QRectF& page) {
    return page.adjusted(0, HeaderHeight, 0, 0);
}

void AudiogramPainter::paintPage(QPainter& painter, const QRectF& page, const CheckRecord& shown,
                                 const CheckRecord* comparison) {
    painter.save();
    painter.fillRect(page, Background);
    painter.setPen(TextColour);
    const QRectF text = page.adjusted(12, 8, -12, 0);
    painter.setFont(chart::font(17, true));
    painter.drawText(QRectF(text.left(), text.top(), text.width(), 24), Qt::AlignVCenter,
                     QStringLiteral("Hearing check of %1").arg(checkDateText(shown)));
    const QString lines[] = {
        QStringLiteral("%1, %2. Device: %3.")
            .arg(earsText(shown).replace(0, 1, earsText(shown).at(0).toUpper()),
                 shown.complete ? QStringLiteral("complete")
                                : QStringLiteral("stopped before the end"),
                 shown.device.isEmpty() ? QStringLiteral("unknown") : shown.device),
        reliabilityText(shown),
        QStringLiteral("An informal check, not a medical test: levels are relative to a typical "
                       "threshold on this equipment."),
    };
    painter.setFont(chart::font(12));
    double y = text.top() + 28;
    for (const QString& line : lines) {
        // Each line is cut with an ellipsis to the text width, so a long device name cannot run
        // past the page.
        painter.drawText(
            QRectF(text.left(), y, text.width(), 18), Qt::AlignVCenter,
            painter.fontMetrics().elidedText(line, Qt::ElideRight, static_cast<int>(text.width())));
        y += 19;
    }
    painter.restore();
    // Called after the restore; paint saves and restores the painter on its own.
    paint(painter, chartAreaOfPage(page), shown, comparison);
}

}  // namespace check
