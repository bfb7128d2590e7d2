/*
 * Checks the main window built by the fixture: its start-up state, fixed layout, tab order,
 * accessibility names, menus, message boxes, tone buffer and wave-out message handling.
 * TForm1Access reaches the form's internal state (sample rate, playing flag, tone buffer), so
 * tests can read and set it directly. Message boxes go to the fixture's recording presenter unless
 * a test swaps it out. Audio goes to a simulated backend whose output list tests can grow. Tests
 * that set globals or the playing flag put them back before the fixture tears down.
 */
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <thread>

#include "support/MainWindowRig.h"
#include "wave16/ToneSynthesis.h"

namespace {

using MainWindowTest = MainWindowFixture;

TEST_F(MainWindowTest, StartUpState) {
    EXPECT_EQ(form->windowTitle(), "Orvane");
    EXPECT_EQ(thres(), "3.4");
    EXPECT_EQ(mult(), "1.47");
    EXPECT_EQ(amp()->text(), "2947");
    EXPECT_EQ(ampColour(), QColor(Qt::black));
    EXPECT_EQ(freq()->currentText(), "1000");
    EXPECT_EQ(dB()->text(), "0");
    EXPECT_EQ(base()->text(), "2000");
    EXPECT_EQ(child<QSlider>("AttenTrack")->value(), 10);
    EXPECT_TRUE(child<QRadioButton>("LeftRadio")->isChecked());
    EXPECT_FALSE(child<QRadioButton>("RightRadio")->isChecked());
    EXPECT_TRUE(child<QAction>("N4410kHz1")->isChecked());
    EXPECT_FALSE(child<QAction>("N2205kHz1")->isChecked());
    // The checked 44.10kHz item and the 44100 rate must agree from the start.
    EXPECT_EQ(TForm1Access::SampleRate(*form), 44100);
    EXPECT_EQ(TForm1Access::Playing(*form), 0);
    EXPECT_EQ(TForm1Access::WaveOut(*form), 0u);
    EXPECT_EQ(TForm1Access::WaveHeader(*form).lpData, nullptr);
    // Before any command, no device is open, nothing plays, and all ToneBufferFrames stereo frames
    // of the tone buffer hold zeros.
    const auto& buffer = TForm1Access::ToneBuffer(*form);
    EXPECT_TRUE(std::all_of(&buffer[0][0], &buffer[0][0] + 2 * ToneBufferFrames,
                            [](std::int16_t s) { return s == 0; }));
    EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(MainWindowTest, FixedClientAreaBelowTheMenuBar) {
    // The client area is fixed at 361 × 358, so the window height is that plus the menu bar. The
    // window can be minimised but not maximised.
    EXPECT_EQ(form->centralWidget()->size(), QSize(361, 358));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->height(), 358 + form->menuBar()->height());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
}

// Designed position, size and shown text of one control; a null text skips the text check.
struct ControlRow {
    const char* name;
    QRect geometry;
    const char* text;
};

TEST_F(MainWindowTest, ControlsWhereTheFormPutsThem) {
    const ControlRow rows[] = {
        {"GroupBox1", {8, 8, 345, 265}, "Audio settings"},
        {"LeftRadio", {136, 56, 41, 17}, "Left"},
        {"RightRadio", {216, 56, 49, 17}, "Right"},
        {"AmpEdit", {72, 56, 49, 21}, nullptr},
        {"FreqCombo", {96, 24, 57, 21}, "1000"},
        {"AttenTrack", {120, 88, 150, 45}, nullptr},
        {"BaseAmpl", {112, 184, 41, 21}, "2000"},
        {"dBmodEdit", {88, 224, 41, 21}, "0"},
        {"MinusButton", {160, 224, 75, 25}, "minus"},
        {"PlusButton", {248, 224, 75, 25}, "plus"},
        {"StartButton", {176, 288, 75, 25}, "Start sound"},
        {"StopButton", {272, 288, 75, 25}, "Stop sound"},
        {"PlayButton", {8, 288, 75, 25}, "Play sound"},
        {"DeviceSelectCombo", {8, 328, 345, 21}, nullptr},
    };
    for (const ControlRow& row : rows) {
        QWidget* w = child<QWidget>(row.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), row.geometry) << row.name;
        if (!row.text) continue;
        QString text;
        // The text is taken according to the widget's kind: a button's text, the group box title,
        // the edit text or the combo's current text.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
        if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
        if (auto* c = qobject_cast<QComboBox*>(w)) text = c->currentText();
        EXPECT_EQ(text, QString::fromUtf8(row.text)) << row.name;
    }
    // Labels size to their text from their designed corner.
    const std::pair<const char*, const char*> labels[] = {
        {"Label1", "Frequency (Hz):"},
        {"Label2", "Amplitude:"},
        {"Label3", "Volume (attenuation):"},
        {"Label4", "Hearing threshold at this frequency"},
        {"Label5", "dB SPL  (i.e. dB rel. 20\u00b5Pa)"},
        {"Label6", "Amplitude Multiplier"},
        {"Label7", "Base amplitude"},
        {"Label8", "dB modifier"}};
    for (const auto& [name, text] : labels) {
        QLabel* label = child<QLabel>(name);
        EXPECT_EQ(label->text(), QString::fromUtf8(text)) << name;
        // Word-wrapped labels may be narrower than their one-line size hint. Every other label
        // must be at least that wide, so no caption is cut.
        EXPECT_GE(label->width(), label->wordWrap() ? 0 : label->sizeHint().width()) << name;
    }
    // The value labels keep a fixed right edge, left + width − 1, and are right-aligned, so a
    // changing value grows leftwards.
    EXPECT_EQ(child<QLabel>("ThresVal")->geometry().right(), 113 + 35 - 1);
    EXPECT_EQ(child<QLabel>("AmpMult")->geometry().right(), 304 + 25 - 1);
    EXPECT_TRUE(child<QLabel>("ThresVal")->alignment() & Qt::AlignRight);
    EXPECT_EQ(child<QLabel>("ThresVal")->font().pixelSize(), 19);
    EXPECT_EQ(child<QLabel>("Label1")->font().pixelSize(), 11);
}

TEST_F(MainWindowTest, FrequencyListAndSlider) {
    QComboBox* combo = freq();
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    EXPECT_EQ(items, QStringList({"63", "125", "250", "375", "500", "750", "1000", "2000", "3000",
                                  "4000", "6000", "8000", "10000", "12000"}));
    EXPECT_TRUE(combo->isEditable());
    // With no completer and NoInsert, typed text is neither completed nor added to the presets.
    EXPECT_EQ(combo->completer(), nullptr);
    EXPECT_EQ(combo->insertPolicy(), QComboBox::NoInsert);
    QSlider* slider = child<QSlider>("AttenTrack");
    EXPECT_EQ(slider->minimum(), 0);
    // The attenuation slider runs from 0 to 15 with a tick at each step.
    EXPECT_EQ(slider->maximum(), 15);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(slider->tickInterval(), 1);
    EXPECT_FALSE(child<QComboBox>("DeviceSelectCombo")->isEditable());
}

TEST_F(MainWindowTest, TabOrderFollowsTheForm) {
    const char* order[] = {"LeftRadio",        "RightRadio",  "AmpEdit",    "FreqCombo",
                           "AttenTrack",       "BaseAmpl",    "dBmodEdit",  "MinusButton",
                           "PlusButton",       "StartButton", "StopButton", "PlayButton",
                           "DeviceSelectCombo"};
    QStringList wanted;
    for (const char* name : order) wanted << QString::fromLatin1(name);
    // Walk the focus chain from the first control and keep the named controls.
    QStringList seen;
    QWidget* w = child<QWidget>("LeftRadio");
    // The focus chain is circular, so the walk stops once every wanted name is seen. The guard of
    // 200 steps ends it if a name never appears, and unnamed or repeated widgets are skipped.
    for (int guard = 0; guard < 200 && seen.size() < wanted.size();
         ++guard, w = w->nextInFocusChain())
        if (wanted.contains(w->objectName()) && !seen.contains(w->objectName()))
            seen << w->objectName();
    EXPECT_EQ(seen, wanted);
}

TEST_F(MainWindowTest, LabelsAnnounceTheirControls) {
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"Label1", "FreqCombo", "Frequency (Hz):"},
        {"Label2", "AmpEdit", "Amplitude:"},
        {"Label3", "AttenTrack", "Volume (attenuation):"},
        {"Label7", "BaseAmpl", "Base amplitude"},
        {"Label8", "dBmodEdit", "dB modifier"}};
    for (const auto& [label, control, name] : rows) {
        // Each label must be the buddy of its control, and the control's accessible name must be
        // the caption text.
        EXPECT_EQ(child<QLabel>(label)->buddy(), child<QWidget>(control)) << label;
        EXPECT_EQ(child<QWidget>(control)->accessibleName(), QString::fromLatin1(name)) << control;
    }
}

TEST_F(MainWindowTest, DisplaysReadTheirValuesThroughAccessibility) {
    struct Row {
        const char* frequency;
        const char *threshold, *multiplier;
    };
    // A null frequency checks the start-up values; every later row retypes the frequency first.
    const Row rows[] = {
        {nullptr, "3.4", "1.47"}, {"250", "11.0", "3.55"}, {"1944", "-0.0", "1.00"}};
    QAccessibleInterface* threshold =
        QAccessible::queryAccessibleInterface(child<QLabel>("ThresVal"));
    QAccessibleInterface* multiplier =
        QAccessible::queryAccessibleInterface(child<QLabel>("AmpMult"));
    ASSERT_NE(threshold, nullptr);
    ASSERT_NE(multiplier, nullptr);
    for (const Row& row : rows) {
        if (row.frequency) retypeFrequency(QString::fromLatin1(row.frequency));
        // The accessible name joins the caption and the current value, and the threshold's name
        // adds its unit.
        EXPECT_EQ(threshold->text(QAccessible::Name),
                  QStringLiteral("Hearing threshold at this frequency: %1 dB SPL")
                      .arg(QString::fromLatin1(row.threshold)));
        EXPECT_EQ(
            multiplier->text(QAccessible::Name),
            QStringLiteral("Amplitude Multiplier: %1").arg(QString::fromLatin1(row.multiplier)));
    }
    // An ignored frequency leaves the values, and so the names, as they were.
    retypeFrequency("15");
    // 15 is ignored, so the name still carries -0.0 from the 1944 row.
    EXPECT_EQ(threshold->text(QAccessible::Name),
              "Hearing threshold at this frequency: -0.0 dB SPL");
    // The unit caption becomes the threshold's description.
    EXPECT_EQ(threshold->text(QAccessible::Description), "dB SPL  (i.e. dB rel. 20\u00b5Pa)");
    // The captions still label the displays.
    const std::pair<QAccessibleInterface*, const char*> captions[] = {{threshold, "Label4"},
                                                                      {multiplier, "Label6"}};
    for (const auto& [display, caption] : captions) {
        QStringList labels;
        // Label relations must still point at the caption labels after the accessible names are
        // set.
        for (const auto& relation : display->relations(QAccessible::Label))
            labels << relation.first->object()->objectName();
        EXPECT_TRUE(labels.contains(QString::fromLatin1(caption))) << caption;
    }
}

TEST_F(MainWindowTest, MenuBarItems) {
    QStringList bar;
    // The bar holds two menus and two commands, in this order.
    for (QAction* a : form->menuBar()->actions()) bar << a->text();
    EXPECT_EQ(bar, QStringList({"&Capabilities", "&Settings", "&Hearing check...", "&About..."}));
    QMenu* settings = child<QMenu>("Settings1");
    QStringList items;
    for (QAction* a : settings->actions()) items << a->text();
    EXPECT_EQ(items, QStringList({"22.05kHz", "44.10kHz"}));
    // The menus open as windows of their own; they still read in the form's font.
    EXPECT_EQ(settings->font(), form->font());
}

TEST_F(MainWindowTest, SampleRateItemsMoveTheCheckMark) {
    struct Step {
        const char* item;
        bool checked2205, checked4410;
        int rate;
    };
    // Triggering the checked item again keeps it checked rather than toggling it off, and each
    // choice sets the matching rate.
    const Step steps[] = {{"N2205kHz1", true, false, 22050},
                          {"N2205kHz1", true, false, 22050},
                          {"N4410kHz1", false, true, 44100},
                          {"N4410kHz1", false, true, 44100},
                          {"N2205kHz1", true, false, 22050}};
    for (const Step& s : steps) {
        trigger(s.item);
        EXPECT_EQ(child<QAction>("N2205kHz1")->isChecked(), s.checked2205) << s.item;
        EXPECT_EQ(child<QAction>("N4410kHz1")->isChecked(), s.checked4410) << s.item;
        EXPECT_EQ(TForm1Access::SampleRate(*form), s.rate) << s.item;
    }
}

TEST_F(MainWindowTest, AboutBox) {
    trigger("About1");
    // The presenter records the box instead of showing it, so its caption, flags and text can be
    // compared.
    ASSERT_EQ(presenter.boxes.size(), 1u);
    const RecordedBox& box = presenter.boxes[0];
    EXPECT_EQ(box.caption, "About Orvane");
    EXPECT_EQ(box.flags, MB_OK);
    EXPECT_EQ(box.text, AboutBoxText());
    EXPECT_FALSE(box.text.contains(u'\r'));
    EXPECT_FALSE(box.text.endsWith(u'\n'));
    // Paragraphs are separated by blank lines. The last two lines of the fourth paragraph hold the
    // threshold formula.
    const QStringList paragraphs = box.text.split(QStringLiteral("\n\n"));
    ASSERT_EQ(paragraphs.size(), 8);
    EXPECT_EQ(paragraphs[0], "Orvane v1.3 (beta)");
    EXPECT_EQ(paragraphs[1],
              "Plays sinusoidal audio tones to the selected soundcard and left/right channel.");
    EXPECT_EQ(paragraphs[2],
              "Note that the maximum frequency is just under half the sampling rate, so about "
              "22000Hz for standard 44.1kHz sampling.\n"
              "The amplitude value MUST be in the range 1 to 32767.");
    const QStringList fourth = paragraphs[3].split(u'\n');
    ASSERT_GE(fourth.size(), 3);
    EXPECT_EQ(fourth[fourth.size() - 2],
              "The threshold of hearing is defined by the equation [Terhardt]:");
    EXPECT_EQ(fourth.back(),
              " threshold in dB SPL = 3.64*pow(f/1000,-0.8)-6.5*exp(-0.6*(f/1000-3.3)*(f/1000-3.3))"
              "+0.001*pow(f/1000,4)");
    EXPECT_EQ(paragraphs[4],
              "A baseline amplitude parameter is required; it's best to leave this at the default "
              "value of 2000.");
    EXPECT_EQ(
        paragraphs[5],
        "Use the MINUS and PLUS buttons to change the dB modifier (volume) in +/- 5dB steps.");
    // Every line of the unwrapped text is held to 120 characters.
    for (const QString& line : box.text.split(u'\n'))
        EXPECT_LE(line.size(), 120) << line.toStdString();
    EXPECT_TRUE(presenter.boxes.size() == 1);
}

TEST_F(MainWindowTest, AboutBoxShowsEveryLineWhole) {
    // The real box this time, owned by the application's main window as in
    // the program, not the recording presenter.
    setMessageBoxPresenter(nullptr);
    // Form1 is created through the application, as in the program. The guard destroys it and
    // restores the recording presenter whether or not the assertions pass.
    Application->CreateForm(Form1);
    const auto cleanUp = qScopeGuard([this] {
        Application->DestroyForms();
        setMessageBoxPresenter(&presenter);
    });
    Form1->show();
    const QStringList lines = AboutBoxText().split(u'\n');
    bool inspected = false;
    // The zero timer fires once the box's modal loop is running, so by then the box is the active
    // modal widget.
    QTimer::singleShot(0, Form1, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // However the checks go, the box closes, so the test cannot hang.
        const auto close = qScopeGuard([box] { box->done(QMessageBox::Ok); });
        // Set before the checks, so the outer test can tell that the callback ran even if a check
        // fails.
        inspected = true;
        EXPECT_EQ(box->windowTitle(), "About Orvane");
        EXPECT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->font(), Form1->font());
        EXPECT_FALSE(label->wordWrap());
        const QFontMetrics metrics(label->font());
        // Word wrap is off, so each line, measured in the label's font, must fit within the
        // label's content width.
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width())
                << line.toStdString();
        // As many lines as the text has, and no more.
        const QRect unwrapped = metrics.boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                                                     Qt::AlignLeft, AboutBoxText());
        // A height below the unwrapped height plus one line shows that no line was wrapped onto an
        // extra one.
        EXPECT_LT(label->height(), unwrapped.height() + metrics.height());
        EXPECT_LE(box->frameGeometry().width(), box->screen()->availableGeometry().width());
    });
    // Triggering About runs the box's modal loop; inspected is read only after that loop ends.
    Form1->findChild<QAction*>(QStringLiteral("About1"))->trigger();
    EXPECT_TRUE(inspected);
}

TEST_F(MainWindowTest, ToneBufferFilledFromTheControlsAsTheSynthesisDefinesIt) {
    amp()->setText("32000");
    TForm1Access::FillToneBuffer(*form);
    // The expected buffer comes from the same synthesis, using the start-up controls and an
    // amplitude of 32000.
    std::vector<std::int16_t> expected(2 * ToneBufferFrames, 0);
    auto* frames = reinterpret_cast<std::int16_t(*)[2]>(expected.data());
    SynthesizeTone(frames, 44100, SamplesPerCycle(44100, 1000), 32000, true, false);
    const auto& buffer = TForm1Access::ToneBuffer(*form);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), &buffer[0][0]));
    // At 44100 Hz one 1000 Hz cycle spans 44.1 frames, so frame 11 is near the crest:
    // 32000·sin(2π·11/44.1) ≈ 31999.9, stored as 31999.
    EXPECT_EQ(buffer[11][0], 31999);

    // The right channel at 22050: the tail past one second keeps the old tone.
    QTest::mouseClick(child<QRadioButton>("RightRadio"), Qt::LeftButton);
    trigger("N2205kHz1");
    retypeFrequency(" 1000Hz");
    amp()->setText("32000");
    TForm1Access::FillToneBuffer(*form);
    // Only the right channel is filled now. Frame 1 has 0 on the left and 32000·sin(2π·1000/22050)
    // ≈ 8995 on the right.
    EXPECT_EQ(buffer[1][0], 0);
    EXPECT_EQ(buffer[1][1], 8995);
    EXPECT_EQ(buffer[22049][1], -8988);
    // Frames past the 22050 just written keep the first fill, so the left sample matches the 44100
    // expectation and the right stays 0.
    EXPECT_EQ(buffer[44099][0], expected[2 * 44099]);
    EXPECT_EQ(buffer[44099][1], 0);
}

TEST_F(MainWindowTest, ZeroFrequencyShowsTheDivisionErrorAndTouchesNothing) {
    amp()->setText("32000");
    TForm1Access::FillToneBuffer(*form);
    const auto& buffer = TForm1Access::ToneBuffer(*form);
    // A copy of the filled buffer, used to show that failed plays leave it untouched.
    std::vector<std::int16_t> before(&buffer[0][0], &buffer[0][0] + 2 * ToneBufferFrames);
    // Each of these texts must end in the division-by-zero box when Play is pressed.
    for (const char* text : {"0", "", "Hz", "-0"}) {
        presenter.boxes.clear();
        retypeFrequency(QString::fromLatin1(text));
        amp()->setText("12345");
        click("PlayButton");
        ASSERT_EQ(presenter.boxes.size(), 1u) << text;
        EXPECT_EQ(presenter.boxes[0].text, "Floating point division by zero.");
        EXPECT_EQ(presenter.boxes[0].caption, "Velmora");
        EXPECT_EQ(presenter.boxes[0].flags, MB_OK | MB_ICONERROR);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), &buffer[0][0])) << text;
        // Playing stays 0, so the failed play started no sound.
        EXPECT_EQ(TForm1Access::Playing(*form), 0);
    }
    // The window goes on working after the error.
    retypeFrequency("1000");
    // The calculator still updates after the error box.
    EXPECT_EQ(thres(), "3.4");
}

TEST_F(MainWindowTest, OnlyTheDoneMessageReachesWaveOutDone) {
    struct Case {
        UINT message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        int playingAfter;
    };
    // Only MM_WOM_DONE clears the playing flag, whatever its parameters. Open, close and an
    // unrelated message number leave the flag at 1.
    const Case cases[] = {{MM_WOM_OPEN, 0, 0, 1},
                          {MM_WOM_CLOSE, 0, 0, 1},
                          {0x3BE, 0, 0, 1},
                          {MM_WOM_DONE, 0, 0, 0},
                          {MM_WOM_DONE, 12345, -1, 0}};
    for (const Case& c : cases) {
        TForm1Access::Playing(*form) = 1;
        // From another thread, as the audio layer posts it.
        std::thread poster([&] { form->post(c.message, c.wParam, c.lParam); });
        poster.join();
        // join() ensures the post has been made, and sendPostedEvents then delivers it on this
        // thread before the check.
        QCoreApplication::sendPostedEvents(form.get());
        EXPECT_EQ(TForm1Access::Playing(*form), c.playingAfter) << std::hex << c.message;
    }
    TForm1Access::Playing(*form) = 0;
}

TEST_F(MainWindowTest, ClosingAlwaysSucceeds) {
    for (int playing : {0, 1}) {
        // close() must succeed whether or not the playing flag is set.
        TForm1Access::Playing(*form) = playing;
        form->show();
        EXPECT_TRUE(form->close());
        EXPECT_FALSE(form->isVisible());
    }
    // The flag is reset so teardown starts from the idle state.
    TForm1Access::Playing(*form) = 0;
}

TEST_F(MainWindowTest, DeviceListRefreshedOnEnterAndDropDownOnly) {
    auto* combo = child<DeviceSelectComboBox>("DeviceSelectCombo");
    EXPECT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->currentIndex(), 0);
    simulated->outputs.push_back(audio::SimOutput{.name = "Second output"});
    // Focus coming back from the popup or the window is not an entry.
    QFocusEvent fromPopup(QEvent::FocusIn, Qt::PopupFocusReason);
    // Focus coming from a popup or from window activation must not re-read the outputs, so the
    // second simulated output stays unlisted. Only tab focus or opening the list refreshes the
    // list.
    QCoreApplication::sendEvent(combo, &fromPopup);
    QFocusEvent fromWindow(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(combo, &fromWindow);
    EXPECT_EQ(combo->count(), 1);
    QFocusEvent byTab(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(combo, &byTab);
    EXPECT_EQ(combo->count(), 2);
    simulated->outputs.push_back(audio::SimOutput{.name = "Third output"});
    combo->showPopup();
    EXPECT_EQ(combo->count(), 3);
    combo->hidePopup();
}

TEST_F(MainWindowTest, CapabilitiesCommandShowsTheSecondWindowModally) {
    TForm2 second(nullptr);
    // Form2 points at the local form only for the command and is cleared before that form is
    // destroyed.
    Form2 = &second;
    trigger("Devicecapabilities1");
    Form2 = nullptr;
    // The presenter records the modal run instead of running a loop, so the command's target form
    // can be checked directly.
    ASSERT_EQ(presenter.modals.size(), 1u);
    EXPECT_EQ(presenter.modals[0], &second);
}

}  // namespace
