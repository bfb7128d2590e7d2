// The check's clock moved by hand: whole hearing checks run in milliseconds
// and the same way every time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "check/procedure/CheckClock.h"

namespace checktest {

class ManualClock : public check::CheckClock {
public:
    std::int64_t nowMs() const override { return now_; }
    TaskId callAt(std::int64_t atMs, std::function<void()> task) override {
        tasks_[++lastId_] = {std::max(atMs, nowMs()), std::move(task)};
        return lastId_;
    }
    void cancel(TaskId id) override { tasks_.erase(id); }

    // Runs the earliest task, moving the clock to its time; false when none is left.
    virtual bool runNext() {
        if (tasks_.empty()) return false;
        now_ = std::max(now_, earliestTaskMs());
        runEarliest();
        return true;
    }
    // Runs every task due within `ms`, then stands that much later.
    virtual void advance(std::int64_t ms) {
        const std::int64_t until = nowMs() + ms;
        while (!tasks_.empty() && earliestTaskMs() <= until) runNext();
        now_ = std::max(now_, until);
    }
    // Runs every task due until `atMs`, then stands at `atMs`.
    void advanceTo(std::int64_t atMs) { advance(std::max<std::int64_t>(0, atMs - nowMs())); }
    std::size_t pending() const { return tasks_.size(); }

protected:
    bool hasTasks() const { return !tasks_.empty(); }
    bool hasTask(TaskId id) const { return tasks_.count(id) != 0; }
    // When the earliest task is due; INT64_MAX when none is waiting.
    std::int64_t earliestTaskMs() const {
        std::int64_t t = INT64_MAX;
        for (const auto& [id, task] : tasks_) t = std::min(t, task.first);
        return t;
    }
    // Runs the earliest task (of equal times, the first asked for) without
    // moving the clock.
    void runEarliest() {
        const auto it = std::min_element(tasks_.begin(), tasks_.end(), [](auto& a, auto& b) {
            return a.second.first < b.second.first ||
                   (a.second.first == b.second.first && a.first < b.first);
        });
        auto task = std::move(it->second.second);
        tasks_.erase(it);
        task();
    }

private:
    std::int64_t now_ = 0;
    TaskId lastId_ = 0;
    std::map<TaskId, std::pair<std::int64_t, std::function<void()>>> tasks_;
};

}  // namespace checktest
