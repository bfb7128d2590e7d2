/*
 * Turns a plan into a fixed list of steps, one per ear and frequency, plus the retest, and runs
 * one threshold search at a time through them. The constructor builds steps_ and starts the first
 * search. answer passes each response to the current search; once that search finishes, its
 * outcome is stored in the step and startStep moves on. Each new search gets its start level and
 * neighbouring threshold from the outcomes already stored for the same ear, so the order of steps_
 * decides what each search is told. results and retest only read the stored outcomes.
 */
#include "check/procedure/CheckProcedure.h"

#include <algorithm>
#include <cmath>

namespace check {

namespace {

constexpr int RetestFrequencyHz = 1000;
// Chosen frequencies missing from this list are still tested, after these ones, in rising order.
constexpr int PreferredOrder[] = {1000, 2000, 3000, 4000, 6000, 8000, 500, 250, 125};

}  // namespace

std::vector<int> CheckProcedure::testOrder(const std::vector<int>& chosen) {
    std::vector<int> order;
    for (int f : PreferredOrder)
        if (std::find(chosen.begin(), chosen.end(), f) != chosen.end()) order.push_back(f);
    // Duplicates in chosen are dropped. For example, {750, 1000, 750} gives the order {1000, 750}.
    std::vector<int> others;
    for (int f : chosen)
        if (std::find(order.begin(), order.end(), f) == order.end() &&
            std::find(others.begin(), others.end(), f) == others.end())
            others.push_back(f);
    std::sort(others.begin(), others.end());
    order.insert(order.end(), others.begin(), others.end());
    return order;
}

CheckProcedure::CheckProcedure(CheckPlan plan, Playable playable)
    : playable_(std::move(playable)),
      limits_(plan.limits),
      makeSearch_(plan.makeSearch ? std::move(plan.makeSearch) : makeStandardSearch) {
    // An ear named twice is tested once, in the place where it first appears.
    for (Ear ear : plan.ears)
        if (std::find(ears_.begin(), ears_.end(), ear) == ears_.end()) ears_.push_back(ear);
    const std::vector<int> order = testOrder(plan.frequencies);
    // Only the first ear gets the retest, as its last step. Ears {Right, Left} with frequencies
    // {500, 1000} give R1000, R500, R1000 retest, L1000, L500.
    for (std::size_t e = 0; e < ears_.size(); ++e) {
        for (int f : order) steps_.push_back({ears_[e], f, false, std::nullopt});
        const bool hasRetest =
            std::find(order.begin(), order.end(), RetestFrequencyHz) != order.end();
        if (e == 0 && hasRetest)
            steps_.push_back({ears_[e], RetestFrequencyHz, true, std::nullopt});
    }
    // Because startStep runs here, a procedure whose steps are all unplayable is already finished
    // when the constructor returns.
    startStep();
}

void CheckProcedure::startStep() {
    // A frequency where nothing is playable ends at once; move past it.
    for (; step_ < steps_.size(); ++step_) {
        const int f = steps_[step_].frequencyHz;
        SearchLimits limits = limits_;
        limits.startDb = startLevelFor(step_);
        limits.falseAlarmRate = falseAlarmRate_;
        limits.neighbourDb = neighbourOf(step_);
        // The search is only told whether a level can be played at this step's frequency.
        search_ = makeSearch_(limits, [this, f](int level) { return playable_(f, level); });
        if (!search_->finished()) return;
        steps_[step_].outcome = search_->outcome();
    }
    // Past the last step no search is kept, so searchPresentations and searchMaxPresentations
    // report 0.
    search_.reset();
}

int CheckProcedure::startLevelFor(std::size_t step) const {
    const Ear ear = steps_[step].ear;
    const int f = steps_[step].frequencyHz;
    int start = limits_.startDb;
    std::optional<int> loudestHere;
    bool previousFound = false;
    // Walks back from the step before this one. The nearest usable outcome for this ear sets the
    // start, but the walk goes on to collect the loudest level played at this same frequency. For
    // example, a previous threshold of 20 gives a start of 50; if 1000 Hz earlier reached 35 at
    // most, the retest starts at min(50, 45) = 45.
    for (std::size_t s = step; s-- > 0;) {
        const Step& earlier = steps_[s];
        if (earlier.ear != ear || !earlier.outcome) continue;
        const SearchOutcome& o = *earlier.outcome;
        if (earlier.frequencyHz == f && o.loudestDb)
            loudestHere = std::max(loudestHere.value_or(*o.loudestDb), *o.loudestDb);
        if (previousFound) continue;
        if (o.status == ResultStatus::Measured && o.thresholdDb) {
            start = *o.thresholdDb + StartAbovePreviousDb;
        } else if (o.status == ResultStatus::BelowRange && o.quietestDb) {
            start = *o.quietestDb + StartAbovePreviousDb;
        } else if (o.status == ResultStatus::NoResponse && o.loudestDb) {
            // After no response, the next search starts at that search's loudest level, with no
            // margin added.
            start = *o.loudestDb;
        } else {
            continue;  // nothing was heard or presented there: look further back
        }
        previousFound = true;
    }
    // Never more than 10 dB above what this ear has already had at this
    // frequency: a tone missed on the way up is the only licence to go louder.
    if (loudestHere) start = std::min(start, *loudestHere + 10);
    return start;
}

std::optional<double> CheckProcedure::neighbourOf(std::size_t step) const {
    const Step& here = steps_[step];
    std::optional<double> nearest;
    double nearestOctaves = 0;
    for (std::size_t s = 0; s < step; ++s) {
        const Step& earlier = steps_[s];
        // The same frequency is left out: a retest leaning on the first
        // result would agree with it whatever the listener did.
        if (earlier.ear != here.ear || earlier.frequencyHz == here.frequencyHz ||
            !earlier.outcome || earlier.outcome->status != ResultStatus::Measured ||
            !earlier.outcome->thresholdDb)
            continue;
        // The distance in octaves counts the same both ways: 2000 and 500 Hz are each 1 octave
        // from 1000 Hz.
        const double octaves =
            std::abs(std::log2(double(earlier.frequencyHz) / double(here.frequencyHz)));
        // On a tie the earlier step is kept, because only a strictly nearer one replaces it.
        if (!nearest || octaves < nearestOctaves) {
            nearest = *earlier.outcome->thresholdDb;
            nearestOctaves = octaves;
        }
    }
    return nearest;
}

std::optional<Trial> CheckProcedure::current() const {
    if (finished()) return std::nullopt;
    const Step& step = steps_[step_];
    // While steps remain, startStep has left an unfinished search in search_, so it is used
    // without a check.
    return Trial{step.ear, step.frequencyHz, *search_->nextLevel(), step.retest};
}

void CheckProcedure::answer(bool heard) {
    if (finished()) return;
    search_->answer(heard);
    if (!search_->finished()) return;
    steps_[step_].outcome = search_->outcome();
    ++step_;
    startStep();
}

EarResult CheckProcedure::resultOf(const Step& step) const {
    EarResult r;
    r.ear = step.ear;
    r.frequencyHz = step.frequencyHz;
    // A step never reached has no outcome, so its result keeps EarResult's default status and
    // empty levels.
    if (step.outcome) {
        r.status = step.outcome->status;
        r.thresholdDb = step.outcome->thresholdDb;
        r.loudestDb = step.outcome->loudestDb;
        r.quietestDb = step.outcome->quietestDb;
        r.intervalDb = step.outcome->intervalDb;
        r.converged = step.outcome->converged;
    }
    return r;
}

std::vector<EarResult> CheckProcedure::results() const {
    std::vector<EarResult> results;
    for (Ear ear : ears_) {
        std::vector<EarResult> forEar;
        // Retest steps are left out here; retest() reports them on their own.
        for (const Step& step : steps_)
            if (step.ear == ear && !step.retest) forEar.push_back(resultOf(step));
        // Frequencies are sorted within each ear, while the ears keep their test order.
        std::sort(forEar.begin(), forEar.end(), [](const EarResult& a, const EarResult& b) {
            return a.frequencyHz < b.frequencyHz;
        });
        results.insert(results.end(), forEar.begin(), forEar.end());
    }
    return results;
}

std::optional<EarResult> CheckProcedure::retest() const {
    for (const Step& step : steps_)
        if (step.retest) return resultOf(step);
    return std::nullopt;
}

}  // namespace check
