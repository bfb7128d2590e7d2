// The modified ascending method for one ear at one frequency: start at a
// clearly audible level, 10 dB down after each response, 5 dB up after each
// miss; the threshold is the first level heard on two of at most three
// ascending presentations.
#pragma once

#include <functional>
#include <map>
#include <optional>

#include "check/CheckRecord.h"
#include "check/SearchMethod.h"

namespace check {

struct SearchLimits {
    int startDb = 30;
    // Levels below this are not presented; every presentation at the floor
    // counts as ascending, so a listener who hears it still converges.
    int floorDb = -50;
    // A search that has not settled after this many presentations ends with
    // its best estimate, marked as not converged.
    int maxPresentations = 30;
};

class ThresholdSearch final : public SearchMethod {
public:
    // `playable(levelDb)` says whether a level stays inside the sample range.
    ThresholdSearch(SearchLimits limits, std::function<bool(int)> playable);

    // The level to present next; none once the search has ended.
    std::optional<int> nextLevel() const override;
    void answer(bool heard) override;
    SearchOutcome outcome() const override { return outcome_; }
    int presentations() const override { return presented_; }

private:
    struct Tally {
        int presented = 0;
        int heard = 0;
    };

    // The highest playable grid level at or below `levelDb` and at or above
    // the floor.
    std::optional<int> highestPlayableUpTo(int levelDb) const;
    void answerWhileApproaching(bool heard);
    void answerWhileBracketing(bool heard);
    void settle(int thresholdDb);
    void giveUp();

    SearchLimits limits_;
    std::function<bool(int)> playable_;
    std::optional<int> next_;
    bool approaching_ = true;  // still going up in 10 dB steps to the first response
    bool lastMissed_ = false;
    int presented_ = 0;
    std::map<int, Tally> ascending_;
    SearchOutcome outcome_;
};

}  // namespace check
