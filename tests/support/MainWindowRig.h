// The real main window on a chosen audio backend, with every message box
// recorded instead of shown and the done messages delivered when a test asks;
// as a fixture, on a fresh simulated sound system for each test.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <memory>
#include <ostream>
#include <vector>

#include "CapabilitiesForm/TForm2.h"
#include "app/Application.h"
#include "app/MessageBox.h"
#include "audio/output_level.h"
#include "audio/service.h"
#include "support/SimulatedBackend.h"
#include "support/WindowTestKit.h"
#include "wave16/TForm1.h"

class MainWindowRig : public WindowKit {
public:
    // Whether the capability report's window is built beside the main window.
    enum class Report { Built, None };

    MainWindowRig() = default;
    explicit MainWindowRig(std::unique_ptr<audio::Backend> backend, Report report = Report::Built) {
        open(std::move(backend), report);
    }
    ~MainWindowRig() { close(); }

    // Installs `backend` for the audio operations, then builds the windows.
    void open(std::unique_ptr<audio::Backend> backend, Report report = Report::Built) {
        audio::useBackend(std::move(backend));
        audio::applicationLevel().store(0xFFFFFFFFu);
        Application->Title = QStringLiteral("Velmora");
        form = std::make_unique<TForm1>(nullptr);
        lookIn(form.get());
        if (report == Report::Built) {
            form2 = std::make_unique<TForm2>(nullptr);
            Form2 = form2.get();
        }
        form->show();
    }
    void close() {
        if (!form) return;
        // Devices first: an audio thread must never post to a window that is gone.
        audio::shutdown();
        form.reset();
        if (form2) {
            Form2 = nullptr;
            form2.reset();
        }
    }

    QComboBox* devices() const { return child<QComboBox>("DeviceSelectCombo"); }
    QStringList deviceNames() const {
        QStringList names;
        for (int i = 0; i < devices()->count(); ++i) names << devices()->itemText(i);
        return names;
    }
    void dropDown() const {
        devices()->showPopup();
        devices()->hidePopup();
    }
    void focusDevices() const {
        QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(devices(), &focus);
    }
    void setFrequency(const QString& text) const {
        child<QComboBox>("FreqCombo")->setEditText(text);
    }
    void setAmplitude(const QString& text) const { child<QLineEdit>("AmpEdit")->setText(text); }
    void setSlider(int position) const { child<QSlider>("AttenTrack")->setValue(position); }
    void chooseRight() const { child<QRadioButton>("RightRadio")->setChecked(true); }

    // Hands the posted window messages (the done message among them) to the window.
    static void deliver() { QCoreApplication::sendPostedEvents(); }

    int playing() const { return TForm1Access::Playing(*form); }
    const WAVEHDR& header() const { return TForm1Access::WaveHeader(*form); }
    const std::int16_t* tone() const { return &TForm1Access::ToneBuffer(*form)[0][0]; }
    QStringList report() const { return Form2->Lines().Text(); }

    QComboBox* freq() const { return child<QComboBox>("FreqCombo"); }
    QLineEdit* amp() const { return child<QLineEdit>("AmpEdit"); }
    QLineEdit* base() const { return child<QLineEdit>("BaseAmpl"); }
    QLineEdit* dB() const { return child<QLineEdit>("dBmodEdit"); }
    QString thres() const { return child<QLabel>("ThresVal")->text(); }
    QString mult() const { return child<QLabel>("AmpMult")->text(); }
    QColor ampColour() const { return amp()->palette().color(QPalette::Text); }

    // Empties a line edit and types `text` into it key by key.
    static void retype(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        typeText(edit, text);
    }
    // Key by key; characters without a key of their own arrive as text-only
    // key events, as an input method would send them.
    static void typeText(QWidget* widget, const QString& text) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
                QTest::keyClick(widget, static_cast<char>(c.unicode()));
                continue;
            }
            const qsizetype length = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            const QString piece = text.mid(i, length);
            i += length - 1;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, piece);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, piece);
            QCoreApplication::sendEvent(widget, &press);
            QCoreApplication::sendEvent(widget, &release);
        }
    }
    void retypeFrequency(const QString& text) const { retype(freq()->lineEdit(), text); }

    std::unique_ptr<TForm1> form;
    std::unique_ptr<TForm2> form2;
};

// A fresh main window per test on a simulated sound system with one output.
class MainWindowFixture : public ::testing::Test, public MainWindowRig {
protected:
    void SetUp() override {
        auto sim = std::make_unique<audio::SimulatedBackend>();
        sim->outputs.push_back(audio::SimOutput{.name = "Simulated output"});
        simulated = sim.get();
        open(std::move(sim), Report::None);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override { close(); }

    audio::SimulatedBackend* simulated = nullptr;
};
