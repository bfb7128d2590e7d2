/*
 * Implements the real check clock: nowMs reads a monotonic timer started at construction, and
 * callAt turns each task into a precise single-shot QTimer owned by this object. Each timer is
 * kept under its id until it fires or is cancelled.
 */
#include "check/procedure/CheckClock.h"

#include <QTimer>
#include <algorithm>

namespace check {

SteadyCheckClock::SteadyCheckClock() { elapsed_.start(); }

SteadyCheckClock::~SteadyCheckClock() = default;  // the timers are children

std::int64_t SteadyCheckClock::nowMs() const { return elapsed_.elapsed(); }

CheckClock::TaskId SteadyCheckClock::callAt(std::int64_t atMs, std::function<void()> task) {
    // Ids start at 1 and only rise, so 0 is never handed out.
    const TaskId id = ++lastId_;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, id, task = std::move(task)] {
        // Forget the timer first: the task may schedule or cancel others.
        cancel(id);
        task();
    });
    timers_[id] = timer;
    // A deadline already passed gives a delay of 0, so the task runs on the next pass of the event
    // loop; the upper bound keeps the delay inside an int.
    timer->start(static_cast<int>(std::clamp<std::int64_t>(atMs - nowMs(), 0, 1 << 30)));
    return id;
}

void SteadyCheckClock::cancel(TaskId id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

}  // namespace check
