// Starting, stopping and finishing a tone, and the output level.
#include "wave16/TForm1.h"

void TForm1::StartTone(int looped) {
    (void)looped;
    if (Playing) return;
    FillToneBuffer();
}

void TForm1::StartButtonClick(QObject* Sender) {
    (void)Sender;
    StartTone(1);
}

void TForm1::PlayButtonClick(QObject* Sender) {
    (void)Sender;
    StartTone(0);
}

void TForm1::StopButtonClick(QObject* Sender) { (void)Sender; }

void TForm1::FormCloseQuery(QObject* Sender, bool& CanClose) {
    (void)Sender;
    CanClose = true;
}

void TForm1::AttenTrackChange(QObject* Sender) { (void)Sender; }

void TForm1::WaveOutDone(TMessage& Message) {
    (void)Message;
    Playing = 0;
}
