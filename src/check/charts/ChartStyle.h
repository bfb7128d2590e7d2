// What the audiogram and the "Over time" chart share, so that both read
// alike on screen and in every export: paper, grid and text colours, the
// font, the ears' symbols and the arrows that mark a level beyond the range.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QPolygonF>

#include "check/records/CheckRecord.h"

class QPainter;

namespace check {

// The levels a chart covers, top (lowest level) to bottom (highest).
struct LevelRange {
    int topDb = -20;
    int bottomDb = 60;
    bool operator==(const LevelRange&) const = default;
    // Widened in 10 dB steps so that `levelDb` has 5 dB of room above it and
    // `roomBelowDb` under it: a symbol never sits on the chart's edge.
    void widenFor(double levelDb, int roomBelowDb = 5);
};

}  // namespace check

namespace check::chart {

inline const QColor Background(Qt::white);
inline const QColor GridColour(205, 205, 205);
inline const QColor FrameColour(90, 90, 90);
inline const QColor TextColour(30, 30, 30);
// Lighter than the text: what stands beside the results rather than in them.
inline const QColor SecondaryColour(110, 110, 110);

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

// A line through points in order that a gap breaks: every unbroken run of
// two points or more is drawn with the painter's pen as it is when the run ends.
class BrokenLine {
public:
    explicit BrokenLine(QPainter& painter) : painter_(painter) {}
    ~BrokenLine() { breakHere(); }
    BrokenLine(const BrokenLine&) = delete;
    BrokenLine& operator=(const BrokenLine&) = delete;

    void add(const QPointF& point) { run_ << point; }
    // Adds `point` unless it lies on the pixel of the point before, where it
    // would add nothing to the line.
    void addOnNewPixel(const QPointF& point);
    void breakHere();

private:
    QPainter& painter_;
    QPolygonF run_;
};

// A line from `from` ending in a filled head at `tip`.
void drawArrow(QPainter& p, const QPointF& from, const QPointF& tip, const QColor& colour,
               double penWidth, double headLength = 8.0);

}  // namespace check::chart
