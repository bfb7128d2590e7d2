// Arbitrary texts typed or pasted into the four number boxes: the displays
// must follow the calculator's rules after every change, with no crash.
#include <QSignalSpy>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>

#include "shared/AmplitudeCalculator.h"
#include "shared/Convert.h"
#include "support/MainWindowRig.h"

namespace {

// The text-to-integer rule written out again, independently of the program's.
std::int32_t readsAs(const QString& text) {
    // Only the six ASCII whitespace characters are skipped, so text that opens with U+00A0 or
    // U+3000 stops here and reads as 0, as does empty or digitless text.
    const std::u16string s = text.toStdU16String();
    std::size_t i = 0;
    while (i < s.size() &&
           std::u16string_view(u" \t\n\v\f\r").find(s[i]) != std::u16string_view::npos)
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    std::uint64_t value = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
        value = (value * 10 + (s[i] - u'0')) % 4294967296ull;
    // A minus sign negates modulo 2^32: "-1" becomes 4294967295 here, and "-0" stays 0.
    if (negative) value = (4294967296ull - value) % 4294967296ull;
    // Values from 2^31 up read as negative 32-bit numbers: 4294967295 gives -1 and 2147483648
    // gives -2147483648.
    return static_cast<std::int32_t>(value >= 2147483648ull
                                         ? static_cast<std::int64_t>(value) - 4294967296ll
                                         : static_cast<std::int64_t>(value));
}

// Holds the display texts the window should show and the count of error boxes it should have
// raised, updated only through update so each emitted text is modelled in turn.
struct Model {
    QString threshold, multiplier, amplitude;
    std::size_t boxes = 0;

    // One update with the box texts as they are at that moment.
    void update(const QString& f, const QString& d, const QString& b) {
        const std::int32_t frequency = readsAs(f);
        // A frequency of 15 or less, including the 0 that empty text reads as, leaves every
        // display as it was and expects no box.
        if (frequency <= 15) return;
        const float t = ThresholdOfHearing(static_cast<float>(frequency));
        threshold = FormatFixed(t, 1);
        float m = 0;
        // A throw from the factor calls expects one box and leaves multiplier and amplitude as
        // they were, though the threshold above has already changed.
        try {
            m = ScaleMultiplier(ModifierFactor(readsAs(d)), DecibelFactor(t));
        } catch (const Exception&) {
            ++boxes;
            return;
        }
        multiplier = FormatFixed(m, 2);
        // The amplitude rule written out: truncation, and products past the
        // 32-bit range held at its ends so they still read as out of range.
        const long double product = static_cast<long double>(readsAs(b)) * m;
        if (std::isinf(product) || std::isnan(product)) {
            ++boxes;
        } else if (product >= 2147483648.0L) {
            amplitude = QStringLiteral("2147483647");
        } else if (product <= -2147483649.0L) {
            amplitude = QStringLiteral("-2147483648");
        } else {
            // The cast truncates toward zero, so a product of -3.7 shows as "-3".
            amplitude = QString::number(static_cast<long long>(product));
        }
    }
};

// Builds 0 to 5 pieces; pick covers the table plus six extra slots, and each extra slot appends a
// run of 1 to 40 ASCII digits, long enough to push past the 32-bit range.
QString randomText(std::mt19937& rng) {
    static const char16_t* const pieces[] = {
        u" ",          u"\t", u"\n", u"\v",     u"\f",     u"\r",     u"\u00a0", u"\u3000",
        u"+",          u"-",  u"+",  u"-",      u"a",      u"Hz",     u"dB",     u"e",
        u"x",          u".",  u",",  u"\u00b5", u"\u00e9", u"\u0663", u"\uff15", u"\u65e5\u672c",
        u"\U0001F600", u"0",  u"16", u"15",     u"1000",   u"32767",  u"32768"};
    std::uniform_int_distribution<int> count(0, 5), pick(0, std::size(pieces) - 1 + 6);
    std::uniform_int_distribution<int> digitCount(1, 40), digit(0, 9);
    QString text;
    for (int n = count(rng); n > 0; --n) {
        const int p = pick(rng);
        if (p < static_cast<int>(std::size(pieces))) {
            text += QString::fromUtf16(pieces[p]);
        } else {
            for (int k = digitCount(rng); k > 0; --k) text += QChar(u'0' + digit(rng));
        }
    }
    return text;
}

// Texts with any character below U+0020, such as the tab or newline pieces, always go through
// setText rather than being typed key by key.
bool typeable(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20) return false;
    return true;
}

using RandomTypingTest = MainWindowFixture;

TEST_F(RandomTypingTest, DisplaysFollowTheRulesForArbitraryTexts) {
    // The seed is random each run unless the environment variable gives one, and it is printed and
    // recorded so a failing run can be repeated.
    std::uint32_t seed = std::random_device{}();
    if (const char* fixed = std::getenv("ORVANE_TEST_SEED"))
        seed = std::strtoul(fixed, nullptr, 10);
    std::cout << "random typing seed " << seed << " (set ORVANE_TEST_SEED to repeat)" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    // The model starts from the window's displays as built, so the first comparisons hold even
    // before any update.
    Model model{thres(), mult(), amp()->text()};
    QLineEdit* const boxes[] = {freq()->lineEdit(), amp(), base(), dB()};
    for (int round = 0; round < 1000; ++round) {
        QLineEdit* box = boxes[rng() % 4];
        const QString text = randomText(rng);
        // The spy is made before the change, so typing records one textChanged per key and each
        // partial text can be replayed.
        QSignalSpy changes(box, &QLineEdit::textChanged);
        const bool byKeys = typeable(text) && rng() % 2 == 0;
        if (byKeys) {
            retype(box, text);
        } else {
            box->setText(text);
        }
        SCOPED_TRACE(testing::Message()
                     << "round " << round << " box " << box->objectName().toStdString()
                     << " text \"" << text.toStdString() << "\"");
        // Each text the frequency or dB box emitted is replayed with the other boxes' current
        // texts; a base-box change alone updates nothing until the next frequency or dB change.
        if (box == freq()->lineEdit() || box == dB()) {
            for (const auto& args : changes) {
                const QString now = args.at(0).toString();
                model.update(box == dB() ? freq()->currentText() : now,
                             box == dB() ? now : dB()->text(), base()->text());
            }
        } else if (box == amp()) {
            model.amplitude = amp()->text();
        }
        ASSERT_EQ(box->text(), text);
        ASSERT_EQ(thres(), model.threshold);
        ASSERT_EQ(mult(), model.multiplier);
        ASSERT_EQ(amp()->text(), model.amplitude);
        ASSERT_EQ(presenter.boxes.size(), model.boxes);
        const std::int32_t a = readsAs(amp()->text());
        // The colour follows the amplitude as read: "32768" is red, and empty text reads 0 and is
        // black.
        ASSERT_EQ(ampColour(), (a < 0 || a > 32767) ? QColor(Qt::red) : QColor(Qt::black));
    }
    // Every box raised over the thousand rounds must be one of the two floating-point messages,
    // under the title caption.
    for (const RecordedBox& box : presenter.boxes) {
        EXPECT_TRUE(box.text == "Floating point overflow." ||
                    box.text == "Invalid floating point operation.")
            << box.text.toStdString();
        EXPECT_EQ(box.caption, "Velmora");
    }
}

}  // namespace
