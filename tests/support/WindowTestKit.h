// What every test of a real window needs: message boxes and modal dialogs
// recorded and answered instead of shown, controls found by object name, and
// a way into the main window's private state.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "app/MessageBox.h"
#include "support/QtPrint.h"
#include "wave16/TForm1.h"

struct RecordedBox {
    QString text, caption;
    unsigned flags;
};

// Stands in for every message box and modal dialog: keeps each one and
// answers with what the test set in advance, OK (accepted) otherwise.
class MessageBoxStandIn : public MessageBoxPresenter {
public:
    std::vector<RecordedBox> boxes;
    std::vector<QDialog*> modals;

    // The button the next box is answered with; answers queue up in order.
    void setNextAnswer(int button) { answers_.push_back(button); }
    // Runs while a modal dialog is up, as a user or the clock would act meanwhile.
    std::function<void(QDialog*)> whileModal;

    int showMessage(QWidget*, const QString& text, const QString& caption,
                    unsigned flags) override {
        boxes.push_back({text, caption, flags});
        if (answers_.empty()) return IDOK;
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    int showModal(QDialog* dialog) override {
        modals.push_back(dialog);
        if (whileModal) whileModal(dialog);
        return QDialog::Accepted;
    }

private:
    std::deque<int> answers_;
};

// A window under test: the stand-in installed for as long as the kit lives,
// and the window's controls by object name.
class WindowKit {
public:
    WindowKit() { setMessageBoxPresenter(&presenter); }
    ~WindowKit() { setMessageBoxPresenter(nullptr); }
    WindowKit(const WindowKit&) = delete;
    WindowKit& operator=(const WindowKit&) = delete;

    // The control `name` of the window looked in; a missing one fails the test.
    template <class T>
    T* child(const char* name) const {
        T* widget = window_ ? window_->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void click(const char* button) const {
        QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
    }
    void trigger(const char* action) const { child<QAction>(action)->trigger(); }

    MessageBoxStandIn presenter;

protected:
    // The window whose controls child() finds.
    void lookIn(QWidget* window) { window_ = window; }

private:
    QWidget* window_ = nullptr;
};

// The same as a test fixture.
class WindowFixture : public ::testing::Test, public WindowKit {};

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
