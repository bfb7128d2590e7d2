#include "check/procedure/ThresholdSearch.h"

#include <algorithm>
#include <cmath>

namespace check {

namespace {

// Two responses are needed among at most three ascending presentations.
constexpr int AscendingPresentationsCounted = 3;
constexpr int ResponsesForThreshold = 2;
// At the quietest and the loudest level two chance presses would make
// "below range" or a threshold the listener cannot hear: there at most five
// ascending presentations count. At the loudest, three responses make the
// threshold and three misses "no response": two misses of four are what a
// listener 5 dB under it gives one time in thirty; three of five, one time in
// three hundred.
constexpr int AscendingPresentationsCountedAtEnd = 5;
constexpr int ResponsesForThresholdAtEnd = 3;
// "Below range" needs four responses at the floor: a listener whose slope is
// shallow (7 dB) and whose threshold lies 5 dB above it presses there one
// time in four, and gives three of five one time in eight, four of five one
// time in fifty.
constexpr int ResponsesForBelowRange = 4;
// ... and responses that the listener's presses with no tone explain less
// than this often: once in five hundred searches, so that a check's thirteen
// give a chance "below range" less than once in thirty checks.
constexpr double ChanceForBelowRange = 0.002;
// The false-alarm rate assumed before the check has estimated one.
constexpr double AssumedFalseAlarmRate = 0.03;
// At the loudest level, misses a listener who hears it gives as lapses: the
// first is asked again while approaching, as is the second.
constexpr int MissesForNoResponse = 3;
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
    // In 1 dB steps: the loudest clean level often lies between two of the
    // grid's, and a listener 5 dB under it must be asked there, not up to
    // 4 dB lower, before "no response".
    for (int level = levelDb; level >= limits_.floorDb; --level)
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
    // A miss or two may be lapses of attention: the loudest level is asked
    // again before it counts as not heard.
    if (++missesAtLoudest_ < MissesForNoResponse) return;
    next_.reset();
    outcome_.status = ResultStatus::NoResponse;
}

void ThresholdSearch::answerWhileBracketing(bool heard) {
    const int level = *next_;
    Tally& tally = ascending_[level];
    const bool ascending = lastMissed_ || level == floor_;
    if (ascending && tally.presented < presentationsCounted(level)) {
        ++tally.presented;
        tally.heard += heard;
    }
    if (level <= floor_) {
        ++atFloor_.presented;
        atFloor_.heard += heard;
    }
    if (heard && tally.heard >= responsesNeeded(level) && beyondChance(level)) {
        settle(level);
        return;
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
    if (levelDb <= floor_) return ResponsesForBelowRange;
    return atEnd(levelDb) ? ResponsesForThresholdAtEnd : ResponsesForThreshold;
}

bool ThresholdSearch::beyondChance(int levelDb) const {
    if (levelDb > floor_) return true;
    // The chance of at least as many presses in as many silent presentations
    // at the false-alarm rate, over every presentation at the floor: where
    // chance presses are common, a listener who hears the floor is asked
    // there until the evidence is plain.
    const double p = std::clamp(limits_.falseAlarmRate.value_or(AssumedFalseAlarmRate), 0.0, 1.0);
    const int n = atFloor_.presented;
    double chance = 0;
    for (int k = atFloor_.heard; k <= n; ++k) {
        double term = std::pow(p, k) * std::pow(1 - p, n - k);
        for (int i = 0; i < k; ++i) term *= double(n - i) / double(i + 1);
        chance += term;
    }
    return chance < ChanceForBelowRange;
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
    // ascending presentations; at the floor, only with the evidence that
    // settles there. A loudest level heard twice is the listener's, not
    // chance's: "no response" there needs three misses.
    for (const auto& [level, tally] : ascending_) {
        const bool floor = level <= floor_;
        if (tally.heard > 0 && 2 * tally.heard >= tally.presented &&
            (!floor || (tally.heard >= ResponsesForBelowRange && beyondChance(level))) &&
            tally.heard >= (atEnd(level) ? ResponsesForThreshold : 1)) {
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
