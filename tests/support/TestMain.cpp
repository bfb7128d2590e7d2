// The one main of the Qt suites. Built twice: with ORVANE_TEST_GUI for the
// windows (a GUI application on the offscreen platform, so no display is
// needed), and without it for suites that only need an event loop (the
// check's player delivers its done messages through it).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#ifdef ORVANE_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif

int main(int argc, char** argv) {
    // Whatever a test saves goes to a folder of the run's own, never the user's.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // ... and so do the choices a window remembers.
    qputenv("XDG_CONFIG_HOME", data.path().toUtf8());
#ifdef ORVANE_TEST_GUI
    // A suite may have chosen the offscreen platform with options of its own
    // (a screen of a given size); any other platform gives way to it.
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen")))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
