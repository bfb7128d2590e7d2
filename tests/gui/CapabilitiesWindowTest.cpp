/*
 * Checks the capabilities form on its own. It must start hidden with a fixed size and its designed
 * control geometry. The line list behind the read-only memo must read and write as expected, and
 * OK must end ShowModal with Accepted. Each test builds a fresh form with no parent.
 */
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "support/MainWindowRig.h"

namespace {

class CapabilitiesWindowTest : public ::testing::Test {
protected:
    TForm2 form{nullptr};
};

TEST_F(CapabilitiesWindowTest, CreatedHiddenWithItsTwoControls) {
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), "Audio device capabilities");
    EXPECT_EQ(form.size(), QSize(521, 309));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    auto* button = form.findChild<QPushButton*>("Button1");
    auto* memo = form.findChild<QPlainTextEdit*>("Memo1");
    ASSERT_TRUE(button && memo);
    EXPECT_EQ(button->text(), "&OK");
    EXPECT_EQ(button->geometry(), QRect(232, 272, 75, 25));
    EXPECT_EQ(memo->geometry(), QRect(8, 8, 505, 249));
    EXPECT_EQ(memo->toPlainText(), "Memo1");
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Lines() reads the memo's text as a list, so the designed placeholder Memo1 is its one line.
    EXPECT_EQ(form.Lines().Text(), QStringList{"Memo1"});
}

TEST_F(CapabilitiesWindowTest, LinesClearAndAdd) {
    form.Lines().Clear();
    EXPECT_TRUE(form.Lines().Text().isEmpty());
    // Empty lines and non-ASCII text must come back unchanged.
    form.Lines().Add("Number of wave output devices: 2");
    form.Lines().Add("");
    form.Lines().Add("  Name: \u00b5 device");
    EXPECT_EQ(form.Lines().Text(),
              QStringList({"Number of wave output devices: 2", "", "  Name: \u00b5 device"}));
    form.Lines().Clear();
    form.Lines().Add("again");
    EXPECT_EQ(form.Lines().Text(), QStringList{"again"});
}

TEST_F(CapabilitiesWindowTest, OkClosesTheModalWindowWithOk) {
    // The click is queued before ShowModal starts its loop, so it fires inside that loop and ends
    // it.
    QTimer::singleShot(0, &form, [this] {
        QTest::mouseClick(form.findChild<QPushButton*>("Button1"), Qt::LeftButton);
    });
    EXPECT_EQ(form.ShowModal(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
}

}  // namespace
