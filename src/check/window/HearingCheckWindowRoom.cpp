// The check window's side of the room watch: the "Microphone:" choice and
// its memory, the capture for one check, the room's bars during set-up and
// the questions the session asks about the room.
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <string>

#include "app/MessageBox.h"
#include "audio/capture.h"
#include "check/procedure/CheckLevel.h"
#include "check/window/HearingCheckWindow.h"

namespace check {

namespace {

const QString MicrophoneKey = QStringLiteral("check/microphone");
// Stored for "None", which no input is named.
const QString NoMicrophoneValue = QStringLiteral("\x01none");
// The item data of "None".
constexpr int NoMicrophone = -1;
// How often the set-up step's bars follow the room.
constexpr int RoomBarsIntervalMs = 250;

QSettings choices() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("orvane"),
                     QStringLiteral("orvane"));
}

}  // namespace

void HearingCheckWindow::setUpMicrophone() {
    roomTimer_ = new QTimer(this);
    roomTimer_->setInterval(RoomBarsIntervalMs);
    connect(roomTimer_, &QTimer::timeout, this, [this] { showRoomLevels(); });
    listMicrophones();
    connect(MicrophoneCombo, &QComboBox::activated, this, [this] { rememberMicrophone(); });
    RoomBarsText->hide();
    RoomBarsView->hide();
}

void HearingCheckWindow::listMicrophones() {
    const QString current = MicrophoneCombo->count() > 0
                                ? MicrophoneCombo->currentText()
                                : choices().value(MicrophoneKey).toString();
    const bool wasNone = MicrophoneCombo->count() > 0
                             ? MicrophoneCombo->currentData().toInt() == NoMicrophone
                             : current == NoMicrophoneValue;
    MicrophoneCombo->clear();
    const std::vector<audio::CaptureInput> inputs = audio::captureInputs();
    for (std::size_t i = 0; i < inputs.size(); ++i)
        MicrophoneCombo->addItem(QString::fromStdString(inputs[i].name), static_cast<int>(i));
    MicrophoneCombo->addItem(QStringLiteral("None"), NoMicrophone);
    // The remembered input where it is still there, else the default one.
    int chosen = 0;
    if (wasNone) {
        chosen = MicrophoneCombo->count() - 1;
    } else {
        for (int i = 0; i + 1 < MicrophoneCombo->count(); ++i)
            if (MicrophoneCombo->itemText(i) == current) chosen = i;
    }
    MicrophoneCombo->setCurrentIndex(chosen);
}

void HearingCheckWindow::rememberMicrophone() {
    choices().setValue(MicrophoneKey, MicrophoneCombo->currentData().toInt() == NoMicrophone
                                          ? NoMicrophoneValue
                                          : MicrophoneCombo->currentText());
}

void HearingCheckWindow::watchRoom(CheckSetup& setup) {
    stopWatchingRoom();
    if (MicrophoneCombo->currentData().toInt() == NoMicrophone) {
        setup.roomUnavailable = MicrophoneCombo->count() > 1
                                    ? QStringLiteral("no microphone was chosen")
                                    : QStringLiteral("there is no microphone");
        return;
    }
    const QString name = MicrophoneCombo->currentText();
    // The list may have changed since it was shown: the input is found by name.
    const std::vector<audio::CaptureInput> inputs = audio::captureInputs();
    std::optional<UINT> id;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (QString::fromStdString(inputs[i].name) == name) id = static_cast<UINT>(i);
    setup.roomInput = name;
    if (!id) {
        setup.roomUnavailable = QStringLiteral("the microphone is no longer there");
    } else {
        // The retest is at the reference frequency whichever are chosen.
        std::vector<int> watched = setup.frequencies;
        if (std::find(watched.begin(), watched.end(), ReferenceHz) == watched.end())
            watched.push_back(ReferenceHz);
        std::sort(watched.begin(), watched.end());
        auto watch = std::make_unique<RoomWatch>(watched);
        std::string reason;
        if (watch->start(*id, reason)) {
            roomWatch_ = std::move(watch);
            roomMonitor_ = std::make_unique<RoomWatchMonitor>(*roomWatch_, name);
            setup.room = roomMonitor_.get();
        } else {
            setup.roomUnavailable = QStringLiteral("the microphone could not be opened (%1)")
                                        .arg(QString::fromStdString(reason));
        }
    }
    if (!setup.room) {
        // Said once; the check goes on without it.
        StatusLine->showMessage(
            QStringLiteral("The room's noise is not watched: %1.").arg(setup.roomUnavailable));
        return;
    }
    std::vector<int> frequencies;
    for (const RoomBand& band : roomWatch_->meter().bands()) frequencies.push_back(band.centreHz);
    RoomBarsView->setFrequencies(frequencies);
    RoomBarsText->show();
    RoomBarsView->show();
    roomTimer_->start();
}

void HearingCheckWindow::askAboutRoom() {
    session_->onMicrophoneSilent = [this] {
        return MessageBoxA(this,
                           MicrophoneSilentMessage +
                               QStringLiteral("\n\nGo on without watching the room's noise? "
                                              "No measures the room again: unmute the "
                                              "microphone first."),
                           QStringLiteral("Hearing check"), MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    session_->onLongNoise = [this] {
        // No, the default, keeps waiting.
        return MessageBoxA(this,
                           QStringLiteral("Noise in the room has kept the check waiting for %1 "
                                          "seconds. Stop the check? What it has measured is "
                                          "saved.")
                               .arg(NoiseWaitOfferMs / 1000),
                           QStringLiteral("Hearing check"),
                           MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    };
}

void HearingCheckWindow::showRoomLevels() {
    if (!roomWatch_) return;
    // Only while the room's levels say something before the tones: the
    // set-up step and the quiet measured after it.
    const bool beforeTones =
        session_ && session_->running() && session_->record().presentations == 0;
    if (!beforeTones) {
        RoomBarsText->hide();
        RoomBarsView->hide();
        roomTimer_->stop();
        return;
    }
    const RoomLevels latest = roomWatch_->meter().latest();
    if (latest.blocks > 0) RoomBarsView->setLevels(latest.bandDb);
}

void HearingCheckWindow::stopWatchingRoom() {
    if (roomTimer_) roomTimer_->stop();
    RoomBarsText->hide();
    RoomBarsView->hide();
    roomMonitor_.reset();
    if (roomWatch_) roomWatch_->stop();
    roomWatch_.reset();
}

}  // namespace check
