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
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "app/MessageBox.h"
#include "check/records/CheckStore.h"
#include "check/records/HearingTrend.h"
#include "check/records/TrendCsv.h"
#include "check/records/TrendFigures.h"
#include "check/window/AudiogramPanel.h"
#include "check/window/TrendView.h"
#include "check/window/TrendWork.h"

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

// The i-th check of the history. Identical results repeat one pattern; varied
// ones differ in every threshold (a fixed seed per check), and now and then
// in being incomplete, a "no response", the fine method with its interval, or
// another volume (left out of the trend).
check::CheckRecord checkNumber(int i, bool varied) {
    check::CheckRecord r;
    r.started = QDateTime(QDate(2020, 1, 1), QTime(8, 0), QTimeZone(3600)).addSecs(600LL * i);
    r.finished = r.started.addSecs(420);
    r.complete = true;
    r.device = QStringLiteral("Headphones");
    r.outputVolumeDb = -20.0;
    std::mt19937 random(static_cast<std::uint32_t>(i));
    const auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(1, 100)(random) <= percent;
    };
    if (varied) {
        r.complete = !chance(10);
        if (chance(5)) r.outputVolumeDb = -14.0;
        if (chance(30)) r.method = check::SearchMethodKind::Fine;
    }
    for (check::Ear ear : {check::Ear::Right, check::Ear::Left})
        for (int hz : {250, 500, 1000, 2000, 4000, 8000}) {
            check::EarResult e;
            e.ear = ear;
            e.frequencyHz = hz;
            e.status = check::ResultStatus::Measured;
            e.loudestDb = 40;
            e.thresholdDb = 5 + i % 20;
            if (varied) {
                e.thresholdDb = std::uniform_int_distribution<int>(-2, 7)(random) * 5;
                if (r.method == check::SearchMethodKind::Fine)
                    e.intervalDb = check::LevelInterval{*e.thresholdDb - 4, *e.thresholdDb + 4};
                if (chance(3)) {
                    e.status = check::ResultStatus::NoResponse;
                    e.thresholdDb.reset();
                    e.intervalDb.reset();
                }
            }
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
    std::printf(
        "  opening and showing the panel: %.2f s (%d rows in the view; target: under 2 s)\n",
        secondsSince(start), list->model()->rowCount());

    // The changes over time of the shown check, against all the others.
    auto* tabs = panel.findChild<QTabWidget*>(QStringLiteral("resultsTabs"));
    auto* work = panel.findChild<check::TrendWork*>();
    // Until the figures worked out off the GUI thread are in the view.
    const auto waitForTrend = [work] {
        while (work->busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QApplication::processEvents();
    };
    start = Clock::now();
    tabs->setCurrentIndex(1);
    const double computed = secondsSince(start);
    QApplication::processEvents();
    std::printf("  \"Over time\" held the GUI thread: %.3f s, then drawn\n", computed);
    waitForTrend();
    if (walk) objectsRead += walkTree(QAccessible::queryAccessibleInterface(tabs->currentWidget()));
    std::printf("  showing \"Over time\":          %.3f s (target: under 1 s)\n",
                secondsSince(start));
    {
        // Where that time goes: the work on the worker, then putting the
        // figures in place on the GUI thread.
        auto* view = panel.findChild<check::TrendView*>();
        const std::vector<check::CheckRecord> records = check::readableChecks(panel.history());
        start = Clock::now();
        check::TrendFigures figures = check::workOutTrend(records, panel.shownCheck(), {});
        const double worked = secondsSince(start);
        view->setChecks({}, std::nullopt);
        start = Clock::now();
        view->showFigures(std::move(figures));
        QApplication::processEvents();
        std::printf("    worked out: %.3f s; put in place on the GUI thread: %.3f s\n", worked,
                    secondsSince(start));
        // "Export..." of "Over time" writes on the GUI thread.
        QTemporaryDir exports;
        start = Clock::now();
        const QString error = check::exportTrendCsv(exports.filePath(QStringLiteral("trend.csv")),
                                                    view->comparable().checks);
        std::printf("  exporting \"Over time\" as CSV: %.3f s (%zu checks)%s\n",
                    secondsSince(start), view->comparable().checks.size(),
                    error.isEmpty() ? "" : " failed");
    }
    // A History click with either tab in front.
    for (int tab : {1, 0}) {
        tabs->setCurrentIndex(tab);
        QApplication::processEvents();
        waitForTrend();
        start = Clock::now();
        list->setCurrentIndex(list->model()->index(tab == 1 ? 1 : 2, 0));
        QApplication::processEvents();
        std::printf("  a History click, %s: %.3f s (target: under 0.1 s)\n",
                    tab == 1 ? "\"Over time\" shown" : "the audiogram shown", secondsSince(start));
        if (tab == 1) {
            waitForTrend();
            std::printf("    and its changes over time shown: %.3f s\n", secondsSince(start));
        }
    }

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

// history_bench [CHECKS [identical|varied]]: 10,000 checks with varied
// results unless told otherwise.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int checks = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10000;
    const bool varied = argc <= 2 || std::strcmp(argv[2], "identical") != 0;
    std::printf("%d checks with %s results\n", checks, varied ? "varied" : "identical");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("checks"));
    for (int i = 0; i < checks; ++i)
        if (!check::saveCheck(checkNumber(i, varied), folder).ok()) return 1;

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
