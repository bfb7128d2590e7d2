// The real main window on a chosen audio backend, with every message box
// recorded instead of shown and the done messages delivered when a test asks.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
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
#include "support/WindowTestKit.h"
#include "wave16/TForm1.h"

class WindowRig : public WindowKit {
public:
    // Installs `backend` for the audio operations, then builds the windows.
    explicit WindowRig(std::unique_ptr<audio::Backend> backend) {
        audio::useBackend(std::move(backend));
        audio::applicationLevel().store(0xFFFFFFFFu);
        Application->Title = QStringLiteral("Velmora");
        form = std::make_unique<TForm1>(nullptr);
        lookIn(form.get());
        form2 = std::make_unique<TForm2>(nullptr);
        Form2 = form2.get();
        form->show();
    }
    ~WindowRig() {
        // Devices first: an audio thread must never post to a window that is gone.
        audio::shutdown();
        form.reset();
        Form2 = nullptr;
        form2.reset();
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

    std::unique_ptr<TForm1> form;
    std::unique_ptr<TForm2> form2;
};
