// The report of what the audio layer says about every device.
#include "CapabilitiesForm/TForm2.h"
#include "wave16/TForm1.h"

void TForm1::Devicecapabilities1Click(QObject* Sender) {
    (void)Sender;
    Form2->ShowModal();
}
