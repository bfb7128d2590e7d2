// The adaptive search on a 1 dB grid for one ear at one frequency: a
// posterior over the listener's threshold T, the spread s of a psychometric
// function and how often the listener lapses, λ,
//     p(heard | L) = γ + (1 − γ − λ) · Φ((L − T) / s),
// updated after every answer; each next level is the one whose answer is
// expected to leave the least uncertainty (entropy) about T. The search ends
// once the 90 % interval of T, over every spread and lapse rate still
// likely, is narrower than a set width; an answer that contradicts all the
// others is asked again first. The interval it gives is the wider 95 % one.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "check/procedure/SearchMethod.h"
#include "check/procedure/ThresholdSearch.h"

namespace check {

// A check's limits as the fine search reads them: startDb, one the listener
// is expected to hear; floorDb, the quietest level presented; neighbourDb,
// where the neighbouring frequency's threshold in the same ear lies, which
// the prior leans towards (without one the prior is flat over the range).
// Its own maximum, and what its stopping rule and posterior need besides.
struct FineLimits : SearchLimits {
    // A search that has not settled after this many presentations ends with
    // its best estimate, marked as not converged.
    static constexpr int OwnMaxPresentations = 20;
    // γ where the limits do not say: how often the listener presses with no
    // tone to hear, as the session estimated it from its silent presentations
    // and presses between tones.
    static constexpr double DefaultFalseAlarmRate = 0.02;

    FineLimits() { maxPresentations = OwnMaxPresentations; }

    // The search ends once the 90 % interval of T is narrower than this:
    // 10 dB gives an error well under the standard method's in fewer tones
    // (see the method benchmark); narrower costs more tones than it gains.
    int stopWidthDb = 10;
    // λ: how often a clearly audible tone is missed. The posterior weighs
    // this rate and LapseRates beside it, so that a listener who lapses more
    // often moves the threshold little with each miss.
    double lapseRate = 0.02;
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
    // The lapse rate weighed besides FineLimits::lapseRate.
    static constexpr std::array<double, 1> LapseRates = {0.06};
    static constexpr std::size_t Lapses = LapseRates.size() + 1;

private:
    struct Summary {
        double lowDb = 0;        // 5 % quantile of T
        double medianDb = 0;     // 50 %
        double highDb = 0;       // 95 %
        double reportLowDb = 0;  // the interval given with the threshold
        double reportHighDb = 0;
    };

    // Σ over s of the posterior at T's row times p(heard | L, T, s).
    double heardShare(int levelDb, int thresholdIndex) const;
    // The loudest playable level at or below `levelDb`, else the quietest.
    int loudestUpTo(int levelDb) const;
    static constexpr std::size_t Columns = SpreadsDb.size() * Lapses;
    static std::size_t cell(int thresholdIndex, std::size_t column) {
        return static_cast<std::size_t>(thresholdIndex) * Columns + column;
    }
    void update(int levelDb, bool heard);
    // Takes answers_[index] back out of the posterior.
    void leaveOut(std::size_t index);
    // The posterior of T alone, per grid row.
    std::vector<double> thresholdMarginal() const;
    Summary summarize(const std::vector<double>& marginal) const;
    // The most informative level at or below `capDb`.
    int mostInformativeLevel(int capDb, const std::vector<double>& marginal) const;
    // p(heard | L) over the posterior, leaving γ and λ out.
    double audibleShare(int levelDb) const;
    // A level answered once against what every other answer says, not yet
    // asked again: a miss where the tone should be clearly heard, or a press
    // where it should be inaudible.
    std::optional<int> contradictedLevel() const;
    // Whether `heard` of `presented` presses at one level are more than
    // presses at the false-alarm rate explain.
    bool beyondChance(int heard, int presented) const;
    // Whether the misses at `levelDb` are more than lapses at the rate the
    // answers point to explain.
    bool beyondLapses(int levelDb) const;
    // The loudest level heard at least twice at or above it: no measured
    // threshold lies above it.
    std::optional<int> loudestHeardTwice() const;
    void decide();
    void settle(const Summary& summary, bool converged);
    void endAtTop(bool converged);
    void endAtFloor(bool converged);

    FineLimits limits_;
    std::function<bool(int)> playable_;
    std::vector<int> levels_;  // playable levels, rising
    int gridLowDb_ = 0;        // T of the posterior's first row
    int gridRows_ = 0;
    // p(heard | L, T, s, λ) = gamma_ + range_[λ] · Φ((L − T) / s), Φ from a shared table.
    double gamma_ = 0;
    std::array<double, Lapses> range_{};
    const double* cdf_ = nullptr;
    std::vector<double> posterior_;  // rows T, columns s; sums to one

    std::optional<int> next_;
    int presented_ = 0;
    std::optional<int> loudestPresented_;
    std::optional<int> loudestHeard_;
    bool lastMissed_ = false;
    int missedAtTop_ = 0;
    int heardAtFloor_ = 0;
    int presentedAtFloor_ = 0;
    struct Answer {
        int levelDb;
        bool heard;
        bool leftOut = false;  // contradicted when asked again
    };
    std::vector<Answer> answers_;
    std::vector<int> askedAgain_;  // levels presented again to check an answer
    std::optional<int> askingAgain_;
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
