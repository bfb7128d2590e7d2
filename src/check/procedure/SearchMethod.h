// What the check asks of a threshold search, whichever method it follows:
// the level to present next, the listener's answer to it, and the outcome.
// Pure procedure: no time, no sound, no Qt widgets.
#pragma once

#include <optional>

#include "check/records/CheckRecord.h"

namespace check {

struct SearchOutcome {
    ResultStatus status = ResultStatus::NotTested;
    std::optional<int> thresholdDb;
    std::optional<int> loudestDb;               // the loudest level presented
    std::optional<int> quietestDb{};            // below range: the quietest level presented
    std::optional<LevelInterval> intervalDb{};  // a method's 90 % interval, where it gives one
    bool converged = true;
};

class SearchMethod {
public:
    virtual ~SearchMethod() = default;

    // The level to present next; none once the search has ended.
    virtual std::optional<int> nextLevel() const = 0;
    // The listener's answer to the level last given by nextLevel().
    virtual void answer(bool heard) = 0;
    bool finished() const { return !nextLevel(); }
    virtual SearchOutcome outcome() const = 0;
    virtual int presentations() const = 0;
    // The most presentations the search takes before it ends unsettled.
    virtual int maxPresentations() const = 0;
};

}  // namespace check
