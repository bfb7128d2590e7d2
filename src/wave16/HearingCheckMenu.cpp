// The main window's way into the hearing check: its menu command and what
// the check takes from the main window's settings.
#include <QAction>
#include <QMenuBar>
#include <QPointer>
#include <QSlider>
#include <vector>

#include "app/Application.h"
#include "app/MessageBox.h"
#include "check/window/HearingCheckWindow.h"
#include "shared/Convert.h"
#include "wave16/TForm1.h"

void TForm1::SetupHearingCheck() {
    HearingCheck1 = new QAction(QStringLiteral("&Hearing check..."), this);
    HearingCheck1->setObjectName(QStringLiteral("HearingCheck1"));
    HearingCheck1->setMenuRole(QAction::NoRole);
    menuBar()->insertAction(About1, HearingCheck1);
    connect(HearingCheck1, &QAction::triggered, this,
            Guarded([this] { HearingCheck1Click(HearingCheck1); }));
}

void TForm1::HearingCheck1Click(QObject* Sender) {
    (void)Sender;
    if (!HearingCheckForm) {
        check::CheckHost host;
        host.tonePlaying = [this] { return Playing != 0; };
        host.output = [this] {
            check::ToneOutput output;
            // -1 (an empty list) reaches the open as WAVE_MAPPER, as for the tone.
            output.device = static_cast<UINT>(DeviceSelectCombo->currentIndex());
            output.deviceName = DeviceSelectCombo->currentText();
            output.sampleRate = SampleRate;
            output.outputLevel = AttenTrack->value();
            return output;
        };
        host.baseAmplitude = [this] { return IntFromText(BaseAmpl->text()); };
        // The check plays at the level it took at Begin and records: the
        // slider, which sets the level of everything this program plays,
        // rests while a check runs, and so does whatever would change or
        // start a tone here.
        host.checkRunningChanged =
            [controls = std::vector<QPointer<QWidget>>{AttenTrack, PlayButton, StartButton,
                                                       DeviceSelectCombo, FreqCombo, BaseAmpl},
             rates = std::vector<QPointer<QAction>>{N2205kHz1, N4410kHz1}](bool running) {
                for (const QPointer<QWidget>& control : controls)
                    if (control) control->setEnabled(!running);
                for (const QPointer<QAction>& rate : rates)
                    if (rate) rate->setEnabled(!running);
            };
        HearingCheckForm = new check::HearingCheckWindow(std::move(host), this);
    }
    HearingCheckForm->show();
    HearingCheckForm->raise();
    HearingCheckForm->activateWindow();
}

bool TForm1::HearingCheckRunning() const {
    return HearingCheckForm && HearingCheckForm->checkRunning();
}

bool TForm1::ConfirmQuitDuringCheck() {
    if (!HearingCheckRunning()) return true;
    return MessageBoxA(this, QStringLiteral("A hearing check is running. Stop it and quit?"),
                       windowTitle(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool TForm1::ConfirmQuitWithUnsavedCheck() {
    return !HearingCheckForm || HearingCheckForm->confirmQuitWithUnsavedCheck();
}

void TForm1::EndHearingCheckWithoutDisplay() {
    if (HearingCheckForm) HearingCheckForm->endCheckWithoutDisplay();
}

void TForm1::KeepUnsavedHearingCheck() {
    if (HearingCheckForm) HearingCheckForm->keepUnsavedCheck();
}

void TForm1::CloseHearingCheck() {
    // Stops the check's tone at once and saves what it measured.
    if (HearingCheckForm) HearingCheckForm->close();
}
