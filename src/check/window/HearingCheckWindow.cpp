#include "check/window/HearingCheckWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "app/MessageBox.h"
#include "check/procedure/CheckDuration.h"
#include "check/procedure/FineSearch.h"
#include "check/records/CheckNotes.h"
#include "check/records/CheckStore.h"
#include "check/records/CheckValidation.h"
#include "check/records/HearingTrend.h"
#include "check/records/RoomNotes.h"
#include "check/records/ShownChecks.h"
#include "check/window/AudioTonePlayer.h"
#include "check/window/AudiogramPanel.h"

namespace check {

namespace {

const QString WindowCaption = QStringLiteral("Hearing check");

QString setupInstruction(bool again) {
    const QString ask = QStringLiteral(
        "Set the system volume so that this tone is soft but clearly heard, then say which ear "
        "it is in: press Left (key L) or Right (key R).");
    return again ? QStringLiteral(
                       "That was not the ear the tone was in: it was in the other ear. The "
                       "tone plays again in a moment, in one ear or the other. ") +
                       ask
                 : QStringLiteral("A tone is playing in one ear. ") + ask;
}

const QString SayWhichEar = QStringLiteral("Say which ear with L or R.");

}  // namespace

HearingCheckWindow::HearingCheckWindow(CheckHost host, QWidget* parent)
    : QMainWindow(parent),
      host_(std::move(host)),
      clock_(std::make_unique<SteadyCheckClock>()),
      player_(std::make_unique<AudioTonePlayer>(*clock_)),
      folder_(defaultChecksFolder()) {
    setupUi(this);
    setWindowTitle(WindowCaption);
    // The list's rows are SearchMethodChoices' rows; Fine is chosen to begin with.
    for (const SearchMethodChoice& choice : SearchMethodChoices) {
        MethodCombo->addItem(choice.caption);
        if (choice.kind == SearchMethodKind::Fine)
            MethodCombo->setCurrentIndex(MethodCombo->count() - 1);
    }
    // The form's panel has read the default folder, which is folder_: a second
    // reading would cost a long history's time again and lose what the first
    // found and said (checks recovered at the start).
    SetupText->setText(setupInstruction(false));
    SetupArea->hide();
    ResultsArea->hide();

    connect(BeginButton, &QPushButton::clicked, this, [this] { beginClicked(); });
    connect(HeardButton, &QPushButton::clicked, this, [this] { heardClicked(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { stopClicked(); });
    connect(LeftAnswerButton, &QPushButton::clicked, this, [this] { answerEar(Ear::Left); });
    connect(RightAnswerButton, &QPushButton::clicked, this, [this] { answerEar(Ear::Right); });
    connect(Audiogram, &AudiogramPanel::statusMessage, this,
            [this](const QString& text) { StatusLine->showMessage(text); });
    // The notes follow the shown check, whether just made or chosen from the History.
    connect(Audiogram, &AudiogramPanel::shownCheckChanged, this, [this] { showNotes(); });
    connect(Audiogram, &AudiogramPanel::unsavedCheckSaved, this, [this](const QString& path) {
        SavedText->setText(QStringLiteral("Saved to %1").arg(QDir::toNativeSeparators(path)));
    });
    space_ = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(space_, &QShortcut::activated, this, [this] { heardClicked(); });
    // The set-up step's answers take plain keys, as "Heard it" takes Space;
    // Alt+L and Alt+R stay with the ear check boxes.
    leftKey_ = new QShortcut(QKeySequence(Qt::Key_L), this);
    connect(leftKey_, &QShortcut::activated, this, [this] { answerEar(Ear::Left); });
    rightKey_ = new QShortcut(QKeySequence(Qt::Key_R), this);
    connect(rightKey_, &QShortcut::activated, this, [this] { answerEar(Ear::Right); });
    // Escape is taken in keyPressEvent, after an open list or menu has had
    // it to close itself.
    for (QCheckBox* box : frequencyBoxes())
        connect(box, &QCheckBox::toggled, this, [this] { showDuration(); });
    for (QCheckBox* box : {LeftEarCheck, RightEarCheck})
        connect(box, &QCheckBox::toggled, this, [this] { showDuration(); });
    connect(MethodCombo, &QComboBox::currentIndexChanged, this, [this] { showDuration(); });
    // An empty bar before the first check would look like a text field.
    CheckProgress->hide();
    // Alt+letter of a control that rests must not reach the focused one.
    qApp->installEventFilter(this);
    setUpMicrophone();
    setSetupStep(false);
    setRunning(false);
    showDuration();
}

HearingCheckWindow::~HearingCheckWindow() { stopCheck(); }

void HearingCheckWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (fitted_) return;
    fitToScreen();
    if (!checkRunning()) BeginButton->setFocus();
    // A window manager may frame the window only after it is shown.
    QTimer::singleShot(500, this, [this] { keepFrameOnScreen(); });
}

void HearingCheckWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (fitted_ && !frameSeen_) keepFrameOnScreen();
}

void HearingCheckWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (fitted_ && !frameSeen_) keepFrameOnScreen();
}

void HearingCheckWindow::keepFrameOnScreen() {
    if (frameSeen_ || !isVisible() || frameGeometry().size() == size()) return;
    frameSeen_ = true;
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (where && !where->availableGeometry().contains(frameGeometry())) fitToScreen();
}

void HearingCheckWindow::fitToScreen() {
    // Opens as large as its parts would like, never larger than the screen
    // it is on; the scroll area keeps every control reachable below that.
    fitted_ = true;
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!where) return;
    const QRect available = where->availableGeometry();
    // Until the window manager has framed the window, room is kept for a
    // title bar and borders of a usual size.
    const int titleBar = std::max(style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this),
                                  2 * fontMetrics().height());
    const QMargins frame = frameGeometry().size() == size()
                               ? QMargins(4, titleBar, 4, 4)
                               : QMargins(geometry().left() - frameGeometry().left(),
                                          geometry().top() - frameGeometry().top(),
                                          frameGeometry().right() - geometry().right(),
                                          frameGeometry().bottom() - geometry().bottom());
    const QSize room = available.size().shrunkBy(frame);
    const QSize wanted = ScrollContents->sizeHint() + (size() - ScrollArea->viewport()->size());
    resize(wanted.boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room)));
    // Keep the whole frame on the screen.
    QRect placed =
        frameGeometry().size() == size() ? QRect(pos(), size().grownBy(frame)) : frameGeometry();
    placed.moveLeft(std::clamp(placed.left(), available.left(),
                               std::max(available.left(), available.right() - placed.width() + 1)));
    placed.moveTop(std::clamp(placed.top(), available.top(),
                              std::max(available.top(), available.bottom() - placed.height() + 1)));
    move(placed.topLeft());
}

void HearingCheckWindow::setChecksFolder(const QString& folder) {
    folder_ = folder;
    Audiogram->setChecksFolder(folder);
}

std::vector<QCheckBox*> HearingCheckWindow::frequencyBoxes() const {
    return {Frequency125Check,  Frequency250Check,  Frequency500Check,
            Frequency1000Check, Frequency2000Check, Frequency3000Check,
            Frequency4000Check, Frequency6000Check, Frequency8000Check};
}

bool HearingCheckWindow::checkRunning() const { return session_ && session_->running(); }

void HearingCheckWindow::stopCheck() {
    if (checkRunning()) session_->stop();
}

void HearingCheckWindow::endCheckWithoutDisplay() {
    if (!checkRunning()) return;
    session_->onProgress = nullptr;
    session_->onFinished = [folder = folder_](const CheckRecord& record, const QString&) {
        // A check stopped before any result is not kept, as on screen.
        if (ShownChecks::hasResult(record) && !saveCheck(record, folder).ok())
            check::keepUnsavedCheck(record);
    };
    session_->stop();
}

bool HearingCheckWindow::hasUnsavedCheck() const { return Audiogram->hasUnsavedCheck(); }

bool HearingCheckWindow::confirmQuitWithUnsavedCheck() {
    if (!hasUnsavedCheck()) return true;
    // The disk may have room again since.
    const QString error = Audiogram->saveUnsavedCheckQuietly();
    if (error.isEmpty()) return true;
    return MessageBoxA(this,
                       QStringLiteral("A hearing check could not be saved and is only in the "
                                      "hearing check window. %1\n\nQuit anyway? Orvane then "
                                      "tries to keep it elsewhere and save it at the next start.")
                           .arg(error),
                       WindowCaption, MB_YESNO | MB_ICONWARNING) == IDYES;
}

void HearingCheckWindow::keepUnsavedCheck() {
    const std::optional<CheckRecord>& unsaved = Audiogram->unsavedCheck();
    if (!unsaved || saveCheck(*unsaved, folder_).ok()) return;
    check::keepUnsavedCheck(*unsaved);
}

void HearingCheckWindow::useClock(std::unique_ptr<CheckClock> clock) {
    if (checkRunning() || !clock) return;
    session_.reset();
    clock_ = std::move(clock);
    inputTimes_ = {};
    player_ = std::make_unique<AudioTonePlayer>(*clock_);
}

void HearingCheckWindow::usePlayer(std::unique_ptr<TonePlayer> player) {
    if (checkRunning() || !player) return;
    session_.reset();
    player_ = std::move(player);
}

void HearingCheckWindow::setRunning(bool running) {
    for (QWidget* w : {static_cast<QWidget*>(LeftEarCheck), static_cast<QWidget*>(RightEarCheck),
                       static_cast<QWidget*>(PulsedCheck), static_cast<QWidget*>(MethodCombo),
                       static_cast<QWidget*>(MicrophoneCombo)})
        w->setEnabled(!running);
    for (QCheckBox* box : frequencyBoxes()) box->setEnabled(!running);
    running_ = running;
    DurationText->setVisible(!running);
    BeginButton->setEnabled(!running);
    HeardButton->setEnabled(running);
    StopButton->setEnabled(running);
    // Space answers only during a check; otherwise it works the focused control.
    space_->setEnabled(running);
    if (!running) setSetupStep(false);
    Audiogram->setCheckRunning(running);
    if (host_.checkRunningChanged) host_.checkRunningChanged(running);
}

void HearingCheckWindow::setSetupStep(bool active) {
    SetupArea->setVisible(active);
    LeftAnswerButton->setEnabled(active);
    RightAnswerButton->setEnabled(active);
    leftKey_->setEnabled(active);
    rightKey_->setEnabled(active);
}

std::optional<CheckSetup> HearingCheckWindow::setupFromControls() {
    CheckSetup setup;
    // The right ear first, as is usual when neither is known to be better.
    if (RightEarCheck->isChecked()) setup.ears.push_back(Ear::Right);
    if (LeftEarCheck->isChecked()) setup.ears.push_back(Ear::Left);
    for (QCheckBox* box : frequencyBoxes())
        if (box->isChecked()) setup.frequencies.push_back(box->property("frequencyHz").toInt());
    if (setup.ears.empty() || setup.frequencies.empty()) {
        say(QStringLiteral("Choose at least one ear and one frequency."), MB_ICONINFORMATION);
        return std::nullopt;
    }
    setup.pulsed = PulsedCheck->isChecked();
    setup.method = chosenMethod();
    setup.baseAmplitude = host_.baseAmplitude ? host_.baseAmplitude() : 2000;
    if (setup.baseAmplitude <= 0) {
        say(QStringLiteral("The base amplitude in the main window must be above 0 for the "
                           "check."),
            MB_ICONINFORMATION);
        return std::nullopt;
    }
    if (host_.output) setup.output = host_.output();
    setup.seed = seed_ ? *seed_ : std::random_device{}();
    return setup;
}

void HearingCheckWindow::beginClicked() {
    if (checkRunning()) return;
    if (host_.tonePlaying && host_.tonePlaying()) {
        say(QStringLiteral("A tone is playing in the main window. Stop it, then begin the check."),
            MB_ICONINFORMATION);
        return;
    }
    std::optional<CheckSetup> setup = setupFromControls();
    if (!setup) return;

    session_ = std::make_unique<CheckSession>(*clock_, *player_);
    session_->onProgress = [this] { showProgress(); };
    // Said once (a volume that cannot be read), and kept in the status line.
    session_->onNotice = [this](const QString& text) { StatusLine->showMessage(text); };
    setupAnswered_ = false;
    session_->onFinished = [this](const CheckRecord& record, const QString& failure) {
        checkFinished(record, failure);
    };
    ResultsArea->hide();
    SavedText->clear();
    StatusLine->clearMessage();
    watchRoom(*setup);
    askAboutRoom();
    if (const QString error = session_->begin(*setup); !error.isEmpty()) {
        stopWatchingRoom();
        showNotes();  // of the check still shown
        say(error, MB_ICONWARNING);
        return;
    }
    if (!session_->running()) return;  // nothing to play: already finished
    setRunning(true);
    // From the set-up step on, the chart and the bar are this check's.
    CheckProgress->setValue(0);
    CheckProgress->setTextVisible(false);
    CheckProgress->show();
    Audiogram->showRunningCheck(session_->record());
    HeardButton->setFocus();
    showProgress();
}

void HearingCheckWindow::heardClicked() {
    if (!checkRunning()) return;
    // At the set-up step Space answers nothing, and says what does.
    if (session_->settingUp()) {
        StatusText->setText(SayWhichEar);
        return;
    }
    // Timed when the key or button went down, not when this thread got to it.
    const std::uint64_t stamp = std::exchange(heardStamp_, 0);
    session_->press(inputTimes_.onCheckClock(stamp, clock_->nowMs()));
}

void HearingCheckWindow::stopClicked() { stopCheck(); }

void HearingCheckWindow::answerEar(Ear ear) {
    if (!checkRunning() || !session_->settingUp()) return;
    setupAnswered_ = true;
    session_->answerEar(ear);
    // A wrong answer is said at once, while the tone waits to play again.
    if (checkRunning() && session_->settingUp()) showSetupPrompt(true);
}

void HearingCheckWindow::showSetupPrompt(bool again) {
    SetupText->setText(setupInstruction(again));
    setSetupStep(true);
    // Space stays taken, so that it answers neither "Heard it" nor the
    // focused answer button.
    space_->setEnabled(true);
    HeardButton->setEnabled(false);
    StatusText->setText(QStringLiteral("Set-up: which ear is the tone in? ") + SayWhichEar);
    // The instruction, not an answer, takes the focus: a screen reader reads it.
    SetupText->setFocus();
}

void HearingCheckWindow::showPaused(const QString& message) {
    StatusText->setText(message);
    HeardButton->setEnabled(false);
    space_->setEnabled(false);
}

void HearingCheckWindow::showResumed() {
    if (!checkRunning()) return;
    setSetupStep(false);
    HeardButton->setEnabled(true);
    space_->setEnabled(true);
    if (!HeardButton->hasFocus() && isActiveWindow()) HeardButton->setFocus();
}

void HearingCheckWindow::showProgress() {
    if (!session_) return;
    if (session_->settingUp()) {
        // A second prompt means the first answer named the wrong ear.
        showSetupPrompt(setupAnswered_);
        return;
    }
    if (session_->paused()) {
        showPaused(session_->pauseMessage());
        return;
    }
    const std::optional<check::CheckProgress> p = session_->progress();
    if (!p) return;
    if (SetupArea->isVisible() || !HeardButton->isEnabled()) showResumed();
    // The level is never shown: knowing it would bias the answers.
    QString text =
        QStringLiteral("Testing the %1 ear at %2 Hz").arg(earName(p->ear)).arg(p->frequencyHz);
    if (p->retest) text += QStringLiteral(" again, to see whether the answers hold");
    StatusText->setText(text + QLatin1Char('.'));
    // Each ear and frequency takes an equal part of the bar, filled as its
    // search presents tones up to the most it takes; a search that settles
    // sooner moves the bar on to the next part.
    constexpr int PartsPerStep = 100;
    const int within =
        p->maxPresentations > 0
            ? PartsPerStep * std::min(p->presentations, p->maxPresentations) / p->maxPresentations
            : 0;
    CheckProgress->setRange(0, p->steps * PartsPerStep);
    CheckProgress->setValue(p->step * PartsPerStep + std::min(within, PartsPerStep - 1));
    CheckProgress->setFormat(QStringLiteral("%p % (%1 left)")
                                 .arg(durationText(secondsLeft(*p, session_->record().method))));
    CheckProgress->setTextVisible(true);
    // The chart shows this check as it grows, and nothing else.
    Audiogram->showRunningCheck(session_->record());
}

void HearingCheckWindow::checkFinished(const CheckRecord& record, const QString& failure) {
    stopWatchingRoom();
    setRunning(false);
    BeginButton->setFocus();
    lastCheck_ = record;
    CheckProgress->setFormat(QStringLiteral("%p %"));
    if (CheckProgress->maximum() > 0 && record.complete)
        CheckProgress->setValue(CheckProgress->maximum());

    if (!record.complete && !ShownChecks::hasResult(record)) {
        // A check stopped before its first result holds nothing worth keeping.
        StatusText->setText(failure.isEmpty() ? QStringLiteral("The check was stopped.") : failure);
        StatusLine->showMessage(
            QStringLiteral("The check was stopped before any result; nothing was saved."));
        // Nothing of it to show or export: what was shown before comes back.
        Audiogram->refreshHistory();
        Audiogram->showWhatRanBefore();
        if (!failure.isEmpty()) say(failure, MB_ICONWARNING);
        return;
    }

    StatusText->setText(record.complete     ? QStringLiteral("The check is complete.")
                        : failure.isEmpty() ? QStringLiteral("The check was stopped.")
                                            : failure);
    const SavedCheck saved = saveCheck(record, folder_);
    if (saved.ok())
        SavedText->setText(QStringLiteral("Saved to %1").arg(QDir::toNativeSeparators(saved.path)));
    else
        SavedText->setText(QStringLiteral("Not saved. %1").arg(saved.error));
    ResultsArea->show();
    // The audiogram shows the check whether or not it could be saved.
    Audiogram->refreshHistory();
    if (saved.ok())
        Audiogram->showCheck(record, saved.path);
    else
        Audiogram->showUnsavedCheck(record);  // with "Save again"
    if (!failure.isEmpty()) say(failure, MB_ICONWARNING);
    if (!saved.ok()) say(saved.error, MB_ICONWARNING);
}

void HearingCheckWindow::showNotes() {
    // A running check's notes wait for its end.
    if (running_) return;
    // The results themselves are in the audiogram's table; the window keeps
    // its size, the scroll area takes what does not fit.
    const std::optional<CheckRecord>& shown = Audiogram->shownCheck();
    std::optional<CheckRecord> baseline;
    if (shown) baseline = roomBaseline(*shown, readableChecks(Audiogram->history()));
    const QStringList notes =
        shown ? resultNotes(*shown) + roomNotes(*shown, baseline ? &*baseline : nullptr)
              : QStringList();
    NotesText->setText(notes.join(QStringLiteral("\n\n")));
    NotesText->setVisible(!notes.isEmpty());
    ResultsArea->setVisible(!notes.isEmpty() || !SavedText->text().isEmpty());
}

bool HearingCheckWindow::confirmClose() {
    if (checkRunning()) {
        // The check goes on while the question is up; No leaves it so.
        if (MessageBoxA(this, QStringLiteral("Stop the check?"), WindowCaption,
                        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return false;
        stopCheck();
    }
    // Results that are nowhere else.
    return !Audiogram->hasUnsavedCheck() ||
           MessageBoxA(this,
                       QStringLiteral("A hearing check could not be saved and is only in this "
                                      "window. Close it and lose the check?"),
                       WindowCaption, MB_YESNO | MB_ICONWARNING) == IDYES;
}

void HearingCheckWindow::closeEvent(QCloseEvent* event) {
    // Closed by the user: ask first. A close of the program (the main
    // window, a signal) does not wait on it.
    if (event->spontaneous() && !closeConfirmed_ && !confirmClose()) {
        event->ignore();
        return;
    }
    stopCheck();
    event->accept();
}

void HearingCheckWindow::keyPressEvent(QKeyEvent* event) {
    // Reached only when no open list or menu took the key for itself.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (!confirmClose()) return;
        closeConfirmed_ = true;
        close();
        closeConfirmed_ = false;
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool HearingCheckWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->isInputEvent()) noteInputTime(watched, static_cast<const QInputEvent*>(event));
    // A key press reaches a control only when no shortcut took it, so an
    // Alt+letter here belongs to a control that rests (Heard it before a
    // check): it does nothing, rather than search the focused list.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto* widget = qobject_cast<QWidget*>(watched);
        const Qt::KeyboardModifiers modifiers =
            key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        const bool letterOrDigit = (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z) ||
                                   (key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9);
        if (widget && widget->window() == this && modifiers == Qt::AltModifier && letterOrDigit)
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void HearingCheckWindow::noteInputTime(const QObject* watched, const QInputEvent* event) {
    inputTimes_.learn(event->timestamp(), clock_->nowMs());
    switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress: {
            // Space reaches its shortcut through the override event, which
            // carries the key's own time; only a key of this window is
            // "Heard it".
            const auto* key = static_cast<const QKeyEvent*>(event);
            const auto* widget = qobject_cast<const QWidget*>(watched);
            heardStamp_ = widget && widget->window() == this && key->key() == Qt::Key_Space &&
                                  key->modifiers() == Qt::NoModifier
                              ? event->timestamp()
                              : 0;
            break;
        }
        case QEvent::MouseButtonPress:
            heardStamp_ = watched == HeardButton ? event->timestamp() : 0;
            break;
        default:
            break;
    }
}

SearchMethodKind HearingCheckWindow::chosenMethod() const {
    return SearchMethodChoices[static_cast<std::size_t>(std::max(MethodCombo->currentIndex(), 0))]
        .kind;
}

void HearingCheckWindow::showDuration() {
    const int ears = int(LeftEarCheck->isChecked()) + int(RightEarCheck->isChecked());
    int frequencies = 0;
    for (QCheckBox* box : frequencyBoxes()) frequencies += box->isChecked();
    const int steps = checkSteps(ears, frequencies, Frequency1000Check->isChecked());
    const SearchMethodKind method = chosenMethod();
    DurationText->setText(steps == 0 ? QStringLiteral("Choose at least one ear and one frequency.")
                                     : QStringLiteral("With these choices the check takes %1.")
                                           .arg(durationText(estimatedSeconds(steps, method))));
}

void HearingCheckWindow::say(const QString& text, unsigned icon) {
    MessageBoxA(this, text, WindowCaption, MB_OK | icon);
}

}  // namespace check
