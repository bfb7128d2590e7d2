/*
 * Carries out the drawing rules that the audiogram and the "Over time" chart share. The two
 * rounding helpers feed LevelRange::widenFor, which grows a chart's range to the 10 dB grid.
 * drawEarSymbol and drawArrow each set the painter's pen and brush before they draw, so callers
 * need not prepare them. BrokenLine collects points into a run and draws that run as one polyline
 * at each break and when it is destroyed.
 */
#include "check/charts/ChartStyle.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace check {

void LevelRange::widenFor(double levelDb, int roomBelowDb) {
    // floorToTen rounds towards minus infinity, so a level of -18 dB gives floor(-23) = -30 and
    // the top grows to -30, while 72 dB gives ceil(77) = 80 and the bottom grows to 80. Since min
    // and max only ever move the edges outwards, widening never shrinks a range.
    topDb = std::min(topDb, chart::floorToTen(levelDb - 5.0));
    bottomDb = std::max(bottomDb, chart::ceilToTen(levelDb + double(roomBelowDb)));
}

}  // namespace check

namespace check::chart {

QFont font(double pixelSize, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    // Fractional sizes are truncated, so 12.7 becomes a 12-pixel font.
    font.setPixelSize(static_cast<int>(pixelSize));
    font.setBold(bold);
    return font;
}

// std::floor and std::ceil round negative levels outwards as well: floorToTen(-25) is -30 and
// ceilToTen(-25) is -20.
int floorToTen(double db) { return static_cast<int>(std::floor(db / 10.0)) * 10; }
int ceilToTen(double db) { return static_cast<int>(std::ceil(db / 10.0)) * 10; }

void drawEarSymbol(QPainter& p, const QPointF& centre, Ear ear, const QColor& colour,
                   double penWidth, double radius) {
    const double r = radius;
    p.setPen(QPen(colour, penWidth, Qt::SolidLine, Qt::RoundCap));
    // Any ear other than Ear::Right is drawn as the cross.
    if (ear == Ear::Right) {
        p.setBrush(Background);
        p.drawEllipse(centre, r, r);
    } else {
        // One path per cross, so that every symbol is one shape in vector exports.
        QPainterPath cross;
        cross.moveTo(centre + QPointF(-r, -r));
        cross.lineTo(centre + QPointF(r, r));
        cross.moveTo(centre + QPointF(r, -r));
        cross.lineTo(centre + QPointF(-r, r));
        p.setBrush(Qt::NoBrush);
        p.drawPath(cross);
    }
}

void BrokenLine::addOnNewPixel(const QPointF& point) {
    // Only the last point of the current run is compared, so after breakHere the next point is
    // always added.
    if (!run_.isEmpty() && std::lround(run_.back().x()) == std::lround(point.x()) &&
        std::lround(run_.back().y()) == std::lround(point.y()))
        return;
    run_ << point;
}

void BrokenLine::breakHere() {
    // A run of a single point draws nothing: an isolated threshold shows only as its symbol.
    if (run_.size() >= 2) painter_.drawPolyline(run_);
    run_.clear();
}

void drawArrow(QPainter& p, const QPointF& from, const QPointF& tip, const QColor& colour,
               double penWidth, double headLength) {
    const QLineF shaft(from, tip);
    const QPointF direction = (tip - from) / shaft.length();
    // The normal is the unit direction turned by 90 degrees, so the head's base reaches 4 px to
    // either side of the shaft and is 8 px wide.
    const QPointF normal(-direction.y(), direction.x());
    const QPointF headBase = tip - direction * headLength;
    p.setPen(QPen(colour, penWidth, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(from, headBase);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF{tip, headBase + normal * 4.0, headBase - normal * 4.0});
}

}  // namespace check::chart
