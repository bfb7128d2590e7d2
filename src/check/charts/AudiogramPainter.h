// The audiogram: one painting routine for the screen and every export, drawn
// the way audiologists draw it (frequency on a log axis, higher thresholds
// lower, right ear red circles, left ear blue crosses).
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <optional>

#include "check/charts/ChartStyle.h"
#include "check/records/CheckRecord.h"
#include "check/records/ShownScale.h"

class QPainter;

namespace check {

// The shown check and the one compared with it, both on the shown check's
// scale: a comparison is made on the same equipment.
struct ChecksOnScale {
    ChecksOnScale(const CheckRecord& check, const CheckRecord* compared);
    const CheckRecord* comparison() const { return comparedOnScale ? &*comparedOnScale : nullptr; }
    ShownScale scale;
    CheckRecord shown;
    std::optional<CheckRecord> comparedOnScale;
};

class AudiogramPainter {
public:
    static constexpr double LowestHz = 125.0;
    static constexpr double HighestHz = 8000.0;
    // Room around the plot for the axes' labels and the legend, in pixels.
    static constexpr double LeftMargin = 64.0;
    static constexpr double TopMargin = 44.0;
    static constexpr double RightMargin = 20.0;
    static constexpr double BottomMargin = 30.0;
    static constexpr double SymbolRadius = 6.0;
    // The frame reaches this far past 125 Hz and 8 kHz, in octaves, so that
    // the symbols and arrows at either end stay inside it.
    static constexpr double EdgeOctaves = 0.5;
    // The convention: one octave is as wide as this many dB are tall.
    static constexpr double DbPerOctaveWidth = 20.0;
    // Levels of room below a "no response", so that its arrow fits the plot.
    static constexpr int NoResponseRoomDb = 15;
    // How far a no-response arrow reaches from the symbol's centre.
    static constexpr double ArrowLength = 30.0;

    static QColor earColour(Ear ear);
    static QColor comparisonColour();

    // -20..60 dB, widened in 10 dB steps so that every drawn level has room.
    static LevelRange levelRange(const CheckRecord& shown, const CheckRecord* comparison);
    // Where a result is drawn: its threshold, or for "no response" the loudest
    // level tried (near the bottom of the chart when unknown); nothing when
    // not tested or outside the frequency axis.
    static std::optional<double> drawnLevel(const EarResult& result, const LevelRange& range);

    // The plot inside a chart painted in `area`: as large as the margins
    // allow with one octave as wide as DbPerOctaveWidth is tall, centred.
    static QRectF plotArea(const QRectF& area, const LevelRange& range);
    // The point of a level at a frequency, for a chart painted in `area`.
    static QPointF pointFor(const QRectF& area, const LevelRange& range, double frequencyHz,
                            double levelDb);
    // Where the symbol of `result` (one of `record`'s results) is drawn: at
    // its point, or moved sideways (right ear left, left ear right) where
    // the other ear's symbol at that frequency would cover it.
    static std::optional<QPointF> symbolCentre(const QRectF& area, const LevelRange& range,
                                               const CheckRecord& record, const EarResult& result);
    // Where the tip of a no-response arrow of `ear` points, from the symbol at
    // `centre`: down and outwards, shortened where it would leave `plot`.
    static QPointF arrowTip(const QPointF& centre, Ear ear, const QRectF& plot);

    // The chart of `shown`, with `comparison` (may be null) under it in grey.
    static void paint(QPainter& painter, const QRectF& area, const CheckRecord& shown,
                      const CheckRecord* comparison);
};

}  // namespace check
