#include "wave16/FrequencyCombo.h"

FrequencyComboBox::FrequencyComboBox(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::editTextChanged, this, &FrequencyComboBox::followText);
    connect(this, &QComboBox::activated, this, &FrequencyComboBox::onActivated);
}

void FrequencyComboBox::showPopup() {
    choosingUnchanged = true;
    QComboBox::showPopup();
}

void FrequencyComboBox::followText(const QString& text) {
    choosingUnchanged = false;
    // The text already reads as the entry, so the box leaves the text, its
    // cursor and its undo history alone.
    const int entry = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (entry >= 0 && entry != currentIndex()) setCurrentIndex(entry);
}

void FrequencyComboBox::onActivated() {
    const bool unchanged = choosingUnchanged;
    choosingUnchanged = false;
    if (unchanged) emit shownEntryChosen();
}
