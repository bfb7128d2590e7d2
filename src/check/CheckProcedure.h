// The order of a whole check: each ear in turn, its frequencies from 1 kHz
// upwards, then the low ones, and 1 kHz once more in the first ear to see
// whether the answers hold. Knows nothing of time or sound.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "check/CheckRecord.h"
#include "check/ThresholdSearch.h"

namespace check {

struct CheckPlan {
    std::vector<Ear> ears;         // in the order they are tested
    std::vector<int> frequencies;  // tested in testOrder()
    SearchLimits limits;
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

    // Which ear and frequency is under test (0-based), of how many.
    int stepIndex() const { return static_cast<int>(step_); }
    int stepCount() const { return static_cast<int>(steps_.size()); }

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
    EarResult resultOf(const Step& step) const;

    Playable playable_;
    SearchLimits limits_;
    std::vector<Ear> ears_;
    std::vector<Step> steps_;
    std::size_t step_ = 0;
    std::optional<ThresholdSearch> search_;
};

}  // namespace check
