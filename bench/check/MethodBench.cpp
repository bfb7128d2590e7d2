// Which threshold search is better: the standard 5 dB ascending method and
// the fine adaptive one, each on the same simulated listeners, whole default
// checks (both ears, six frequencies, the 1 kHz retest) twice per listener.
//
// A listener hears a tone at level L with p = fa + (1 − fa − lapse) · Φ((L − T) / s),
// with T drawn continuously across the range for every ear and frequency
// (an ear's audiogram at a level drawn across the range, each frequency
// departing from it at random),
// and presses at random between and during tones at a given rate. The
// listener, the conditions and the figures do not depend on how a check is
// driven: by default each check runs through CheckSession on a simulated
// clock (its gaps, response windows, catch presentations and false-alarm
// estimate); "direct" presents the searches' levels with the session's
// timings instead, about fifty times faster.
//
// Usage: check_method_bench [listeners per condition, default 2000]
//                           [the fine method's stopping width in dB (direct only)]
//                           [only conditions with this spread in dB, 0: all]
//                           [flat: the fine method's prior ignores the neighbour (direct only)]
//                           [direct] [fa=X] [lapse=X] [presses=X: only those conditions]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "check/procedure/CheckLevel.h"
#include "check/procedure/CheckProcedure.h"
#include "check/procedure/CheckSession.h"
#include "check/procedure/FineSearch.h"
#include "check/procedure/ThresholdSearch.h"
#include "support/CheckFakes.h"

namespace {

using check::Ear;
using check::ResultStatus;
using check::SearchMethodKind;
using check::SearchOutcome;

// The check's range in this benchmark: at least 90 dB, with typical
// hearing (0 dB) well inside it.
constexpr int QuietestDb = -40;
constexpr int LoudestDb = 60;
// Thresholds are drawn from here: the listener can hear inside the range.
constexpr double LowestThresholdDb = QuietestDb + 5;
constexpr double HighestThresholdDb = LoudestDb - 5;

// How far one frequency's threshold departs from the rest of its ear's (SD, dB).
constexpr double AudiogramSpreadDb = 8;

const std::vector<int> DefaultFrequencies = {250, 500, 1000, 2000, 4000, 8000};
const std::vector<Ear> DefaultEars = {Ear::Right, Ear::Left};

struct Condition {
    double spreadDb;
    double falseAlarms;       // per presentation
    double lapses;            // per presentation
    double pressesPerMinute;  // at random, besides the answers
};

// One simulated person: thresholds per ear and frequency and how they answer.
struct Listener {
    Condition condition;
    std::vector<double> rightDb;  // per DefaultFrequencies
    std::vector<double> leftDb;

    double thresholdDb(Ear ear, int frequencyHz) const {
        const auto at =
            std::find(DefaultFrequencies.begin(), DefaultFrequencies.end(), frequencyHz) -
            DefaultFrequencies.begin();
        return (ear == Ear::Right ? rightDb : leftDb)[static_cast<std::size_t>(at)];
    }

    // Each ear's audiogram lies at a level drawn across the range, and each
    // frequency departs from that level at random, as audiograms do.
    static Listener draw(const Condition& condition, std::mt19937& random) {
        std::uniform_real_distribution<double> earLevel(LowestThresholdDb + 5,
                                                        HighestThresholdDb - 5);
        std::normal_distribution<double> departure(0.0, AudiogramSpreadDb);
        Listener l{condition, {}, {}};
        for (auto* ear : {&l.rightDb, &l.leftDb}) {
            const double level = earLevel(random);
            for (std::size_t i = 0; i < DefaultFrequencies.size(); ++i)
                ear->push_back(
                    std::clamp(level + departure(random), LowestThresholdDb, HighestThresholdDb));
        }
        return l;
    }
};

// What one search found, beside what it should have found.
struct SearchRecord {
    double trueDb = 0;
    SearchOutcome outcome;
    int presentations = 0;
    Ear ear = Ear::Right;
    int frequencyHz = 0;
    bool retest = false;
};

struct CheckRun {
    std::vector<SearchRecord> searches;
    double minutes = 0;
};

// Runs one whole check of a listener with a method.
class CheckDriver {
public:
    virtual ~CheckDriver() = default;
    virtual CheckRun run(const Listener& listener, SearchMethodKind method,
                         std::uint32_t seed) const = 0;
};

// Presents the searches' levels directly, on the session's timings: a tone
// of 1 s, a gap drawn from the session's range after it, the response window
// from ResponseOpensAfterOnsetMs after onset to ResponseAfterEndMs after the
// end, and one silent presentation in CatchOneIn, never two in a row.
class DirectDriver final : public CheckDriver {
public:
    DirectDriver(check::FineLimits fine, bool useNeighbour)
        : fine_(fine), useNeighbour_(useNeighbour) {}

    CheckRun run(const Listener& listener, SearchMethodKind method,
                 std::uint32_t seed) const override {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<int> gapMs(check::ShortestGapMs, check::LongestGapMs);
        const Condition& c = listener.condition;
        const double pressesPerMs = c.pressesPerMinute / 60000.0;
        const double randomPressInWindow = 1 - std::exp(-pressesPerMs * WindowMs);

        CheckRun run;
        double elapsedMs = 0;
        int silentPresented = 0;
        int silentAnswered = 0;
        int pressesBetween = 0;
        double msBetween = 0;
        auto present = [&](double pHeard) {
            const int gap = gapMs(random);
            elapsedMs += ToneMs + gap;
            const double outside =
                gap - check::ResponseAfterEndMs + check::ResponseOpensAfterOnsetMs;
            msBetween += outside;
            std::poisson_distribution<int> between(pressesPerMs * outside);
            pressesBetween += between(random);
            const bool randomPress = unit(random) < randomPressInWindow;
            return unit(random) < pHeard || randomPress;
        };

        std::vector<int> order = check::CheckProcedure::testOrder(DefaultFrequencies);
        for (std::size_t e = 0; e < DefaultEars.size(); ++e) {
            const Ear ear = DefaultEars[e];
            std::vector<std::pair<int, bool>> steps;
            for (int f : order) steps.emplace_back(f, false);
            if (e == 0) steps.emplace_back(1000, true);
            std::optional<int> previousDb;
            std::vector<std::pair<int, int>> measured;  // frequency, threshold in this ear
            for (const auto& [f, retest] : steps) {
                const double trueDb = listener.thresholdDb(ear, f);
                // The set-up step leaves the first tone of an ear clearly
                // audible; later searches start 30 dB above the last result.
                const int startDb =
                    previousDb ? *previousDb + 30
                               : static_cast<int>(std::lround(trueDb + 20 + 20 * unit(random)));
                auto search =
                    makeSearch(method, roundToGrid(startDb), neighbourOf(f, measured),
                               silentAnswered, silentPresented, pressesBetween, msBetween);
                bool lastSilent = true;
                while (const std::optional<int> level = search->nextLevel()) {
                    if (!lastSilent && unit(random) < 1.0 / (check::CatchOneIn - 1)) {
                        ++silentPresented;
                        if (present(c.falseAlarms)) ++silentAnswered;
                        lastSilent = true;
                        continue;
                    }
                    lastSilent = false;
                    const double p = c.falseAlarms + (1 - c.falseAlarms - c.lapses) * 0.5 *
                                                         std::erfc(-(*level - trueDb) /
                                                                   (c.spreadDb * std::sqrt(2.0)));
                    search->answer(present(p));
                }
                const SearchOutcome outcome = search->outcome();
                run.searches.push_back({trueDb, outcome, search->presentations(), ear, f, retest});
                if (outcome.thresholdDb && !retest) measured.emplace_back(f, *outcome.thresholdDb);
                if (outcome.thresholdDb)
                    previousDb = outcome.thresholdDb;
                else if (outcome.status == ResultStatus::BelowRange)
                    previousDb = outcome.quietestDb;
                else
                    previousDb = outcome.loudestDb;
            }
        }
        run.minutes = elapsedMs / 60000.0;
        return run;
    }

private:
    static constexpr double ToneMs = 1000;
    static constexpr double WindowMs =
        ToneMs + check::ResponseAfterEndMs - check::ResponseOpensAfterOnsetMs;

    static bool playable(int levelDb) { return levelDb >= QuietestDb && levelDb <= LoudestDb; }

    static int roundToGrid(int levelDb) {
        const int step = check::LevelStepDb;
        return std::clamp(static_cast<int>(std::floor(levelDb / double(step))) * step, QuietestDb,
                          LoudestDb);
    }

    // The threshold measured at the nearest other frequency (on a log scale).
    static std::optional<double> neighbourOf(int frequencyHz,
                                             const std::vector<std::pair<int, int>>& measured) {
        std::optional<double> nearest;
        double distance = 0;
        for (const auto& [f, db] : measured) {
            const double d = std::abs(std::log2(double(f) / frequencyHz));
            if (f != frequencyHz && (!nearest || d < distance)) {
                nearest = db;
                distance = d;
            }
        }
        return nearest;
    }

    std::unique_ptr<check::SearchMethod> makeSearch(SearchMethodKind method, int startDb,
                                                    std::optional<double> neighbourDb,
                                                    int silentAnswered, int silentPresented,
                                                    int pressesBetween, double msBetween) const {
        if (method == SearchMethodKind::Standard) {
            check::SearchLimits limits;
            limits.startDb = startDb;
            limits.floorDb = QuietestDb;
            return std::make_unique<check::ThresholdSearch>(limits, playable);
        }
        check::FineLimits limits = fine_;
        limits.startDb = startDb;
        limits.floorDb = QuietestDb;
        if (useNeighbour_) limits.neighbourDb = neighbourDb;
        limits.falseAlarmRate = check::estimateFalseAlarmRate(silentAnswered, silentPresented,
                                                              pressesBetween, msBetween, WindowMs);
        return std::make_unique<check::FineSearch>(limits, playable);
    }

    check::FineLimits fine_;
    bool useNeighbour_;
};

// Drives whole checks through CheckSession on a simulated clock and a player
// that only measures what it is given: the gaps, response windows, catch
// presentations and the false-alarm estimate are the session's own. The
// listener sets the system volume at the set-up step so that the reference
// tone lies 20 to 40 dB above the first ear's 1 kHz threshold; the rest of
// the audiogram keeps its shape around it, inside the session's range.
class SessionDriver final : public CheckDriver {
public:
    CheckRun run(const Listener& listener, SearchMethodKind method,
                 std::uint32_t seed) const override {
        checktest::ManualClock clock;
        checktest::FakeTonePlayer player(clock);
        player.sampleBits = 32;
        check::CheckSession session(clock, player);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::optional<check::CheckRecord> done;
        session.onFinished = [&](const check::CheckRecord& r, const QString&) { done = r; };

        // Each search in the order the check makes them, with its presentations.
        std::vector<int> presentations;
        check::CheckSetup setup;
        setup.ears = DefaultEars;
        setup.frequencies = DefaultFrequencies;
        setup.baseAmplitude = BaseAmplitude;
        setup.output = check::ToneOutput{0, QStringLiteral("bench"), 44100, OutputLevel};
        setup.seed = seed;
        setup.method = method;
        setup.makeSearch = [&presentations, method](const check::SearchLimits& limits,
                                                    std::function<bool(int)> playable) {
            presentations.push_back(0);
            auto inner = method == SearchMethodKind::Fine
                             ? check::makeFineSearch(limits, std::move(playable))
                             : check::makeStandardSearch(limits, std::move(playable));
            return std::unique_ptr<check::SearchMethod>(
                new CountingSearch(std::move(inner), presentations, presentations.size() - 1));
        };
        if (!session.begin(setup).isEmpty()) return {};

        // Where the listener's thresholds lie on this check's scale.
        // A whole number of dB, so that results convert back to the listener's
        // own scale, where two checks with different volumes compare.
        const int shift =
            static_cast<int>(std::lround(session.referenceLevelDb() - 20 - 20 * unit(random) -
                                         listener.thresholdDb(DefaultEars.front(), 1000)));
        auto trueDb = [&](Ear ear, int f) {
            const check::PresentableLevels range = session.rangeAt(f);
            return std::clamp(listener.thresholdDb(ear, f) + shift, range.quietestDb + 5.0,
                              range.loudestDb - 5.0);
        };
        const Condition& c = listener.condition;
        auto pressSoon = [&](std::int64_t fromMs) {
            clock.callAt(fromMs + 300 + static_cast<std::int64_t>(400 * unit(random)),
                         [&] { session.press(); });
        };
        player.onPlay = [&](const checktest::PlayedTone& tone) {
            const std::optional<check::CheckProgress> p = session.progress();
            if (!p) return;
            const Ear ear = tone.leftPeak > 0 ? Ear::Left : Ear::Right;
            const double at0 = static_cast<double>(
                                   check::amplitudeAtLevel(BaseAmplitude, p->frequencyHz, 0).peak) *
                               OutputLevel / 15.0;
            const double level = 20.0 * std::log10(std::max(tone.leftPeak, tone.rightPeak) / at0);
            const double heard =
                c.falseAlarms + (1 - c.falseAlarms - c.lapses) * 0.5 *
                                    std::erfc(-(level - trueDb(ear, p->frequencyHz)) /
                                              (c.spreadDb * std::sqrt(2.0)));
            if (unit(random) < heard) pressSoon(tone.onsetMs);
        };
        session.onCatchPresentation = [&](std::int64_t atMs) {
            if (unit(random) < c.falseAlarms) pressSoon(atMs);
        };
        clock.advanceTo(player.played.back().endMs + 300);
        session.answerEar(player.played.back().leftPeak > 0 ? Ear::Left : Ear::Right);
        const std::int64_t searchesFromMs = clock.nowMs();
        std::exponential_distribution<double> pressGap(std::max(c.pressesPerMinute, 1e-9) /
                                                       60000.0);
        std::function<void()> randomPress = [&] {
            if (!session.running()) return;
            session.press();
            clock.callAt(clock.nowMs() + static_cast<std::int64_t>(pressGap(random)), randomPress);
        };
        if (c.pressesPerMinute > 0)
            clock.callAt(clock.nowMs() + static_cast<std::int64_t>(pressGap(random)), randomPress);
        while (!done && clock.runNext()) {
        }
        if (!done) return {};

        CheckRun run;
        run.minutes = static_cast<double>(clock.nowMs() - searchesFromMs) / 60000.0;
        // The searches in the order they were made: each ear's frequencies in
        // test order, the retest after the first ear's.
        const std::vector<int> order = check::CheckProcedure::testOrder(DefaultFrequencies);
        std::size_t made = 0;
        for (std::size_t e = 0; e < DefaultEars.size(); ++e) {
            std::vector<std::pair<int, bool>> steps;
            for (int f : order) steps.emplace_back(f, false);
            if (e == 0) steps.emplace_back(1000, true);
            for (const auto& [f, retest] : steps) {
                const Ear ear = DefaultEars[e];
                const check::EarResult* result = nullptr;
                if (retest && done->retest) result = &*done->retest;
                for (const check::EarResult& r : done->results)
                    if (!retest && r.ear == ear && r.frequencyHz == f) result = &r;
                if (!result) continue;
                // Back on the listener's scale.
                auto back = [shift](std::optional<int> db) {
                    return db ? std::optional<int>(*db - shift) : std::nullopt;
                };
                SearchOutcome outcome;
                outcome.status = result->status;
                outcome.thresholdDb = back(result->thresholdDb);
                outcome.loudestDb = back(result->loudestDb);
                outcome.quietestDb = back(result->quietestDb);
                if (result->intervalDb)
                    outcome.intervalDb = check::LevelInterval{result->intervalDb->lowDb - shift,
                                                              result->intervalDb->highDb - shift};
                outcome.converged = result->converged;
                const int count = made < presentations.size() ? presentations[made] : 0;
                ++made;
                run.searches.push_back({trueDb(ear, f) - shift, outcome, count, ear, f, retest});
            }
        }
        return run;
    }

private:
    static constexpr int BaseAmplitude = 2000;
    static constexpr int OutputLevel = 10;

    // A search that counts the answers it is given.
    class CountingSearch final : public check::SearchMethod {
    public:
        CountingSearch(std::unique_ptr<check::SearchMethod> inner, std::vector<int>& counts,
                       std::size_t index)
            : inner_(std::move(inner)), counts_(counts), index_(index) {}
        std::optional<int> nextLevel() const override { return inner_->nextLevel(); }
        void answer(bool heard) override {
            ++counts_[index_];
            inner_->answer(heard);
        }
        SearchOutcome outcome() const override { return inner_->outcome(); }
        int presentations() const override { return inner_->presentations(); }
        int maxPresentations() const override { return inner_->maxPresentations(); }

    private:
        std::unique_ptr<check::SearchMethod> inner_;
        std::vector<int>& counts_;
        std::size_t index_;
    };
};

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t at =
        std::min(values.size() - 1, static_cast<std::size_t>(q * double(values.size())));
    return values[at];
}

struct Figures {
    double bias = 0, sd = 0, rms = 0;
    double within5 = 0, within10 = 0;
    double ends = 0;  // "no response" or "below range" though the listener could hear
    double presentationsMean = 0, presentationsMedian = 0, presentationsP90 = 0;
    double minutes = 0;     // median of a default check
    double retestSd = 0;    // of the difference between two checks' thresholds
    double coverage = NAN;  // share of intervals holding the true threshold
};

Figures evaluate(const std::vector<CheckRun>& first, const std::vector<CheckRun>& second) {
    Figures f;
    std::vector<double> errors, presentations, minutes, retest;
    std::size_t searches = 0, in5 = 0, in10 = 0, ends = 0, intervals = 0, covered = 0;
    for (const auto* runs : {&first, &second}) {
        for (const CheckRun& run : *runs) {
            minutes.push_back(run.minutes);
            for (const SearchRecord& s : run.searches) {
                ++searches;
                presentations.push_back(s.presentations);
                if (!s.outcome.thresholdDb) {
                    ++ends;
                    continue;
                }
                const double error = *s.outcome.thresholdDb - s.trueDb;
                errors.push_back(error);
                in5 += std::abs(error) <= 5;
                in10 += std::abs(error) <= 10;
                if (s.outcome.intervalDb) {
                    ++intervals;
                    covered += s.outcome.intervalDb->lowDb <= s.trueDb &&
                               s.trueDb <= s.outcome.intervalDb->highDb;
                }
            }
        }
    }
    for (std::size_t i = 0; i < first.size(); ++i) {
        const auto& a = first[i].searches;
        const auto& b = second[i].searches;
        for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
            if (a[k].outcome.thresholdDb && b[k].outcome.thresholdDb)
                retest.push_back(*a[k].outcome.thresholdDb - *b[k].outcome.thresholdDb);
    }
    auto meanOf = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? NAN : sum / double(v.size());
    };
    auto sdOf = [&](const std::vector<double>& v) {
        const double m = meanOf(v);
        double sum = 0;
        for (double x : v) sum += (x - m) * (x - m);
        return v.size() < 2 ? NAN : std::sqrt(sum / double(v.size() - 1));
    };
    f.bias = meanOf(errors);
    f.sd = sdOf(errors);
    double squares = 0;
    for (double e : errors) squares += e * e;
    f.rms = errors.empty() ? NAN : std::sqrt(squares / double(errors.size()));
    f.within5 = double(in5) / double(searches);
    f.within10 = double(in10) / double(searches);
    f.ends = double(ends) / double(searches);
    f.presentationsMean = meanOf(presentations);
    f.presentationsMedian = quantile(presentations, 0.5);
    f.presentationsP90 = quantile(presentations, 0.9);
    f.minutes = quantile(minutes, 0.5);
    f.retestSd = sdOf(retest);
    if (intervals > 0) f.coverage = double(covered) / double(intervals);
    return f;
}

void printRow(const Condition& c, const char* method, const Figures& f) {
    std::printf(
        "%3.0f %5.2f %5.2f %3.0f  %-8s %+5.2f %5.2f %5.2f  %5.1f %5.1f %5.2f  %5.2f %4.0f %4.0f  "
        "%5.2f "
        "%5.2f  ",
        c.spreadDb, c.falseAlarms, c.lapses, c.pressesPerMinute, method, f.bias, f.sd, f.rms,
        100 * f.within5, 100 * f.within10, 100 * f.ends, f.presentationsMean, f.presentationsMedian,
        f.presentationsP90, f.minutes, f.retestSd);
    if (std::isnan(f.coverage))
        std::printf("    -\n");
    else
        std::printf("%5.1f\n", 100 * f.coverage);
}

}  // namespace

int main(int argc, char** argv) {
    const int listeners = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    check::FineLimits fine;
    if (argc > 2) fine.stopWidthDb = std::max(1, std::atoi(argv[2]));
    const double onlySpread = argc > 3 ? std::atof(argv[3]) : 0;
    // Further words: "flat" (the direct driver's fine prior ignores the
    // neighbour), "direct" (present the searches' levels directly, much
    // faster, instead of through the session), "fa=0.03", "lapse=0.03",
    // "presses=0" (only conditions with that value).
    bool useNeighbour = true;
    bool direct = false;
    double onlyFalseAlarms = -1, onlyLapses = -1, onlyPresses = -1;
    for (int a = 4; a < argc; ++a) {
        const std::string word = argv[a];
        if (word == "flat") useNeighbour = false;
        if (word == "direct") direct = true;
        if (word.rfind("fa=", 0) == 0) onlyFalseAlarms = std::atof(word.c_str() + 3);
        if (word.rfind("lapse=", 0) == 0) onlyLapses = std::atof(word.c_str() + 6);
        if (word.rfind("presses=", 0) == 0) onlyPresses = std::atof(word.c_str() + 8);
    }
    const DirectDriver directDriver(fine, useNeighbour);
    const SessionDriver sessionDriver;
    const CheckDriver& driver =
        direct ? static_cast<const CheckDriver&>(directDriver) : sessionDriver;

    std::printf("Method benchmark: %d listeners per condition, two default checks each\n",
                listeners);
    std::printf(
        "range %d..%d dB, thresholds drawn from %.0f..%.0f dB (audiogram SD %.0f dB); "
        "fine: stop below %d dB, at most %d presentations, lapse %.2f, prior %s\n",
        QuietestDb, LoudestDb, LowestThresholdDb, HighestThresholdDb, AudiogramSpreadDb,
        fine.stopWidthDb, fine.maxPresentations, fine.lapseRate,
        useNeighbour ? "leaning to the neighbour" : "flat");
    std::printf("driven %s\n", direct ? "directly on the session's timings"
                                      : "through the check session on a simulated clock");
    std::printf(
        "  s    fa lapse /min method     bias    SD   RMS   ±5%%  ±10%%  end%%  "
        "pres  med  p90    min  rtSD  cov%%\n");

    int failures = 0;
    int conditionIndex = 0;
    for (double spread : {1.0, 3.0, 5.0}) {
        for (double falseAlarms : {0.0, 0.03, 0.10}) {
            for (double lapses : {0.0, 0.03}) {
                for (double presses : {0.0, 6.0}) {
                    const Condition c{spread, falseAlarms, lapses, presses};
                    auto left = [](double only, double value) {
                        return only >= 0 && std::abs(only - value) > 1e-9;
                    };
                    if ((onlySpread > 0 && spread != onlySpread) ||
                        left(onlyFalseAlarms, falseAlarms) || left(onlyLapses, lapses) ||
                        left(onlyPresses, presses)) {
                        ++conditionIndex;
                        continue;
                    }
                    Figures figures[2];
                    for (SearchMethodKind method :
                         {SearchMethodKind::Standard, SearchMethodKind::Fine}) {
                        std::vector<CheckRun> first, second;
                        for (int i = 0; i < listeners; ++i) {
                            std::mt19937 random(static_cast<std::uint32_t>(
                                conditionIndex * 1000003 + i * 7919 + 17));
                            const Listener listener = Listener::draw(c, random);
                            first.push_back(driver.run(listener, method, random()));
                            second.push_back(driver.run(listener, method, random()));
                        }
                        figures[method == SearchMethodKind::Fine] = evaluate(first, second);
                    }
                    printRow(c, "standard", figures[0]);
                    printRow(c, "fine", figures[1]);
                    const Figures& s = figures[0];
                    const Figures& f = figures[1];
                    const bool rmsOk = f.rms <= (falseAlarms <= 0.03 ? 0.75 : 1.0) * s.rms;
                    const bool presOk = f.presentationsMedian <= s.presentationsMedian &&
                                        f.presentationsMean <= s.presentationsMean;
                    const bool coverOk = f.coverage >= 0.85;
                    // The reference listener: a 2.5 dB error and six minutes at most.
                    const bool reference =
                        spread == 3.0 && falseAlarms == 0.03 && lapses == 0.03 && presses == 0.0;
                    const bool referenceOk = !reference || (f.rms <= 2.5 && f.minutes <= 6);
                    if (!rmsOk || !presOk || !coverOk || !referenceOk) {
                        ++failures;
                        std::printf("    ^ misses:%s%s%s%s\n", rmsOk ? "" : " RMS",
                                    presOk ? "" : " presentations", coverOk ? "" : " coverage",
                                    referenceOk ? "" : " 2.5 dB in 6 minutes");
                    }
                    std::fflush(stdout);
                    ++conditionIndex;
                }
            }
        }
    }
    std::printf("conditions where the fine method misses a target: %d\n", failures);
    return 0;
}
