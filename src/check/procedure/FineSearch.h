// The adaptive search on a 1 dB grid for one ear at one frequency: a
// posterior over the listener's threshold T and the spread s of a
// psychometric function
//     p(heard | L) = γ + (1 − γ − λ) · Φ((L − T) / s),
// updated after every answer; each next level is the one whose answer is
// expected to leave the least uncertainty (entropy) about T. The search ends
// once the 90 % interval of T is narrower than a set width.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "check/procedure/SearchMethod.h"
#include "check/procedure/ThresholdSearch.h"

namespace check {

struct FineLimits {
    // The first level presented: one the listener is expected to hear.
    int startDb = 30;
    // The quietest level presented.
    int floorDb = -50;
    // The search ends once the 90 % interval of T is narrower than this:
    // 10 dB gives an error well under the standard method's in fewer tones
    // (see the method benchmark); narrower costs more tones than it gains.
    int stopWidthDb = 10;
    // A search that has not settled after this many presentations ends with
    // its best estimate, marked as not converged.
    int maxPresentations = 20;
    // γ: how often the listener presses with no tone to hear, as the session
    // estimated it from its silent presentations and presses between tones.
    double falseAlarmRate = 0.02;
    // λ: how often a clearly audible tone is missed.
    double lapseRate = 0.02;
    // Where the neighbouring frequency's threshold in the same ear lies; the
    // prior leans towards it. Without one the prior is flat over the range.
    std::optional<double> neighbourDb;
};

class FineSearch final : public SearchMethod {
public:
    // `playable(levelDb)` says whether a level stays inside the sample range.
    FineSearch(FineLimits limits, std::function<bool(int)> playable);

    std::optional<int> nextLevel() const override { return next_; }
    void answer(bool heard) override;
    SearchOutcome outcome() const override { return outcome_; }
    int presentations() const override { return presented_; }
    int maxPresentations() const override { return limits_.maxPresentations; }

    // The spreads s (dB) the posterior weighs.
    static constexpr std::array<double, 5> SpreadsDb = {1, 2, 3, 5, 8};

private:
    struct Summary {
        double lowDb = 0;     // 5 % quantile of T
        double medianDb = 0;  // 50 %
        double highDb = 0;    // 95 %
    };

    // Σ over s of the posterior at T's row times p(heard | L, T, s).
    double heardShare(int levelDb, int thresholdIndex) const;
    // The loudest playable level at or below `levelDb`, else the quietest.
    int loudestUpTo(int levelDb) const;
    static std::size_t cell(int thresholdIndex, std::size_t spreadIndex) {
        return static_cast<std::size_t>(thresholdIndex) * SpreadsDb.size() + spreadIndex;
    }
    void update(int levelDb, bool heard);
    // The posterior of T alone, per grid row.
    std::vector<double> thresholdMarginal() const;
    Summary summarize(const std::vector<double>& marginal) const;
    // The most informative level at or below `capDb`.
    int mostInformativeLevel(int capDb, const std::vector<double>& marginal) const;
    void decide();
    void settle(const Summary& summary, bool converged);
    void endAtTop(bool converged);
    void endAtFloor(bool converged);

    FineLimits limits_;
    std::function<bool(int)> playable_;
    std::vector<int> levels_;  // playable levels, rising
    int gridLowDb_ = 0;        // T of the posterior's first row
    int gridRows_ = 0;
    // p(heard | L, T, s) = gamma_ + range_ · Φ((L − T) / s), Φ from a shared table.
    double gamma_ = 0;
    double range_ = 1;
    const double* cdf_ = nullptr;
    std::vector<double> posterior_;  // rows T, columns s; sums to one

    std::optional<int> next_;
    int presented_ = 0;
    std::optional<int> loudestPresented_;
    std::optional<int> loudestHeard_;
    bool lastMissed_ = false;
    int missedAtTop_ = 0;
    int heardAtFloor_ = 0;
    SearchOutcome outcome_;
};

// The fine search where a check asks for a search by the standard method's
// limits: the same start and floor, the fine method's own stopping rule and
// maximum, γ and the neighbour's threshold from the limits where they say.
std::unique_ptr<SearchMethod> makeFineSearch(const SearchLimits& limits,
                                             std::function<bool(int levelDb)> playable);

// γ for the next search: the share of silent presentations answered, leaning
// towards a small rate while there are few, and never below the chance that
// a press made at the rate seen between tones falls into a response window
// `windowMs` long.
double estimateFalseAlarmRate(int silentAnswered, int silentPresented, int pressesBetween,
                              double msBetween, double windowMs);

}  // namespace check
