#include "wave16/DeviceSelectCombo.h"

DeviceSelectComboBox::DeviceSelectComboBox(QWidget* parent) : QComboBox(parent) {}

void DeviceSelectComboBox::showPopup() {
    // Refill first, so the popup opens on the current list.
    emit dropDown();
    QComboBox::showPopup();
}

void DeviceSelectComboBox::focusInEvent(QFocusEvent* event) {
    QComboBox::focusInEvent(event);
    emit entered();
}
