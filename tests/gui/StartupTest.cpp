/*
 * Checks how the program starts and ends: CreateForm's handling of the form reference, the guarded
 * wrapper that turns any thrown value into one error box, and the built binary's response to
 * termination signals. The first two tests drive the shared Application and a message-box
 * presenter in-process. The last starts the binary as a child process with an offscreen display
 * and a temporary sound configuration. It waits until the kernel lists a handler for each signal,
 * then sends it and expects a normal exit with code 0.
 */
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>

#include "support/MainWindowRig.h"

namespace {

// Records what instance held while the constructor ran, so the test can tell whether CreateForm
// set the reference before construction.
class ProbeForm : public QWidget {
public:
    static ProbeForm* instance;
    static ProbeForm* seenDuringConstruction;
    explicit ProbeForm(QWidget* owner) : QWidget(owner) { seenDuringConstruction = instance; }
};
ProbeForm* ProbeForm::instance = nullptr;
ProbeForm* ProbeForm::seenDuringConstruction = nullptr;

// Throws from its constructor after noting whether the reference was already set, to check that a
// failed creation clears it again.
class FailingForm : public QWidget {
public:
    static FailingForm* instance;
    static bool wasSet;
    explicit FailingForm(QWidget* owner) : QWidget(owner) {
        wasSet = instance != nullptr;
        throw Exception(QStringLiteral("Cannot create window"));
    }
};
FailingForm* FailingForm::instance = nullptr;
bool FailingForm::wasSet = false;

TEST(CreateFormTest, SetsTheReferenceBeforeTheConstructorAndClearsItOnFailure) {
    Application->CreateForm(ProbeForm::instance);
    EXPECT_NE(ProbeForm::instance, nullptr);
    EXPECT_EQ(ProbeForm::seenDuringConstruction, ProbeForm::instance);

    EXPECT_THROW(Application->CreateForm(FailingForm::instance), Exception);
    EXPECT_TRUE(FailingForm::wasSet);
    EXPECT_EQ(FailingForm::instance, nullptr);

    // DestroyForms must reset the reference CreateForm filled in and leave no main form.
    Application->DestroyForms();
    EXPECT_EQ(ProbeForm::instance, nullptr);
    EXPECT_EQ(Application->MainForm(), nullptr);
}

// An Exception subclass, a standard exception whose message gains a full stop, and a bare int each
// give exactly one box, and the int's box still has text.
TEST(ExceptionDisplayTest, EveryKindOfExceptionBecomesOneBox) {
    MessageBoxStandIn presenter;
    setMessageBoxPresenter(&presenter);
    Application->Title = QStringLiteral("Velmora");
    Guarded([] { throw EOverflow(); })();
    Guarded([] { throw std::runtime_error("disk full"); })();
    Guarded([] { throw 42; })();
    // The presenter is detached before it goes out of scope.
    setMessageBoxPresenter(nullptr);
    ASSERT_EQ(presenter.boxes.size(), 3u);
    EXPECT_EQ(presenter.boxes[0].text, "Floating point overflow.");
    EXPECT_EQ(presenter.boxes[1].text, "disk full.");
    EXPECT_FALSE(presenter.boxes[2].text.isEmpty());
    for (const RecordedBox& box : presenter.boxes) {
        EXPECT_EQ(box.caption, "Velmora");
        EXPECT_EQ(box.flags, MB_OK | MB_ICONERROR);
    }
}

// Whether process `pid` has a handler of its own for `signal`, as the kernel
// lists it.
bool catchesSignal(qint64 pid, int signal) {
    // An unreadable status file, as for a process that has already ended, counts as not catching.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:")) continue;
        bool ok = false;
        // SigCgt is a hexadecimal mask with bit n-1 for signal n: SIGTERM, signal 15, is bit 14,
        // 0x4000.
        const quint64 caught = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (caught >> (signal - 1) & 1u);
    }
    return false;
}

// The program itself: started offscreen with no sound system reachable, it
// shows its window and ends with exit code 0 on SIGTERM, SIGINT and SIGHUP.
TEST(ProgramTest, TerminationSignalsCloseTheWindowAndExitZero) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString alsaConfig = dir.filePath("asound.conf");
    QFile file(alsaConfig);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The default playback device is a null sink, so the child never needs real sound hardware.
    file.write("pcm.!default { type null }\nctl.!default { type hw card 99 }\n");
    file.close();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The Pulse socket path lies in the temporary directory, where no server listens.
        env.insert("PULSE_SERVER", "unix:" + dir.filePath("no-server"));
        env.insert("PULSE_RUNTIME_PATH", dir.path());
        env.insert("ALSA_CONFIG_PATH", alsaConfig);
        env.insert("XDG_RUNTIME_DIR", dir.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ORVANE_BINARY), {});
        ASSERT_TRUE(process.waitForStarted(10000));
        // Until its handler is in place a signal would end it the default
        // way; once it is, a signal before the message loop runs is still
        // handled when the loop starts.
        const QDeadlineTimer deadline(20000);
        // Polls every 20 ms for up to 20 s, and stops early if the process has already exited.
        while (!catchesSignal(process.processId(), signal) && !deadline.hasExpired() &&
               process.state() == QProcess::Running)
            QTest::qWait(20);
        // A process that died before its handler appeared fails here and shows its standard error.
        ASSERT_EQ(process.state(), QProcess::Running)
            << process.readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(20000)) << signal;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(process.exitCode(), 0) << signal;
    }
}

}  // namespace
