/*
 * Lays out and paints one exported page: the header is drawn here, then the chart is sized to the
 * space the parts under it leave, then the results table, the detail lines and the notes are
 * stacked under the chart. paint first converts both checks onto the shown check's scale. It
 * measures the heights of the lower parts, derives the chart's height from them, places each part
 * with place() and draws it. Only after that does it hand the chart's rectangle to
 * AudiogramPainter. The measuring helpers and the drawing helpers use the same fonts and spacing,
 * so every box computed for the layout fits what is drawn into it.
 */
#include "check/charts/AudiogramPage.h"

#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "check/charts/AudiogramPainter.h"
#include "check/charts/ChartStyle.h"
#include "check/records/CheckNotes.h"
#include "check/records/CheckSummary.h"
#include "check/records/ShownScale.h"

namespace check {

namespace {

// Text that wraps to `width`, as tall as the painter lays it out.
double wrappedHeight(QPainter& p, const QFont& font, double width, const QString& text) {
    p.setFont(font);
    // A box 100000 pixels tall never constrains the text, so only `width` decides the wrapping and
    // the result is the text's whole wrapped height; the painter's font stays changed afterwards.
    return p.boundingRect(QRectF(0, 0, width, 100000), Qt::TextWordWrap, text).height();
}

constexpr double TextInset = 12.0;
constexpr double Gap = 10.0;
constexpr double NoteSpacing = 5.0;
constexpr double TitleHeight = 20.0;
constexpr double RowHeight = 20.0;
constexpr double DetailLineHeight = 19.0;
constexpr double MinimumChartHeight = 240.0;

QFont noteFont() { return chart::font(12); }
QFont titleFont() { return chart::font(13, true); }

// Must add up exactly as drawNotes steps down: the title, then each note's wrapped height plus
// NoteSpacing, including the spacing after the last note. An empty list takes no room, so place()
// later gives an empty box.
double notesHeight(QPainter& p, const QStringList& notes, double width) {
    if (notes.isEmpty()) return 0;
    double height = TitleHeight;
    for (const QString& note : notes)
        height += wrappedHeight(p, noteFont(), width, note) + NoteSpacing;
    return height;
}

void drawNotes(QPainter& p, const QRectF& box, const QStringList& notes) {
    if (notes.isEmpty()) return;
    p.setPen(chart::TextColour);
    p.setFont(titleFont());
    p.drawText(QRectF(box.left(), box.top(), box.width(), TitleHeight), Qt::AlignVCenter,
               QStringLiteral("Notes"));
    double y = box.top() + TitleHeight;
    for (const QString& note : notes) {
        const double height = wrappedHeight(p, noteFont(), box.width(), note);
        p.drawText(QRectF(box.left(), y, box.width(), height), Qt::TextWordWrap, note);
        y += height + NoteSpacing;
    }
}

// The table's lines: a frequency, then the right and the left ear's results.
struct TableRow {
    QString frequency, right, left;
};

// One row per distinct frequency, in ascending order, after a header row; e.g. results at 1000 and
// 500 Hz in both ears give the header, then "500 Hz", then "1000 Hz". A second result for the same
// ear and frequency overwrites the first in its cell, and an ear without a result at a frequency
// leaves its cell empty.
std::vector<TableRow> tableRows(const CheckRecord& record) {
    std::vector<int> frequencies;
    for (const EarResult& r : record.results) frequencies.push_back(r.frequencyHz);
    std::sort(frequencies.begin(), frequencies.end());
    frequencies.erase(std::unique(frequencies.begin(), frequencies.end()), frequencies.end());
    std::vector<TableRow> rows;
    rows.push_back({QStringLiteral("Frequency"), QStringLiteral("Right"), QStringLiteral("Left")});
    for (int hz : frequencies) {
        TableRow row{QStringLiteral("%1 Hz").arg(hz), {}, {}};
        for (const EarResult& r : record.results) {
            if (r.frequencyHz != hz) continue;
            (r.ear == Ear::Right ? row.right : row.left) = reportedResultText(r);
        }
        rows.push_back(row);
    }
    // The retest always gets a row of its own after the sorted ones, with only its own ear's cell
    // filled.
    if (record.retest) {
        TableRow row{QStringLiteral("%1 Hz retest").arg(record.retest->frequencyHz), {}, {}};
        (record.retest->ear == Ear::Right ? row.right : row.left) =
            reportedResultText(*record.retest);
        rows.push_back(row);
    }
    return rows;
}

void drawTable(QPainter& p, const QRectF& box, const std::vector<TableRow>& rows) {
    // The column edges sit at fixed offsets rather than following the box's width: 150 pixels for
    // the frequency and 210 for each ear, 570 in all, with each cell inset 4 pixels on both sides.
    const double columns[] = {box.left(), box.left() + 150, box.left() + 360, box.left() + 570};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double y = box.top() + RowHeight * static_cast<double>(i);
        p.setFont(i == 0 ? chart::font(12, true) : chart::font(12));
        p.setPen(chart::TextColour);
        const QString cells[] = {rows[i].frequency, rows[i].right, rows[i].left};
        for (int c = 0; c < 3; ++c)
            p.drawText(QRectF(columns[c] + 4, y, columns[c + 1] - columns[c] - 8, RowHeight),
                       Qt::AlignVCenter | (c == 0 ? Qt::AlignLeft : Qt::AlignRight), cells[c]);
        // Each row's rule is drawn at its bottom: in the frame colour under the header row, in the
        // grid colour under the others.
        p.setPen(QPen(i == 0 ? chart::FrameColour : chart::GridColour, 1));
        p.drawLine(QPointF(columns[0], y + RowHeight), QPointF(columns[3], y + RowHeight));
    }
}

QString volumeText(const CheckRecord& record) {
    const QString device = record.outputVolumeDb
                               ? QStringLiteral("the output's volume %1 dB")
                                     .arg(QString::number(*record.outputVolumeDb, 'f', 1))
                               : QStringLiteral("the output's volume was not known");
    return QStringLiteral("Volume: level %1 of 15 in Orvane, %2.")
        .arg(record.outputLevel)
        .arg(device);
}

QStringList detailLines(const CheckRecord& record) {
    QString date = QStringLiteral("Date: %1").arg(checkDateText(record));
    // The finish time is added only when the record has a valid finish, as "to HH:mm" after the
    // start date's text.
    if (record.finished.isValid())
        date +=
            QStringLiteral(" to %1").arg(record.finished.time().toString(QStringLiteral("HH:mm")));
    // The device is named in the page's header already.
    QStringList lines = {
        date + QStringLiteral(", %1.").arg(record.complete
                                               ? QStringLiteral("complete")
                                               : QStringLiteral("stopped before the end")),
        volumeText(record),
        QStringLiteral("Method: %1.")
            .arg(record.method == SearchMethodKind::Fine
                     ? QStringLiteral("fine, adaptive search in 1 dB steps")
                     : QStringLiteral("standard, 5 dB steps up and 10 dB down")),
    };
    // The line explaining ± is added only when some result or the retest carries an interval, so a
    // page never explains a mark it does not show.
    const auto hasInterval = [](const EarResult& r) { return r.intervalDb.has_value(); };
    if (std::any_of(record.results.begin(), record.results.end(), hasInterval) ||
        (record.retest && hasInterval(*record.retest)))
        lines << QStringLiteral(
            "\u00b1N after a level: the threshold lies within N dB of it in 9 checks out of 10 "
            "(its 90 % interval).");
    return lines;
}

}  // namespace

PageLayout AudiogramPage::paint(QPainter& painter, const QRectF& page, const CheckRecord& check,
                                const CheckRecord* compared, PageContent content) {
    const ChecksOnScale onShownScale(check, compared);
    const ShownScale& scale = onShownScale.scale;
    const CheckRecord& shown = onShownScale.shown;
    const CheckRecord* comparison = onShownScale.comparison();
    // save/restore brackets the header and the lower parts. AudiogramPainter::paint runs after the
    // restore, with its own save/restore, so the chart starts from the painter's state as the
    // caller passed it in.
    painter.save();
    painter.fillRect(page, chart::Background);
    painter.setPen(chart::TextColour);
    const QRectF text = page.adjusted(TextInset, 8, -TextInset, 0);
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
        QStringLiteral("An informal check, not a medical test. Levels in %1.").arg(scale.name()),
    };
    painter.setFont(chart::font(12));
    // The three lines start 36 pixels under the page's top, 19 apart and 18 tall, so the last one
    // ends 92 pixels down, inside HeaderHeight. Each line is elided to the width rather than
    // wrapped, so the header never needs more room.
    double y = text.top() + 28;
    for (const QString& line : lines) {
        painter.drawText(
            QRectF(text.left(), y, text.width(), 18), Qt::AlignVCenter,
            painter.fontMetrics().elidedText(line, Qt::ElideRight, static_cast<int>(text.width())));
        y += 19;
    }

    // Under the chart, from the top: the table, the details and the notes.
    PageLayout layout;
    layout.header = QRectF(page.left(), page.top(), page.width(), HeaderHeight);
    const bool report = content == PageContent::Report;
    // The table and the details exist only on the Report page. Elsewhere they stay empty, take no
    // height, and their boxes come out empty.
    const std::vector<TableRow> rows = report ? tableRows(shown) : std::vector<TableRow>{};
    const QStringList details = report ? detailLines(shown) : QStringList{};
    const QStringList notes = resultNotes(shown);
    const double tableHeight = RowHeight * static_cast<double>(rows.size());
    const double detailsHeight = DetailLineHeight * static_cast<double>(details.size());
    const double notesTall = notesHeight(painter, notes, text.width());
    // Each part that has a height takes a Gap after it; e.g. a 100-pixel table, no details and 60
    // pixels of notes need 100 + 10 + 60 + 10 = 180 pixels.
    double below = 0;
    for (double part : {tableHeight, detailsHeight, notesTall})
        if (part > 0) below += part + Gap;

    // The chart as tall as its plot needs at the page's width, or what is left.
    const LevelRange range = AudiogramPainter::levelRange(shown, comparison);
    // plotArea derives the plot's height from its width and the level range, so a practically
    // unlimited height lets it fit the page's width; adding the margins gives the chart's natural
    // height.
    const QRectF wide(page.left(), page.top() + HeaderHeight, page.width(), 100000);
    const double natural = AudiogramPainter::plotArea(wide, range).height() +
                           AudiogramPainter::TopMargin + AudiogramPainter::BottomMargin;
    const double left = page.bottom() - wide.top() - below;
    // Never squeezed below a readable size: long notes would rather run on.
    const double tallest = std::max(std::min(natural, left), std::min(natural, MinimumChartHeight));
    layout.chart = QRectF(wide.left(), wide.top(), page.width(), tallest);

    y = layout.chart.bottom() + Gap;
    // Stacks the parts in order under the chart, each followed by Gap. A zero height gives an
    // empty rectangle and leaves y where it is, which is how PageLayout marks a part the page
    // lacks.
    auto place = [&](double height) {
        if (height <= 0) return QRectF();
        const QRectF box(text.left(), y, text.width(), height);
        y += height + Gap;
        return box;
    };
    layout.table = place(tableHeight);
    layout.details = place(detailsHeight);
    layout.notes = place(notesTall);

    // With no rows or no details, the table call and the details loop draw nothing.
    drawTable(painter, layout.table, rows);
    painter.setFont(chart::font(12));
    painter.setPen(chart::TextColour);
    for (qsizetype i = 0; i < details.size(); ++i)
        painter.drawText(QRectF(layout.details.left(),
                                layout.details.top() + DetailLineHeight * static_cast<double>(i),
                                layout.details.width(), DetailLineHeight),
                         Qt::AlignVCenter, details[i]);
    drawNotes(painter, layout.notes, notes);
    painter.restore();
    AudiogramPainter::paint(painter, layout.chart, shown, comparison);
    return layout;
}

}  // namespace check
