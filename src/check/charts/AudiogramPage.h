// An exported page of a check: a header (date, ears, device, reliability)
// above the audiogram, and under it the notes, with the table of results and
// the device, date and volume on the printed report.
#pragma once

#include <QRectF>

#include "check/records/CheckRecord.h"

class QPainter;

namespace check {

// Where the parts of an exported page lie. Empty rectangles are parts the
// page does not have (no notes, or no table outside a PDF).
struct PageLayout {
    QRectF header, chart, table, details, notes;
};

// What an exported page holds under its chart: the notes always; the table
// of results with the device, date and volume on the printed page.
enum class PageContent { ChartAndNotes, Report };

class AudiogramPage {
public:
    // Height of the header above the chart.
    static constexpr double HeaderHeight = 96.0;

    // The page of `shown`, with `comparison` (may be null) in grey on its
    // chart. Returns where each part went.
    static PageLayout paint(QPainter& painter, const QRectF& page, const CheckRecord& shown,
                            const CheckRecord* comparison,
                            PageContent content = PageContent::ChartAndNotes);
};

}  // namespace check
