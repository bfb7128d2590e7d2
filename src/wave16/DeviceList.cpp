// The list of output devices.
#include "wave16/TForm1.h"

void TForm1::RefreshDeviceList() {}

void TForm1::DeviceSelectComboDropDown(QObject* Sender) {
    (void)Sender;
    RefreshDeviceList();
}

void TForm1::DeviceSelectComboEnter(QObject* Sender) {
    (void)Sender;
    RefreshDeviceList();
}
