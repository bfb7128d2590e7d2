// Time for the hearing check: when presentations start, how long gaps last,
// when a press counts. Tests drive a clock of their own, so a whole check
// runs in milliseconds and the same way every time.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>

class QTimer;

namespace check {

class CheckClock {
public:
    using TaskId = int;

    virtual ~CheckClock() = default;
    // Milliseconds since some fixed start; never goes back.
    virtual std::int64_t nowMs() const = 0;
    // Runs `task` once, on the GUI thread, when the clock reaches `atMs`.
    virtual TaskId callAt(std::int64_t atMs, std::function<void()> task) = 0;
    // A cancelled or finished task is forgotten; cancelling twice is harmless.
    virtual void cancel(TaskId id) = 0;
};

// The real clock: a monotonic timer and precise single-shot Qt timers.
class SteadyCheckClock final : public QObject, public CheckClock {
public:
    SteadyCheckClock();
    ~SteadyCheckClock() override;

    std::int64_t nowMs() const override;
    TaskId callAt(std::int64_t atMs, std::function<void()> task) override;
    void cancel(TaskId id) override;

private:
    QElapsedTimer elapsed_;
    TaskId lastId_ = 0;
    std::map<TaskId, QTimer*> timers_;
};

}  // namespace check
