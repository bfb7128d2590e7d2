// The order of a whole check: each ear in turn, its frequencies from 1 kHz
// upwards, then the low ones, and 1 kHz once more in the first ear to see
// whether the answers hold. Each search starts where the listener has just
// heard clearly: the first of an ear at the plan's start (the set-up step's
// reference level), the others about 30 dB above the ear's previous
// threshold. Knows nothing of time or sound.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "check/procedure/ThresholdSearch.h"
#include "check/records/CheckRecord.h"

namespace check {

// How far above the ear's previous threshold the next frequency starts.
inline constexpr int StartAbovePreviousDb = 30;

struct CheckPlan {
    std::vector<Ear> ears;         // in the order they are tested
    std::vector<int> frequencies;  // tested in testOrder()
    SearchLimits limits;           // startDb: where each ear's first search starts
    SearchFactory makeSearch = makeStandardSearch;
};

struct Trial {
    Ear ear = Ear::Right;
    int frequencyHz = 0;
    int levelDb = 0;
    bool retest = false;
};

class CheckProcedure {
public:
    using Playable = std::function<bool(int frequencyHz, int levelDb)>;

    CheckProcedure(CheckPlan plan, Playable playable);
    // The running search refers back to this object.
    CheckProcedure(const CheckProcedure&) = delete;
    CheckProcedure& operator=(const CheckProcedure&) = delete;

    // The presentation due next; none once the check is through.
    std::optional<Trial> current() const;
    void answer(bool heard);
    bool finished() const { return step_ >= steps_.size(); }
    // How often the listener presses with no tone to hear, as far as the
    // check has seen; each search started from now on is told.
    void setFalseAlarmRate(double rate) { falseAlarmRate_ = rate; }

    // Which ear and frequency is under test (0-based), of how many.
    int stepIndex() const { return static_cast<int>(step_); }
    int stepCount() const { return static_cast<int>(steps_.size()); }
    // How far the search under way has come: its presentations so far, of
    // the most it takes.
    int searchPresentations() const { return search_ ? search_->presentations() : 0; }
    int searchMaxPresentations() const { return search_ ? search_->maxPresentations() : 0; }

    // Every ear and frequency of the plan, ears in test order and
    // frequencies rising; what was not reached is "not tested".
    std::vector<EarResult> results() const;
    // The 1 kHz retest, when the plan has one.
    std::optional<EarResult> retest() const;

    // 1, 2, 3, 4, 6, 8 kHz, then 500, 250, 125 Hz; others after them, rising.
    static std::vector<int> testOrder(const std::vector<int>& chosen);

private:
    struct Step {
        Ear ear;
        int frequencyHz;
        bool retest;
        std::optional<SearchOutcome> outcome;
    };

    void startStep();
    int startLevelFor(std::size_t step) const;
    // The threshold measured at the nearest other frequency (in octaves) in
    // the same ear before `step`.
    std::optional<double> neighbourOf(std::size_t step) const;
    EarResult resultOf(const Step& step) const;

    Playable playable_;
    SearchLimits limits_;
    SearchFactory makeSearch_;
    std::vector<Ear> ears_;
    std::vector<Step> steps_;
    std::size_t step_ = 0;
    std::unique_ptr<SearchMethod> search_;
    std::optional<double> falseAlarmRate_;
};

}  // namespace check
