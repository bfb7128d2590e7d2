// Figures of a long History: the time to list 10,000 saved checks, to open
// the results panel over them and show it, to choose another check and open
// "Compare with", and to delete one, first with no screen reader, then with
// a stand-in for one that takes every accessibility event the widgets send
// and walks the whole accessible tree of the window when it opens and of
// each list when it is opened, as a screen reader does. The figures of a
// real bridge come from running it inside a session bus with the bridge
// forced on (an X server is needed: the offscreen platform has no bridge):
//   dbus-run-session -- env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
//       xvfb-run -a ./history_bench
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeZone>
#include <chrono>
#include <cstdio>

#include "app/MessageBox.h"
#include "check/records/CheckStore.h"
#include "check/window/AudiogramPanel.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Says yes to the question before deleting.
class AnswerYes final : public MessageBoxPresenter {
public:
    int showMessage(QWidget*, const QString&, const QString&, unsigned) override { return IDYES; }
    int showModal(QDialog*) override { return QDialog::Accepted; }
};

check::CheckRecord checkNumber(int i) {
    check::CheckRecord r;
    r.started = QDateTime(QDate(2020, 1, 1), QTime(8, 0), QTimeZone(3600)).addSecs(600LL * i);
    r.finished = r.started.addSecs(420);
    r.complete = true;
    r.device = QStringLiteral("Headphones");
    for (check::Ear ear : {check::Ear::Right, check::Ear::Left})
        for (int hz : {250, 500, 1000, 2000, 4000, 8000}) {
            check::EarResult e;
            e.ear = ear;
            e.frequencyHz = hz;
            e.thresholdDb = 5 + i % 20;
            e.status = check::ResultStatus::Measured;
            e.loudestDb = 40;
            r.results.push_back(e);
        }
    r.presentations = 60;
    return r;
}

// What a screen reader asks of each object it is told about or walks to.
std::size_t readInterface(QAccessibleInterface* iface) {
    if (!iface || !iface->isValid()) return 0;
    (void)iface->text(QAccessible::Name);
    (void)iface->role();
    (void)iface->state();
    return 1;
}

// Every object below `iface`, read as a screen reader reads a window it
// is shown: the number read.
std::size_t walkTree(QAccessibleInterface* iface, int depth = 0) {
    if (!readInterface(iface) || depth > 64) return 0;
    std::size_t read = 1;
    const int children = iface->childCount();
    for (int i = 0; i < children; ++i) read += walkTree(iface->child(i), depth + 1);
    return read;
}

std::size_t eventsSeen = 0;
std::size_t objectsRead = 0;

// Takes the place of the platform's bridge: each event's object is read,
// and a window or list that is shown is walked in full.
void screenReaderStandIn(QAccessibleEvent* event) {
    ++eventsSeen;
    QAccessibleInterface* iface = event->accessibleInterface();
    objectsRead += readInterface(iface);
    if (iface && event->type() == QAccessible::ObjectShow &&
        (iface->role() == QAccessible::Window || iface->role() == QAccessible::List))
        objectsRead += walkTree(iface);
}

void run(const QString& folder, int checks, const char* accessibility, bool walk) {
    std::printf("platform %s, accessibility %s, %d checks\n",
                qPrintable(QGuiApplication::platformName()), accessibility, checks);

    auto start = Clock::now();
    const std::size_t listed = check::listChecks(folder).size();
    std::printf("  listing the folder:            %.2f s (%zu entries)\n", secondsSince(start),
                listed);

    start = Clock::now();
    check::AudiogramPanel panel(folder);
    panel.resize(1000, 700);
    panel.show();
    QApplication::processEvents();
    // A screen reader reads the window it is shown from top to bottom.
    if (walk) objectsRead += walkTree(QAccessible::queryAccessibleInterface(&panel));
    auto* list = panel.findChild<QListView*>(QStringLiteral("historyList"));
    std::printf("  opening and showing the panel: %.2f s (%d rows in the view)\n",
                secondsSince(start), list->model()->rowCount());

    start = Clock::now();
    list->setCurrentIndex(list->model()->index(3, 0));
    auto* compare = panel.findChild<QComboBox*>(QStringLiteral("compareCombo"));
    compare->showPopup();
    QApplication::processEvents();
    if (walk) objectsRead += walkTree(QAccessible::queryAccessibleInterface(compare->view()));
    compare->hidePopup();
    panel.compareWith(panel.history()[8].path);
    QApplication::processEvents();
    std::printf("  choosing, opening Compare with: %.2f s (%d rows in the list)\n",
                secondsSince(start), compare->count());

    AnswerYes yes;
    setMessageBoxPresenter(&yes);
    list->setCurrentIndex(list->model()->index(5, 0));
    start = Clock::now();
    panel.findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
    QApplication::processEvents();
    std::printf("  deleting one check:            %.2f s (%zu left)\n", secondsSince(start),
                panel.history().size());
    setMessageBoxPresenter(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    constexpr int checks = 10000;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("checks"));
    for (int i = 0; i < checks; ++i)
        if (!check::saveCheck(checkNumber(i), folder).ok()) return 1;

    // A real bridge connects through the message loop: give it time.
    const auto connecting = std::chrono::seconds(
        qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") ? 15 : 2);
    for (auto until = Clock::now() + connecting; Clock::now() < until && !QAccessible::isActive();)
        QApplication::processEvents(QEventLoop::AllEvents, 100);
    if (QAccessible::isActive()) {
        // The bridge sends the events; the walk stands for the screen
        // reader that would read them.
        run(folder, checks, "active (the platform's bridge)", true);
        std::printf("  the walk read %zu objects\n", objectsRead);
        return 0;
    }
    run(folder, checks, "inactive", false);

    QAccessible::installUpdateHandler(screenReaderStandIn);
    QAccessible::setActive(true);
    // The offscreen platform has no accessibility of its own: no events
    // reach the stand-in there, which then only walks what is shown.
    run(folder, checks - 1,
        QAccessible::isActive() ? "active (a stand-in screen reader)"
                                : "inactive; a stand-in screen reader walks what is shown",
        true);
    std::printf("  the stand-in took %zu events and read %zu objects\n", eventsSeen, objectsRead);
    return 0;
}
