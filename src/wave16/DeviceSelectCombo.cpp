#include "wave16/DeviceSelectCombo.h"

#include <QFocusEvent>

DeviceSelectComboBox::DeviceSelectComboBox(QWidget* parent) : QComboBox(parent) {}

void DeviceSelectComboBox::showPopup() {
    // Refill first, so the popup opens on the current list.
    emit dropDown();
    QComboBox::showPopup();
}

void DeviceSelectComboBox::focusInEvent(QFocusEvent* event) {
    QComboBox::focusInEvent(event);
    // Entering the control counts; getting focus back from the list's own
    // popup or from the window being reactivated does not.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) emit entered();
}
