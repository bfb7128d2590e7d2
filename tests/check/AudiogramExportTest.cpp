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
#include "check/AudiogramExport.h"
#include "check/AudiogramPainter.h"
#include "support/QtPrint.h"

using namespace check;
using audiogram_test::earResult;
using audiogram_test::exampleCheck;
using audiogram_test::Ink;
using audiogram_test::inkAt;
using audiogram_test::readFile;

namespace {

class AudiogramExport : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QTemporaryDir dir;
    const CheckRecord shown = exampleCheck();
    const CheckRecord earlier = exampleCheck("example-earlier-check.json");
};

TEST_F(AudiogramExport, PngIsThePainterPageAtTheExportSize) {
    ASSERT_EQ(exportPng(path("a.png"), shown, &earlier), QString());
    QImage expected(ExportImageSize, QImage::Format_RGB32);
    QPainter painter(&expected);
    AudiogramPainter::paintPage(painter, QRectF(QPointF(0, 0), ExportImageSize), shown, &earlier);
    painter.end();
    const QImage written(path("a.png"));
    ASSERT_EQ(written.size(), ExportImageSize);
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), expected);
}

// The symbols of an SVG export: each ellipse (a right-ear circle) and each path
// (a left-ear cross) with the stroke colour of the group it is in, and where it is.
struct SvgShape {
    QString element, stroke;
    QPointF at;
};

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

    const QRectF chart = AudiogramPainter::chartAreaOfPage(QRectF(QPointF(0, 0), ExportImageSize));
    const LevelRange range = AudiogramPainter::levelRange(shown, &earlier);
    std::map<QString, int> symbolsByColour;
    for (const auto& [record, grey] : {std::pair{&shown, false}, std::pair{&earlier, true}}) {
        for (const EarResult& r : record->results) {
            const QString kind = r.ear == Ear::Right ? "circle" : "cross";
            const QString colour =
                (grey ? AudiogramPainter::comparisonColour() : AudiogramPainter::earColour(r.ear))
                    .name();
            const QPointF point = AudiogramPainter::pointFor(
                chart, range, r.frequencyHz, *AudiogramPainter::drawnLevel(r, range));
            int found = 0;
            for (const SvgShape& s : shapes)
                if (s.element == kind && s.stroke == colour && QLineF(s.at, point).length() < 0.5)
                    ++found;
            EXPECT_EQ(found, 1) << earName(r.ear).toStdString() << " " << r.frequencyHz
                                << (grey ? " grey" : "");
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
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput())
                    .contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))));

    QProcess render;
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"),
                                              QStringLiteral("60"), path("a.pdf"), path("page")});
    ASSERT_TRUE(render.waitForFinished(60000)) << "pdftoppm (poppler-utils) did not run";
    ASSERT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    const QStringList pages = QDir(dir.path()).entryList({QStringLiteral("page*.png")});
    ASSERT_EQ(pages, QStringList{QStringLiteral("page-1.png")});

    // The page is landscape and shows both ears' colours.
    const QImage page(path("page-1.png"));
    EXPECT_GT(page.width(), page.height());
    std::map<Ink, int> inks;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) ++inks[inkAt(page, QPointF(x, y))];
    EXPECT_GT(inks[Ink::Red], 50);
    EXPECT_GT(inks[Ink::Blue], 50);
    EXPECT_GT(inks[Ink::Grey], 50);
}

TEST_F(AudiogramExport, CsvHasAHeaderAndOneLinePerResultAndReadsBack) {
    ASSERT_EQ(exportCsv(path("a.csv"), shown), QString());
    const QByteArray csv = readFile(path("a.csv"));
    const QList<QByteArray> lines = csv.trimmed().split('\n');
    ASSERT_EQ(lines.size(), qsizetype(shown.results.size()) + 1);
    EXPECT_EQ(lines[0], "ear,frequency_hz,threshold_db,status");
    EXPECT_EQ(lines[1], "right,1000,5,measured");
    EXPECT_TRUE(lines.contains("right,8000,,no response"));

    CheckRecord withEveryStatus = shown;
    withEveryStatus.results.push_back(
        earResult(Ear::Left, 125, std::nullopt, ResultStatus::NotTested));
    withEveryStatus.results.push_back(earResult(Ear::Left, 3000, -10, ResultStatus::Measured));
    const ParsedCsv parsed = resultsFromCsv(resultsToCsv(withEveryStatus));
    ASSERT_EQ(parsed.error, QString());
    std::vector<EarResult> expected = withEveryStatus.results;
    for (EarResult& r : expected) r.loudestDb.reset();
    EXPECT_EQ(parsed.results, expected);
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
    };
    for (const auto& c : cases) {
        const ParsedCsv parsed = resultsFromCsv(c.csv);
        EXPECT_TRUE(parsed.error.startsWith(QLatin1String(c.error))) << c.csv;
        EXPECT_TRUE(parsed.results.empty()) << c.csv;
    }
}

TEST_F(AudiogramExport, FormatComesFromTheSuffixAndAnUnknownOneWritesNothing) {
    EXPECT_EQ(exportFormatFor("/x/check.PNG"), ExportFormat::Png);
    EXPECT_EQ(exportFormatFor("check.svg"), ExportFormat::Svg);
    EXPECT_EQ(exportFormatFor("check.Pdf"), ExportFormat::Pdf);
    EXPECT_EQ(exportFormatFor("check.csv"), ExportFormat::Csv);
    EXPECT_EQ(exportFormatFor("check.jpeg"), std::nullopt);
    EXPECT_EQ(exportFormatFor("check"), std::nullopt);

    for (const char* name : {"a.csv", "b.png", "c.svg", "d.pdf"})
        EXPECT_EQ(exportCheck(path(name), shown, nullptr), QString()) << name;
    EXPECT_EQ(readFile(path("a.csv")), resultsToCsv(shown));
    EXPECT_TRUE(readFile(path("b.png")).startsWith("\x89PNG"));
    EXPECT_TRUE(readFile(path("c.svg")).contains("<svg"));
    EXPECT_TRUE(readFile(path("d.pdf")).startsWith("%PDF-"));

    const QString message = exportCheck(path("e.txt"), shown, nullptr);
    EXPECT_TRUE(message.contains("PNG, SVG, PDF or CSV")) << message.toStdString();
    EXPECT_FALSE(QFile::exists(path("e.txt")));
}

TEST_F(AudiogramExport, AFileThatCannotBeWrittenGivesASentenceAndLeavesNothing) {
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
        auto disk = std::make_unique<check_test::FullFileSystem>(folder.path());
        const QString target = folder.filePath(QLatin1String(c.name));
        const QByteArray before = "an earlier export\n";
        {
            QFile earlierExport(target);
            ASSERT_TRUE(earlierExport.open(QIODevice::WriteOnly));
            earlierExport.write(before);
        }
        ASSERT_EQ(exportCheck(path(c.name), shown, &earlier), QString());
        const qint64 room = c.nearlyFull ? QFileInfo(path(c.name)).size() / 2 : 0;
        if (disk->mounted())
            ASSERT_TRUE(disk->fill(room));
        else
            export_testing::setWriteFailure(ENOSPC);
        const QString message = exportCheck(target, shown, &earlier);
        export_testing::setWriteFailure(0);
        EXPECT_TRUE(message.startsWith("The hearing check could not be exported to"))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith("Nothing was replaced.")) << message.toStdString();
        EXPECT_EQ(readFile(target), before);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);  // no temporary file
    }
}

}  // namespace
