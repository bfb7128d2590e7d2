#include "check/procedure/FineSearch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace check {

namespace {

// The posterior also covers thresholds this far beyond either end of the
// range, so that it can say a threshold lies outside it.
constexpr int BeyondRangeDb = 20;
// No level is more than this above the loudest heard at this frequency,
// unless the tone before it was missed, nor ever more than this above the
// loudest presented.
constexpr int LargestRiseDb = 10;
// A threshold beyond the loudest level is "no response" only after that
// level was missed this often.
constexpr int MissesForNoResponse = 2;
// ... and below the quietest only after that level was heard this often.
constexpr int ResponsesForBelowRange = 2;
// Presentations allowed past the maximum to confirm an end of the range.
constexpr int EndConfirmations = 2;
// Levels are tried only where the posterior could still move; the tails
// beyond this share on either side are left out of the choice.
constexpr double NegligibleTail = 1e-3;
// The neighbour's threshold shapes the prior as a normal of this spread
// (dB), with a flat share beside it for an audiogram that changes steeply.
constexpr double NeighbourSpreadDb = 15.0;
constexpr double FlatShareBesideNeighbour = 0.3;
constexpr int HighestLevelTried = 200;
// Level minus threshold never exceeds this on the grid (range and margins).
constexpr int LargestDifferenceDb = 400;
constexpr std::size_t CdfColumns = 2 * LargestDifferenceDb + 1;

double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// log x to about 1e-4, several times faster than std::log: choosing a level
// weighs thousands of terms q·log q per presentation, and the choice needs
// no more precision than this.
float fastLog(float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const float exponent = static_cast<float>(static_cast<int>((bits >> 23) & 255u) - 127);
    const float m = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u);  // in [1, 2)
    const float log2m =
        -1.7417939f + (2.8212026f + (-1.4699568f + (0.44717955f - 0.056570851f * m) * m) * m) * m;
    return (exponent + log2m) * 0.69314718f;
}

// q·log q, with the limit 0 for masses too small to matter.
double qLogQ(double q) {
    return q > 1e-30 ? q * static_cast<double>(fastLog(static_cast<float>(q))) : 0.0;
}

// The entropy of an unnormalised distribution with total P and Σ q·log q = S.
double entropyOf(double sumQLogQ, double total) {
    if (total <= 0) return 0;
    return std::log(total) - sumQLogQ / total;
}

}  // namespace

// Φ((L − T) / s) for every spread and every difference L − T on the grid,
// computed once: each presentation weighs it for every cell of the posterior.
static const std::vector<double>& cdfTable() {
    static const std::vector<double> table = [] {
        std::vector<double> t;
        for (double spread : FineSearch::SpreadsDb)
            for (int d = -LargestDifferenceDb; d <= LargestDifferenceDb; ++d)
                t.push_back(normalCdf(d / spread));
        return t;
    }();
    return table;
}

FineSearch::FineSearch(FineLimits limits, std::function<bool(int)> playable)
    : limits_(limits), playable_(std::move(playable)) {
    for (int level = limits_.floorDb; level <= HighestLevelTried; ++level)
        if (playable_(level)) levels_.push_back(level);
    if (levels_.empty()) {
        // Not even the floor fits the sample range: nothing can be played here.
        outcome_.status = ResultStatus::NoResponse;
        return;
    }
    const int floor = levels_.front();
    const int top = levels_.back();
    gridLowDb_ = floor - BeyondRangeDb;
    gridRows_ = top - floor + 2 * BeyondRangeDb + 1;

    const auto& spreads = SpreadsDb;
    cdf_ = cdfTable().data();
    gamma_ = std::clamp(limits_.falseAlarmRate, 0.0, 0.5);
    range_ = 1 - gamma_ - std::clamp(limits_.lapseRate, 0.0, 0.5);
    posterior_.assign(static_cast<std::size_t>(gridRows_) * spreads.size(), 0.0);
    double total = 0;
    for (int r = 0; r < gridRows_; ++r) {
        double prior = 1.0;
        if (limits_.neighbourDb) {
            const double z = (gridLowDb_ + r - *limits_.neighbourDb) / NeighbourSpreadDb;
            prior = FlatShareBesideNeighbour / gridRows_ +
                    (1 - FlatShareBesideNeighbour) * std::exp(-0.5 * z * z) /
                        (NeighbourSpreadDb * std::sqrt(2 * std::numbers::pi));
        }
        for (std::size_t s = 0; s < spreads.size(); ++s) posterior_[cell(r, s)] = prior;
        total += prior * static_cast<double>(spreads.size());
    }
    for (double& p : posterior_) p /= total;

    // The first tone is no louder than the start level, which the listener
    // is expected to hear; quieter where that tells more.
    next_ = mostInformativeLevel(loudestUpTo(limits_.startDb), thresholdMarginal());
}

int FineSearch::loudestUpTo(int levelDb) const {
    auto it = std::upper_bound(levels_.begin(), levels_.end(), levelDb);
    return it == levels_.begin() ? levels_.front() : *std::prev(it);
}

double FineSearch::heardShare(int levelDb, int thresholdIndex) const {
    // Σ over s of posterior · p(heard): γ of the row's mass, and the rest as
    // far as Φ reaches.
    const std::size_t d =
        static_cast<std::size_t>(levelDb - (gridLowDb_ + thresholdIndex) + LargestDifferenceDb);
    const double* row = &posterior_[cell(thresholdIndex, 0)];
    double mass = 0;
    double reached = 0;
    for (std::size_t s = 0; s < SpreadsDb.size(); ++s) {
        mass += row[s];
        reached += row[s] * cdf_[s * CdfColumns + d];
    }
    return gamma_ * mass + range_ * reached;
}

void FineSearch::answer(bool heard) {
    if (!next_) return;
    const int level = *next_;
    ++presented_;
    outcome_.loudestDb = std::max(outcome_.loudestDb.value_or(level), level);
    loudestPresented_ = outcome_.loudestDb;
    if (heard) loudestHeard_ = std::max(loudestHeard_.value_or(level), level);
    lastMissed_ = !heard;
    if (level == levels_.back() && !heard) ++missedAtTop_;
    if (level == levels_.front() && heard) ++heardAtFloor_;
    update(level, heard);
    decide();
}

void FineSearch::update(int levelDb, bool heard) {
    double total = 0;
    for (int r = 0; r < gridRows_; ++r) {
        const std::size_t d =
            static_cast<std::size_t>(levelDb - (gridLowDb_ + r) + LargestDifferenceDb);
        for (std::size_t s = 0; s < SpreadsDb.size(); ++s) {
            const double p = gamma_ + range_ * cdf_[s * CdfColumns + d];
            double& cellMass = posterior_[cell(r, s)];
            cellMass *= heard ? p : 1 - p;
            total += cellMass;
        }
    }
    if (total <= 0) return;  // cannot happen while γ, λ < 0.5; keep the old belief
    for (double& p : posterior_) p /= total;
}

std::vector<double> FineSearch::thresholdMarginal() const {
    std::vector<double> marginal(static_cast<std::size_t>(gridRows_), 0.0);
    for (int r = 0; r < gridRows_; ++r)
        for (std::size_t s = 0; s < SpreadsDb.size(); ++s)
            marginal[static_cast<std::size_t>(r)] += posterior_[cell(r, s)];
    return marginal;
}

FineSearch::Summary FineSearch::summarize(const std::vector<double>& marginal) const {
    // Each grid row's mass spreads evenly over the decibel around it, so the
    // quantiles of a continuous threshold fall between rows.
    auto quantile = [&](double q) {
        double below = 0;
        for (int r = 0; r < gridRows_; ++r) {
            const double m = marginal[static_cast<std::size_t>(r)];
            if (m > 0 && below + m >= q) return gridLowDb_ + r - 0.5 + (q - below) / m;
            below += m;
        }
        return gridLowDb_ + gridRows_ - 0.5;
    };
    return {quantile(0.05), quantile(0.5), quantile(0.95)};
}

int FineSearch::mostInformativeLevel(int capDb, const std::vector<double>& marginal) const {
    int first = 0;
    int last = gridRows_ - 1;
    for (double tail = 0;
         first < last && tail + marginal[static_cast<std::size_t>(first)] < NegligibleTail; ++first)
        tail += marginal[static_cast<std::size_t>(first)];
    for (double tail = 0;
         last > first && tail + marginal[static_cast<std::size_t>(last)] < NegligibleTail; --last)
        tail += marginal[static_cast<std::size_t>(last)];

    // Levels further than the widest spread's reach from every likely
    // threshold tell nothing.
    const int reachDb = static_cast<int>(SpreadsDb.back());
    const int lowDb = gridLowDb_ + first - reachDb;
    const int highDb = std::min(gridLowDb_ + last + reachDb, capDb);
    std::vector<int> candidates;
    for (int level : levels_)
        if (level >= lowDb && level <= highDb) candidates.push_back(level);
    // Everything likely lies beyond what may be played now: go as near as allowed.
    if (candidates.empty()) return highDb < levels_.front() ? levels_.front() : loudestUpTo(highDb);

    // The expected entropy after presenting `level`, summed over both answers.
    auto expectedEntropy = [&](int level) {
        double pHeard = 0, pMissed = 0, sHeard = 0, sMissed = 0;
        for (int r = first; r <= last; ++r) {
            const double heard = heardShare(level, r);
            const double missed = std::max(marginal[static_cast<std::size_t>(r)] - heard, 0.0);
            pHeard += heard;
            pMissed += missed;
            sHeard += qLogQ(heard);
            sMissed += qLogQ(missed);
        }
        return pHeard * entropyOf(sHeard, pHeard) + pMissed * entropyOf(sMissed, pMissed);
    };
    // Coarse steps first, then every level beside the best of them: the
    // expected entropy changes smoothly with the level.
    constexpr std::size_t CoarseStep = 3;
    std::size_t bestIndex = 0;
    double bestEntropy = std::numeric_limits<double>::infinity();
    std::vector<double> known(candidates.size(), -1);
    auto consider = [&](std::size_t i) {
        if (known[i] < 0) known[i] = expectedEntropy(candidates[i]);
        if (known[i] < bestEntropy) {
            bestEntropy = known[i];
            bestIndex = i;
        }
    };
    for (std::size_t i = 0; i < candidates.size(); i += CoarseStep) consider(i);
    consider(candidates.size() - 1);
    const std::size_t coarseBest = bestIndex;
    for (std::size_t i = coarseBest > CoarseStep ? coarseBest - CoarseStep + 1 : 0;
         i < std::min(candidates.size(), coarseBest + CoarseStep); ++i)
        consider(i);
    return candidates[bestIndex];
}

void FineSearch::decide() {
    const std::vector<double> marginal = thresholdMarginal();
    const Summary summary = summarize(marginal);
    const int floor = levels_.front();
    const int top = levels_.back();
    int capDb = *loudestPresented_ + LargestRiseDb;
    if (loudestHeard_ && !lastMissed_) capDb = std::min(capDb, *loudestHeard_ + LargestRiseDb);
    const bool overTime = presented_ >= limits_.maxPresentations + EndConfirmations;

    if (summary.medianDb > top) {
        if (missedAtTop_ >= MissesForNoResponse || overTime) {
            endAtTop(missedAtTop_ >= MissesForNoResponse);
            return;
        }
        next_ = loudestUpTo(std::min(top, capDb));
        return;
    }
    if (summary.medianDb < floor) {
        if (heardAtFloor_ >= ResponsesForBelowRange || overTime) {
            endAtFloor(heardAtFloor_ >= ResponsesForBelowRange);
            return;
        }
        next_ = floor;
        return;
    }
    if (summary.highDb - summary.lowDb < limits_.stopWidthDb) {
        settle(summary, true);
        return;
    }
    if (presented_ >= limits_.maxPresentations) {
        settle(summary, false);
        return;
    }
    next_ = mostInformativeLevel(capDb, marginal);
}

void FineSearch::settle(const Summary& summary, bool converged) {
    next_.reset();
    outcome_.status = ResultStatus::Measured;
    outcome_.thresholdDb = std::clamp(static_cast<int>(std::lround(summary.medianDb)),
                                      levels_.front(), levels_.back());
    outcome_.intervalDb = LevelInterval{static_cast<int>(std::floor(summary.lowDb)),
                                        static_cast<int>(std::ceil(summary.highDb))};
    outcome_.converged = converged;
}

void FineSearch::endAtTop(bool converged) {
    next_.reset();
    outcome_.status = ResultStatus::NoResponse;
    outcome_.converged = converged;
}

void FineSearch::endAtFloor(bool converged) {
    next_.reset();
    outcome_.status = ResultStatus::BelowRange;
    outcome_.quietestDb = levels_.front();
    outcome_.converged = converged;
}

std::unique_ptr<SearchMethod> makeFineSearch(const SearchLimits& limits,
                                             std::function<bool(int levelDb)> playable) {
    FineLimits fine;
    fine.startDb = limits.startDb;
    fine.floorDb = limits.floorDb;
    if (limits.falseAlarmRate) fine.falseAlarmRate = *limits.falseAlarmRate;
    fine.neighbourDb = limits.neighbourDb;
    return std::make_unique<FineSearch>(fine, std::move(playable));
}

double estimateFalseAlarmRate(int silentAnswered, int silentPresented, int pressesBetween,
                              double msBetween, double windowMs) {
    // A prior worth eight silent presentations at 3 %: the first few cannot
    // move the estimate far, a check's worth can.
    constexpr double PriorPresentations = 8;
    constexpr double PriorRate = 0.03;
    const double fromSilent = (PriorPresentations * PriorRate + std::max(silentAnswered, 0)) /
                              (PriorPresentations + std::max(silentPresented, 0));
    // Presses between tones come at a rate that would fall into a window too:
    // a floor under the estimate, not a measure of it, since a listener
    // waiting for a tone presses more readily than one who is not.
    double fromBetween = 0;
    if (windowMs > 0 && msBetween > 0)
        fromBetween = 1 - std::exp(-std::max(pressesBetween, 0) * windowMs / msBetween);
    return std::clamp(std::max(fromSilent, fromBetween), 0.0, 0.4);
}

}  // namespace check
