// What every test of the real main window needs: message boxes and modal
// windows recorded instead of shown, and a way into the window's private state.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <vector>

#include "app/MessageBox.h"
#include "support/QtPrint.h"
#include "wave16/TForm1.h"

struct RecordedBox {
    QString text, caption;
    unsigned flags;
};

class RecordingPresenter : public MessageBoxPresenter {
public:
    std::vector<RecordedBox> boxes;
    std::vector<QDialog*> modals;
    int showMessage(QWidget*, const QString& text, const QString& caption,
                    unsigned flags) override {
        boxes.push_back({text, caption, flags});
        return IDOK;
    }
    int showModal(QDialog* dialog) override {
        modals.push_back(dialog);
        return 1;
    }
};

// Reaches the window's private state, as only tests may.
class TForm1Access {
public:
    static int& Playing(TForm1& f) { return f.Playing; }
    static int& SampleRate(TForm1& f) { return f.SampleRate; }
    static HWAVEOUT& WaveOut(TForm1& f) { return f.WaveOut; }
    static WAVEHDR& WaveHeader(TForm1& f) { return f.WaveHeader; }
    static std::int16_t (&ToneBuffer(TForm1& f))[ToneBufferFrames][2] { return f.ToneBuffer; }
    static void Dispatch(TForm1& f, TMessage& m) { f.Dispatch(m); }
    static void FillToneBuffer(TForm1& f) { f.FillToneBuffer(); }
    static float HearingThreshold(TForm1& f, float frequency) {
        return f.HearingThreshold(frequency);
    }
};
