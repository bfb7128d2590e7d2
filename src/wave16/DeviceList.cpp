// The list of output devices. An entry's position is its device identifier,
// so every identifier gets an entry, even one whose query fails.
#include "shared/AudioText.h"
#include "wave16/TForm1.h"

void TForm1::RefreshDeviceList() {
    const int saved = DeviceSelectCombo->currentIndex();
    DeviceSelectCombo->clear();
    const UINT count = waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEOUTCAPS caps{};
        if (waveOutGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR)
            DeviceSelectCombo->addItem(DeviceNameText(caps.szPname, sizeof caps.szPname));
        else
            DeviceSelectCombo->addItem(
                QStringLiteral("Output device %1 (not available)").arg(id + 1));
    }
    // Unsigned on purpose: nothing selected (-1) becomes the last device, and
    // with no devices the index stays as it was (nothing can be selected).
    UINT index = static_cast<UINT>(saved);
    if (index > count - 1) index = count - 1;
    DeviceSelectCombo->setCurrentIndex(static_cast<int>(index));
}

void TForm1::DeviceSelectComboDropDown(QObject* Sender) {
    (void)Sender;
    RefreshDeviceList();
}

void TForm1::DeviceSelectComboEnter(QObject* Sender) {
    (void)Sender;
    RefreshDeviceList();
}
