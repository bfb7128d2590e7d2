// Process start: the application object, the two windows, the message loop.
#include <QApplication>
#include <cstdlib>

#include "CapabilitiesForm/TForm2.h"
#include "app/AppIcon.h"
#include "app/Application.h"
#include "app/TerminationSignals.h"
#include "audio/service.h"
#include "check/records/CheckStore.h"
#include "check/window/HearingCheckWindow.h"
#include "wave16/TForm1.h"

namespace {

bool messageLoopRunning = false;

// Qt ends the process with exit(1) when the connection to the X11 display
// breaks, without closing a window. A running check is
// saved then, as on SIGTERM, touching no window on the way.
void saveRunningCheckAtExit() {
    if (!messageLoopRunning) return;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* check = qobject_cast<check::HearingCheckWindow*>(window))
            check->endCheckWithoutDisplay();
}

}  // namespace

int WinMain() {
    try {
        Application->Initialize();
        Application->Title = QStringLiteral("Velmora");
        Application->CreateForm(Form1);
        Application->CreateForm(Form2);
        Application->Run();
    } catch (const Exception& exception) {
        Application->ShowException(exception);
    }
    return 0;
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // No application display name: Qt would append it to the window caption.
    QApplication::setWindowIcon(orvaneIcon());
    // Lets Wayland desktops match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.orvane.Orvane"));
    // SIGTERM, SIGINT and SIGHUP close the main window the normal way, so a
    // playing tone is reset, a running check is saved and the exit code is 0.
    watchTerminationSignals(&app, [] {
        if (QWidget* main = Application->MainForm())
            main->close();
        else
            QCoreApplication::quit();
    });
    check::setListingInterrupt(terminationRequested);
    std::atexit(saveRunningCheckAtExit);
    messageLoopRunning = true;
    const int result = WinMain();
    messageLoopRunning = false;
    // Close every device before the windows go, so no done message is
    // posted to a destroyed window and a playing tone stops at once.
    audio::shutdown();
    Application->DestroyForms();
    return result;
}
