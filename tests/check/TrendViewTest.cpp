/*
 * Tests the view that compares past hearing checks over time: its table and messages as a screen
 * reader gets them, the choice of baseline, the layout at a small size, CSV export and reading
 * back, and the chart's drawing. The fixture builds a TrendView, feeds it a mixed history through
 * setChecks and then finds its widgets by object name through WindowFixture's child and click. The
 * save dialog is replaced through setSaveFileDialog, and message boxes are read back from the
 * fixture's presenter. The free tests call trendToCsv, trendFromCsv, trendCsvRows, exportTrendCsv
 * and TrendPainter directly on records built by the helpers below.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "check/charts/AudiogramPainter.h"
#include "check/charts/TrendPainter.h"
#include "check/records/TrendCsv.h"
#include "check/window/TrendChart.h"
#include "check/window/TrendView.h"
#include "support/WindowTestKit.h"

using namespace check;

namespace {

// A device name that needs quoting in CSV.
const QString Device = QStringLiteral("Headphones, \"Studio\"");

// Every record made here starts at 10:00 at +01:00 and shares the quoting device name and an
// output volume of -20.25 dB, so records match in volume unless a test changes it.
CheckRecord dated(const char* date, bool complete = true) {
    CheckRecord r;
    // "2026-03-03" becomes "2026-03-03T10:00:00+01:00", the exact text the CSV tests expect in the
    // started column.
    r.started = QDateTime::fromString(QString::fromLatin1(date) + "T10:00:00+01:00", Qt::ISODate);
    r.complete = complete;
    r.device = Device;
    r.outputVolumeDb = -20.25;
    return r;
}

// The threshold stays empty unless one is given; the CSV reader rejects a threshold on any status
// but measured, so only measured results should carry one.
EarResult result(Ear ear, int hz, ResultStatus status, std::optional<int> db = std::nullopt) {
    EarResult r;
    r.ear = ear;
    r.frequencyHz = hz;
    r.status = status;
    r.thresholdDb = db;
    return r;
}
EarResult measured(Ear ear, int hz, int db) { return result(ear, hz, ResultStatus::Measured, db); }

// Three comparable checks (the last one stopped early) and one at another volume.
std::vector<CheckRecord> history() {
    // First check: the left ear's 1000 Hz has no response up to 70 dB, and there is no left 2000
    // Hz result, which the table shows as "not tested".
    CheckRecord first = dated("2026-03-03");
    first.results = {measured(Ear::Right, 1000, 5), measured(Ear::Right, 4000, 10),
                     result(Ear::Left, 1000, ResultStatus::NoResponse)};
    first.results.back().loudestDb = 70;
    // Fine method, and the right ear's 4000 Hz was below the range, shown in the table as "≤ -30
    // dB" from quietestDb.
    CheckRecord second = dated("2026-04-01");
    second.method = SearchMethodKind::Fine;
    second.results = {measured(Ear::Right, 1000, 10),
                      result(Ear::Right, 4000, ResultStatus::BelowRange),
                      measured(Ear::Left, 1000, 15), measured(Ear::Left, 2000, 20)};
    second.results[1].quietestDb = -30;
    // Marked incomplete, so it is a table row but never offered as a baseline.
    CheckRecord third = dated("2026-04-20", false);
    third.results = {measured(Ear::Right, 1000, 40),
                     result(Ear::Right, 4000, ResultStatus::NotTested)};
    // Its output volume differs from every other record, so it is neither a row nor a baseline and
    // is named among the checks left out.
    CheckRecord louder = dated("2026-05-01");
    louder.outputVolumeDb = -6.0;
    louder.results = {measured(Ear::Right, 1000, 0)};
    // Returned out of date order on purpose; the tests count on index 1 being the stopped check, 2
    // the earliest and 3 the fine one.
    return {louder, third, first, second};
}

class TrendViewTest : public WindowFixture {
protected:
    // The view is 1000 x 700 before any check is given, so the layout assertions start from a
    // known size.
    void SetUp() override {
        view = std::make_unique<TrendView>();
        lookIn(view.get());
        view->resize(1000, 700);
        const std::vector<CheckRecord> records = history();
        view->setChecks(records, records[1]);  // the stopped check is shown
        view->show();
    }

    std::unique_ptr<TrendView> view;
};

// Walks the table through QAccessibleTableInterface, so the texts checked are those a screen
// reader gets, not the model's raw data.
TEST_F(TrendViewTest, EveryTableCellIsReadableThroughTheAccessibilityBridge) {
    QAccessibleInterface* accessible =
        QAccessible::queryAccessibleInterface(child<QTableView>("trendTable"));
    ASSERT_NE(accessible, nullptr);
    QAccessibleTableInterface* cells = accessible->tableInterface();
    ASSERT_NE(cells, nullptr);

    // Columns come right ear first, then frequency ascending, from every ear and frequency found
    // in the comparable checks.
    const QStringList columns{"Right 1000 Hz", "Right 4000 Hz", "Left 1000 Hz", "Left 2000 Hz"};
    // Rows are the three comparable checks earliest first, named by date and minute.
    const QStringList dates{"3 Mar 2026 10:00", "1 Apr 2026 10:00", "20 Apr 2026 10:00"};
    const QStringList expected[] = {
        {"5 dB", "10 dB", "no response", "not tested"},
        {"10 dB", "\u2264 -30 dB", "15 dB", "20 dB"},
        {"40 dB", "not tested", "not tested", "not tested"},
    };
    ASSERT_EQ(cells->columnCount(), columns.size());
    ASSERT_EQ(cells->rowCount(), dates.size());  // the check at another volume is not a row
    for (int column = 0; column < columns.size(); ++column)
        EXPECT_EQ(cells->columnDescription(column), columns[column]);
    for (int row = 0; row < dates.size(); ++row) {
        EXPECT_EQ(cells->rowDescription(row), dates[row]);
        for (int column = 0; column < columns.size(); ++column) {
            QAccessibleInterface* cell = cells->cellAt(row, column);
            ASSERT_NE(cell, nullptr) << row << "," << column;
            // A cell with no result in that check reads "not tested", the same as a result that
            // says NotTested.
            EXPECT_EQ(cell->text(QAccessible::Name), expected[row][column])
                << dates[row].toStdString() << ", " << columns[column].toStdString();
        }
    }
}

// Only complete checks at the same volume are baselines: the stopped check and the one at -6 dB
// are not offered.
TEST_F(TrendViewTest, BaselinesAreTheCompleteChecksEarliestFirstAndLeftOutChecksSayWhy) {
    auto* combo = child<QComboBox>("baselineCombo");
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "3 Mar 2026 10:00");
    EXPECT_EQ(combo->itemText(1), "1 Apr 2026 10:00");
    // The earliest check is chosen first, and baseline() returns that record, here history()[2].
    EXPECT_EQ(combo->currentIndex(), 0);
    ASSERT_TRUE(view->baseline());
    EXPECT_EQ(view->baseline()->started, history()[2].started);
    // The left-out line gives the reason and the other volume with a true minus sign and one
    // decimal.
    EXPECT_TRUE(child<QLabel>("trendLeftOut")
                    ->text()
                    .contains("1 May 2026 10:00: made at another volume: \u22126.0 dB"));

    // Against the earliest check, 1 kHz alone is no rule's change; the later
    // baseline has nothing after it but the stopped check, with no change either.
    EXPECT_TRUE(view->messages().empty());
    // With no messages the text still names the baseline's date, without the time.
    EXPECT_EQ(view->messagesText(),
              "No change against the baseline of 3 Mar 2026 by the three rules Orvane looks for.");
    // Index 1 picks the fine check of 1 Apr, history()[3].
    view->chooseBaseline(1);
    EXPECT_EQ(view->baseline()->started, history()[3].started);
    // The same checks given again (the history read again) keep the choice.
    view->setChecks(history(), history()[1]);
    // The history is read again into equal records; the view finds the chosen baseline among them
    // instead of going back to the earliest.
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(view->messagesText(),
              "No change against the baseline of 1 Apr 2026 by the three rules Orvane looks for.");
}

// A rise of 12 dB at both 2000 and 4000 Hz in the right ear between two checks gives exactly one
// message.
TEST_F(TrendViewTest, ChangesAreListedUnderTheCheckThatShowsThem) {
    CheckRecord baseline = dated("2026-03-03");
    baseline.results = {measured(Ear::Right, 2000, 0), measured(Ear::Right, 4000, 0)};
    CheckRecord later = dated("2026-06-03");
    later.results = {measured(Ear::Right, 2000, 12), measured(Ear::Right, 4000, 12)};
    view->setChecks({baseline, later}, later);
    ASSERT_EQ(view->messages().size(), 1u);
    // messagesText puts a heading naming the check's date and time on the line above that check's
    // message.
    EXPECT_EQ(view->messagesText(), "The check of 3 Jun 2026 10:00:\n" + view->messages()[0].text);
    EXPECT_TRUE(view->messagesText().contains(
        "Right ear: 12 dB worse on average at 2000 and 4000 Hz than on 3 Mar 2026."));
}

// Two checks begun in the same second are two entries of the Baseline list
// and two headings over their changes, each named so that they can be told apart.
TEST_F(TrendViewTest, ChecksOfTheSameSecondAreToldApart) {
    // The copy keeps first's start time, so both later checks began in the same second.
    CheckRecord baseline = dated("2026-03-03");
    baseline.results = {measured(Ear::Right, 2000, 0), measured(Ear::Right, 4000, 0)};
    CheckRecord first = dated("2026-06-03");
    first.results = {measured(Ear::Right, 2000, 12), measured(Ear::Right, 4000, 12)};
    CheckRecord second = first;
    second.results = {measured(Ear::Right, 2000, 20), measured(Ear::Right, 4000, 20)};
    view->setChecks({baseline, first, second}, second);
    auto* combo = child<QComboBox>("baselineCombo");
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "3 Mar 2026 10:00");
    // Same-second checks are named to the second with their place among them, both in the list and
    // in the headings.
    EXPECT_EQ(combo->itemText(1), "3 Jun 2026 10:00:00 (1 of 2)");
    EXPECT_EQ(combo->itemText(2), "3 Jun 2026 10:00:00 (2 of 2)");
    ASSERT_EQ(view->messages().size(), 2u);
    // The newest check's changes come first, and each check's block is set off by a blank line.
    EXPECT_EQ(view->messagesText(),
              "The check of 3 Jun 2026 10:00:00 (2 of 2):\n" + view->messages()[0].text +
                  "\n\nThe check of 3 Jun 2026 10:00:00 (1 of 2):\n" + view->messages()[1].text);
}

// A device name that a spreadsheet would take for a formula is written so
// that it reads as text, and reads back as it was.
TEST(TrendCsvCells, FormulasAreWrittenAsTextAndReadBackAsTheyWere) {
    // Each device name with the cell it must become in the written CSV row.
    const struct {
        QString device;
        QByteArray cell;
    } rows[] = {
        {"=HYPERLINK(\"http://example.invalid\")",
         "\"'=HYPERLINK(\"\"http://example.invalid\"\")\""},
        {"+SUM(A1)", "'+SUM(A1)"},
        {"-1+2", "'-1+2"},
        {"@cmd", "'@cmd"},
        {"\tTab", "'\tTab"},
        {"'=quoted", "''=quoted"},
        {"'plain", "'plain"},
        {"Head-phones = fine", "Head-phones = fine"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device.toStdString());
        CheckRecord check = dated("2026-03-03");
        check.device = row.device;
        check.results = {measured(Ear::Right, 1000, -5)};
        const QByteArray csv = trendToCsv({check});
        EXPECT_EQ(
            csv.split('\n').at(1),
            "2026-03-03T10:00:00+01:00,right,1000,-5,measured,standard," + row.cell + ",-20.25,,");
        const ParsedTrendCsv parsed = trendFromCsv(csv);
        ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
        ASSERT_EQ(parsed.rows.size(), 1u);
        // Reading back must give the device exactly, apostrophe handling included.
        EXPECT_EQ(parsed.rows[0].device, row.device);
    }
}

TEST_F(TrendViewTest, ExportWritesTheComparableChecksAsCsvThatReadsBackTheSame) {
    QTemporaryDir dir;
    // Typed without a suffix: the CSV type chosen adds it.
    const QString path = dir.filePath("trend.csv");
    // The dialog answers with a name lacking ".csv" together with the chosen filter; the file must
    // still appear as trend.csv.
    view->setSaveFileDialog([&](QWidget*, const QString&, const QString&, const QString& filter) {
        return SaveFileChoice(dir.filePath("trend"), filter);
    });
    QSignalSpy status(view.get(), &TrendView::statusMessage);
    click("trendExportButton");
    // Any message box at all means the export failed, so each one is reported with its text.
    for (const RecordedBox& box : presenter.boxes) ADD_FAILURE() << box.text.toStdString();
    ASSERT_EQ(status.size(), 1);
    // The status message names only the file, not its folder.
    EXPECT_EQ(status[0].at(0).toString(), "Exported to trend.csv.");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    const QList<QByteArray> lines = csv.split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0],
              "started,ear,frequency_hz,threshold_db,status,method,device,output_volume_db,"
              "interval_low_db,interval_high_db");
    // The first data row is the earliest check's right ear at 1000 Hz, with the device quoted and
    // its quotes doubled.
    EXPECT_EQ(lines[1],
              "2026-03-03T10:00:00+01:00,right,1000,5,measured,standard,"
              "\"Headphones, \"\"Studio\"\"\",-20.25,,");

    const ParsedTrendCsv parsed = trendFromCsv(csv);
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    // The rows read back equal those made from the view's comparable checks, so export and read
    // agree field for field.
    EXPECT_EQ(parsed.rows, trendCsvRows(view->comparable().checks));
    // Every result of the three comparable checks, none of the one left out.
    EXPECT_EQ(parsed.rows.size(), 9u);
    // Nine rows: three from 3 Mar, four from 1 Apr and two from the stopped check, whose
    // not-tested result is a row too.
    for (const TrendCsvRow& row : parsed.rows) EXPECT_EQ(row.device, Device);
}

// A spreadsheet reads the rows by date, then ear (right first), then
// frequency, whatever order the checks tested them in; a fine result's
// interval comes with it.
TEST(TrendCsvOrder, RowsByDateEarAndFrequencyWithTheInterval) {
    // Results are given out of order, and the second check is older than the first, to show the
    // sort does not follow input order.
    CheckRecord first = dated("2026-03-03");
    first.method = SearchMethodKind::Fine;
    first.results = {measured(Ear::Left, 1000, 5),  measured(Ear::Right, 1000, 5),
                     measured(Ear::Right, 2000, 0), measured(Ear::Right, 500, 10),
                     measured(Ear::Right, 250, 15), measured(Ear::Left, 250, 20)};
    // Only this result has an interval; it ends the row as ",2,9", and the others leave both
    // fields empty.
    first.results[1].intervalDb = LevelInterval{2, 9};
    CheckRecord second = dated("2026-02-01");
    second.results = {measured(Ear::Left, 8000, 30), measured(Ear::Right, 8000, 25)};
    const std::vector<TrendCsvRow> rows = trendCsvRows({first, second});
    QStringList order;
    for (const TrendCsvRow& row : rows)
        order << QStringLiteral("%1 %2 %3")
                     .arg(row.started.date().toString(Qt::ISODate), earName(row.ear))
                     .arg(row.frequencyHz);
    EXPECT_EQ(order,
              QStringList({"2026-02-01 right 8000", "2026-02-01 left 8000", "2026-03-03 right 250",
                           "2026-03-03 right 500", "2026-03-03 right 1000", "2026-03-03 right 2000",
                           "2026-03-03 left 250", "2026-03-03 left 1000"}));
    const QByteArray csv = trendToCsv({first, second});
    EXPECT_TRUE(
        csv.contains("2026-03-03T10:00:00+01:00,right,1000,5,measured,fine,"
                     "\"Headphones, \"\"Studio\"\"\",-20.25,2,9\n"))
        << csv.toStdString();
    const ParsedTrendCsv parsed = trendFromCsv(csv);
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.rows, rows);
}

// An export of a long history asks between rows whether the program is
// ending; then it stops, says so and leaves the old file as it was.
TEST(TrendCsvExport, StopsWhenAskedAndReplacesNothing) {
    // Each check has two results, so there are twice StopAskedEveryRows rows, and the question is
    // put more than once.
    std::vector<CheckRecord> checks;
    // More rows than are written between two questions.
    for (int i = 0; i < static_cast<int>(StopAskedEveryRows); ++i) {
        CheckRecord check = dated("2026-03-03");
        check.started = check.started.addDays(-i);
        check.results = {measured(Ear::Right, 1000, 5), measured(Ear::Left, 1000, 10)};
        checks.push_back(check);
    }
    struct Row {
        const char* when;
        bool stop;
        QString said;
    };
    // One pass lets the export run to the end, the other says stop at every question.
    const Row rows[] = {{"never asked to stop", false, QString()},
                        {"the program ending", true, ExportStoppedText}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.when);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trend.csv"));
        // An existing file at the target shows whether the export replaced it or left it alone.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old\n");
        old.close();
        int asked = 0;
        const QString said = exportTrendCsv(path, checks, [&] {
            ++asked;
            return row.stop;
        });
        EXPECT_EQ(said, row.said);
        EXPECT_GE(asked, 1);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // When stopped, the old text remains; otherwise the file holds exactly what trendToCsv
        // gives for the same checks.
        if (row.stop)
            EXPECT_EQ(text, "old\n");
        else
            EXPECT_EQ(text, trendToCsv(checks));
        // In both cases the folder holds the one target file, so whatever the export writes first
        // is gone by the time it returns.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "a temporary file is left";
    }
}

// A screen reader reads the messages themselves, whole: the label's
// accessible name is its text, not a title over it.
TEST_F(TrendViewTest, EveryMessageIsReadableInFullThroughTheAccessibilityBridge) {
    // From 0 to 20 dB over two months, then to 55 dB within nine days; the test expects this
    // sudden rise to bring the advice to see a doctor.
    CheckRecord baseline = dated("2026-03-03");
    baseline.results = {measured(Ear::Right, 2000, 0), measured(Ear::Right, 3000, 0),
                        measured(Ear::Right, 4000, 0)};
    CheckRecord before = dated("2026-05-01");
    before.results = {measured(Ear::Right, 2000, 20), measured(Ear::Right, 3000, 20),
                      measured(Ear::Right, 4000, 20)};
    CheckRecord later = dated("2026-05-10");
    later.results = {measured(Ear::Right, 2000, 55), measured(Ear::Right, 3000, 55),
                     measured(Ear::Right, 4000, 55)};
    // A check at another volume, so that the left-out label has a line to read.
    CheckRecord louder = dated("2026-05-11");
    louder.outputVolumeDb = -6.0;
    louder.results = {measured(Ear::Right, 1000, 0)};
    view->setChecks({baseline, before, later, louder}, later);
    ASSERT_GE(view->messages().size(), 3u);
    const struct {
        const char* label;
        QStringList texts;
    } labels[] = {
        {"trendMessages",
         [&] {
             QStringList texts;
             for (const TrendMessage& m : view->messages()) texts << m.text;
             return texts;
         }()},
        {"trendLeftOut", {"11 May 2026 10:00: made at another volume"}},
    };
    bool doctor = false;
    for (const auto& l : labels) {
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(child<QLabel>(l.label));
        ASSERT_NE(accessible, nullptr) << l.label;
        const QString read = accessible->text(QAccessible::Name);
        // The accessible name must equal the label's whole text, not a shorter title.
        EXPECT_EQ(read, child<QLabel>(l.label)->text()) << l.label;
        for (const QString& text : l.texts) {
            EXPECT_TRUE(read.contains(text)) << l.label << ": " << text.toStdString();
            // Kept across both labels, since the advice may be in any message.
            doctor = doctor || text.contains("see a doctor within a day or two");
        }
    }
    EXPECT_TRUE(doctor) << "the sudden change's advice is among the messages";
}

// A whole message and every dated row of the table are in sight at once,
// with the chart made smaller for them.
TEST_F(TrendViewTest, AWholeMessageAndTheTableRowsGetTheRoomTheyNeed) {
    // The left ear's 4000 Hz stays at 0 dB in every check, so only the right ear changes, in each
    // of the three later checks.
    CheckRecord baseline = dated("2026-03-03");
    baseline.results = {measured(Ear::Right, 2000, 0), measured(Ear::Right, 3000, 0),
                        measured(Ear::Right, 4000, 0), measured(Ear::Left, 4000, 0)};
    std::vector<CheckRecord> checks = {baseline};
    for (const char* date : {"2026-04-03", "2026-05-03", "2026-06-03"}) {
        CheckRecord later = dated(date);
        later.results = {measured(Ear::Right, 2000, 20), measured(Ear::Right, 3000, 20),
                         measured(Ear::Right, 4000, 20), measured(Ear::Left, 4000, 0)};
        checks.push_back(later);
    }
    // About the size of the tab in the check window on a 1280 x 720 screen.
    view->resize(860, 470);
    view->setChecks(checks, checks.back());
    ASSERT_GE(view->messages().size(), 2u);
    auto* table = child<QTableView>("trendTable");
    auto* messages = child<QLabel>("trendMessages");
    // The heading and the first message, wrapped as the label wraps them.
    const auto firstMessageHeight = [&] {
        const QString first = messages->text().section(u'\n', 0, 1);
        // The label's width and a very tall rectangle give the height those lines take once
        // word-wrapped.
        return messages->fontMetrics()
            .boundingRect(QRect(0, 0, messages->width(), 100000), Qt::TextWordWrap, first)
            .height();
    };
    // The bottom of the fourth row, the last one, in viewport coordinates.
    const auto rowsBottom = [&] { return table->rowViewportPosition(3) + table->rowHeight(3); };
    // qWaitFor runs the event loop until the layout settles or it times out; a bottom of zero or
    // less means the rows are not laid out yet.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return rowsBottom() > 0 && rowsBottom() <= table->viewport()->height() &&
               messages->visibleRegion().boundingRect().height() >= firstMessageHeight();
    })) << "rows to "
        << rowsBottom() << " in " << table->viewport()->height() << ", messages "
        << messages->visibleRegion().boundingRect().height() << " of " << firstMessageHeight();
}

TEST_F(TrendViewTest, AnExportThatCannotBeWrittenSaysSoAndLeavesNoFile) {
    QTemporaryDir dir;
    // The folder does not exist, so the file cannot be created there.
    const QString path = dir.filePath("missing-folder/trend.csv");
    view->setSaveFileDialog(
        [&](QWidget*, const QString&, const QString&, const QString&) { return path; });
    click("trendExportButton");
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_TRUE(presenter.boxes[0].text.startsWith("The checks could not be exported to"))
        << presenter.boxes[0].text.toStdString();
    EXPECT_TRUE(presenter.boxes[0].text.endsWith(".")) << presenter.boxes[0].text.toStdString();
    // The failure is reported as one error box with only an OK button.
    EXPECT_EQ(presenter.boxes[0].flags, MB_OK | MB_ICONERROR);
    EXPECT_FALSE(QFile::exists(path));
}

// Whether `actual` is `expected` give or take antialiasing.
bool near(const QColor& actual, const QColor& expected) {
    // Each channel may differ by less than 60 for the pixel to count as the expected colour.
    return std::abs(actual.red() - expected.red()) < 60 &&
           std::abs(actual.green() - expected.green()) < 60 &&
           std::abs(actual.blue() - expected.blue()) < 60;
}

TEST(TrendChartDrawing, EachResultSitsAtItsDateAndLevelInItsFrequencysColour) {
    const std::vector<CheckRecord> records = history();
    // The three comparable checks, earliest first, as the view would chart them.
    const std::vector<CheckRecord> checks = {records[2], records[3], records[1]};
    const std::vector<TrendSeries> series = trendSeries(checks);
    const QRectF area(0, 0, 1000, 420);
    QImage image(area.size().toSize(), QImage::Format_RGB32);
    {
        QPainter painter(&image);
        TrendPainter::paint(painter, area, series, checks.front().started);
    }
    // Range and legend height are worked out as paint does, so pointFor gives the same positions
    // it drew at.
    const LevelRange range = TrendPainter::levelRange(series);
    const int legend = TrendPainter::legendLines(series, area.width());
    int drawn = 0;
    for (const TrendSeries& s : series) {
        const QRectF plot = TrendPainter::plotArea(area, s.ear, legend);
        const QColor colour = TrendPainter::frequencyColour(s.frequencyHz);
        for (const TrendPoint& point : s.points) {
            // Points with no level have no mark and are not counted.
            if (!point.levelDb) continue;
            const QPointF centre =
                TrendPainter::pointFor(plot, range, checks.front().started, checks.back().started,
                                       point.started, *point.levelDb);
            // Right ear: a ring around a white middle; left ear: a cross through the middle.
            const QPointF mark = s.ear == Ear::Right
                                     ? centre + QPointF(AudiogramPainter::SymbolRadius - 1, 0)
                                     : centre;
            EXPECT_TRUE(near(image.pixelColor(mark.toPoint()), colour))
                << s.frequencyHz << " Hz at " << trendDateText(point.started).toStdString();
            // "No response" points down from the symbol, "below range" up.
            if (point.status == ResultStatus::NoResponse ||
                point.status == ResultStatus::BelowRange) {
                const double down = point.status == ResultStatus::NoResponse ? 1 : -1;
                // The arrow runs 14 pixels from the centre in one direction only; the opposite
                // side must not carry the colour.
                EXPECT_TRUE(
                    near(image.pixelColor((centre + QPointF(0, down * 14)).toPoint()), colour))
                    << s.frequencyHz << " Hz mark";
                EXPECT_FALSE(
                    near(image.pixelColor((centre - QPointF(0, down * 14)).toPoint()), colour))
                    << s.frequencyHz << " Hz mark";
            }
            ++drawn;
        }
    }
    // Every result but the gaps: three checks' nine results less the one not tested.
    EXPECT_EQ(drawn, 8);
    // Neighbouring frequencies are told apart.
    EXPECT_NE(TrendPainter::frequencyColour(2000), TrendPainter::frequencyColour(3000));
}

struct BadCsv {
    const char* name;
    QByteArray text;
    QString error;
};
// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const BadCsv& c, std::ostream* os) { *os << c.name; }

class TrendCsvErrors : public ::testing::TestWithParam<BadCsv> {};

// Any error leaves no rows at all, even when good rows came before the bad one.
TEST_P(TrendCsvErrors, SayWhereAndWhy) {
    const ParsedTrendCsv parsed = trendFromCsv(GetParam().text);
    EXPECT_EQ(parsed.error, GetParam().error);
    EXPECT_TRUE(parsed.rows.empty());
}

// The older eight-column header without the interval columns, which the reader still accepts.
const QByteArray Header =
    "started,ear,frequency_hz,threshold_db,status,method,device,output_volume_db\n";
const QByteArray GoodRow = "2026-03-03T10:00:00+01:00,right,1000,5,measured,standard,x,-20\n";

// Row numbers count the header as row 1, and the expected field count follows the header in use;
// the empty input names the full ten-column header.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrendCsvErrors,
    ::testing::Values(
        BadCsv{"Empty", "",
               "the first line is not \"started,ear,frequency_hz,threshold_db,status,method,"
               "device,output_volume_db,interval_low_db,interval_high_db\""},
        BadCsv{"IntervalUpsideDown",
               "started,ear,frequency_hz,threshold_db,status,method,device,output_volume_db,"
               "interval_low_db,interval_high_db\n"
               "2026-03-03T10:00:00+01:00,right,1000,5,measured,fine,x,-20,9,1\n",
               "row 2: not an interval: 9 to 1"},
        BadCsv{"MissingField",
               Header + GoodRow + "2026-03-03T10:00:00+01:00,left,1000,5,measured,standard,x\n",
               "row 3: expected 8 fields, found 7"},
        BadCsv{"UnknownStatus",
               Header + "2026-03-03T10:00:00+01:00,right,1000,5,heard,standard,x,\n",
               "row 2: not a status: heard"},
        BadCsv{"MeasuredWithoutThreshold",
               Header + "2026-03-03T10:00:00+01:00,right,1000,,measured,standard,x,\n",
               "row 2: a threshold goes with \"measured\" and only with it"},
        BadCsv{"BadDate", Header + "3 March,right,1000,5,measured,standard,x,\n",
               "row 2: not a date and time: 3 March"},
        BadCsv{"UnclosedQuote",
               Header + "2026-03-03T10:00:00+01:00,right,1000,5,measured,"
                        "standard,\"x,\n",
               "a quoted field is not closed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
