// Starting, stopping and finishing a tone, and the output level.
#include <QString>

#include "app/Application.h"
#include "app/MessageBox.h"
#include "audio/output_level.h"
#include "shared/AudioText.h"
#include "wave16/TForm1.h"

void TForm1::StartTone(int looped) {
    // One thing plays at a time: a running hearing check holds the output.
    if (Playing || HearingCheckRunning()) return;

    FillToneBuffer();  // a frequency of 0 throws here, before anything else is touched
    waveOutSetVolume(WAVE_MAPPER, audio::levelFromSliderPosition(AttenTrack->value()));
    RefreshDeviceList();

    // -1 (an empty list) reaches the open as WAVE_MAPPER.
    const UINT device = static_cast<UINT>(DeviceSelectCombo->currentIndex());
    const DWORD rate = static_cast<DWORD>(SampleRate);
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    const MMRESULT opened = waveOutOpen(
        &WaveOut, device, &format, reinterpret_cast<DWORD_PTR>(static_cast<MessageTarget*>(this)),
        0, CALLBACK_WINDOW);
    if (opened != MMSYSERR_NOERROR) {
        Application->MessageBox(AudioErrorText(opened),
                                QStringLiteral("Failed to open waveform output device."),
                                MB_OK | MB_ICONWARNING);
        return;
    }

    WaveHeader.lpData = reinterpret_cast<LPSTR>(ToneBuffer);
    WaveHeader.dwBufferLength = static_cast<DWORD>(ToneFrames()) * 4;
    WaveHeader.dwUser = 0;
    WaveHeader.dwFlags = static_cast<DWORD>(looped) * 12;
    WaveHeader.dwLoops = static_cast<DWORD>(looped) * 36000;
    waveOutPrepareHeader(WaveOut, &WaveHeader, sizeof WaveHeader);

    if (waveOutWrite(WaveOut, &WaveHeader, sizeof WaveHeader) != MMSYSERR_NOERROR) {
        // No done message follows a refused write, so WaveOutDone will not
        // release the device: do it here, before the box holds the user up.
        waveOutUnprepareHeader(WaveOut, &WaveHeader, sizeof WaveHeader);
        waveOutClose(WaveOut);
        MessageBoxA(Application->MainForm(), QStringLiteral("Failed to write block to device"),
                    QString(), MB_ICONWARNING);
        return;
    }
    Playing = 1;
}

void TForm1::StartButtonClick(QObject* Sender) {
    (void)Sender;
    StartTone(1);
}

void TForm1::PlayButtonClick(QObject* Sender) {
    (void)Sender;
    StartTone(0);
}

// Only asks for the end; the done message then closes the device.
void TForm1::StopButtonClick(QObject* Sender) {
    (void)Sender;
    if (Playing) waveOutReset(WaveOut);
}

// Never refuses: a playing tone is reset and the window closes at once.
void TForm1::FormCloseQuery(QObject* Sender, bool& CanClose) {
    (void)Sender;
    (void)CanClose;
    if (Playing) waveOutReset(WaveOut);
}

void TForm1::AttenTrackChange(QObject* Sender) {
    (void)Sender;
    waveOutSetVolume(WAVE_MAPPER, audio::levelFromSliderPosition(AttenTrack->value()));
}

void TForm1::WaveOutDone(TMessage& Message) {
    (void)Message;
    waveOutUnprepareHeader(WaveOut, &WaveHeader, sizeof WaveHeader);
    waveOutClose(WaveOut);
    Playing = 0;
}
