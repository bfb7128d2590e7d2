// Process start: the application object, the two windows, the message loop.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "CapabilitiesForm/TForm2.h"
#include "app/AppIcon.h"
#include "app/Application.h"
#include "audio/service.h"
#include "wave16/TForm1.h"

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the GUI thread does the closing.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT close the main window the normal way, so a playing tone
// is reset and the process ends with exit code 0.
void closeOnTerminationSignals(QObject* context) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        if (QWidget* main = Application->MainForm()) main->close();
        else QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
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
    closeOnTerminationSignals(&app);
    const int result = WinMain();
    // Close every device before the windows go, so no done message is
    // posted to a destroyed window and a playing tone stops at once.
    audio::shutdown();
    Application->DestroyForms();
    return result;
}
