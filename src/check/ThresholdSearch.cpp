#include "check/ThresholdSearch.h"

#include <algorithm>

namespace check {

namespace {

// Two responses are needed among at most three ascending presentations.
constexpr int AscendingPresentationsCounted = 3;
constexpr int ResponsesForThreshold = 2;
constexpr int StepDownDb = 10;
constexpr int StepUpDb = 5;
constexpr int ApproachStepDb = 10;

}  // namespace

ThresholdSearch::ThresholdSearch(SearchLimits limits, std::function<bool(int)> playable)
    : limits_(limits), playable_(std::move(playable)) {
    next_ = highestPlayableUpTo(limits_.startDb);
    // Not even the floor fits the sample range: nothing can be played here.
    if (!next_) outcome_.status = ResultStatus::NoResponse;
}

std::optional<int> ThresholdSearch::nextLevel() const { return next_; }

std::optional<int> ThresholdSearch::highestPlayableUpTo(int levelDb) const {
    for (int level = levelDb; level >= limits_.floorDb; level -= StepUpDb)
        if (playable_(level)) return level;
    return std::nullopt;
}

void ThresholdSearch::answer(bool heard) {
    if (!next_) return;
    const int level = *next_;
    ++presented_;
    outcome_.loudestDb = std::max(outcome_.loudestDb.value_or(level), level);
    if (approaching_)
        answerWhileApproaching(heard);
    else
        answerWhileBracketing(heard);
    if (next_ && presented_ >= limits_.maxPresentations) giveUp();
}

void ThresholdSearch::answerWhileApproaching(bool heard) {
    const int level = *next_;
    if (heard) {
        approaching_ = false;
        lastMissed_ = false;
        next_ = std::max(level - StepDownDb, limits_.floorDb);
        return;
    }
    // The last step up may land between the grid's 10 dB steps: the loudest
    // clean tone is tried before giving up.
    const std::optional<int> louder = highestPlayableUpTo(level + ApproachStepDb);
    if (louder && *louder > level) {
        next_ = louder;
        return;
    }
    next_.reset();
    outcome_.status = ResultStatus::NoResponse;
}

void ThresholdSearch::answerWhileBracketing(bool heard) {
    const int level = *next_;
    Tally& tally = ascending_[level];
    const bool ascending = lastMissed_ || level == limits_.floorDb;
    if (ascending && tally.presented < AscendingPresentationsCounted) {
        ++tally.presented;
        if (heard && ++tally.heard >= ResponsesForThreshold) {
            settle(level);
            return;
        }
    }
    if (heard) {
        lastMissed_ = false;
        next_ = std::max(level - StepDownDb, limits_.floorDb);
        return;
    }
    lastMissed_ = true;
    const std::optional<int> louder = highestPlayableUpTo(level + StepUpDb);
    if (louder && *louder > level) {
        next_ = louder;
        return;
    }
    // Missed at the loudest clean level: ask again there while it can still
    // reach two responses.
    const int chancesLeft = AscendingPresentationsCounted - tally.presented;
    if (tally.heard + chancesLeft < ResponsesForThreshold) giveUp();
}

void ThresholdSearch::settle(int thresholdDb) {
    next_.reset();
    outcome_.status = ResultStatus::Measured;
    outcome_.thresholdDb = thresholdDb;
    outcome_.converged = true;
}

void ThresholdSearch::giveUp() {
    next_.reset();
    outcome_.converged = false;
    // The best estimate: the lowest level heard on at least half of its
    // ascending presentations.
    for (const auto& [level, tally] : ascending_) {
        if (tally.heard > 0 && 2 * tally.heard >= tally.presented) {
            outcome_.status = ResultStatus::Measured;
            outcome_.thresholdDb = level;
            return;
        }
    }
    outcome_.status = ResultStatus::NoResponse;
}

}  // namespace check
