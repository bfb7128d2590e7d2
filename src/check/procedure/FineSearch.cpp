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
// level was missed this often, and more often than lapses explain.
constexpr int MissesForNoResponse = 2;
// ... and below the quietest only after that level was heard this often,
// and more often than presses at the false-alarm rate explain.
constexpr int ResponsesForBelowRange = 2;
// What "more often than chance explains" means: that chance would give as
// many in fewer than one search in this many; a check makes thirteen, so an
// end given by chance comes less than once in thirty checks.
constexpr double ChanceAllowed = 0.002;
// How much of the prior each lapse rate holds: FineLimits::lapseRate, then
// FineSearch::LapseRates.
constexpr std::array<double, FineSearch::Lapses> LapsePrior = {0.7, 0.3};
// The interval given with a threshold leaves out this share of the posterior
// on either side: the 95 % posterior interval. The search stops on the 90 %
// one, and a posterior narrowed by a search that stops when it looks narrow
// is too sure of itself: the wider one holds the true threshold at least 9
// times in 10 for every kind of listener in the method benchmark.
constexpr double ReportedTail = 0.025;
// An end of the range is an outcome only once the posterior puts at least
// this share of the threshold beyond it.
constexpr double EndBelief = 0.95;
// An answer contradicts the others where they give it this chance or less.
constexpr double ContradictedBelow = 0.05;
// A search with a neighbouring threshold starts this far above it.
constexpr int FirstAboveNeighbourDb = 10;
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

// The chance of `k` or more successes in `n` tries at `p` each.
double binomialTail(int k, int n, double p) {
    double tail = 0;
    for (int i = std::max(k, 0); i <= n; ++i) {
        double term = 1;
        for (int j = 0; j < i; ++j) term *= static_cast<double>(n - j) / (j + 1) * p;
        for (int j = i; j < n; ++j) term *= 1 - p;
        tail += term;
    }
    return tail;
}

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
    gamma_ =
        std::clamp(limits_.falseAlarmRate.value_or(FineLimits::DefaultFalseAlarmRate), 0.0, 0.45);
    range_[0] = 1 - gamma_ - std::clamp(limits_.lapseRate, 0.0, 0.3);
    for (std::size_t l = 1; l < Lapses; ++l) range_[l] = 1 - gamma_ - LapseRates[l - 1];
    posterior_.assign(static_cast<std::size_t>(gridRows_) * Columns, 0.0);
    double total = 0;
    for (int r = 0; r < gridRows_; ++r) {
        double prior = 1.0;
        if (limits_.neighbourDb) {
            const double z = (gridLowDb_ + r - *limits_.neighbourDb) / NeighbourSpreadDb;
            prior = FlatShareBesideNeighbour / gridRows_ +
                    (1 - FlatShareBesideNeighbour) * std::exp(-0.5 * z * z) /
                        (NeighbourSpreadDb * std::sqrt(2 * std::numbers::pi));
        }
        for (std::size_t s = 0; s < spreads.size(); ++s)
            for (std::size_t l = 0; l < Lapses; ++l) {
                posterior_[cell(r, s * Lapses + l)] = prior * LapsePrior[l];
                total += prior * LapsePrior[l];
            }
    }
    for (double& p : posterior_) p /= total;

    // The first tone is one the listener is expected to hear clearly: the
    // start level, or 10 dB above the neighbour's threshold where that is
    // quieter. A miss there then stands out against every later answer and
    // is asked again, instead of moving the threshold.
    next_ = loudestUpTo(limits_.startDb);
    if (limits_.neighbourDb)
        next_ = std::min(*next_, loudestUpTo(static_cast<int>(std::lround(*limits_.neighbourDb)) +
                                             FirstAboveNeighbourDb));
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
    double heard = 0;
    for (std::size_t s = 0; s < SpreadsDb.size(); ++s) {
        const double phi = cdf_[s * CdfColumns + d];
        for (std::size_t l = 0; l < Lapses; ++l) {
            const double m = row[s * Lapses + l];
            mass += m;
            heard += m * range_[l] * phi;
        }
    }
    return gamma_ * mass + heard;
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
    if (level == levels_.front()) {
        ++presentedAtFloor_;
        if (heard) ++heardAtFloor_;
    }
    answers_.push_back({level, heard, false});
    update(level, heard);
    if (askingAgain_ == level) {
        askingAgain_.reset();
        // Asked again, the level gets the answer the others pointed to: the
        // first answer there was a lapse or a chance press, and is left out.
        for (std::size_t i = 0; i + 1 < answers_.size(); ++i)
            if (answers_[i].levelDb == level && !answers_[i].leftOut &&
                answers_[i].heard != heard) {
                leaveOut(i);
                break;
            }
    }
    decide();
}

void FineSearch::leaveOut(std::size_t index) {
    Answer& a = answers_[index];
    a.leftOut = true;
    double total = 0;
    for (int r = 0; r < gridRows_; ++r) {
        const std::size_t d =
            static_cast<std::size_t>(a.levelDb - (gridLowDb_ + r) + LargestDifferenceDb);
        for (std::size_t s = 0; s < SpreadsDb.size(); ++s) {
            const double phi = cdf_[s * CdfColumns + d];
            for (std::size_t l = 0; l < Lapses; ++l) {
                const double p = gamma_ + range_[l] * phi;
                const double likelihood = a.heard ? p : 1 - p;
                double& cellMass = posterior_[cell(r, s * Lapses + l)];
                cellMass = likelihood > 1e-12 ? cellMass / likelihood : 0.0;
                total += cellMass;
            }
        }
    }
    if (total <= 0) return;
    for (double& p : posterior_) p /= total;
}

void FineSearch::update(int levelDb, bool heard) {
    double total = 0;
    for (int r = 0; r < gridRows_; ++r) {
        const std::size_t d =
            static_cast<std::size_t>(levelDb - (gridLowDb_ + r) + LargestDifferenceDb);
        for (std::size_t s = 0; s < SpreadsDb.size(); ++s) {
            const double phi = cdf_[s * CdfColumns + d];
            for (std::size_t l = 0; l < Lapses; ++l) {
                const double p = gamma_ + range_[l] * phi;
                double& cellMass = posterior_[cell(r, s * Lapses + l)];
                cellMass *= heard ? p : 1 - p;
                total += cellMass;
            }
        }
    }
    if (total <= 0) return;  // cannot happen while γ, λ < 0.5; keep the old belief
    for (double& p : posterior_) p /= total;
}

std::vector<double> FineSearch::thresholdMarginal() const {
    std::vector<double> marginal(static_cast<std::size_t>(gridRows_), 0.0);
    for (int r = 0; r < gridRows_; ++r)
        for (std::size_t c = 0; c < Columns; ++c)
            marginal[static_cast<std::size_t>(r)] += posterior_[cell(r, c)];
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
    return {quantile(0.05), quantile(0.5), quantile(0.95), quantile(ReportedTail),
            quantile(1 - ReportedTail)};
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
    double aboveTop = 0;
    double belowFloor = 0;
    for (int r = 0; r < gridRows_; ++r) {
        if (gridLowDb_ + r > top) aboveTop += marginal[static_cast<std::size_t>(r)];
        if (gridLowDb_ + r < floor) belowFloor += marginal[static_cast<std::size_t>(r)];
    }

    if (summary.medianDb > top) {
        const bool confirmed =
            missedAtTop_ >= MissesForNoResponse && beyondLapses(top) && aboveTop >= EndBelief;
        if (confirmed || overTime) {
            endAtTop(confirmed);
            return;
        }
        next_ = loudestUpTo(std::min(top, capDb));
        return;
    }
    if (summary.medianDb < floor) {
        const bool confirmed = heardAtFloor_ >= ResponsesForBelowRange &&
                               beyondChance(heardAtFloor_, presentedAtFloor_) &&
                               belowFloor >= EndBelief;
        if (confirmed || overTime) {
            // Out of tones without the evidence: the estimate stands, at the
            // quietest level, never as "below range".
            if (confirmed)
                endAtFloor(true);
            else
                settle(summary, false);
            return;
        }
        next_ = floor;
        return;
    }
    const bool narrow = summary.highDb - summary.lowDb < limits_.stopWidthDb;
    if (narrow || presented_ >= limits_.maxPresentations) {
        if (!overTime) {
            // Before relying on the answers, the one that contradicts all the
            // others is asked again, and a threshold needs two presses at or
            // above it.
            if (const std::optional<int> again = contradictedLevel()) {
                askedAgain_.push_back(*again);
                askingAgain_ = *again;
                next_ = *again;
                return;
            }
            const std::optional<int> twice = loudestHeardTwice();
            if (!twice || std::lround(summary.medianDb) > *twice) {
                next_ = loudestUpTo(std::min(capDb, static_cast<int>(std::ceil(summary.highDb))));
                return;
            }
        }
        settle(summary, narrow);
        return;
    }
    next_ = mostInformativeLevel(capDb, marginal);
}

double FineSearch::audibleShare(int levelDb) const {
    double heard = 0;
    for (int r = 0; r < gridRows_; ++r) {
        const std::size_t d =
            static_cast<std::size_t>(levelDb - (gridLowDb_ + r) + LargestDifferenceDb);
        for (std::size_t s = 0; s < SpreadsDb.size(); ++s) {
            const double phi = cdf_[s * CdfColumns + d];
            for (std::size_t l = 0; l < Lapses; ++l)
                heard += posterior_[cell(r, s * Lapses + l)] * phi;
        }
    }
    return heard;
}

std::optional<int> FineSearch::contradictedLevel() const {
    std::optional<int> worst;
    double worstChance = ContradictedBelow;
    for (const Answer& a : answers_) {
        if (a.leftOut ||
            std::find(askedAgain_.begin(), askedAgain_.end(), a.levelDb) != askedAgain_.end())
            continue;
        const auto same = std::count_if(answers_.begin(), answers_.end(),
                                        [&](const Answer& b) { return b.levelDb == a.levelDb; });
        if (same > 1) continue;
        const double audible = audibleShare(a.levelDb);
        const double chance = a.heard ? audible : 1 - audible;
        if (chance < worstChance) {
            worstChance = chance;
            worst = a.levelDb;
        }
    }
    return worst;
}

bool FineSearch::beyondChance(int heard, int presented) const {
    return binomialTail(heard, presented, gamma_) < ChanceAllowed;
}

bool FineSearch::beyondLapses(int levelDb) const {
    // The lapse rate the answers so far point to, at least the one given.
    double lapse = 0;
    for (int r = 0; r < gridRows_; ++r)
        for (std::size_t c = 0; c < Columns; ++c)
            lapse += posterior_[cell(r, c)] * (1 - gamma_ - range_[c % Lapses]);
    int missed = 0;
    int presented = 0;
    for (const Answer& a : answers_)
        if (a.levelDb == levelDb && !a.leftOut) {
            ++presented;
            missed += !a.heard;
        }
    return binomialTail(missed, presented, lapse) < ChanceAllowed;
}

std::optional<int> FineSearch::loudestHeardTwice() const {
    std::vector<int> heard;
    for (const Answer& a : answers_)
        if (a.heard && !a.leftOut) heard.push_back(a.levelDb);
    if (heard.size() < 2) return std::nullopt;
    std::nth_element(heard.begin(), heard.begin() + 1, heard.end(), std::greater<>());
    return heard[1];
}

void FineSearch::settle(const Summary& summary, bool converged) {
    next_.reset();
    // Never above a level heard twice, nor above the loudest played: a
    // threshold is measured only where the answers reach it.
    const std::optional<int> twice = loudestHeardTwice();
    if (!twice) {
        endAtTop(false);
        return;
    }
    outcome_.status = ResultStatus::Measured;
    outcome_.thresholdDb =
        std::clamp(static_cast<int>(std::lround(summary.medianDb)), levels_.front(), *twice);
    outcome_.intervalDb = LevelInterval{
        std::min(static_cast<int>(std::floor(summary.reportLowDb)), *outcome_.thresholdDb),
        std::max(static_cast<int>(std::ceil(summary.reportHighDb)), *outcome_.thresholdDb)};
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
    static_cast<SearchLimits&>(fine) = limits;
    fine.maxPresentations = FineLimits::OwnMaxPresentations;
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
