/*
 * Runs workOutTrend for a TrendView, either at once or on the Qt thread pool, covering the view
 * with a note and a busy bar meanwhile. Each background run gets its own Job with a stop flag, and
 * job_ points at the latest one. A finished run whose job is no longer job_, or whose flag is set,
 * is ignored. cancel sets the flag and hides the note; the worker reads the flag through the
 * callback given to workOutTrend. An event filter on the view keeps the note at the view's size.
 */
#include "check/window/TrendWork.h"

#include <QApplication>
#include <QEvent>
#include <QFutureWatcher>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "check/records/TrendFigures.h"
#include "check/window/TrendView.h"

namespace check {

struct TrendWork::Job {
    // The Job is shared by the worker lambda and the finished handler, so it lives until both are
    // done. The flag is atomic because the worker reads it while the GUI thread sets it.
    std::atomic<bool> stop{false};
};

TrendWork::TrendWork(TrendView* view, QObject* parent)
    : QObject(parent), view_(view), viewObject_(view) {
    note_ = new QWidget(view);
    note_->setObjectName(QStringLiteral("trendWorkNote"));
    note_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(note_);
    layout->addStretch();
    noteText_ = new QLabel(WorkingOutTrendText, note_);
    noteText_->setObjectName(QStringLiteral("trendWorkText"));
    noteText_->setAlignment(Qt::AlignCenter);
    noteText_->setWordWrap(true);
    // Focusable, so a screen reader reads it where the view's controls were.
    noteText_->setFocusPolicy(Qt::StrongFocus);
    noteBar_ = new QProgressBar(note_);
    noteBar_->setObjectName(QStringLiteral("trendWorkBar"));
    noteBar_->setRange(0, 0);  // how long it takes is not known
    noteBar_->setTextVisible(false);
    noteBar_->setAccessibleName(WorkingOutTrendText);
    noteBar_->setMaximumWidth(300);
    layout->addWidget(noteText_);
    layout->addWidget(noteBar_, 0, Qt::AlignHCenter);
    layout->addStretch();
    note_->hide();
    view->installEventFilter(this);
}

// Flags any running job to stop; the worker itself is not waited for.
TrendWork::~TrendWork() { cancel(); }

void TrendWork::show(std::vector<CheckRecord> records, std::optional<CheckRecord> shown) {
    // Any earlier run is dropped first, so only this call's result can reach the view.
    cancel();
    if (!view_) return;
    // The current baseline is read before any work and passed on as the one to keep.
    const std::optional<CheckRecord> keep = view_->baseline();
    // For example, 499 records are worked out here and shown before returning, while 500 go to the
    // pool.
    if (records.size() < TrendWorkedOutAtOnceBelow) {
        view_->showFigures(workOutTrend(records, shown, keep));
        emit this->shown();
        return;
    }
    auto job = std::make_shared<Job>();
    job_ = job;
    auto* watcher = new QFutureWatcher<TrendFigures>(this);
    connect(watcher, &QFutureWatcher<TrendFigures>::finished, this, [this, watcher, job] {
        watcher->deleteLater();
        if (job != job_ || job->stop) return;  // overtaken or cancelled
        job_.reset();
        showBusy(false);
        if (!view_) return;
        view_->showFigures(watcher->result());
        emit this->shown();
    });
    // Core-only data goes across, by value; the stop flag is the job's own.
    watcher->setFuture(
        QtConcurrent::run([job, records = std::move(records), shown = std::move(shown), keep] {
            // The job is captured by shared_ptr, so its flag stays alive on the worker thread
            // after job_ lets go of it.
            return workOutTrend(records, shown, keep, [&job] { return job->stop.load(); });
        }));
    showBusy(true);
}

void TrendWork::cancel() {
    if (!job_) return;
    job_->stop = true;
    job_.reset();
    showBusy(false);
}

void TrendWork::showBusy(bool busy) {
    if (!view_) return;
    if (busy) {
        placeNote();
        // If focus was inside the view, which the note is about to cover, it moves to the note's
        // text. Focus elsewhere is left alone.
        const bool hadFocus = view_->isAncestorOf(QApplication::focusWidget());
        note_->show();
        note_->raise();
        if (hadFocus) noteText_->setFocus();
    } else {
        note_->hide();
    }
}

void TrendWork::placeNote() { note_->setGeometry(view_->rect()); }

bool TrendWork::eventFilter(QObject* watched, QEvent* event) {
    // By address: the view sends events to its filters while it is being
    // destroyed, when it is no longer a TrendView to cast to.
    if (event->type() == QEvent::Resize && watched == viewObject_) placeNote();
    return QObject::eventFilter(watched, event);
}

}  // namespace check
