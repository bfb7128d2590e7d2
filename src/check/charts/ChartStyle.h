// What the audiogram and the "Over time" chart share, so that both read
// alike on screen and in every export: paper, grid and text colours, the
// font, the ears' symbols and the arrows that mark a level beyond the range.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>

#include "check/records/CheckRecord.h"

class QPainter;

namespace check::chart {

inline const QColor Background(Qt::white);
inline const QColor GridColour(205, 205, 205);
inline const QColor FrameColour(90, 90, 90);
inline const QColor TextColour(30, 30, 30);

// Pixel sizes, so that a chart looks the same on a screen, in an image, an
// SVG and a PDF whatever each device's resolution.
QFont font(double pixelSize, bool bold = false);

// Levels rounded out to the 10 dB grid lines.
int floorToTen(double db);
int ceilToTen(double db);

// The right ear's circle (filled with the paper, so a joining line does not
// cross it) or the left ear's cross, of radius `radius`.
void drawEarSymbol(QPainter& p, const QPointF& centre, Ear ear, const QColor& colour,
                   double penWidth, double radius);

// A line from `from` ending in a filled head at `tip`.
void drawArrow(QPainter& p, const QPointF& from, const QPointF& tip, const QColor& colour,
               double penWidth, double headLength = 8.0);

}  // namespace check::chart
