// The main window: tone settings, the amplitude calculator, playback controls
// and the device list. Its state lives in plain fields, the one-second tone
// buffer included, so starting a tone allocates nothing.
#pragma once

#include <QEvent>
#include <QMainWindow>
#include <cstdint>

#include "audio/audio.h"
#include "ui_TForm1.h"
#include "wave16/DeviceSelectCombo.h"
#include "wave16/FrequencyCombo.h"

// A window message as the audio layer posts it.
struct TMessage {
    UINT Msg;
    std::uintptr_t WParam;
    std::intptr_t LParam;
    std::intptr_t Result;
};

// Carries a posted TMessage through Qt's event queue to the GUI thread.
class WindowMessageEvent : public QEvent {
public:
    static QEvent::Type eventType();
    explicit WindowMessageEvent(const TMessage& message) : QEvent(eventType()), message(message) {}
    TMessage message;
};

inline constexpr int ToneBufferFrames = 44100;

namespace check {
class HearingCheckWindow;
}

class TForm1 : public QMainWindow, public MessageTarget, private Ui::TForm1 {
    Q_OBJECT
    friend class TForm1Access;  // tests reach the controls and fields through it

public:
    explicit TForm1(QWidget* Owner);
    ~TForm1() override;

    // Handlers of the controls' events.
    void Devicecapabilities1Click(QObject* Sender);
    void N2205kHz1Click(QObject* Sender);
    void N4410kHz1Click(QObject* Sender);
    void StartButtonClick(QObject* Sender);
    void AttenTrackChange(QObject* Sender);
    void PlayButtonClick(QObject* Sender);
    void StopButtonClick(QObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void DeviceSelectComboDropDown(QObject* Sender);
    void DeviceSelectComboEnter(QObject* Sender);
    void About1Click(QObject* Sender);
    void FreqComboChange(QObject* Sender);
    void MinusButtonClick(QObject* Sender);
    void PlusButtonClick(QObject* Sender);
    void dBmodEditChange(QObject* Sender);
    void AmpEditChange(QObject* Sender);
    // Opens the hearing check's window (made on first use).
    void HearingCheck1Click(QObject* Sender);

    // MessageTarget: called from audio threads; queues the message for Dispatch.
    void post(UINT message, std::uintptr_t wParam, std::intptr_t lParam) override;

protected:
    // Routes the done message to WaveOutDone; every other message goes nowhere.
    virtual void Dispatch(TMessage& Message);
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    HWAVEOUT WaveOut = 0;
    WAVEHDR WaveHeader{};
    int Playing = 0;
    int SampleRate = 0;
    std::int16_t ToneBuffer[ToneBufferFrames][2]{};
    QAction* HearingCheck1 = nullptr;
    check::HearingCheckWindow* HearingCheckForm = nullptr;  // a child window

    void StartTone(int looped);
    void WaveOutDone(TMessage& Message);
    float HearingThreshold(float frequency);
    void RefreshDeviceList();
    void UpdateAmplitude();
    // Moves the dB modifier by `step` and recomputes (minus and plus).
    void StepModifier(int step);

    // Fills ToneBuffer from the frequency, amplitude and channel controls.
    void FillToneBuffer();
    // Frames of one second at SampleRate: what is filled and played.
    int ToneFrames() const;
    void SetupFonts();
    void SetupAccessibility();
    void BindEvents();
    // Labels size themselves to their text, keeping the edge they align to.
    void FitLabel(QLabel* label);
    // The hearing check: its menu command, whether it runs, closing it.
    void SetupHearingCheck();
    bool HearingCheckRunning() const;
    // Asked when the user closes this window during a check: whether to stop
    // the check (saving it as far as it went) and quit.
    bool ConfirmQuitDuringCheck();
    // A check that could not be saved: saved once more, else the user is asked.
    bool ConfirmQuitWithUnsavedCheck();
    void EndHearingCheckWithoutDisplay();
    void CloseHearingCheck();
    // As the program ends: a check that could not be saved is saved once
    // more, or kept where the next start saves it from.
    void KeepUnsavedHearingCheck();
};

extern TForm1* Form1;

// The text of the About box.
QString AboutBoxText();
