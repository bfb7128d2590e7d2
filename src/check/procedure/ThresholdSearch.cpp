#include "check/procedure/ThresholdSearch.h"

#include <algorithm>

namespace check {

namespace {

// Two responses are needed among at most three ascending presentations.
constexpr int AscendingPresentationsCounted = 3;
constexpr int ResponsesForThreshold = 2;
// At the quietest and the loudest level two chance presses would make
// "below range" or a threshold the listener cannot hear: there three
// responses are needed among at most four.
constexpr int AscendingPresentationsCountedAtEnd = 4;
constexpr int ResponsesForThresholdAtEnd = 3;
constexpr int StepDownDb = 10;
constexpr int StepUpDb = 5;
constexpr int ApproachStepDb = 10;

}  // namespace

ThresholdSearch::ThresholdSearch(SearchLimits limits, std::function<bool(int)> playable)
    : limits_(limits), playable_(std::move(playable)) {
    next_ = highestPlayableUpTo(limits_.startDb);
    // A start under the clean range begins at its quietest level instead.
    if (!next_) next_ = lowestPlayableAbove(limits_.startDb);
    // Nothing fits the sample range: nothing can be played here.
    if (!next_) {
        outcome_.status = ResultStatus::NoResponse;
        return;
    }
    floor_ = *next_;
    while (floor_ - StepUpDb >= limits_.floorDb && playable_(floor_ - StepUpDb)) floor_ -= StepUpDb;
}

std::optional<int> ThresholdSearch::lowestPlayableAbove(int levelDb) const {
    constexpr int ReachDb = 300;
    for (int level = std::max(levelDb, limits_.floorDb); level <= levelDb + ReachDb;
         level += StepUpDb)
        if (playable_(level)) return level;
    return std::nullopt;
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
        next_ = std::max(level - StepDownDb, floor_);
        return;
    }
    // The last step up may land between the grid's 10 dB steps: the loudest
    // clean tone is tried before giving up.
    const std::optional<int> louder = highestPlayableUpTo(level + ApproachStepDb);
    if (louder && *louder > level) {
        next_ = louder;
        return;
    }
    // One miss may be a lapse of attention: the loudest level is given a
    // second chance before it counts as not heard.
    if (++missesAtLoudest_ < 2) return;
    next_.reset();
    outcome_.status = ResultStatus::NoResponse;
}

void ThresholdSearch::answerWhileBracketing(bool heard) {
    const int level = *next_;
    Tally& tally = ascending_[level];
    const bool ascending = lastMissed_ || level == floor_;
    if (ascending && tally.presented < presentationsCounted(level)) {
        ++tally.presented;
        if (heard && ++tally.heard >= responsesNeeded(level)) {
            settle(level);
            return;
        }
    }
    if (heard) {
        lastMissed_ = false;
        next_ = std::max(level - StepDownDb, floor_);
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
    const int chancesLeft = presentationsCounted(level) - tally.presented;
    if (tally.heard + chancesLeft < responsesNeeded(level)) giveUp();
}

bool ThresholdSearch::atEnd(int levelDb) const {
    if (levelDb <= floor_) return true;
    const std::optional<int> louder = highestPlayableUpTo(levelDb + StepUpDb);
    return !louder || *louder <= levelDb;
}

int ThresholdSearch::presentationsCounted(int levelDb) const {
    return atEnd(levelDb) ? AscendingPresentationsCountedAtEnd : AscendingPresentationsCounted;
}

int ThresholdSearch::responsesNeeded(int levelDb) const {
    return atEnd(levelDb) ? ResponsesForThresholdAtEnd : ResponsesForThreshold;
}

void ThresholdSearch::settle(int thresholdDb) {
    next_.reset();
    outcome_.converged = true;
    record(thresholdDb);
}

void ThresholdSearch::record(int thresholdDb) {
    // Heard at the quietest level presented: the threshold may lie anywhere
    // below it, so it is never saved as measured.
    if (thresholdDb <= floor_) {
        outcome_.status = ResultStatus::BelowRange;
        outcome_.quietestDb = floor_;
        return;
    }
    outcome_.status = ResultStatus::Measured;
    outcome_.thresholdDb = thresholdDb;
}

void ThresholdSearch::giveUp() {
    next_.reset();
    outcome_.converged = false;
    // The best estimate: the lowest level heard on at least half of its
    // ascending presentations.
    for (const auto& [level, tally] : ascending_) {
        const bool end = atEnd(level);
        if (tally.heard > 0 && 2 * tally.heard >= tally.presented &&
            (!end || tally.heard >= ResponsesForThresholdAtEnd)) {
            record(level);
            return;
        }
    }
    outcome_.status = ResultStatus::NoResponse;
}

std::unique_ptr<SearchMethod> makeStandardSearch(const SearchLimits& limits,
                                                 std::function<bool(int levelDb)> playable) {
    return std::make_unique<ThresholdSearch>(limits, std::move(playable));
}

}  // namespace check
