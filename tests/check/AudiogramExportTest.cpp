/*
 * Tests exporting a hearing check as PNG, SVG, PDF and CSV, and reading CSV back. The PNG is
 * compared pixel for pixel with AudiogramPage::paint on an image of ExportImageSize, and each SVG
 * symbol is matched to AudiogramPainter::symbolCentre on a page of the same size. The PDF is
 * checked through the external pdfinfo, pdftoppm and pdftotext tools, which must be installed.
 * Failure tests need a full disk, either through a mounted FullFileSystem or through
 * export_testing::setWriteFailure(ENOSPC), which is set back to 0 straight after each export so it
 * cannot affect later ones.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "AudiogramTestData.h"
#include "FullFileSystem.h"
#include "check/charts/AudiogramExport.h"
#include "check/charts/AudiogramPage.h"
#include "check/charts/AudiogramPainter.h"
#include "check/records/CheckNotes.h"
#include "check/records/TrendCsv.h"
#include "support/QtPrint.h"

using namespace check;
using audiogram_test::earResult;
using audiogram_test::exampleCheck;
using audiogram_test::Ink;
using audiogram_test::inkAt;
using audiogram_test::readFile;

namespace {

// The example check with "Heard it" pressed often with no tone, which the
// check's window warns of.
CheckRecord withManyFalseAlarms(CheckRecord record) {
    // Counts high enough that resultNotes gives at least one note for this record, which the PDF
    // notes test asserts.
    record.falseAlarms = 14;
    record.catchPresentations = 8;
    record.catchFalseAlarms = 4;
    return record;
}

// Text with every run of white space made one space, as a PDF's text
// extraction breaks lines where the page does.
QString oneLine(const QString& text) { return text.simplified(); }

// Each test gets a fresh temporary folder; shown is the check being exported and earlier is the
// check passed as the comparison.
class AudiogramExport : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // The text of a PDF, as pdftotext (poppler-utils) reads it.
    QString pdfText(const QString& pdf, bool layout = false) const {
        QProcess process;
        QStringList arguments{pdf, QStringLiteral("-")};
        if (layout) arguments.prepend(QStringLiteral("-layout"));
        process.start(QStringLiteral("pdftotext"), arguments);
        EXPECT_TRUE(process.waitForFinished(60000)) << "pdftotext (poppler-utils) did not run";
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    QTemporaryDir dir;
    const CheckRecord shown = exampleCheck();
    const CheckRecord earlier = exampleCheck("example-earlier-check.json");
};

// The PNG is the painter's page; a check with notes has them under the
// chart (ink where the page puts them), a check without has no room for them.
TEST_F(AudiogramExport, PngIsThePainterPageAtTheExportSizeWithTheNotesUnderTheChart) {
    // One check without notes and one with them, to see that notes get room on the page only when
    // there are notes to show.
    const struct {
        const char* name;
        CheckRecord record;
        bool notes;
    } cases[] = {
        {"plain", shown, false},
        {"false alarms", withManyFalseAlarms(shown), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(exportPng(path("a.png"), c.record, &earlier), QString());
        // The expected image is painted the same way the export paints, so equality after
        // converting to RGB32 means the PNG is exactly the painter's page.
        QImage expected(ExportImageSize, QImage::Format_RGB32);
        QPainter painter(&expected);
        const PageLayout layout = AudiogramPage::paint(
            painter, QRectF(QPointF(0, 0), ExportImageSize), c.record, &earlier);
        painter.end();
        const QImage written(path("a.png"));
        ASSERT_EQ(written.size(), ExportImageSize);
        EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), expected);

        // The layout reserves a notes rectangle only when there are notes.
        EXPECT_EQ(layout.notes.isEmpty(), !c.notes);
        EXPECT_TRUE(layout.table.isEmpty());  // the table is the printed page's
        if (!c.notes) continue;
        // The notes lie below the chart and end within the image.
        EXPECT_GE(layout.notes.top(), layout.chart.bottom());
        EXPECT_LE(layout.notes.bottom(), ExportImageSize.height());
        // Counts pixels whose grey level is under 100 inside the notes rectangle; more than 500
        // shows text was drawn there, not just space kept for it.
        int dark = 0;
        for (int y = int(layout.notes.top()); y < int(layout.notes.bottom()); ++y)
            for (int x = int(layout.notes.left()); x < int(layout.notes.right()); ++x)
                if (qGray(written.pixel(x, y)) < 100) ++dark;
        EXPECT_GT(dark, 500) << "the notes' text";
    }
}

// The symbols of an SVG export: each ellipse (a right-ear circle) and each path
// (a left-ear cross) with the stroke colour of the group it is in, and where it is.
struct SvgShape {
    QString element, stroke;
    QPointF at;
};

// The stroke colour is tracked with a stack: each <g> pushes its own stroke or repeats its
// parent's, and only a </g> pops. The base entry is an empty string, so a shape outside every
// group has no stroke. Ellipses and circles both count as circles. Any path whose d starts with M
// x y counts as a cross, chart lines included, which is why callers also match by colour and
// position. Error is set only on an XML error, so the caller must start it empty.
std::vector<SvgShape> svgShapes(const QByteArray& svg, QString* error) {
    std::vector<SvgShape> shapes;
    std::vector<QString> strokes{QString()};
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("g")) strokes.pop_back();
            continue;
        }
        if (!xml.isStartElement()) continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("g")) {
            strokes.push_back(a.hasAttribute("stroke") ? a.value("stroke").toString()
                                                       : strokes.back());
        } else if (xml.name() == QLatin1String("ellipse") ||
                   xml.name() == QLatin1String("circle")) {
            shapes.push_back({QStringLiteral("circle"),
                              strokes.back(),
                              {a.value("cx").toDouble(), a.value("cy").toDouble()}});
        } else if (xml.name() == QLatin1String("path")) {
            // A cross starts at its upper left corner.
            static const QRegularExpression firstPoint(
                QStringLiteral("^\\s*M\\s*(-?[0-9.]+)[ ,]+(-?[0-9.]+)"));
            // The centre is the first point moved by SymbolRadius on both axes; with radius r, "M
            // 10,20" gives (10 + r, 20 + r). A path that starts some other way is left out.
            const auto m = firstPoint.match(a.value("d").toString());
            if (m.hasMatch())
                shapes.push_back(
                    {QStringLiteral("cross"), strokes.back(),
                     QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()) +
                         QPointF(AudiogramPainter::SymbolRadius, AudiogramPainter::SymbolRadius)});
        }
    }
    if (xml.hasError()) *error = xml.errorString();
    return shapes;
}

TEST_F(AudiogramExport, SvgParsesAndHoldsOneSymbolPerResultWhereTheScreenDrawsIt) {
    ASSERT_EQ(exportSvg(path("a.svg"), shown, &earlier), QString());
    QString error;
    const std::vector<SvgShape> shapes = svgShapes(readFile(path("a.svg")), &error);
    ASSERT_EQ(error, QString());

    // The chart rectangle comes from painting on a scratch image of ExportImageSize, so the
    // expected centres are in the same coordinates as the SVG's shapes.
    QImage scratch(ExportImageSize, QImage::Format_RGB32);
    QPainter painter(&scratch);
    const QRectF chart =
        AudiogramPage::paint(painter, QRectF(QPointF(0, 0), ExportImageSize), shown, &earlier)
            .chart;
    painter.end();
    const LevelRange range = AudiogramPainter::levelRange(shown, &earlier);
    std::map<QString, int> symbolsByColour;
    // Results of shown are drawn in their ear's colour and those of earlier in the comparison
    // colour. symbolCentre is dereferenced here, so it must give a point for every result of both
    // checks.
    for (const auto& [record, grey] : {std::pair{&shown, false}, std::pair{&earlier, true}}) {
        for (const EarResult& r : record->results) {
            const QString kind = r.ear == Ear::Right ? "circle" : "cross";
            const QString colour =
                (grey ? AudiogramPainter::comparisonColour() : AudiogramPainter::earColour(r.ear))
                    .name();
            const QPointF point =
                *AudiogramPainter::symbolCentre(chart, range, grey ? earlier : shown, r);
            // Exactly one shape of the right kind and colour must lie within 0.5 of the expected
            // centre.
            int found = 0;
            for (const SvgShape& s : shapes)
                if (s.element == kind && s.stroke == colour && QLineF(s.at, point).length() < 0.5)
                    ++found;
            EXPECT_EQ(found, 1) << earName(r.ear).toStdString() << " " << r.frequencyHz
                                << (grey ? " grey" : "");
            // Tallies the result symbols by kind and colour for the legend count below.
            ++symbolsByColour[kind + colour];
        }
    }
    // Apart from those, only the legend's two symbols.
    for (Ear ear : {Ear::Right, Ear::Left}) {
        const QString kind = ear == Ear::Right ? "circle" : "cross";
        const QString colour = AudiogramPainter::earColour(ear).name();
        const auto count = std::count_if(shapes.begin(), shapes.end(), [&](const SvgShape& s) {
            return s.element == kind && s.stroke == colour;
        });
        EXPECT_EQ(count, symbolsByColour[kind + colour] + 1) << kind.toStdString();
    }
}

TEST_F(AudiogramExport, PdfIsOnePageThatPdftoppmRenders) {
    ASSERT_EQ(exportPdf(path("a.pdf"), shown, &earlier), QString());
    EXPECT_TRUE(readFile(path("a.pdf")).startsWith("%PDF-"));

    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path("a.pdf")});
    ASSERT_TRUE(info.waitForFinished(60000)) << "pdfinfo (poppler-utils) did not run";
    ASSERT_EQ(info.exitCode(), 0) << info.readAllStandardError().toStdString();
    // pdfinfo prints "Pages:" followed by the page count; this must be exactly 1.
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput())
                    .contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))));

    QProcess render;
    // Renders at 60 dpi into files named page-N.png; a one-page PDF gives exactly page-1.png.
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"),
                                              QStringLiteral("60"), path("a.pdf"), path("page")});
    ASSERT_TRUE(render.waitForFinished(60000)) << "pdftoppm (poppler-utils) did not run";
    ASSERT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    const QStringList pages = QDir(dir.path()).entryList({QStringLiteral("page*.png")});
    ASSERT_EQ(pages, QStringList{QStringLiteral("page-1.png")});

    // The page is upright, as a report is filed, and shows both ears' colours.
    const QImage page(path("page-1.png"));
    // Taller than it is wide.
    EXPECT_LT(page.width(), page.height());
    // Each pixel is classed by inkAt; red, blue and grey must each cover more than 50 pixels.
    std::map<Ink, int> inks;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) ++inks[inkAt(page, QPointF(x, y))];
    EXPECT_GT(inks[Ink::Red], 50);
    EXPECT_GT(inks[Ink::Blue], 50);
    EXPECT_GT(inks[Ink::Grey], 50);
}

// The printed page's table holds every result, each ear in its column, the
// retest, "no response" with its loudest level and "below range" as a bound;
// then the device, the date and the volume.
TEST_F(AudiogramExport, PdfTableHoldsEveryResultWithTheDeviceDateAndVolume) {
    // Adds a right 125 Hz result below range with a quietest level of -40, shown as "≤ -40 dB",
    // and a left 125 Hz result that was not tested, plus a known output volume.
    CheckRecord record = shown;
    EarResult below = earResult(Ear::Right, 125, std::nullopt, ResultStatus::BelowRange);
    below.quietestDb = -40;
    record.results.push_back(below);
    record.results.push_back(earResult(Ear::Left, 125, std::nullopt, ResultStatus::NotTested));
    record.outputVolumeDb = -12.5;
    ASSERT_EQ(exportPdf(path("table.pdf"), record, &earlier), QString());
    const QString text = pdfText(path("table.pdf"), true);

    // Each row is a regular expression: " +" stands for the spacing between columns, and literal
    // dots are escaped.
    const char* const rows[] = {
        "Frequency +Right +Left",
        "125 Hz +\u2264 -40 dB +not tested",
        "250 Hz +-5 dB +0 dB",
        "500 Hz +0 dB +5 dB",
        "1000 Hz +5 dB +10 dB",
        "2000 Hz +10 dB +15 dB",
        "4000 Hz +25 dB +35 dB",
        "8000 Hz +no response at 50 dB +45 dB",
        "1000 Hz retest +5 dB",
        "Date: 14 Mar 2026 10:05 to 10:13, complete\\.",
        "Volume: level 12 of 15 in Orvane, the output's volume -12\\.5 dB\\.",
    };
    for (const char* row : rows) {
        // A row must fill a whole line, with only spaces allowed before or after it.
        const QRegularExpression line(QStringLiteral("(^|\\n) *") + QString::fromUtf8(row) +
                                      QStringLiteral(" *(\\n|$)"));
        EXPECT_TRUE(text.contains(line)) << row << "\n" << text.toStdString();
    }
    // The device once, in the header.
    EXPECT_EQ(text.count(QStringLiteral("Device:")), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Device: Headphones."))) << text.toStdString();
}

// Every note the check's window shows for a check is on its printed page;
// the legend names the grey check by its date, earlier or later as it is.
TEST_F(AudiogramExport, PdfCarriesTheNotesAndTheComparisonAsEarlierOrLater) {
    // noisy has notes and earlier has none, so each grey check is tried both older and newer than
    // the shown one.
    const CheckRecord noisy = withManyFalseAlarms(shown);
    const struct {
        const char* name;
        const CheckRecord* shown;
        const CheckRecord* comparison;
        const char* legend;
    } cases[] = {
        {"later grey check", &earlier, &noisy, "later: 14 Mar 2026 10:05"},
        {"earlier grey check", &noisy, &earlier, "earlier: 20 Sep 2025 18:40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(exportPdf(path("notes.pdf"), *c.shown, c.comparison), QString());
        // The PDF may break a note across lines, so both the page text and the note are reduced to
        // single spaces before comparing.
        const QString text = oneLine(pdfText(path("notes.pdf")));
        EXPECT_TRUE(text.contains(QLatin1String(c.legend))) << text.toStdString();
        const QStringList notes = resultNotes(*c.shown);
        // Only the check without false alarms gives no notes.
        EXPECT_EQ(notes.isEmpty(), c.shown == &earlier);
        for (const QString& note : notes)
            EXPECT_TRUE(text.contains(oneLine(note))) << note.toStdString();
    }
    // Makes sure the loop above compared at least one note.
    ASSERT_FALSE(resultNotes(noisy).isEmpty());
}

TEST_F(AudiogramExport, CsvHasAHeaderAndOneLinePerResultAndReadsBack) {
    ASSERT_EQ(exportCsv(path("a.csv"), shown), QString());
    const QByteArray csv = readFile(path("a.csv"));
    const QList<QByteArray> lines = csv.trimmed().split('\n');
    // One header line, one line per result, and one more when there is a retest.
    ASSERT_EQ(lines.size(), qsizetype(shown.results.size()) + (shown.retest ? 2 : 1));
    // The five columns existing readers expect come first, as they were.
    EXPECT_TRUE(lines[0].startsWith("ear,frequency_hz,threshold_db,status,loudest_db,"));
    // A measured result leaves loudest_db empty.
    EXPECT_TRUE(lines[1].startsWith("right,1000,5,measured,,")) << lines[1].toStdString();
    // "No response" with the loudest level presented.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QByteArray& line) {
        return line.startsWith("right,8000,,no response,50,");
    })) << csv.toStdString();

    // The round trip covers every status, including a negative threshold. Reading keeps loudestDb
    // only for "no response", so the expected results drop it everywhere else.
    CheckRecord withEveryStatus = shown;
    withEveryStatus.results.push_back(
        earResult(Ear::Left, 125, std::nullopt, ResultStatus::NotTested));
    withEveryStatus.results.push_back(earResult(Ear::Left, 3000, -10, ResultStatus::Measured));
    const ParsedCsv parsed = resultsFromCsv(resultsToCsv(withEveryStatus));
    ASSERT_EQ(parsed.error, QString());
    std::vector<EarResult> expected = withEveryStatus.results;
    for (EarResult& r : expected)
        if (r.status != ResultStatus::NoResponse) r.loudestDb.reset();
    EXPECT_EQ(parsed.results, expected);

    // A file of the four columns older exports have still reads, without loudest levels.
    const ParsedCsv older = resultsFromCsv(
        "ear,frequency_hz,threshold_db,status\r\nright,1000,5,measured\r\n"
        "right,8000,,no response\r\n");
    ASSERT_EQ(older.error, QString());
    EXPECT_EQ(older.results,
              (std::vector<EarResult>{
                  earResult(Ear::Right, 1000, 5, ResultStatus::Measured),
                  earResult(Ear::Right, 8000, std::nullopt, ResultStatus::NoResponse)}));
}

// After the five columns: the interval's two ends, and the check's start,
// method, device and output volume on every line; the retest on a line of
// its own, marked. Reading it back gives the results, not the retest.
TEST(AudiogramCsv, TheCheckDetailsFollowTheFiveColumnsOnEveryLine) {
    // The device has a comma and quotes, so its field is quoted with each inner quote doubled. The
    // start time keeps its +01:00 offset, and the retest comes last, marked "yes".
    CheckRecord fine;
    fine.started = QDateTime::fromString("2026-03-14T10:05:00+01:00", Qt::ISODate);
    fine.method = SearchMethodKind::Fine;
    fine.device = QStringLiteral("Headphones, \"USB\"");
    fine.outputVolumeDb = -12.5;
    fine.results = {earResult(Ear::Right, 1000, 12, ResultStatus::Measured),
                    earResult(Ear::Left, 8000, std::nullopt, ResultStatus::NoResponse)};
    fine.results[0].intervalDb = LevelInterval{9, 16};
    fine.results[1].loudestDb = 70;
    fine.retest = earResult(Ear::Right, 1000, 14, ResultStatus::Measured);
    fine.retest->intervalDb = LevelInterval{11, 18};
    // With no volume, no interval and no retest, those fields stay empty and there is no retest
    // line.
    CheckRecord standard = fine;
    standard.method = SearchMethodKind::Standard;
    standard.device = QStringLiteral("Speakers");
    standard.outputVolumeDb.reset();
    standard.results[0].intervalDb.reset();
    standard.retest.reset();
    const struct {
        const char* what;
        const CheckRecord& record;
        QList<QByteArray> lines;
    } cases[] = {
        {"fine, with a retest",
         fine,
         {"right,1000,12,measured,,9,16,2026-03-14T10:05:00+01:00,fine,"
          "\"Headphones, \"\"USB\"\"\",-12.5,no",
          "left,8000,,no response,70,,,2026-03-14T10:05:00+01:00,fine,"
          "\"Headphones, \"\"USB\"\"\",-12.5,no",
          "right,1000,14,measured,,11,18,2026-03-14T10:05:00+01:00,fine,"
          "\"Headphones, \"\"USB\"\"\",-12.5,yes"}},
        {"standard, no volume known",
         standard,
         {"right,1000,12,measured,,,,2026-03-14T10:05:00+01:00,standard,Speakers,,no",
          "left,8000,,no response,70,,,2026-03-14T10:05:00+01:00,standard,Speakers,,no"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray csv = resultsToCsv(c.record);
        QList<QByteArray> lines = csv.split('\n');
        // The CSV ends with a newline, so the last piece of the split is empty.
        ASSERT_EQ(lines.takeLast(), QByteArray());
        ASSERT_EQ(lines.takeFirst(),
                  "ear,frequency_hz,threshold_db,status,loudest_db,interval_low_db,"
                  "interval_high_db,started,method,device,output_volume_db,retest");
        EXPECT_EQ(lines, c.lines);
        const ParsedCsv parsed = resultsFromCsv(csv);
        ASSERT_EQ(parsed.error, QString());
        ASSERT_EQ(parsed.results.size(), c.record.results.size());
        // Only these fields are compared; the retest line does not come back among the results.
        for (std::size_t i = 0; i < parsed.results.size(); ++i) {
            EXPECT_EQ(parsed.results[i].thresholdDb, c.record.results[i].thresholdDb);
            EXPECT_EQ(parsed.results[i].status, c.record.results[i].status);
            EXPECT_EQ(parsed.results[i].loudestDb, c.record.results[i].loudestDb);
            EXPECT_EQ(parsed.results[i].intervalDb, c.record.results[i].intervalDb);
        }
    }
}

// A check with a shown zero adds the thresholds as the window shows them,
// in a column named by what 0 is; threshold_db keeps the saved level, and a
// check saved before the zero exports as it always did.
TEST_F(AudiogramExport, CsvNamesTheShownZeroAndKeepsThresholdDb) {
    struct Row {
        const char* name;
        std::optional<int> shownZeroDb;
        const char* header;
        const char* lastOfFirstLine;  // right 1000 Hz, saved as 5
    };
    const Row rows[] = {
        {"saved before the shown zero", std::nullopt,
         "ear,frequency_hz,threshold_db,status,loudest_db,interval_low_db,interval_high_db,"
         "started,method,device,output_volume_db,retest",
         "no"},
        {"30 dB under a set-up tone at -10", -40,
         "ear,frequency_hz,threshold_db,status,loudest_db,interval_low_db,interval_high_db,"
         "started,method,device,output_volume_db,retest,db_re_30_under_setup_tone",
         "45"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CheckRecord check = shown;
        check.shownZeroDb = row.shownZeroDb;
        const QList<QByteArray> lines = resultsToCsv(check).trimmed().split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], row.header);
        EXPECT_TRUE(lines[1].startsWith("right,1000,5,measured,")) << lines[1].toStdString();
        // The last field is the retest flag "no" without a shown zero, and the shown threshold
        // with one.
        EXPECT_EQ(lines[1].split(',').last(), row.lastOfFirstLine);
        // Reading back keeps the saved threshold, not the shown one.
        const ParsedCsv parsed = resultsFromCsv(resultsToCsv(check));
        ASSERT_EQ(parsed.error, QString());
        ASSERT_EQ(parsed.results.size(), check.results.size());
        for (std::size_t i = 0; i < check.results.size(); ++i)
            EXPECT_EQ(parsed.results[i].thresholdDb, check.results[i].thresholdDb);
    }
}

TEST(AudiogramCsv, TextThatIsNotResultsIsRefusedWithTheLine) {
    const struct {
        const char* csv;
        const char* error;
    } cases[] = {
        {"", "the first line is not"},
        {"ear,frequency,threshold,status\n", "the first line is not"},
        {"ear,frequency_hz,threshold_db,status\nright,1000,5\n", "line 2: expected 4 fields"},
        {"ear,frequency_hz,threshold_db,status\nright,1000,5,measured\nmiddle,1000,5,measured\n",
         "line 3: not a result"},
        {"ear,frequency_hz,threshold_db,status\nleft,1k,5,measured\n", "line 2: not a result"},
        {"ear,frequency_hz,threshold_db,status\nleft,1000,loud,measured\n", "line 2: not a result"},
        {"ear,frequency_hz,threshold_db,status\nleft,1000,5,heard\n", "line 2: not a result"},
        {"ear,frequency_hz,threshold_db,status\nright,8000,,no response,50\n",
         "line 2: expected 4 fields"},
        {"ear,frequency_hz,threshold_db,status,loudest_db\nright,1000,5,measured\n",
         "line 2: expected 5 fields"},
        {"ear,frequency_hz,threshold_db,status,loudest_db\nright,8000,,no response,loud\n",
         "line 2: not a result"},
        {"ear,frequency_hz,threshold_db,status,loudest\n", "the first line is not"},
    };
    for (const auto& c : cases) {
        const ParsedCsv parsed = resultsFromCsv(c.csv);
        EXPECT_TRUE(parsed.error.startsWith(QLatin1String(c.error))) << c.csv;
        EXPECT_TRUE(parsed.results.empty()) << c.csv;
    }
}

// The suffix is matched without regard to case; a name with an unknown suffix or none gives
// nullopt.
TEST_F(AudiogramExport, FormatComesFromTheSuffixAndAnUnknownOneWritesNothing) {
    EXPECT_EQ(exportFormatFor("/x/check.PNG"), ExportFormat::Png);
    EXPECT_EQ(exportFormatFor("check.svg"), ExportFormat::Svg);
    EXPECT_EQ(exportFormatFor("check.Pdf"), ExportFormat::Pdf);
    EXPECT_EQ(exportFormatFor("check.csv"), ExportFormat::Csv);
    EXPECT_EQ(exportFormatFor("check.jpeg"), std::nullopt);
    EXPECT_EQ(exportFormatFor("check"), std::nullopt);

    // With a null comparison, exportCheck still writes each format chosen by its suffix, and the
    // CSV bytes are exactly resultsToCsv.
    for (const char* name : {"a.csv", "b.png", "c.svg", "d.pdf"})
        EXPECT_EQ(exportCheck(path(name), shown, nullptr), QString()) << name;
    EXPECT_EQ(readFile(path("a.csv")), resultsToCsv(shown));
    EXPECT_TRUE(readFile(path("b.png")).startsWith("\x89PNG"));
    EXPECT_TRUE(readFile(path("c.svg")).contains("<svg"));
    EXPECT_TRUE(readFile(path("d.pdf")).startsWith("%PDF-"));

    // An unknown suffix gives a message naming the formats and creates no file.
    const QString message = exportCheck(path("e.txt"), shown, nullptr);
    EXPECT_TRUE(message.contains("PNG, SVG, PDF or CSV")) << message.toStdString();
    EXPECT_FALSE(QFile::exists(path("e.txt")));
}

TEST_F(AudiogramExport, AFileThatCannotBeWrittenGivesASentenceAndLeavesNothing) {
    // The folder "missing" does not exist; every format gives the message and none of them creates
    // the folder.
    for (const char* name : {"missing/a.png", "missing/a.svg", "missing/a.pdf", "missing/a.csv"}) {
        const QString message = exportCheck(path(name), shown, &earlier);
        EXPECT_TRUE(message.startsWith("The hearing check could not be exported to"))
            << name << ": " << message.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path("missing")));
}

// An export onto a full or nearly full disk says so and leaves the file it
// was to replace as it was, whatever the format.
TEST_F(AudiogramExport, AFullDiskIsReportedAndTheFileItWasToReplaceStays) {
    const struct {
        const char* name;
        bool nearlyFull;  // room for half the export; else none at all
    } cases[] = {
        {"full.csv", false},  {"full.pdf", false},  {"full.png", false},  {"full.svg", false},
        {"nearly.png", true}, {"nearly.svg", true}, {"nearly.pdf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        // When the FullFileSystem can be mounted over the folder it is filled for real; otherwise
        // the write failure is set to ENOSPC by hand.
        auto disk = std::make_unique<check_test::FullFileSystem>(folder.path());
        const QString target = folder.filePath(QLatin1String(c.name));
        const QByteArray before = "an earlier export\n";
        {
            QFile earlierExport(target);
            ASSERT_TRUE(earlierExport.open(QIODevice::WriteOnly));
            earlierExport.write(before);
        }
        // This first export goes to the fixture's folder, only to learn the export's size; the
        // nearly full disk gets room for half of it.
        ASSERT_EQ(exportCheck(path(c.name), shown, &earlier), QString());
        const qint64 room = c.nearlyFull ? QFileInfo(path(c.name)).size() / 2 : 0;
        if (disk->mounted())
            ASSERT_TRUE(disk->fill(room));
        else
            export_testing::setWriteFailure(ENOSPC);
        // This export to the full disk must fail.
        const QString message = exportCheck(target, shown, &earlier);
        export_testing::setWriteFailure(0);
        EXPECT_TRUE(message.startsWith("The hearing check could not be exported to"))
            << message.toStdString();
        // The message ends with the system's text for ENOSPC and "Nothing was replaced."
        EXPECT_TRUE(message.endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC)) +
                                     ". Nothing was replaced."))
            << message.toStdString();
        // The earlier export is still there, byte for byte, and no temporary file is left beside
        // it.
        EXPECT_EQ(readFile(target), before);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);  // no temporary file
    }
}

// The "Over time" export onto a full disk says the same, in a sentence of its own.
TEST_F(AudiogramExport, AFullDiskStopsTheTrendExportAndKeepsTheFileItWasToReplace) {
    QTemporaryDir folder;
    auto disk = std::make_unique<check_test::FullFileSystem>(folder.path());
    const QString target = folder.filePath("trend.csv");
    const QByteArray before = "an earlier export\n";
    {
        QFile earlierExport(target);
        ASSERT_TRUE(earlierExport.open(QIODevice::WriteOnly));
        earlierExport.write(before);
    }
    if (disk->mounted())
        ASSERT_TRUE(disk->fill(0));
    else
        export_testing::setWriteFailure(ENOSPC);
    // The trend export gets both checks, earlier first.
    const QString message = exportTrendCsv(target, {earlier, shown});
    export_testing::setWriteFailure(0);
    // The trend message opens with its own sentence but ends the same way as the single-check one.
    EXPECT_TRUE(message.startsWith("The checks could not be exported to")) << message.toStdString();
    EXPECT_TRUE(
        message.endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC)) + ". Nothing was replaced."))
        << message.toStdString();
    EXPECT_EQ(readFile(target), before);
}

}  // namespace
