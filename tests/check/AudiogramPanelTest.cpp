/*
 * Tests the panel that lists saved hearing checks, shows one as an audiogram and results table,
 * compares it with another, deletes and exports files, and works out the "Over time" trend. The
 * fixture fills a temporary checks folder with two readable checks and three unreadable .json
 * files before it builds the panel, so the panel's first read of the folder sees them all. Tests
 * act through named child widgets and the panel's public calls. Message boxes go through the
 * fixture's presenter, which takes answers set beforehand and keeps the boxes shown, and the save
 * dialog is a lambda that returns a set answer. Separate tests drive CheckHistoryModel and
 * CompareChoicesModel directly to cover fetching rows in batches.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <functional>

#include "AudiogramTestData.h"
#include "app/MessageBox.h"
#include "check/charts/AudiogramExport.h"
#include "check/records/CheckComparison.h"
#include "check/records/CheckFormat.h"
#include "check/window/AudiogramChart.h"
#include "check/window/AudiogramPanel.h"
#include "check/window/CheckHistoryModel.h"
#include "check/window/CompareChoicesModel.h"
#include "check/window/TrendView.h"
#include "check/window/TrendWork.h"
#include "support/QtPrint.h"
#include "support/WindowTestKit.h"

using namespace check;
using audiogram_test::exampleCheck;
using audiogram_test::readFile;

namespace {

// On a failed open, the ASSERT returns from this helper only, so the calling test records a fatal
// failure but carries on. The write itself is not checked, and the file is closed when f goes out
// of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Takes the record by value and returns the changed copy, so a check from exampleCheck() can be
// given an output volume in one expression.
CheckRecord atVolume(CheckRecord record, std::optional<double> volumeDb) {
    record.outputVolumeDb = volumeDb;
    return record;
}

// A checks folder with two good checks, a damaged file, one of a newer
// version and one that is another program's JSON.
class AudiogramPanelTest : public WindowFixture {
protected:
    // The order matters: every file has to be in the folder before the panel is constructed,
    // because the panel reads the folder when it is built. notes.txt is there to show that files
    // without the .json suffix are not listed.
    void SetUp() override {
        folder = dir.filePath("checks");
        ASSERT_TRUE(QDir().mkpath(folder));
        // saveCheck picks the file name itself; only the three damaged files have names the tests
        // know.
        ASSERT_TRUE(saveCheck(newer, folder).ok());
        ASSERT_TRUE(saveCheck(older, folder).ok());
        // The version is changed in the JSON text, so this relies on the exact spacing of
        // "\"version\": 1" in checkToJson's output. If that text is not found, future.json stays a
        // readable check.
        QByteArray future = checkToJson(newer);
        future.replace("\"version\": 1", "\"version\": 7");
        writeFile(folder + "/future.json", future);
        // Cutting the JSON after 200 bytes leaves the document unclosed, so it reads as invalid
        // JSON rather than as a wrong format.
        writeFile(folder + "/damaged.json", checkToJson(older).left(200));
        // Valid JSON without the check format, which the panel reports as "not a hearing check
        // file".
        writeFile(folder + "/other.json", "{\"format\": \"a shopping list\"}");
        writeFile(folder + "/notes.txt", "not a check, not listed");
        panel = std::make_unique<AudiogramPanel>(folder);
        lookIn(panel.get());
        // The panel is resized and shown so that focus, key clicks and window activation work in
        // the keyboard tests.
        panel->resize(1000, 700);
        panel->show();
    }
    // Only sets the current index; the tests rely on the panel reacting to that change, as it
    // would to a click.
    static void choose(QListView* list, int row) {
        list->setCurrentIndex(list->model()->index(row, 0));
    }
    // Reads the display text of each row the model reports. With six rows at most, this fixture's
    // history fits in the first batch.
    QStringList historyTexts() {
        QStringList texts;
        QAbstractItemModel* rows = child<QListView>("historyList")->model();
        for (int i = 0; i < rows->rowCount(); ++i) texts << rows->index(i, 0).data().toString();
        return texts;
    }
    // Sorted by name, so lists taken before and after a deletion compare element by element.
    QStringList jsonFiles() const {
        return QDir(folder).entryList({"*.json"}, QDir::Files, QDir::Name);
    }

    QTemporaryDir dir;
    QString folder;
    // exampleCheck() with no argument gives the 14 Mar 2026 check, which is newer than the earlier
    // example file loaded below.
    const CheckRecord newer = exampleCheck();
    const CheckRecord older = exampleCheck("example-earlier-check.json");
    std::unique_ptr<AudiogramPanel> panel;
};

// Readable checks come first, newest first. Unreadable files follow, ordered by file name
// (damaged, future, other), each as "name: unreadable (reason)".
TEST_F(AudiogramPanelTest, HistoryListsGoodChecksNewestFirstAndUnreadableFilesWithTheReason) {
    const QStringList texts = historyTexts();
    ASSERT_EQ(texts.size(), 5);
    EXPECT_EQ(texts[0], "14 Mar 2026 10:05, both ears, 6 frequencies, complete");
    EXPECT_EQ(texts[1], "20 Sep 2025 18:40, both ears, 6 frequencies, complete");
    EXPECT_TRUE(texts[2].startsWith("damaged.json: unreadable (not valid JSON"))
        << texts[2].toStdString();
    EXPECT_TRUE(texts[3].startsWith("future.json: unreadable (made by a newer Orvane"))
        << texts[3].toStdString();
    EXPECT_EQ(texts[4], "other.json: unreadable (not a hearing check file)");

    // The newest check is shown at first; nothing is compared.
    EXPECT_EQ(panel->shownCheck(), newer);
    // The history list selects the check it shows, so the selection and the shown check agree from
    // the start.
    EXPECT_EQ(child<QListView>("historyList")->currentIndex().row(), 0);
    EXPECT_EQ(panel->comparisonCheck(), std::nullopt);
}

TEST_F(AudiogramPanelTest, ChoosingAnEntryShowsItAndAnUnreadableOneSaysWhy) {
    auto* list = child<QListView>("historyList");
    auto* chart = child<AudiogramChart>("audiogramChart");
    // Row 1 is the older check; the table shows it at once.
    choose(list, 1);
    EXPECT_EQ(panel->shownCheck(), older);
    EXPECT_EQ(chart->shown(), older);
    // Row 0 is 250 Hz and column 1 is the left ear.
    EXPECT_EQ(child<QTableWidget>("resultsTable")->item(0, 1)->text(), "5 dB");  // 250 Hz, left

    // Row 3 is future.json, following the order checked in the first test.
    choose(list, 3);
    EXPECT_EQ(panel->shownCheck(), std::nullopt);
    EXPECT_EQ(chart->shown(), std::nullopt);
    EXPECT_EQ(child<QTableWidget>("resultsTable")->rowCount(), 0);
    EXPECT_TRUE(child<QLabel>("shownLabel")
                    ->text()
                    .startsWith("future.json cannot be shown: made by a newer"));
    // There is nothing to export while no check is shown, but the unreadable file can still be
    // deleted.
    EXPECT_FALSE(child<QPushButton>("exportButton")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("deleteButton")->isEnabled());
}

TEST_F(AudiogramPanelTest, ASecondChoiceIsShownInGreyBesideTheFirst) {
    auto* combo = child<QComboBox>("compareCombo");
    // Nothing, and the other readable check: the shown one is never offered.
    ASSERT_EQ(combo->count(), 2);
    // Two entries: "Nothing" and the older check. The newer one is shown, so it is not offered.
    EXPECT_EQ(combo->itemText(0), "Nothing");
    // findData looks up the item data, which holds each check's path.
    EXPECT_EQ(combo->findData(panel->history()[0].path), -1);
    // From the keyboard, as a user without a mouse would: the closed combo's
    // entry below "Nothing" is the older check.
    combo->setFocus();
    // On a closed combo, Down moves the current index from "Nothing" to row 1, and that alone sets
    // the comparison. The combo's text carries seconds, while the history list shows only minutes
    // here.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), "20 Sep 2025 18:40:00, both ears, 6 frequencies, complete");
    EXPECT_EQ(panel->comparisonCheck(), older);
    EXPECT_EQ(child<AudiogramChart>("audiogramChart")->comparison(), older);
    EXPECT_EQ(panel->shownCheck(), newer);

    // An empty path clears the comparison and moves the combo back to "Nothing".
    panel->compareWith(QString());
    EXPECT_EQ(panel->comparisonCheck(), std::nullopt);
    EXPECT_EQ(combo->currentIndex(), 0);
}

TEST_F(AudiogramPanelTest, DeleteAsksFirstAndRemovesOnlyThatFile) {
    const QStringList before = jsonFiles();
    // The five .json files are the two saved checks plus future, damaged and other.
    ASSERT_EQ(before.size(), 5);
    auto* list = child<QListView>("historyList");
    choose(list, 1);
    // The comparison is set to the path of the entry about to be deleted, so the later check that
    // nothing is compared covers the deleted file.
    panel->compareWith(panel->history()[1].path);

    // The answer is queued before the click; No must leave every file in place.
    presenter.setNextAnswer(IDNO);
    child<QPushButton>("deleteButton")->click();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].caption, "Delete hearing check");
    // Enter keeps the check: removing it for good takes a deliberate Yes.
    EXPECT_EQ(presenter.boxes[0].flags, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_TRUE(
        presenter.boxes[0].text.startsWith("Delete the hearing check of 20 Sep 2025 18:40?"));
    EXPECT_EQ(jsonFiles(), before);

    presenter.setNextAnswer(IDYES);
    // The name is taken before deleting, because history()[1] refers to another entry afterwards.
    const QString doomed = QFileInfo(panel->history()[1].path).fileName();
    child<QPushButton>("deleteButton")->click();
    QStringList expected = before;
    expected.removeOne(doomed);
    EXPECT_EQ(jsonFiles(), expected);
    // Files outside the History are not touched by a delete.
    EXPECT_TRUE(QFile::exists(folder + "/notes.txt"));
    EXPECT_EQ(historyTexts().size(), 4);
    // The deleted check is neither shown nor compared any more.
    EXPECT_EQ(panel->shownCheck(), newer);
    EXPECT_EQ(panel->comparisonCheck(), std::nullopt);
    EXPECT_EQ(child<QComboBox>("compareCombo")->count(), 1);  // "Nothing": the shown is not offered

    // An unreadable file can be deleted too, and only it.
    choose(list, historyTexts().indexOf("other.json: unreadable (not a hearing check file)"));
    // A fresh Yes is queued for each box, since the earlier answer was used by the previous
    // delete.
    presenter.setNextAnswer(IDYES);
    child<QPushButton>("deleteButton")->click();
    // For an unreadable file, the question names the full path in native separators instead of a
    // date.
    EXPECT_EQ(
        presenter.boxes.back().text,
        "Delete the unreadable file " + QDir::toNativeSeparators(folder + "/other.json") + "?");
    expected.removeOne("other.json");
    EXPECT_EQ(jsonFiles(), expected);
}

// Screen readers get each cell through QAccessible's table interface: the header texts become row
// and column descriptions, and the cell text becomes its Name.
TEST_F(AudiogramPanelTest, EveryTableCellIsReadableThroughTheAccessibilityBridge) {
    auto* table = child<QTableWidget>("resultsTable");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(table);
    ASSERT_NE(accessible, nullptr);
    QAccessibleTableInterface* cells = accessible->tableInterface();
    ASSERT_NE(cells, nullptr);
    // Six frequencies and a retest row at 1000 Hz. The retest has no left value in the example
    // check, so that cell reads as an empty string.
    const QStringList frequencies{"250 Hz",  "500 Hz",  "1000 Hz",       "2000 Hz",
                                  "4000 Hz", "8000 Hz", "1000 Hz retest"};
    const QStringList right{"-5 dB", "0 dB", "5 dB", "10 dB", "25 dB", "no response", "5 dB"};
    const QStringList left{"0 dB", "5 dB", "10 dB", "15 dB", "35 dB", "45 dB", ""};
    // ASSERT here and not EXPECT, because the loop below indexes by these counts.
    ASSERT_EQ(cells->rowCount(), frequencies.size());
    ASSERT_EQ(cells->columnCount(), 2);
    EXPECT_EQ(cells->columnDescription(0), "Right");
    EXPECT_EQ(cells->columnDescription(1), "Left");
    for (int row = 0; row < frequencies.size(); ++row) {
        EXPECT_EQ(cells->rowDescription(row), frequencies[row]);
        for (int column = 0; column < 2; ++column) {
            QAccessibleInterface* cell = cells->cellAt(row, column);
            ASSERT_NE(cell, nullptr) << row << "," << column;
            EXPECT_EQ(cell->text(QAccessible::Name), (column == 0 ? right : left)[row])
                << frequencies[row].toStdString() << " column " << column;
        }
    }
}

TEST_F(AudiogramPanelTest, TheTableIsCopiedAsNumbersASpreadsheetReads) {
    auto* table = child<QTableWidget>("resultsTable");
    // On screen the cells keep their unit.
    EXPECT_EQ(table->item(0, 0)->text(), "-5 dB");
    // With nothing selected, the copy covers the header and every row. Units move from the cells
    // into the header, so each number stands alone.
    panel->copyTable();  // nothing chosen: every row
    // SkipEmptyParts drops the empty piece after the trailing newline, leaving eight lines.
    const QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 8);  // the header, six frequencies and the retest
    EXPECT_EQ(lines[0], "Frequency (Hz)\tRight (dB)\tLeft (dB)");
    const char* expected[][3] = {{"250", "-5", "0"},        {"500", "0", "5"},
                                 {"1000", "5", "10"},       {"2000", "10", "15"},
                                 {"4000", "25", "35"},      {"8000", "no response", "45"},
                                 {"1000 (retest)", "5", ""}};
    for (int row = 0; row < 7; ++row) {
        const QStringList cells = lines[row + 1].split('\t');
        ASSERT_EQ(cells.size(), 3) << lines[row + 1].toStdString();
        for (int column = 0; column < 3; ++column) {
            EXPECT_EQ(cells[column], expected[row][column]) << row << "," << column;
            // Every number parses as one, as a spreadsheet would read it.
            bool number = false;
            cells[column].toInt(&number);
            // The only cells that are not integers: empty cells, "no response", and the retest
            // row's frequency label "1000 (retest)".
            const bool wordsOrEmpty = cells[column].isEmpty() || cells[column] == "no response" ||
                                      (column == 0 && row == 6);
            EXPECT_EQ(number, !wordsOrEmpty) << cells[column].toStdString();
        }
    }

    // Row 2 is 1000 Hz. With a selection, only that row is copied under the header, and the text
    // ends in a newline.
    table->selectRow(2);
    panel->copyTable();
    EXPECT_EQ(QApplication::clipboard()->text(),
              "Frequency (Hz)\tRight (dB)\tLeft (dB)\n1000\t5\t10\n");
}

// The dialog is replaced by a lambda that records the filter offered and returns whatever answer
// holds at the time. The suggested name comes from the shown check's start time, 2026-03-14 10:05,
// with .pdf as the default.
TEST_F(AudiogramPanelTest, ExportWritesTheFileTheDialogNamesAndExplainsAnUnknownSuffix) {
    QString answer;
    QString offered;
    panel->setSaveFileDialog(
        [&](QWidget*, const QString&, const QString& suggested, const QString& filter) {
            offered = filter;
            EXPECT_TRUE(suggested.endsWith("hearing-check-2026-03-14-1005.pdf"))
                << suggested.toStdString();
            return answer;
        });
    // Comparing with the older check makes the PNG below include it. The CSV holds only the shown
    // check, as resultsToCsv(newer) shows.
    panel->compareWith(panel->history()[1].path);

    answer = dir.filePath("results.csv");
    child<QPushButton>("exportButton")->click();
    EXPECT_EQ(readFile(answer), resultsToCsv(newer));
    for (const char* kind : {"*.png", "*.svg", "*.pdf", "*.csv"})
        EXPECT_TRUE(offered.contains(kind)) << kind;

    answer = dir.filePath("results.png");
    child<QPushButton>("exportButton")->click();
    const QString withComparison = dir.filePath("expected.png");
    // exportPng returns an empty string on success. The panel's PNG has to match it pixel for
    // pixel, comparison included.
    ASSERT_EQ(exportPng(withComparison, newer, &older), QString());
    EXPECT_EQ(QImage(answer), QImage(withComparison));
    EXPECT_TRUE(presenter.boxes.empty());

    // A suffix the panel cannot write gets one explanatory box, and nothing is written.
    answer = dir.filePath("results.docx");
    child<QPushButton>("exportButton")->click();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_TRUE(presenter.boxes[0].text.contains("PNG, SVG, PDF or CSV"));
    EXPECT_FALSE(QFile::exists(answer));

    // An empty answer stands for Cancel, so no file is written and no further box appears.
    answer.clear();  // cancelled
    child<QPushButton>("exportButton")->click();
    EXPECT_EQ(presenter.boxes.size(), 1u);
}

TEST_F(AudiogramPanelTest, AJustFinishedCheckIsShownAndFoundInTheHistoryOnceSaved) {
    CheckRecord finished = newer;
    // Thirty days after 14 Mar is 13 Apr, which makes this the newest check once it is saved.
    finished.started = finished.started.addDays(30);
    finished.complete = false;
    // Keeping the first two results leaves only right-ear results, which is why the text later
    // reads "right ear, 2 frequencies, incomplete".
    finished.results.resize(2);
    panel->showCheck(finished);
    EXPECT_EQ(panel->shownCheck(), finished);
    // A check shown without a saved file has no row to select, and nothing to delete.
    EXPECT_EQ(child<QListView>("historyList")->currentIndex().row(), -1);
    EXPECT_FALSE(child<QPushButton>("deleteButton")->isEnabled());
    EXPECT_EQ(child<QTableWidget>("resultsTable")->rowCount(), 3);  // two results and the retest

    panel->refreshHistory();  // not saved yet: still shown
    EXPECT_EQ(panel->shownCheck(), finished);

    ASSERT_TRUE(saveCheck(finished, folder).ok());
    // Once saved, refreshing finds its file, puts it at row 0 as the newest, and selects that row
    // because it is the shown check.
    panel->refreshHistory();
    EXPECT_EQ(panel->shownCheck(), finished);
    EXPECT_EQ(child<QListView>("historyList")->currentIndex().row(), 0);
    EXPECT_EQ(historyTexts()[0], "13 Apr 2026 10:05, right ear, 2 frequencies, incomplete");
}

// A check that could not be saved stays first in the History while others
// are looked at, and can be shown again.
TEST_F(AudiogramPanelTest, AnUnsavedCheckStaysInTheHistoryWhileOthersAreChosen) {
    CheckRecord finished = newer;
    finished.started = finished.started.addDays(30);
    // An unsaved check gets its own first row marked ", not saved". Save again is enabled only
    // while that row is shown.
    panel->showUnsavedCheck(finished);
    auto* list = child<QListView>("historyList");
    auto* saveAgain = child<QPushButton>("saveAgainButton");
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_EQ(historyTexts()[0],
              "13 Apr 2026 10:05, both ears, 6 frequencies, complete, not saved");
    EXPECT_TRUE(saveAgain->isEnabled());
    EXPECT_FALSE(child<QPushButton>("deleteButton")->isEnabled());
    EXPECT_TRUE(child<QLabel>("shownLabel")->text().contains("Not saved: press Save again"));

    choose(list, 1);
    EXPECT_EQ(panel->shownCheck(), newer);
    EXPECT_FALSE(saveAgain->isEnabled());
    // A refresh keeps the unsaved row in front of the five files, giving six rows.
    panel->refreshHistory();
    ASSERT_EQ(historyTexts().size(), 6);
    EXPECT_TRUE(historyTexts()[0].endsWith(", not saved"));

    choose(list, 0);
    EXPECT_EQ(panel->shownCheck(), finished);
    EXPECT_TRUE(saveAgain->isEnabled());
}

// A name typed without a suffix gets the one of the type chosen in the
// dialog's list; the dialog opens in the documents folder, then where the last
// export went, and the status line names the file written.
TEST_F(AudiogramPanelTest, ExportAddsTheChosenTypesSuffixAndOpensWhereItLastSaved) {
    // typed is the name returned by the dialog, chosenType the filter the user picked, written the
    // file expected on disk, and startsWith the first bytes that file must have.
    struct Row {
        const char* typed;
        const char* chosenType;
        const char* written;
        QByteArray startsWith;
    };
    // The expected openings are the PDF header, the PNG signature, the XML declaration of the SVG,
    // and the CSV header line. A trailing dot gets the suffix without a second dot.
    const Row rows[] = {
        {"bare-pdf", "PDF document (*.pdf)", "bare-pdf.pdf", "%PDF"},
        {"bare-png", "PNG image (*.png)", "bare-png.png", "\x89PNG"},
        {"bare-svg", "SVG drawing (*.svg)", "bare-svg.svg", "<?xml"},
        {"bare-csv", "CSV table (*.csv)", "bare-csv.csv", "ear,"},
        {"ends-in-dot.", "PNG image (*.png)", "ends-in-dot.png", "\x89PNG"},
        // A suffix typed is kept whatever type is chosen.
        {"typed.csv", "PNG image (*.png)", "typed.csv", "ear,"},
    };
    // takeLast removes each status message as it is read, so every row checks only its own
    // message, and the trend export below finds exactly one.
    QSignalSpy status(panel.get(), &AudiogramPanel::statusMessage);
    QStringList offeredFolders;
    SaveFileChoice answer;
    // Only the folder of the suggested path is kept. It shows where each dialog opened.
    panel->setSaveFileDialog(
        [&](QWidget*, const QString&, const QString& suggested, const QString&) {
            offeredFolders << QFileInfo(suggested).absolutePath();
            return answer;
        });
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString exports = dir.filePath("exports");
    ASSERT_TRUE(QDir().mkpath(exports));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        // SaveFileChoice carries the path and the chosen filter; the panel uses the filter only
        // when the typed name has no suffix.
        answer = {exports + "/" + row.typed, row.chosenType};
        child<QPushButton>("exportButton")->click();
        EXPECT_TRUE(readFile(exports + "/" + row.written).startsWith(row.startsWith));
        // The status line names the file without its folder.
        EXPECT_EQ(status.takeLast().at(0).toString(),
                  QStringLiteral("Exported to %1.").arg(row.written));
    }
    EXPECT_TRUE(presenter.boxes.empty());
    ASSERT_EQ(offeredFolders.size(), std::size(rows));
    // The first dialog opens in the documents folder, and every later one opens where the previous
    // export was written.
    EXPECT_EQ(QDir(offeredFolders[0]), QDir(documents));
    for (qsizetype i = 1; i < offeredFolders.size(); ++i)
        EXPECT_EQ(QDir(offeredFolders[i]), QDir(exports));

    // The trend's export opens where the audiogram's went, and says so too.
    child<QTabWidget>("resultsTabs")->setCurrentIndex(1);
    // The trend's CSV filter text differs from the audiogram's, yet a bare "trend" still becomes
    // trend.csv.
    answer = {exports + "/trend", "CSV (*.csv)"};
    panel->findChild<TrendView*>()->exportTrend();
    EXPECT_EQ(QDir(offeredFolders.back()), QDir(exports));
    EXPECT_TRUE(readFile(exports + "/trend.csv").startsWith("started,"));
    // One message, because each earlier one was taken off the spy.
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status.takeLast().at(0).toString(), "Exported to trend.csv.");

    // The dialog asked about the name as typed: replacing the file the
    // suffix leads to is asked here, and "No" leaves it as it was.
    const QByteArray before = readFile(exports + "/bare-png.png");
    // The typed name with CSV chosen leads to bare-png.csv. Writing that file first means the
    // panel has to ask before it replaces it.
    answer = {exports + "/bare-png", "CSV table (*.csv)"};
    writeFile(exports + "/bare-png.csv", "keep me");
    presenter.setNextAnswer(IDNO);
    child<QPushButton>("exportButton")->click();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, QDir::toNativeSeparators(exports + "/bare-png.csv") +
                                           " already exists.\nDo you want to replace it?");
    // Unlike the delete question, there is no MB_DEFBUTTON2, so Yes is the default here.
    EXPECT_EQ(presenter.boxes[0].flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(readFile(exports + "/bare-png.csv"), "keep me");
    // On No, nothing is exported, so no status message is sent.
    EXPECT_TRUE(status.isEmpty());
    presenter.setNextAnswer(IDYES);
    // The same answer is queued again with Yes. Only the .csv is replaced, and bare-png.png keeps
    // its earlier bytes.
    child<QPushButton>("exportButton")->click();
    EXPECT_EQ(readFile(exports + "/bare-png.csv"), resultsToCsv(newer));
    EXPECT_EQ(readFile(exports + "/bare-png.png"), before);
}

// Checks made within one minute are told apart by their seconds; the others
// keep the minute.
TEST_F(AudiogramPanelTest, ChecksInTheSameMinuteShowTheirSeconds) {
    // 09:41:07 plus 38 s is 09:41:45, in the same minute, while adding 60 s gives 09:42:07, in the
    // next minute, which is shown as 09:42.
    CheckRecord first = newer;
    first.started = QDateTime::fromString("2026-05-02T09:41:07+02:00", Qt::ISODate);
    CheckRecord second = first;
    second.started = first.started.addSecs(38);
    // Three results, all right ear, and marked incomplete, so this row's text differs from first's
    // in more than the time.
    second.results.resize(3);
    second.complete = false;
    CheckRecord nextMinute = first;
    nextMinute.started = first.started.addSecs(60);
    for (const CheckRecord& record : {first, second, nextMinute})
        ASSERT_TRUE(saveCheck(record, folder).ok());
    panel->refreshHistory();
    const QStringList texts = historyTexts();
    ASSERT_GE(texts.size(), 5);
    // The first five rows are the three new checks, newest first, followed by the two from the
    // fixture.
    EXPECT_EQ(texts.mid(0, 5),
              QStringList({"2 May 2026 09:42, both ears, 6 frequencies, complete",
                           "2 May 2026 09:41:45, right ear, 3 frequencies, incomplete",
                           "2 May 2026 09:41:07, both ears, 6 frequencies, complete",
                           "14 Mar 2026 10:05, both ears, 6 frequencies, complete",
                           "20 Sep 2025 18:40, both ears, 6 frequencies, complete"}));

    // The line under the chart names the shown check as the list does.
    choose(child<QListView>("historyList"), 1);
    EXPECT_TRUE(
        child<QLabel>("shownLabel")
            ->text()
            .startsWith("Shown: 2 May 2026 09:41:45, right ear, 3 frequencies, incomplete."))
        << child<QLabel>("shownLabel")->text().toStdString();

    // Once one of the two is deleted, the other needs its seconds no more.
    presenter.setNextAnswer(IDYES);
    // Row 1, the 09:41:45 check chosen above, is deleted with Yes. That leaves 09:41:07 alone in
    // its minute, so it is shown as 09:41.
    child<QPushButton>("deleteButton")->click();
    EXPECT_EQ(historyTexts().at(1), "2 May 2026 09:41, both ears, 6 frequencies, complete");
}

// Tab and Shift+Tab move on from a table to the controls around it rather
// than through its cells.
TEST_F(AudiogramPanelTest, TabLeavesTheTables) {
    struct Row {
        const char* table;
        int tab;
    };
    // Each table sits on its own tab of resultsTabs, which is switched to before the table is
    // used.
    const Row rows[] = {{"resultsTable", 0}, {"trendTable", 1}};
    // Key events need an active window; without it, focus could never reach the table.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    auto* tabs = child<QTabWidget>("resultsTabs");
    for (const Row& row : rows) {
        tabs->setCurrentIndex(row.tab);
        auto* table = child<QAbstractItemView>(row.table);
        // At least two rows, so that Down has a row to move to below.
        ASSERT_GT(table->model()->rowCount(), 1) << row.table;
        for (Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
            SCOPED_TRACE(std::string(row.table) + (modifiers ? " Shift+Tab" : " Tab"));
            table->setFocus();
            table->setCurrentIndex(table->model()->index(0, 0));
            // Waits until focus is really on the table, so the Tab is sent from inside it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return table->hasFocus(); }));
            QTest::keyClick(table, Qt::Key_Tab, modifiers);
            EXPECT_FALSE(table->hasFocus());
            // Focus moved to another widget rather than being lost.
            EXPECT_NE(QApplication::focusWidget(), nullptr);
        }
        // The arrows still move between the cells.
        table->setFocus();
        table->setCurrentIndex(table->model()->index(0, 0));
        // Down still moves from row 0 to row 1 inside the table.
        QTest::keyClick(table, Qt::Key_Down);
        EXPECT_EQ(table->currentIndex().row(), 1) << row.table;
    }
}

// A long History reaches the view in batches; a row further down is fetched
// when it is to be shown.
TEST(AudiogramHistory, RowsReachTheViewInBatches) {
    std::vector<HistoryEntry> files;
    for (int i = 0; i < 250; ++i)
        files.emplace_back(QStringLiteral("/checks/%1.json").arg(i), std::nullopt,
                           QStringLiteral("not valid JSON"));
    CheckHistoryModel model;
    // Passing an unsaved check puts it at row 0, so file i sits at row i + 1.
    model.setEntries(files, exampleCheck());
    EXPECT_EQ(model.rowCount(), CheckHistoryModel::RowsPerBatch);
    EXPECT_EQ(model.unsavedRow(), 0);
    EXPECT_TRUE(model.index(0, 0).data().toString().endsWith(", not saved"));
    EXPECT_TRUE(model.canFetchMore({}));
    model.fetchMore({});
    EXPECT_EQ(model.rowCount(), 2 * CheckHistoryModel::RowsPerBatch);
    // Asking for a row that is not loaded yet loads rows only up to it: 240.json is at row 241,
    // and the count becomes 242, not another whole batch.
    EXPECT_EQ(model.rowOf("/checks/240.json"), 241);
    EXPECT_EQ(model.rowCount(), 242);
    EXPECT_EQ(model.index(241, 0).data().toString(), "240.json: unreadable (not valid JSON)");
    // After removal, the path is no longer found. The 250 remaining rows (249 files plus the
    // unsaved one) are all loaded by the last fetch.
    model.removeRowOf("/checks/240.json");
    EXPECT_EQ(model.rowOf("/checks/240.json"), -1);
    model.fetchMore({});
    EXPECT_EQ(model.rowCount(), 250);
    EXPECT_FALSE(model.canFetchMore({}));
}

// "Over time" of a long history is worked out off the GUI thread while the
// tab says so; what is worked out from a history that changed meanwhile, or
// when a check began, is never shown.
TEST(AudiogramLongHistory, OverTimeIsWorkedOutInTheBackgroundAndStaleFiguresAreDropped) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("checks"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A hundred checks above the threshold, so the panel works out the trend in the background
    // instead of at once.
    constexpr int Saved = static_cast<int>(TrendWorkedOutAtOnceBelow) + 100;
    for (int i = 0; i < Saved; ++i) {
        CheckRecord check = exampleCheck();
        // Each check starts a day earlier than the one before, so all start times differ, and each
        // lasts five minutes.
        check.started = check.started.addDays(-i);
        check.finished = check.started.addSecs(300);
        QFile file(QStringLiteral("%1/check-%2.json").arg(folder).arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(checkToJson(check));
    }
    AudiogramPanel panel(folder);
    panel.resize(1000, 700);
    panel.show();
    auto* work = panel.findChild<TrendWork*>();
    auto* view = panel.findChild<TrendView*>();
    ASSERT_NE(work, nullptr);
    QSignalSpy shown(work, &TrendWork::shown);
    // Opening the "Over time" tab starts the work, and the note with its text and bar appears.
    panel.findChild<QTabWidget*>(QStringLiteral("resultsTabs"))->setCurrentIndex(1);
    ASSERT_TRUE(work->busy());
    auto* note = panel.findChild<QWidget*>(QStringLiteral("trendWorkNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("trendWorkText"))->text(),
              WorkingOutTrendText);
    auto* bar = panel.findChild<QProgressBar*>(QStringLiteral("trendWorkBar"));
    // A QProgressBar with maximum 0 shows a busy indicator instead of a share done.
    EXPECT_EQ(bar->maximum(), 0) << "a busy bar, not a share done";

    // The history changes before the first figures are in.
    ASSERT_TRUE(QFile::remove(QStringLiteral("%1/check-%2.json").arg(folder).arg(Saved - 1)));
    // Refreshing while the work runs drops the result for the old history and starts again. Only
    // one shown signal arrives, and it counts the checks that remain.
    panel.refreshHistory();
    // The work may take a while, so the wait allows up to 60 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !work->busy(); }, 60'000));
    EXPECT_EQ(shown.count(), 1);
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(view->comparable().checks.size(), static_cast<std::size_t>(Saved - 1));

    // A check begins while the figures are worked out: they never appear.
    CheckRecord later = exampleCheck();
    later.started = later.started.addDays(1);
    later.finished = later.started.addSecs(300);
    // Showing another check starts the work again. A check starting then cancels it at once: busy
    // clears and the note hides.
    panel.showCheck(later);
    ASSERT_TRUE(work->busy());
    panel.setCheckRunning(true);
    EXPECT_FALSE(work->busy());
    EXPECT_FALSE(note->isVisible());
    // waitForDone lets the pool thread finish, and processEvents delivers anything it queued. The
    // shown count stays 1 and the view stays empty, so the late result was dropped.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_TRUE(view->comparable().checks.empty());
}

// Which saved checks "Compare with" offers beside a shown one, and why the
// others are greyed.
TEST(AudiogramCompareChoicesTest, OnlyChecksMadeAtTheSameSettingsAreOffered) {
    // change is applied only to the other check. shownIsVersion1 makes both checks version 1 with
    // no volume, and reason is the text expected after a greyed entry.
    struct Row {
        const char* what;
        std::function<void(CheckRecord&)> change;
        bool shownIsVersion1;
        const char* reason;  // empty when offered
    };
    // -12.4 against -12.0 is within 0.5 dB, while -6.0 is not. The volume in each reason uses the
    // Unicode minus sign U+2212.
    const Row rows[] = {
        {"same settings, volume within 0.5 dB", [](CheckRecord& r) { r.outputVolumeDb = -12.4; },
         false, ""},
        {"another volume", [](CheckRecord& r) { r.outputVolumeDb = -6.0; }, false,
         "made at another volume: \u22126.0 dB"},
        {"another output", [](CheckRecord& r) { r.device = QStringLiteral("Speakers"); }, false,
         "made on another output: Speakers"},
        {"another slider position", [](CheckRecord& r) { r.outputLevel = 9; }, false,
         "made at another Volume slider position: 9"},
        {"an unknown volume", [](CheckRecord& r) { r.outputVolumeDb.reset(); }, false,
         "made with an output volume that could not be read"},
        {"a version-1 file beside version 2", [](CheckRecord& r) { r.formatVersion = 1; }, false,
         "made before volumes were recorded"},
        {"version-1 files among themselves", [](CheckRecord& r) { r.formatVersion = 1; }, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        // Each row builds its own folder and panel, so the rows do not affect one another.
        CheckRecord shown = atVolume(exampleCheck(), -12.0);
        shown.formatVersion = 2;
        if (row.shownIsVersion1) {
            shown.formatVersion = 1;
            shown.outputVolumeDb.reset();
        }
        CheckRecord other = atVolume(exampleCheck("example-earlier-check.json"), -12.0);
        // The other check takes the shown one's format version before row.change, so only the
        // version rows make the versions differ.
        other.formatVersion = shown.formatVersion;
        row.change(other);
        const SavedCheck shownFile = saveCheck(shown, dir.path());
        const SavedCheck otherFile = saveCheck(other, dir.path());
        ASSERT_TRUE(shownFile.ok() && otherFile.ok()) << shownFile.error.toStdString();

        // The panel shows the newest check, which is shown here, since exampleCheck() is later
        // than the earlier example.
        AudiogramPanel panel(dir.path());
        ASSERT_TRUE(panel.shownCheck().has_value());
        auto* combo = panel.findChild<QComboBox*>(QStringLiteral("compareCombo"));
        ASSERT_NE(combo, nullptr);
        // The shown check itself is never listed.
        EXPECT_EQ(combo->findData(shownFile.path), -1);
        const int index = combo->findData(otherFile.path);
        // Greater than zero, because row 0 is always "Nothing".
        ASSERT_GT(index, 0);
        const bool offered = QLatin1String(row.reason).isEmpty();
        EXPECT_EQ(
            combo->model()->flags(combo->model()->index(index, 0)).testFlag(Qt::ItemIsEnabled),
            offered);
        // A greyed entry carries its reason twice: in parentheses at the end of its text, and as
        // its tooltip.
        if (!offered) {
            EXPECT_TRUE(combo->itemText(index).endsWith(
                QStringLiteral("(%1)").arg(QString::fromUtf8(row.reason))))
                << combo->itemText(index).toStdString();
            EXPECT_EQ(combo->itemData(index, Qt::ToolTipRole).toString(),
                      QString::fromUtf8(row.reason));
        }

        // Choosing a greyed entry by path sets no comparison.
        panel.compareWith(otherFile.path);
        EXPECT_EQ(panel.comparisonCheck().has_value(), offered);
    }
}

// A long history reaches "Compare with" in batches too: the list has what it
// shows, a check further down is fetched when it is chosen, and the shown
// check and unreadable files are never among the rows.
TEST(AudiogramCompareChoicesTest, ALongHistoryReachesTheListInBatches) {
    constexpr int Checks = 250;
    CheckRecord shown = atVolume(exampleCheck(), -12.0);
    shown.formatVersion = 2;
    std::vector<HistoryEntry> history;
    for (int i = 0; i < Checks; ++i) {
        // Every third at another volume: listed, greyed.
        CheckRecord other =
            atVolume(exampleCheck("example-earlier-check.json"), i % 3 == 2 ? -6.0 : -12.0);
        other.formatVersion = shown.formatVersion;
        history.emplace_back(QStringLiteral("/checks/%1.json").arg(i), other);
    }
    history.emplace_back(QStringLiteral("/checks/damaged.json"), std::nullopt,
                         QStringLiteral("not valid JSON"));
    // Entry 7 becomes the shown check under its own path, so the choices must leave it out.
    history[7].record = shown;  // the shown one, not listed
    history[7].path = QStringLiteral("/checks/shown.json");

    CompareChoicesModel choices;
    choices.setChoices(&history, shown, QStringLiteral("/checks/shown.json"));
    // Only the first batch is loaded, plus the "Nothing" row.
    EXPECT_EQ(choices.rowCount(), 1 + CompareChoicesModel::RowsPerBatch);
    EXPECT_EQ(choices.index(0, 0).data().toString(), "Nothing");
    // The empty path means "Nothing", at row 0. The shown check and the unreadable file have no
    // row.
    EXPECT_EQ(choices.rowOf(QString()), 0);
    EXPECT_EQ(choices.rowOf(QStringLiteral("/checks/shown.json")), -1);
    EXPECT_EQ(choices.rowOf(QStringLiteral("/checks/damaged.json")), -1);

    struct Row {
        int check;
        bool offered;
    };
    // Rows after "Nothing" follow the history, the shown check left out.
    const Row rows[] = {{0, true}, {2, false}, {6, true}, {8, false}, {240, true}, {248, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.check);
        const int at = choices.rowOf(QStringLiteral("/checks/%1.json").arg(row.check));
        // Before the shown entry at index 7, check i sits at row i + 1 behind "Nothing". From
        // there on, the left-out shown check cancels that offset, so check 240 is at row 240.
        EXPECT_EQ(at, row.check < 7 ? row.check + 1 : row.check);
        // rowOf loads rows up to the one it finds, so the row can be reached by index right away.
        ASSERT_LT(at, choices.rowCount()) << "a chosen row must reach the view";
        const QModelIndex index = choices.index(at, 0);
        EXPECT_EQ(index.data(CompareChoicesModel::PathRole).toString(),
                  QStringLiteral("/checks/%1.json").arg(row.check));
        EXPECT_EQ(choices.flags(index).testFlag(Qt::ItemIsEnabled), row.offered);
        // Checks 2, 8 and 248 leave 2 when divided by 3, so they are greyed; checks 0, 6 and 240
        // are offered.
        EXPECT_EQ(index.data().toString().endsWith("(made at another volume: \u22126.0 dB)"),
                  !row.offered)
            << index.data().toString().toStdString();
    }
    // Finding check 248 at row 248 loaded rows exactly through it: 249 rows.
    EXPECT_EQ(choices.rowCount(), 249);
    ASSERT_TRUE(choices.canFetchMore({}));
    choices.fetchMore({});
    // 250 checks less the shown one, plus "Nothing", makes 250 rows; the damaged file is never
    // among them.
    EXPECT_EQ(choices.rowCount(), Checks);  // "Nothing" and all but the shown one
    EXPECT_FALSE(choices.canFetchMore({}));

    // Nothing shown: every check is listed, none offered.
    choices.setChoices(&history, std::nullopt, QString());
    // With nothing shown, no check is left out, so the entry at index 7 is at row 8, and every
    // check is greyed.
    EXPECT_EQ(choices.rowOf(QStringLiteral("/checks/shown.json")), 8);
    EXPECT_FALSE(choices.flags(choices.index(1, 0)).testFlag(Qt::ItemIsEnabled));
    EXPECT_TRUE(choices.flags(choices.index(0, 0)).testFlag(Qt::ItemIsEnabled));
}

// From the keyboard, the closed list steps past its first batch: reaching
// its last row brings the next.
TEST(AudiogramCompareChoicesTest, TheKeyboardStepsPastTheFirstBatch) {
    QTemporaryDir dir;
    CheckRecord check = atVolume(exampleCheck(), -12.0);
    check.formatVersion = 2;
    // Twenty more checks than one batch holds, each an hour earlier than the last, so the list
    // runs past its first batch.
    constexpr int Checks = CompareChoicesModel::RowsPerBatch + 20;
    for (int i = 0; i < Checks; ++i) {
        CheckRecord earlier = check;
        earlier.started = check.started.addSecs(-3600LL * (i + 1));
        earlier.finished = earlier.started.addSecs(600);
        ASSERT_TRUE(saveCheck(earlier, dir.path()).ok());
    }
    // Saved last and started latest, this check is the one the panel shows.
    ASSERT_TRUE(saveCheck(check, dir.path()).ok());
    AudiogramPanel panel(dir.path());
    ASSERT_EQ(panel.shownCheck(), check);
    auto* combo = panel.findChild<QComboBox*>(QStringLiteral("compareCombo"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 1 + CompareChoicesModel::RowsPerBatch);
    combo->setFocus();
    // RowsPerBatch + 1 presses: the first reaches row 1, press RowsPerBatch reaches the batch's
    // last row and brings the next batch in, and the final press steps onto row 1 + RowsPerBatch.
    for (int step = 0; step <= CompareChoicesModel::RowsPerBatch; ++step)
        QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentIndex(), 1 + CompareChoicesModel::RowsPerBatch);
    EXPECT_EQ(combo->count(), 1 + Checks);
    ASSERT_TRUE(panel.comparisonCheck().has_value());
    // Row 1 + RowsPerBatch holds earlier check i = RowsPerBatch, which started 3600 ×
    // (RowsPerBatch + 1) s before; with Checks = RowsPerBatch + 20, that is Checks − 19 hours.
    EXPECT_EQ(panel.comparisonCheck()->started, check.started.addSecs(-3600LL * (Checks - 19)));
}

}  // namespace
