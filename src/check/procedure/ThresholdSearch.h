// The modified ascending method for one ear at one frequency: start at a
// clearly audible level, 10 dB up after each miss until the first response,
// then 10 dB down after each response and 5 dB up after each miss; the
// threshold is the first level heard on two of at most three ascending
// presentations (three of at most five at the loudest level, four of at most
// five at the quietest, where chance presses would otherwise decide). A
// threshold at the quietest level the search may present is "below range":
// the search could not go lower, and the listener's presses with no tone do
// not explain the responses there. The loudest level is "no response" only
// once it has been missed three times.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "check/procedure/SearchMethod.h"
#include "check/records/CheckRecord.h"

namespace check {

class ThresholdSearch final : public SearchMethod {
public:
    // `playable(levelDb)` says whether a level stays inside the sample range.
    ThresholdSearch(SearchLimits limits, std::function<bool(int)> playable);

    // The level to present next; none once the search has ended.
    std::optional<int> nextLevel() const override;
    void answer(bool heard) override;
    SearchOutcome outcome() const override { return outcome_; }
    int presentations() const override { return presented_; }
    int maxPresentations() const override { return limits_.maxPresentations; }

private:
    struct Tally {
        int presented = 0;
        int heard = 0;
    };

    // The highest playable level at or below `levelDb` and at or above the
    // floor, to the decibel.
    std::optional<int> highestPlayableUpTo(int levelDb) const;
    // The lowest playable grid level above `levelDb`, within reach.
    std::optional<int> lowestPlayableAbove(int levelDb) const;
    void answerWhileApproaching(bool heard);
    void answerWhileBracketing(bool heard);
    // The quietest level this search presents, or the loudest it can.
    bool atEnd(int levelDb) const;
    int presentationsCounted(int levelDb) const;
    int responsesNeeded(int levelDb) const;
    // Whether the responses at `levelDb` are more than the listener's
    // presses with no tone explain: always, except at the floor.
    bool beyondChance(int levelDb) const;
    void settle(int thresholdDb);
    // The outcome for a threshold at `thresholdDb`: measured, or below range.
    void record(int thresholdDb);
    void giveUp();

    SearchLimits limits_;
    std::function<bool(int)> playable_;
    std::optional<int> next_;
    int floor_ = 0;  // the quietest level this search presents
    int missesAtLoudest_ = 0;
    bool approaching_ = true;  // still going up in 10 dB steps to the first response
    bool lastMissed_ = false;
    int presented_ = 0;
    std::map<int, Tally> ascending_;
    Tally atFloor_;  // every presentation at the floor, counted or not
    SearchOutcome outcome_;
};

// The audiometers' 5 dB ascending method for a check's limits.
std::unique_ptr<SearchMethod> makeStandardSearch(const SearchLimits& limits,
                                                 std::function<bool(int levelDb)> playable);

}  // namespace check
