// The main window's amplitude calculator: the threshold, multiplier and
// amplitude displays, computed by the calculator's functions.
#include <QLabel>

#include "shared/AmplitudeCalculator.h"
#include "shared/Convert.h"
#include "wave16/TForm1.h"

namespace {

// A display shows its value; its accessible name says what the value is, so
// a screen reader announces both.
void ShowValue(QLabel* display, const QString& caption, const QString& value,
               const QString& unit = {}) {
    display->setText(value);
    QString name = caption + QStringLiteral(": ") + value;
    if (!unit.isEmpty()) name += u' ' + unit;
    display->setAccessibleName(name);
}

}  // namespace

float TForm1::HearingThreshold(float frequency) { return ThresholdOfHearing(frequency); }

void TForm1::UpdateAmplitude() {
    const std::int32_t f = IntFromText(FreqCombo->currentText());
    if (f <= 15) return;
    const float t = HearingThreshold(static_cast<float>(f));
    ShowValue(ThresVal, Label4->text(), FormatFixed(static_cast<double>(t), 1),
              QStringLiteral("dB SPL"));
    FitLabel(ThresVal);
    const float m1 = DecibelFactor(t);
    const std::int32_t d = IntFromText(dBmodEdit->text());
    const float m = ScaleMultiplier(ModifierFactor(d), m1);
    ShowValue(AmpMult, Label6->text(), FormatFixed(static_cast<double>(m), 2));
    FitLabel(AmpMult);
    const std::int32_t b = IntFromText(BaseAmpl->text());
    AmpEdit->setText(FormatInt(AmplitudeFor(b, m)));
    // A written value is read from its first digit; a long one would
    // otherwise show only its end and read as a smaller number.
    AmpEdit->setCursorPosition(0);
}

void TForm1::FreqComboChange(QObject* Sender) {
    (void)Sender;
    UpdateAmplitude();
}

void TForm1::dBmodEditChange(QObject* Sender) {
    (void)Sender;
    UpdateAmplitude();
}

void TForm1::MinusButtonClick(QObject* Sender) {
    (void)Sender;
    StepModifier(-5);
}

void TForm1::PlusButtonClick(QObject* Sender) {
    (void)Sender;
    StepModifier(+5);
}

void TForm1::StepModifier(int step) {
    const QString next = FormatInt(SteppedModifier(IntFromText(dBmodEdit->text()), step));
    // Held at the 32-bit end the text may not change; the step still recomputes.
    if (next == dBmodEdit->text())
        UpdateAmplitude();
    else
        dBmodEdit->setText(next);
}

void TForm1::AmpEditChange(QObject* Sender) {
    (void)Sender;
    QPalette palette = AmpEdit->palette();
    palette.setColor(QPalette::Text, AmplitudeOutOfRange(AmpEdit->text()) ? Qt::red : Qt::black);
    AmpEdit->setPalette(palette);
}
