/*
 * Drives the main window's calculator through its controls (the frequency combo, the modifier and
 * base edits, the plus and minus buttons) and checks the threshold and multiplier labels, the
 * amplitude edit's text and colour, and the recorded message boxes. Each test starts from a fresh
 * window showing frequency 1000, threshold 3.4, multiplier 1.47 and amplitude 2947. The
 * expectations fit the About text's threshold formula, with the multiplier near
 * 10^((threshold+modifier)/20) and the amplitude near base × multiplier: at 1000 Hz, 3.64 −
 * 6.5·e^(−3.17) + 0.001 ≈ 3.37, 10^0.168 ≈ 1.47, and 2000 × 1.47 ≈ 2947. Updates come from text
 * changes, list choices and the step buttons, and a new base value waits for the next of them.
 */
#include <QAbstractItemView>
#include <QSignalSpy>

#include "support/MainWindowRig.h"

namespace {

using CalculatorTest = MainWindowFixture;

TEST_F(CalculatorTest, TypingIntoTheEmptiedFrequencyBoxKeyByKey) {
    // The spy records every edit-text change, including the one from the backspace, so the list
    // checked at the end starts with the empty text.
    QSignalSpy texts(freq(), &QComboBox::editTextChanged);
    QLineEdit* line = freq()->lineEdit();
    line->setFocus();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    // The empty text, 1 and 10 change nothing; 100 and 1000 each update.
    struct Step {
        char key;
        const char *text, *threshold, *multiplier, *amplitude;
    };
    // Frequencies of 15 and below are ignored, so 1 and 10 keep the start-up values. At 100 the
    // threshold is 3.64·10^0.8 ≈ 22.97, shown as 23.0, and the amplitude is 2000 × 14.05 ≈ 28097.
    const Step steps[] = {{'1', "1", "3.4", "1.47", "2947"},
                          {'0', "10", "3.4", "1.47", "2947"},
                          {'0', "100", "23.0", "14.05", "28097"},
                          {'0', "1000", "3.4", "1.47", "2947"}};
    EXPECT_EQ(freq()->currentText(), "");
    EXPECT_EQ(thres(), "3.4");
    for (const Step& s : steps) {
        QTest::keyClick(line, s.key);
        EXPECT_EQ(freq()->currentText(), s.text);
        EXPECT_EQ(thres(), s.threshold) << s.text;
        EXPECT_EQ(mult(), s.multiplier) << s.text;
        EXPECT_EQ(amp()->text(), s.amplitude) << s.text;
    }
    QStringList seen;
    for (const auto& args : texts) seen << args.at(0).toString();
    EXPECT_EQ(seen, QStringList({"", "1", "10", "100", "1000"}));
    // Enter neither adds the text to the list nor changes it.
    QTest::keyClick(line, Qt::Key_Return);
    // The combo's insert policy is NoInsert, so Enter leaves the 14 presets as they were and
    // raises no box.
    EXPECT_EQ(freq()->count(), 14);
    EXPECT_EQ(freq()->currentText(), "1000");
    EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(CalculatorTest, ChoosingFromTheListUpdatesLikeTyping) {
    // Setting the index in code must take the same update path as typing the text.
    freq()->setCurrentIndex(freq()->findText("250"));
    EXPECT_EQ(freq()->currentText(), "250");
    EXPECT_EQ(thres(), "11.0");
    EXPECT_EQ(mult(), "3.55");
    EXPECT_EQ(amp()->text(), "7104");
}

TEST_F(CalculatorTest, ArrowKeysStepFromThePresetTheTextReads) {
    struct Step {
        const char* typed;  // nullptr: keep the text
        Qt::Key key;
        const char *text, *threshold;
    };
    // Each row may retype the text and then presses one arrow key. The step starts from the preset
    // that matches the text: start-up 1000 goes down to 2000, typed 250 goes up to 125, and typed
    // 63 goes down to 125. A null threshold skips that check.
    const Step steps[] = {{nullptr, Qt::Key_Down, "2000", "-0.3"},
                          {"250", Qt::Key_Up, "125", "19.2"},
                          {"4000", Qt::Key_Down, "6000", nullptr},
                          {"63", Qt::Key_Down, "125", "19.2"}};
    for (const Step& s : steps) {
        if (s.typed) retypeFrequency(QString::fromLatin1(s.typed));
        freq()->setFocus();
        QTest::keyClick(freq(), s.key);
        EXPECT_EQ(freq()->currentText(), s.text) << (s.typed ? s.typed : "start");
        if (s.threshold) {
            EXPECT_EQ(thres(), s.threshold) << s.text;
        }
    }
}

TEST_F(CalculatorTest, ChoosingTheShownEntryAgainRecomputes) {
    retypeFrequency("125");
    EXPECT_EQ(amp()->text(), "18233");
    // The base change alone recomputes nothing, so the amplitude stays 18233 until the next
    // update.
    retype(base(), "1000");
    EXPECT_EQ(amp()->text(), "18233");
    // Chosen from the open list with Enter, as a user would.
    const auto choose = [this](int stepsDown) {
        // Returns how many edit-text changes the popup choice produced, so a recompute from the
        // text change can be told apart from one caused by the choice alone.
        QSignalSpy texts(freq(), &QComboBox::editTextChanged);
        freq()->showPopup();
        for (int i = 0; i < stepsDown; ++i) QTest::keyClick(freq()->view(), Qt::Key_Down);
        QTest::keyClick(freq()->view(), Qt::Key_Return);
        return texts.count();
    };
    // Choosing the shown 125 again changes no text, yet the amplitude drops to 9116, half of
    // 18233: the choice itself applied the new base of 1000.
    EXPECT_EQ(choose(0), 0);
    EXPECT_EQ(freq()->currentText(), "125");
    EXPECT_EQ(amp()->text(), "9116");
    // Another entry recomputes once, through the text's change alone: with the
    // multiplier at infinity every update shows one error box.
    dB()->setText("2147483647");
    // With the modifier at 2147483647, each update raises exactly one box, so the box count counts
    // recomputes. One box for one text change means the choice did not recompute a second time.
    presenter.boxes.clear();
    EXPECT_EQ(choose(1), 1);
    EXPECT_EQ(freq()->currentText(), "250");
    EXPECT_EQ(presenter.boxes.size(), 1u);
}

TEST_F(CalculatorTest, CalculatorWritesShowTheAmplitudeFromItsFirstDigit) {
    const std::pair<const char*, const char*> cases[] = {
        {"16", "188505609"}, {"20000", "2147483647"}, {"1000", "2947"}};
    for (const auto& [frequency, amplitude] : cases) {
        retypeFrequency(QString::fromLatin1(frequency));
        ASSERT_EQ(amp()->text(), amplitude);
        // When the calculator writes the amplitude, its cursor sits at 0, so a long value such as
        // 188505609 shows its leading digits.
        EXPECT_EQ(amp()->cursorPosition(), 0) << amplitude;
        // What is painted starts at the first digit.
        amp()->grab();
        // grab() paints the edit. A point 4 pixels inside its left edge must then map to position
        // 0, which means the text is not scrolled.
        const QRect inside = amp()->contentsRect();
        EXPECT_EQ(amp()->cursorPositionAt(QPoint(inside.left() + 4, inside.center().y())), 0)
            << amplitude;
    }
    // Typing by hand keeps the cursor where the typing left it.
    retype(amp(), "2147483647");
    // Ten typed digits leave the cursor after the last one, at position 10.
    EXPECT_EQ(amp()->cursorPosition(), 10);
}

// One row of the parameterised typing test. red says whether the amplitude must be drawn in red,
// and a null multiplier skips that check.
struct FrequencyCase {
    const char* typed;
    const char *threshold, *multiplier, *amplitude;
    bool red;
};

class FrequencyTypingTest : public MainWindowFixture,
                            public ::testing::WithParamInterface<FrequencyCase> {};

TEST_P(FrequencyTypingTest, DisplaysAfterTyping) {
    const FrequencyCase& c = GetParam();
    // Each row starts from a fresh window, so an ignored text must leave the start-up values, and
    // no row may raise a box.
    retypeFrequency(QString::fromUtf8(c.typed));
    EXPECT_EQ(thres(), c.threshold);
    if (c.multiplier) {
        EXPECT_EQ(mult(), c.multiplier);
    }
    EXPECT_EQ(amp()->text(), c.amplitude);
    EXPECT_EQ(ampColour(), c.red ? QColor(Qt::red) : QColor(Qt::black));
    EXPECT_TRUE(presenter.boxes.empty());
}

// 16 is the lowest frequency accepted, and 1000Hz with its unit is ignored like letters. At 1944
// the threshold is just below zero, shown as -0.0, and the multiplier is just under 1, giving
// 1999.
INSTANTIATE_TEST_SUITE_P(
    Texts, FrequencyTypingTest,
    ::testing::Values(
        // 15 and below, nothing, letters and negatives leave the start-up displays.
        FrequencyCase{"15", "3.4", "1.47", "2947", false},
        FrequencyCase{"", "3.4", "1.47", "2947", false},
        FrequencyCase{"abc", "3.4", "1.47", "2947", false},
        FrequencyCase{"-1000", "3.4", "1.47", "2947", false},
        FrequencyCase{"16", "99.5", "94252.80", "188505609", true},
        FrequencyCase{"1000Hz", "3.4", "1.47", "2947", false},
        FrequencyCase{"1944", "-0.0", "1.00", "1999", false},
        FrequencyCase{"12422", "24.3", "16.40", "32794", true},
        // Past the 32-bit range the amplitude stays at the end, in red.
        FrequencyCase{"20000", "160.3", "103888440.00", "2147483647", true},
        FrequencyCase{"25000", "390.9", nullptr, "2147483647", true}));

TEST_F(CalculatorTest, PlusAndMinusStepTheModifier) {
    struct Step {
        const char* start;
        const char* button;
        const char *after, *multiplier, *amplitude;
    };
    // A null start keeps the text from the previous step. loud steps as if from 0 and 7dB as if
    // from 7. Steps clamp at the 32-bit limits: 2147483647 shows +INF, -2147483648 gives 0.00 and
    // 0, and a further minus stays at -2147483648.
    const Step steps[] = {{"0", "PlusButton", "5", "2.62", "5241"},
                          {nullptr, "PlusButton", "10", "4.66", "9321"},
                          {"0", "MinusButton", "-5", "0.83", "1657"},
                          {"loud", "MinusButton", "-5", "0.83", "1657"},
                          {"7dB", "PlusButton", "12", nullptr, nullptr},
                          {"2147483645", "PlusButton", "2147483647", "+INF", nullptr},
                          {"-2147483645", "MinusButton", "-2147483648", "0.00", "0"},
                          {nullptr, "MinusButton", "-2147483648", "0.00", "0"}};
    for (const Step& s : steps) {
        presenter.boxes.clear();
        if (s.start) dB()->setText(QString::fromLatin1(s.start));
        click(s.button);
        EXPECT_EQ(dB()->text(), s.after);
        if (s.multiplier) {
            EXPECT_EQ(mult(), s.multiplier) << s.after;
        }
        if (s.amplitude) {
            EXPECT_EQ(amp()->text(), s.amplitude) << s.after;
        }
    }
}

TEST_F(CalculatorTest, BaseAmplitudeTakesEffectAtTheNextUpdate) {
    retype(base(), "1000");
    // Retyping the base alone leaves 2947; the plus click then applies it: 1000 × 2.62 = 2620.
    EXPECT_EQ(amp()->text(), "2947");
    click("PlusButton");
    EXPECT_EQ(amp()->text(), "2620");
    // A base of -2000 gives a negative amplitude drawn in red, and an empty base later gives 0 in
    // black.
    retype(base(), "-2000");
    dB()->setText("0");
    EXPECT_EQ(amp()->text(), "-2947");
    EXPECT_EQ(ampColour(), QColor(Qt::red));
    retype(base(), "");
    retypeFrequency("1000");
    EXPECT_EQ(amp()->text(), "0");
    EXPECT_EQ(ampColour(), QColor(Qt::black));
    // At the held end of the modifier, minus still brings the new base in.
    dB()->setText("-2147483648");
    // With the modifier held at -2147483648, minus cannot lower it further but still recomputes,
    // so the hand-written 55 is replaced by 1 × 0.00 = 0.
    retype(base(), "1");
    amp()->setText("55");
    click("MinusButton");
    EXPECT_EQ(amp()->text(), "0");
}

TEST_F(CalculatorTest, AmplitudeColourFollowsTypedText) {
    // Red marks numbers outside 0..32767, such as 32768, -1, 2147483648 and 40000 with a leading
    // space. Letters and empty text stay black.
    const std::pair<const char*, bool> cases[] = {
        {"32767", false},     {"32768", true}, {"0", false}, {"-1", true},
        {"abc", false},       {"", false},     {"1", false}, {"4294967297", false},
        {"2147483648", true}, {" 40000", true}};
    for (const auto& [text, red] : cases) {
        retype(amp(), QString::fromLatin1(text));
        EXPECT_EQ(ampColour(), red ? QColor(Qt::red) : QColor(Qt::black)) << text;
    }
}

TEST_F(CalculatorTest, SinglePrecisionOverflowKeepsTheOldMultiplierAndAmplitude) {
    // 3000 first sets known values to keep. Then 30000 raises one overflow box captioned with the
    // application title; the threshold updates to 810.2, but the multiplier and amplitude keep
    // their 3000 values.
    retypeFrequency("3000");
    presenter.boxes.clear();
    freq()->setEditText("30000");
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Floating point overflow.");
    EXPECT_EQ(presenter.boxes[0].caption, "Velmora");
    EXPECT_EQ(presenter.boxes[0].flags, MB_OK | MB_ICONERROR);
    EXPECT_EQ(thres(), "810.2");
    EXPECT_EQ(mult(), "0.59");
    EXPECT_EQ(amp()->text(), "1182");
}

TEST_F(CalculatorTest, DoubleRangeOverflowShowsInfinityAndOneInvalidOperationBox) {
    retypeFrequency("3000");
    presenter.boxes.clear();
    // At 50000 the multiplier shows +INF and one invalid-operation box appears, while the
    // amplitude keeps 1182 from 3000.
    freq()->setEditText("50000");
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Invalid floating point operation.");
    EXPECT_EQ(presenter.boxes[0].caption, "Velmora");
    EXPECT_EQ(mult(), "+INF");
    EXPECT_EQ(amp()->text(), "1182");
}

TEST_F(CalculatorTest, VeryNegativeModifierGivesZeroQuietly) {
    // At -200 dB the multiplier falls to 0.00 without a box, and 0 is in range, so it stays black.
    dB()->setText("-200");
    EXPECT_EQ(mult(), "0.00");
    EXPECT_EQ(amp()->text(), "0");
    EXPECT_EQ(ampColour(), QColor(Qt::black));
    EXPECT_TRUE(presenter.boxes.empty());
}

}  // namespace
