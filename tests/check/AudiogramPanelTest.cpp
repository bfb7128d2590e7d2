#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "AudiogramTestData.h"
#include "app/MessageBox.h"
#include "check/AudiogramChart.h"
#include "check/AudiogramExport.h"
#include "check/AudiogramPanel.h"
#include "support/QtPrint.h"
#include "support/WindowTestKit.h"

using namespace check;
using audiogram_test::exampleCheck;
using audiogram_test::readFile;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A checks folder with two good checks, a damaged file, one of a newer
// version and one that is another program's JSON.
class AudiogramPanelTest : public WindowFixture {
protected:
    void SetUp() override {
        folder = dir.filePath("checks");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(saveCheck(newer, folder).ok());
        ASSERT_TRUE(saveCheck(older, folder).ok());
        QByteArray future = checkToJson(newer);
        future.replace("\"version\": 1", "\"version\": 7");
        writeFile(folder + "/future.json", future);
        writeFile(folder + "/damaged.json", checkToJson(older).left(200));
        writeFile(folder + "/other.json", "{\"format\": \"a shopping list\"}");
        writeFile(folder + "/notes.txt", "not a check, not listed");
        panel = std::make_unique<AudiogramPanel>(folder);
        lookIn(panel.get());
        panel->resize(1000, 700);
        panel->show();
    }
    QStringList historyTexts() {
        QStringList texts;
        auto* list = child<QListWidget>("historyList");
        for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
        return texts;
    }
    QStringList jsonFiles() const {
        return QDir(folder).entryList({"*.json"}, QDir::Files, QDir::Name);
    }

    QTemporaryDir dir;
    QString folder;
    const CheckRecord newer = exampleCheck();
    const CheckRecord older = exampleCheck("example-earlier-check.json");
    std::unique_ptr<AudiogramPanel> panel;
};

TEST_F(AudiogramPanelTest, HistoryListsGoodChecksNewestFirstAndUnreadableFilesWithTheReason) {
    const QStringList texts = historyTexts();
    ASSERT_EQ(texts.size(), 5);
    EXPECT_EQ(texts[0], "14 Mar 2026 10:05, both ears, complete");
    EXPECT_EQ(texts[1], "20 Sep 2025 18:40, both ears, complete");
    EXPECT_TRUE(texts[2].startsWith("damaged.json: unreadable (not valid JSON"))
        << texts[2].toStdString();
    EXPECT_TRUE(texts[3].startsWith("future.json: unreadable (made by a newer Orvane"))
        << texts[3].toStdString();
    EXPECT_EQ(texts[4], "other.json: unreadable (not a hearing check file)");

    // The newest check is shown at first; nothing is compared.
    EXPECT_EQ(panel->shownCheck(), newer);
    EXPECT_EQ(child<QListWidget>("historyList")->currentRow(), 0);
    EXPECT_EQ(panel->comparisonCheck(), std::nullopt);
}

TEST_F(AudiogramPanelTest, ChoosingAnEntryShowsItAndAnUnreadableOneSaysWhy) {
    auto* list = child<QListWidget>("historyList");
    auto* chart = child<AudiogramChart>("audiogramChart");
    list->setCurrentRow(1);
    EXPECT_EQ(panel->shownCheck(), older);
    EXPECT_EQ(chart->shown(), older);
    EXPECT_EQ(child<QTableWidget>("resultsTable")->item(0, 1)->text(), "5 dB");  // 250 Hz, left

    list->setCurrentRow(3);
    EXPECT_EQ(panel->shownCheck(), std::nullopt);
    EXPECT_EQ(chart->shown(), std::nullopt);
    EXPECT_EQ(child<QTableWidget>("resultsTable")->rowCount(), 0);
    EXPECT_TRUE(child<QLabel>("shownLabel")
                    ->text()
                    .startsWith("future.json cannot be shown: made by a newer"));
    EXPECT_FALSE(child<QPushButton>("exportButton")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("deleteButton")->isEnabled());
}

TEST_F(AudiogramPanelTest, ASecondChoiceIsShownInGreyBesideTheFirst) {
    auto* combo = child<QComboBox>("compareCombo");
    ASSERT_EQ(combo->count(), 3);  // nothing, and the two readable checks
    EXPECT_EQ(combo->itemText(0), "Nothing");
    // From the keyboard, as a user without a mouse would: the closed combo's
    // second entry below "Nothing" is the older check.
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(panel->comparisonCheck(), newer);
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), "20 Sep 2025 18:40, both ears, complete");
    EXPECT_EQ(panel->comparisonCheck(), older);
    EXPECT_EQ(child<AudiogramChart>("audiogramChart")->comparison(), older);
    EXPECT_EQ(panel->shownCheck(), newer);

    panel->compareWith(QString());
    EXPECT_EQ(panel->comparisonCheck(), std::nullopt);
    EXPECT_EQ(combo->currentIndex(), 0);
}

TEST_F(AudiogramPanelTest, DeleteAsksFirstAndRemovesOnlyThatFile) {
    const QStringList before = jsonFiles();
    ASSERT_EQ(before.size(), 5);
    auto* list = child<QListWidget>("historyList");
    list->setCurrentRow(1);
    panel->compareWith(panel->history()[1].path);

    presenter.setNextAnswer(IDNO);
    child<QPushButton>("deleteButton")->click();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].caption, "Delete hearing check");
    EXPECT_EQ(presenter.boxes[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_TRUE(
        presenter.boxes[0].text.startsWith("Delete the hearing check of 20 Sep 2025 18:40?"));
    EXPECT_EQ(jsonFiles(), before);

    presenter.setNextAnswer(IDYES);
    const QString doomed = QFileInfo(panel->history()[1].path).fileName();
    child<QPushButton>("deleteButton")->click();
    QStringList expected = before;
    expected.removeOne(doomed);
    EXPECT_EQ(jsonFiles(), expected);
    EXPECT_TRUE(QFile::exists(folder + "/notes.txt"));
    EXPECT_EQ(historyTexts().size(), 4);
    // The deleted check is neither shown nor compared any more.
    EXPECT_EQ(panel->shownCheck(), newer);
    EXPECT_EQ(panel->comparisonCheck(), std::nullopt);
    EXPECT_EQ(child<QComboBox>("compareCombo")->count(), 2);

    // An unreadable file can be deleted too, and only it.
    list->setCurrentRow(
        historyTexts().indexOf("other.json: unreadable (not a hearing check file)"));
    presenter.setNextAnswer(IDYES);
    child<QPushButton>("deleteButton")->click();
    EXPECT_EQ(
        presenter.boxes.back().text,
        "Delete the unreadable file " + QDir::toNativeSeparators(folder + "/other.json") + "?");
    expected.removeOne("other.json");
    EXPECT_EQ(jsonFiles(), expected);
}

TEST_F(AudiogramPanelTest, EveryTableCellIsReadableThroughTheAccessibilityBridge) {
    auto* table = child<QTableWidget>("resultsTable");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(table);
    ASSERT_NE(accessible, nullptr);
    QAccessibleTableInterface* cells = accessible->tableInterface();
    ASSERT_NE(cells, nullptr);
    const QStringList frequencies{"250 Hz", "500 Hz", "1000 Hz", "2000 Hz", "4000 Hz", "8000 Hz"};
    const QStringList right{"-5 dB", "0 dB", "5 dB", "10 dB", "25 dB", "no response"};
    const QStringList left{"0 dB", "5 dB", "10 dB", "15 dB", "35 dB", "45 dB"};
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

TEST_F(AudiogramPanelTest, TheTableIsCopiedAsTabSeparatedRows) {
    auto* table = child<QTableWidget>("resultsTable");
    panel->copyTable();  // nothing chosen: every row
    const QString all = QApplication::clipboard()->text();
    EXPECT_TRUE(all.startsWith("Frequency\tRight\tLeft\n250 Hz\t-5 dB\t0 dB\n"))
        << all.toStdString();
    EXPECT_TRUE(all.endsWith("8000 Hz\tno response\t45 dB\n"));
    EXPECT_EQ(all.count('\n'), 7);

    table->selectRow(2);
    panel->copyTable();
    EXPECT_EQ(QApplication::clipboard()->text(), "Frequency\tRight\tLeft\n1000 Hz\t5 dB\t10 dB\n");
}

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
    panel->compareWith(panel->history()[1].path);

    answer = dir.filePath("results.csv");
    child<QPushButton>("exportButton")->click();
    EXPECT_EQ(readFile(answer), resultsToCsv(newer));
    for (const char* kind : {"*.png", "*.svg", "*.pdf", "*.csv"})
        EXPECT_TRUE(offered.contains(kind)) << kind;

    answer = dir.filePath("results.png");
    child<QPushButton>("exportButton")->click();
    const QString withComparison = dir.filePath("expected.png");
    ASSERT_EQ(exportPng(withComparison, newer, &older), QString());
    EXPECT_EQ(QImage(answer), QImage(withComparison));
    EXPECT_TRUE(presenter.boxes.empty());

    answer = dir.filePath("results.docx");
    child<QPushButton>("exportButton")->click();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_TRUE(presenter.boxes[0].text.contains("PNG, SVG, PDF or CSV"));
    EXPECT_FALSE(QFile::exists(answer));

    answer.clear();  // cancelled
    child<QPushButton>("exportButton")->click();
    EXPECT_EQ(presenter.boxes.size(), 1u);
}

TEST_F(AudiogramPanelTest, AJustFinishedCheckIsShownAndFoundInTheHistoryOnceSaved) {
    CheckRecord finished = newer;
    finished.started = finished.started.addDays(30);
    finished.complete = false;
    finished.results.resize(2);
    panel->showCheck(finished);
    EXPECT_EQ(panel->shownCheck(), finished);
    EXPECT_EQ(child<QListWidget>("historyList")->currentRow(), -1);
    EXPECT_FALSE(child<QPushButton>("deleteButton")->isEnabled());
    EXPECT_EQ(child<QTableWidget>("resultsTable")->rowCount(), 2);

    panel->refreshHistory();  // not saved yet: still shown
    EXPECT_EQ(panel->shownCheck(), finished);

    ASSERT_TRUE(saveCheck(finished, folder).ok());
    panel->refreshHistory();
    EXPECT_EQ(panel->shownCheck(), finished);
    EXPECT_EQ(child<QListWidget>("historyList")->currentRow(), 0);
    EXPECT_EQ(historyTexts()[0], "13 Apr 2026 10:05, right ear, incomplete");
}

}  // namespace
