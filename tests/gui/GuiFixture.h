// A fresh main window per test on a simulated sound system, with every message
// box recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <memory>
#include <vector>

#include "CapabilitiesForm/TForm2.h"
#include "app/Application.h"
#include "audio/service.h"
#include "support/SimulatedBackend.h"
#include "support/WindowTestKit.h"
#include "wave16/TForm1.h"

class MainWindowFixture : public WindowFixture {
protected:
    void SetUp() override {
        Application->Title = QStringLiteral("Velmora");
        // A simulated sound system: the window never reaches the host's.
        auto sim = std::make_unique<audio::SimulatedBackend>();
        sim->outputs.push_back(audio::SimOutput{.name = "Simulated output"});
        simulated = sim.get();
        audio::useBackend(std::move(sim));
        form = std::make_unique<TForm1>(nullptr);
        lookIn(form.get());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override { form.reset(); }

    QComboBox* freq() { return child<QComboBox>("FreqCombo"); }
    QLineEdit* amp() { return child<QLineEdit>("AmpEdit"); }
    QLineEdit* base() { return child<QLineEdit>("BaseAmpl"); }
    QLineEdit* dB() { return child<QLineEdit>("dBmodEdit"); }
    QString thres() { return child<QLabel>("ThresVal")->text(); }
    QString mult() { return child<QLabel>("AmpMult")->text(); }
    QColor ampColour() { return amp()->palette().color(QPalette::Text); }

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
    void retypeFrequency(const QString& text) { retype(freq()->lineEdit(), text); }

    audio::SimulatedBackend* simulated = nullptr;
    std::unique_ptr<TForm1> form;
};
