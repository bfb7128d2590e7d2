// Figures of a long History: the time to list 10,000 saved checks, to open
// the results panel over them and show it, and to delete one, printed for
// the platform and accessibility settings it runs under. For the figures
// with a screen reader's bridge on, run it inside a session bus with the
// bridge forced on:
//   dbus-run-session -- env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 ./history_bench
// or, without a bus, ORVANE_BENCH_ACCESSIBLE=1 ./history_bench.
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeZone>
#include <chrono>
#include <cstdio>

#include "app/MessageBox.h"
#include "check/AudiogramPanel.h"
#include "check/CheckStore.h"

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

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    constexpr int checks = 10000;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("checks"));
    for (int i = 0; i < checks; ++i)
        if (!check::saveCheck(checkNumber(i), folder).ok()) return 1;

    // A screen reader's bridge connects through the message loop: give it time.
    // ORVANE_BENCH_ACCESSIBLE=1 turns accessibility on without one.
    if (qEnvironmentVariableIntValue("ORVANE_BENCH_ACCESSIBLE") == 1) QAccessible::setActive(true);
    for (auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;)
        QApplication::processEvents(QEventLoop::AllEvents, 100);
    std::printf("platform %s, accessibility %s, %d checks\n",
                qPrintable(QGuiApplication::platformName()),
                QAccessible::isActive() ? "active" : "inactive", checks);

    auto start = Clock::now();
    const std::size_t listed = check::listChecks(folder).size();
    std::printf("listing the folder:            %.2f s (%zu entries)\n", secondsSince(start),
                listed);

    start = Clock::now();
    check::AudiogramPanel panel(folder);
    panel.resize(1000, 700);
    panel.show();
    QApplication::processEvents();
    std::printf("opening and showing the panel: %.2f s (%d rows in the view)\n",
                secondsSince(start),
                panel.findChild<QListView*>(QStringLiteral("historyList"))->model()->rowCount());
    std::printf("accessibility after showing:   %s\n",
                QAccessible::isActive() ? "active" : "inactive");

    AnswerYes yes;
    setMessageBoxPresenter(&yes);
    auto* list = panel.findChild<QListView*>(QStringLiteral("historyList"));
    list->setCurrentIndex(list->model()->index(5, 0));
    start = Clock::now();
    panel.findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
    QApplication::processEvents();
    std::printf("deleting one check:            %.2f s (%zu left)\n", secondsSince(start),
                panel.history().size());
    setMessageBoxPresenter(nullptr);
    return 0;
}
