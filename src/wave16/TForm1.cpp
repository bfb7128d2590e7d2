// The main window's construction, event bindings and message routing.
#include "wave16/TForm1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <algorithm>

#include "app/Application.h"
#include "wave16/TrackBarStyle.h"

TForm1* Form1 = nullptr;

QEvent::Type WindowMessageEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TForm1::TForm1(QWidget* Owner) : QMainWindow(Owner) {
    setupUi(this);
    SetupFonts();
    SetupAccessibility();

    // Qt's defaults for an editable combo would complete "1" to "125" and add
    // typed texts to the list; the frequency box must show exactly what is typed.
    FreqCombo->setCompleter(nullptr);
    FreqCombo->setInsertPolicy(QComboBox::NoInsert);
    FreqCombo->setEditText(QStringLiteral("1000"));
    // The slider reads like a track bar: groove beside its caption, ticks under it.
    auto* trackBarStyle = new TrackBarStyle;
    trackBarStyle->setParent(this);
    AttenTrack->setStyle(trackBarStyle);

    // Fixed client area of 361 x 358 below the menu bar; minimize, no maximize.
    centralWidget()->setFixedSize(361, 358);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    move(313, 123);

    BindEvents();
    SetupHearingCheck();

    SampleRate = 44100;
    if (SampleRate == 22050) N2205kHz1->setChecked(true);
    if (SampleRate == 44100) N4410kHz1->setChecked(true);
    RefreshDeviceList();
    DeviceSelectCombo->setCurrentIndex(0);
    UpdateAmplitude();
}

TForm1::~TForm1() = default;

void TForm1::SetupFonts() {
    // The form is laid out for an Arial-like face at 11 pixels; Liberation
    // Sans has Arial's metrics, the others are fallbacks of similar width.
    const QStringList families{QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                               QStringLiteral("Arial"), QStringLiteral("Helvetica"),
                               QStringLiteral("DejaVu Sans")};
    QFont formFont;
    formFont.setFamilies(families);
    formFont.setPixelSize(11);
    setFont(formFont);
    menuBar()->setFont(formFont);
    // Menus open as windows of their own, which take the application's font.
    for (QMenu* menu : findChildren<QMenu*>()) menu->setFont(formFont);
    QFont displayFont = formFont;
    displayFont.setPixelSize(19);
    ThresVal->setFont(displayFont);
    AmpMult->setFont(displayFont);
    FitLabel(ThresVal);
    FitLabel(AmpMult);
    for (QLabel* label : {Label1, Label2, Label3, Label5, Label6, Label7, Label8}) FitLabel(label);
    // The two-line label breaks as designed, after "threshold"; it widens
    // only as far as the longer of its two lines needs.
    const QFontMetrics metrics(Label4->font());
    const int lineWidth = std::max(metrics.horizontalAdvance(QStringLiteral("Hearing threshold")),
                                   metrics.horizontalAdvance(QStringLiteral("at this frequency")));
    Label4->resize(std::max(Label4->width(), lineWidth + 2),
                   std::max(Label4->height(), 2 * metrics.lineSpacing()));
}

void TForm1::SetupAccessibility() {
    Label4->setAccessibleName(Label4->text());
    // The captions label the two displays; the displays' own names carry
    // their values (see the calculator).
    Label4->setBuddy(ThresVal);
    Label6->setBuddy(AmpMult);
    ThresVal->setAccessibleDescription(Label5->text());
    AmpMult->setAccessibleDescription(QStringLiteral(
        "Factor applied to the base amplitude, from the threshold and the dB modifier"));
}

void TForm1::FitLabel(QLabel* label) {
    // Like an auto-sized label: width and height follow the text, and a
    // right-aligned label keeps its right edge.
    const QSize hint = label->sizeHint();
    QRect r = label->geometry();
    if (label->alignment() & Qt::AlignRight) {
        const int right = r.right();
        r.setWidth(hint.width());
        r.moveRight(right);
    } else {
        r.setWidth(hint.width());
    }
    r.setHeight(std::max(r.height(), hint.height()));
    label->setGeometry(r);
}

void TForm1::BindEvents() {
    connect(FreqCombo, &QComboBox::editTextChanged, this,
            Guarded([this] { FreqComboChange(FreqCombo); }));
    // Choosing the entry already shown leaves the text, but is a choice all the same.
    connect(FreqCombo, &FrequencyComboBox::shownEntryChosen, this,
            Guarded([this] { FreqComboChange(FreqCombo); }));
    connect(dBmodEdit, &QLineEdit::textChanged, this,
            Guarded([this] { dBmodEditChange(dBmodEdit); }));
    connect(AmpEdit, &QLineEdit::textChanged, this, Guarded([this] { AmpEditChange(AmpEdit); }));
    connect(MinusButton, &QPushButton::clicked, this,
            Guarded([this] { MinusButtonClick(MinusButton); }));
    connect(PlusButton, &QPushButton::clicked, this,
            Guarded([this] { PlusButtonClick(PlusButton); }));
    connect(AttenTrack, &QSlider::valueChanged, this,
            Guarded([this] { AttenTrackChange(AttenTrack); }));
    connect(StartButton, &QPushButton::clicked, this,
            Guarded([this] { StartButtonClick(StartButton); }));
    connect(PlayButton, &QPushButton::clicked, this,
            Guarded([this] { PlayButtonClick(PlayButton); }));
    connect(StopButton, &QPushButton::clicked, this,
            Guarded([this] { StopButtonClick(StopButton); }));
    connect(DeviceSelectCombo, &DeviceSelectComboBox::dropDown, this,
            Guarded([this] { DeviceSelectComboDropDown(DeviceSelectCombo); }));
    connect(DeviceSelectCombo, &DeviceSelectComboBox::entered, this,
            Guarded([this] { DeviceSelectComboEnter(DeviceSelectCombo); }));
    connect(Devicecapabilities1, &QAction::triggered, this,
            Guarded([this] { Devicecapabilities1Click(Devicecapabilities1); }));
    connect(N2205kHz1, &QAction::triggered, this, Guarded([this] { N2205kHz1Click(N2205kHz1); }));
    connect(N4410kHz1, &QAction::triggered, this, Guarded([this] { N4410kHz1Click(N4410kHz1); }));
    connect(About1, &QAction::triggered, this, Guarded([this] { About1Click(About1); }));
}

void TForm1::post(UINT message, std::uintptr_t wParam, std::intptr_t lParam) {
    QCoreApplication::postEvent(this, new WindowMessageEvent(TMessage{message, wParam, lParam, 0}));
}

bool TForm1::event(QEvent* e) {
    if (e->type() == WindowMessageEvent::eventType()) {
        TMessage& message = static_cast<WindowMessageEvent*>(e)->message;
        Guarded([this, &message] { Dispatch(message); })();
        return true;
    }
    return QMainWindow::event(e);
}

void TForm1::Dispatch(TMessage& Message) {
    if (Message.Msg == MM_WOM_DONE) {
        WaveOutDone(Message);
        return;
    }
    // No other posted message has a handler here.
}

void TForm1::closeEvent(QCloseEvent* e) {
    // Only the user's close asks; a termination signal ends the check without a question.
    if (e->spontaneous() && (!ConfirmQuitDuringCheck() || !ConfirmQuitWithUnsavedCheck())) {
        e->ignore();
        return;
    }
    bool canClose = true;
    Guarded([this, &canClose] { FormCloseQuery(this, canClose); })();
    if (!canClose) {
        e->ignore();
        return;
    }
    e->accept();
    // A signal ends the check without a window and without a question.
    if (!e->spontaneous()) EndHearingCheckWithoutDisplay();
    CloseHearingCheck();
    KeepUnsavedHearingCheck();
    Application->MainFormClosed(this);
}
