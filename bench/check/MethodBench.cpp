// Which threshold search is better, and for whom: the standard 5 dB
// ascending method and the fine adaptive one, each on the same simulated
// listeners of several kinds, whole default checks (both ears, six
// frequencies, the 1 kHz retest) twice per listener, each run through
// CheckSession on a simulated clock (its gaps, response windows, late
// answers, catch presentations and false-alarm estimate).
//
// A listener hears a tone at level L with p = fa + (1 − fa − lapse) · Φ((L − T) / s),
// presses some time after onset when they hear it, and may press at random
// between and during tones at a given rate. Thresholds T per ear and
// frequency follow the kind's audiogram; the listener sets the system volume
// at the set-up step so that the reference tone lies 20 to 40 dB above the
// first ear's 1 kHz threshold, except where a kind places the thresholds
// near an end of the check's range or beyond it.
//
// Usage: check_method_bench [listeners per kind, default 300] [only the kind named]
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
#include "support/FakeRoom.h"

namespace {

using check::Ear;
using check::ResultStatus;
using check::SearchMethodKind;
using check::SearchOutcome;

// How far one frequency's threshold departs from the rest of its ear's (SD, dB).
constexpr double AudiogramSpreadDb = 8;
// Where an ear's audiogram lies, relative to typical hearing, before the set-up.
constexpr double LowestEarLevelDb = -10;
constexpr double HighestEarLevelDb = 40;

const std::vector<int> DefaultFrequencies = {250, 500, 1000, 2000, 4000, 8000};
const std::vector<Ear> DefaultEars = {Ear::Right, Ear::Left};

enum class Shape {
    Drawn,      // a level per ear, each frequency departing from it at random
    Notched,    // a notch 30 dB deep at 4 kHz, half as deep at 2 and 8 kHz
    Sloping,    // 15 dB more loss per octave above 500 Hz
    NearQuiet,  // every threshold 5 to 10 dB above the quietest level the check plays
    NearLoud,   // every threshold 5 to 10 dB under the loudest level
    Outside,    // every threshold 5 to 15 dB beyond an end of the range, either end
};

struct Kind {
    const char* name;
    double spreadDb = 3;
    double falseAlarms = 0.03;  // per presentation
    double lapses = 0.03;       // per presentation
    double pressesPerMinute = 0;
    // Presses follow onset by a normal time of this mean and SD (ms), or
    // are spread evenly over 300 to 700 ms where the SD is 0.
    double pressMeanMs = 500;
    double pressSdMs = 0;
    Shape shape = Shape::Drawn;
};

const std::vector<Kind> Kinds = {
    {"default"},
    {"late", 3, 0.03, 0.03, 0, 1100, 350},
    {"shallow", 7},
    {"lapses", 3, 0.03, 0.10},
    {"trigger", 3, 0.15, 0.03, 6},
    {"notched", 3, 0.03, 0.03, 0, 500, 0, Shape::Notched},
    {"sloping", 3, 0.03, 0.03, 0, 500, 0, Shape::Sloping},
    {"nearquiet", 3, 0.03, 0.03, 0, 500, 0, Shape::NearQuiet},
    {"nearloud", 3, 0.03, 0.03, 0, 500, 0, Shape::NearLoud},
    {"outside", 3, 0.03, 0.03, 0, 500, 0, Shape::Outside},
};

// One simulated person: thresholds per ear and frequency and how they answer.
struct Listener {
    Kind kind;
    // Per DefaultFrequencies: dB relative to typical hearing, or for the
    // placed shapes dB inside (or beyond) the range's end.
    std::vector<double> rightDb;
    std::vector<double> leftDb;
    std::vector<bool> rightQuiet;  // Outside: beyond the quiet end, else the loud one
    std::vector<bool> leftQuiet;

    std::size_t indexOf(int frequencyHz) const {
        return static_cast<std::size_t>(
            std::find(DefaultFrequencies.begin(), DefaultFrequencies.end(), frequencyHz) -
            DefaultFrequencies.begin());
    }
    double thresholdDb(Ear ear, int frequencyHz) const {
        return (ear == Ear::Right ? rightDb : leftDb)[indexOf(frequencyHz)];
    }
    bool quietEnd(Ear ear, int frequencyHz) const {
        return (ear == Ear::Right ? rightQuiet : leftQuiet)[indexOf(frequencyHz)];
    }

    static Listener draw(const Kind& kind, std::mt19937& random) {
        std::uniform_real_distribution<double> earLevel(LowestEarLevelDb, HighestEarLevelDb);
        std::normal_distribution<double> departure(0.0, AudiogramSpreadDb);
        std::uniform_real_distribution<double> inside(5, 10);
        std::uniform_real_distribution<double> beyond(5, 15);
        std::bernoulli_distribution coin(0.5);
        Listener l{kind, {}, {}, {}, {}};
        for (auto [ear, quiet] :
             {std::pair{&l.rightDb, &l.rightQuiet}, {&l.leftDb, &l.leftQuiet}}) {
            const double level = earLevel(random);
            for (int f : DefaultFrequencies) {
                const double octavesAbove500 = std::max(0.0, std::log2(f / 500.0));
                double db = level + departure(random);
                switch (kind.shape) {
                    case Shape::Drawn:
                        break;
                    case Shape::Notched:
                        db += f == 4000 ? 30 : (f == 2000 || f == 8000) ? 15 : 0;
                        break;
                    case Shape::Sloping:
                        db = level + 15 * octavesAbove500 + departure(random) / 4;
                        break;
                    case Shape::NearQuiet:
                    case Shape::NearLoud:
                        db = inside(random);
                        break;
                    case Shape::Outside:
                        db = beyond(random);
                        break;
                }
                ear->push_back(db);
                quiet->push_back(coin(random));
            }
        }
        return l;
    }
};

// What one search found, beside what it should have found.
struct SearchRecord {
    double trueDb = 0;
    SearchOutcome outcome;
    int presentations = 0;
    bool inside = true;        // the truth lies 5 dB or more inside the range
    bool beyondTop = false;    // the truth lies above the loudest level
    bool beyondFloor = false;  // ... or under the quietest
    double loudestPlayedDb = 0;
};

struct CheckRun {
    std::vector<SearchRecord> searches;
    double minutes = 0;
    int lateAnswers = 0;
    int falseAlarms = 0;
};

// Drives whole checks through CheckSession on a simulated clock and a player
// that only measures what it is given.
class SessionDriver {
public:
    SessionDriver() = default;
    // Noise bursts hide about `burstChance` of the tones from the listener;
    // with `watchRoom` the session's room watch sees them.
    SessionDriver(double burstChance, bool watchRoom)
        : burstChance_(burstChance), watchRoom_(watchRoom) {}

    CheckRun run(const Listener& listener, SearchMethodKind method, std::uint32_t seed) const {
        checktest::ManualClock clock;
        checktest::FakeTonePlayer player(clock);
        player.sampleBits = 32;
        check::CheckSession session(clock, player);
        checktest::FakeRoom room;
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
        if (watchRoom_) setup.room = &room;
        setup.makeSearch = [&presentations, method](const check::SearchLimits& limits,
                                                    std::function<bool(int)> playable) {
            presentations.push_back(0);
            auto inner = check::makeSearch(method, limits, std::move(playable));
            return std::unique_ptr<check::SearchMethod>(
                new CountingSearch(std::move(inner), presentations, presentations.size() - 1));
        };
        if (!session.begin(setup).isEmpty()) return {};

        // Where the listener's thresholds lie on this check's scale. A whole
        // number of dB, so that results convert back to the listener's own
        // scale, where two checks with different volumes compare.
        const int shift =
            static_cast<int>(std::lround(session.referenceLevelDb() - 20 - 20 * unit(random) -
                                         listener.thresholdDb(DefaultEars.front(), 1000)));
        const Kind& k = listener.kind;
        auto trueDb = [&](Ear ear, int f) {
            const check::PresentableLevels range = session.rangeAt(f);
            const double db = listener.thresholdDb(ear, f);
            switch (k.shape) {
                case Shape::NearQuiet:
                    return range.quietestDb + db;
                case Shape::NearLoud:
                    return range.loudestDb - db;
                case Shape::Outside:
                    return listener.quietEnd(ear, f) ? range.quietestDb - db : range.loudestDb + db;
                default:
                    return std::clamp(db + shift, range.quietestDb + 5.0, range.loudestDb - 5.0);
            }
        };
        std::normal_distribution<double> late(k.pressMeanMs, k.pressSdMs);
        auto pressSoon = [&](std::int64_t fromMs) {
            const double after =
                k.pressSdMs > 0 ? std::max(200.0, late(random)) : 300 + 400 * unit(random);
            clock.callAt(fromMs + static_cast<std::int64_t>(after), [&] { session.press(); });
        };
        player.onPlay = [&](const checktest::PlayedTone& tone) {
            const std::optional<check::CheckProgress> p = session.progress();
            if (!p) return;
            const Ear ear = tone.leftPeak > 0 ? Ear::Left : Ear::Right;
            const double at0 = static_cast<double>(
                                   check::amplitudeAtLevel(BaseAmplitude, p->frequencyHz, 0).peak) *
                               OutputLevel / 15.0;
            const double level = 20.0 * std::log10(std::max(tone.leftPeak, tone.rightPeak) / at0);
            // A burst of noise in the tone's band hides it: a press is then a guess.
            room.noisyTone = burstChance_ > 0 && unit(random) < burstChance_;
            const double heard =
                room.noisyTone
                    ? k.falseAlarms
                    : k.falseAlarms + (1 - k.falseAlarms - k.lapses) * 0.5 *
                                          std::erfc(-(level - trueDb(ear, p->frequencyHz)) /
                                                    (k.spreadDb * std::sqrt(2.0)));
            if (unit(random) < heard) pressSoon(tone.onsetMs);
        };
        session.onCatchPresentation = [&](std::int64_t atMs) {
            if (unit(random) < k.falseAlarms) pressSoon(atMs);
        };
        clock.advanceTo(player.played.back().endMs + 300);
        session.answerEar(player.played.back().leftPeak > 0 ? Ear::Left : Ear::Right);
        const std::int64_t searchesFromMs = clock.nowMs();
        std::exponential_distribution<double> pressGap(std::max(k.pressesPerMinute, 1e-9) /
                                                       60000.0);
        std::function<void()> randomPress = [&] {
            if (!session.running()) return;
            session.press();
            clock.callAt(clock.nowMs() + static_cast<std::int64_t>(pressGap(random)), randomPress);
        };
        if (k.pressesPerMinute > 0)
            clock.callAt(clock.nowMs() + static_cast<std::int64_t>(pressGap(random)), randomPress);
        while (!done && clock.runNext()) {
        }
        if (!done) return {};

        CheckRun run;
        run.minutes = static_cast<double>(clock.nowMs() - searchesFromMs) / 60000.0;
        run.lateAnswers = session.lateAnswers();
        run.falseAlarms = done->falseAlarms;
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
                const check::PresentableLevels range = session.rangeAt(f);
                const double truth = trueDb(ear, f);
                SearchRecord s{truth - shift, outcome, count};
                s.inside = truth >= range.quietestDb + 5 && truth <= range.loudestDb - 5;
                s.beyondTop = truth > range.loudestDb;
                s.beyondFloor = truth < range.quietestDb;
                s.loudestPlayedDb = range.loudestDb - shift;
                run.searches.push_back(s);
            }
        }
        return run;
    }

private:
    double burstChance_ = 0;
    bool watchRoom_ = false;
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
    double bias = NAN, sd = NAN, rms = NAN;
    double presentationsMean = 0;
    double minutes = 0;     // median of a default check
    double retestSd = NAN;  // of the difference between two checks' thresholds
    double coverage = NAN;  // share of intervals holding the true threshold
    // "no response" or "below range" where the truth lies 5 dB or more
    // inside the range, of those searches
    double spuriousEnds = NAN;
    // measured where the truth lies beyond the range, of those searches
    double missedEnds = NAN;
    int measuredAboveLoudest = 0;  // measured above the loudest level the check plays
    double lateAnswers = 0;        // per check
    double falseAlarms = 0;        // per check
};

Figures evaluate(const std::vector<CheckRun>& first, const std::vector<CheckRun>& second) {
    Figures f;
    std::vector<double> errors, presentations, minutes, retest;
    std::size_t inside = 0, spurious = 0, outside = 0, missed = 0, intervals = 0, covered = 0;
    double late = 0, falseAlarms = 0;
    for (const auto* runs : {&first, &second}) {
        for (const CheckRun& run : *runs) {
            minutes.push_back(run.minutes);
            late += run.lateAnswers;
            falseAlarms += run.falseAlarms;
            for (const SearchRecord& s : run.searches) {
                presentations.push_back(s.presentations);
                const bool measured = s.outcome.status == ResultStatus::Measured;
                if (s.inside) {
                    ++inside;
                    spurious += !measured;
                }
                if (s.beyondTop || s.beyondFloor) {
                    ++outside;
                    missed += measured;
                }
                if (measured && s.outcome.thresholdDb && *s.outcome.thresholdDb > s.loudestPlayedDb)
                    ++f.measuredAboveLoudest;
                if (!measured || !s.outcome.thresholdDb || !s.inside) continue;
                errors.push_back(*s.outcome.thresholdDb - s.trueDb);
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
            // Errors, not levels: where a kind places thresholds by the
            // range's ends, they lie elsewhere on the listener's own scale
            // in each check.
            if (a[k].inside && b[k].inside && a[k].outcome.thresholdDb && b[k].outcome.thresholdDb)
                retest.push_back((*a[k].outcome.thresholdDb - a[k].trueDb) -
                                 (*b[k].outcome.thresholdDb - b[k].trueDb));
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
    f.presentationsMean = meanOf(presentations);
    f.minutes = quantile(minutes, 0.5);
    f.retestSd = sdOf(retest);
    if (intervals > 0) f.coverage = double(covered) / double(intervals);
    if (inside > 0) f.spuriousEnds = double(spurious) / double(inside);
    if (outside > 0) f.missedEnds = double(missed) / double(outside);
    const double checks = double(first.size() + second.size());
    f.lateAnswers = late / checks;
    f.falseAlarms = falseAlarms / checks;
    return f;
}

void printRow(const Kind& k, const char* method, const Figures& f) {
    auto percent = [](double x) {
        return std::isnan(x) ? std::string("    -") : [&] {
            char text[16];
            std::snprintf(text, sizeof text, "%5.1f", 100 * x);
            return std::string(text);
        }();
    };
    std::printf("%-9s %-8s %+5.2f %5.2f %5.2f %5.2f %5.1f %5.1f %s %s %s %3d %5.1f %5.1f\n", k.name,
                method, f.bias, f.sd, f.rms, f.retestSd, f.presentationsMean, f.minutes,
                percent(f.coverage).c_str(), percent(f.spuriousEnds).c_str(),
                percent(f.missedEnds).c_str(), f.measuredAboveLoudest, f.lateAnswers,
                f.falseAlarms);
}

}  // namespace

int main(int argc, char** argv) {
    const int listeners = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const std::string only = argc > 2 ? argv[2] : "";
    const SessionDriver driver;

    std::printf(
        "Method benchmark: %d listeners per kind, two default checks each, through the "
        "check session on a simulated clock\n",
        listeners);
    std::printf(
        "kinds: default (s 3 dB, fa 0.03, lapses 0.03, presses 300-700 ms after onset); late "
        "(presses 1100 ± 350 ms); shallow (s 7); lapses (0.10); trigger (fa 0.15, 6 random "
        "presses/min); notched (30 dB at 4 kHz); sloping (15 dB/octave above 500 Hz); "
        "nearquiet, nearloud (5-10 dB inside an end); outside (5-15 dB beyond an end); bursts "
        "(default, noise hiding 15 %% of the tones; fine+mic: the room watched)\n");
    std::printf(
        "bias, SD, RMS: dB over searches whose truth lies 5 dB or more inside the range; rtSD: "
        "SD of the difference between the two checks; tones: per threshold (mean); min: median "
        "minutes per check; cov%%: 90 %% intervals holding the truth; spur%%: \"no response\" "
        "or \"below range\" with the truth 5 dB or more inside; miss%%: measured with the truth "
        "beyond the range; >top: measured above the loudest level; late, FA: late answers and "
        "presses with no tone per check\n");
    std::printf(
        "kind      method    bias    SD   RMS  rtSD tones   min  cov%% spur%% miss%% >top  late    "
        "FA\n");

    std::vector<std::string> misses;
    Figures defaultFine{}, defaultStandard{};
    for (std::size_t kindIndex = 0; kindIndex < Kinds.size(); ++kindIndex) {
        const Kind& kind = Kinds[kindIndex];
        if (!only.empty() && only != kind.name) continue;
        Figures figures[2];
        for (SearchMethodKind method : {SearchMethodKind::Standard, SearchMethodKind::Fine}) {
            std::vector<CheckRun> first, second;
            for (int i = 0; i < listeners; ++i) {
                std::mt19937 random(
                    static_cast<std::uint32_t>(kindIndex * 1000003 + std::size_t(i) * 7919 + 17));
                const Listener listener = Listener::draw(kind, random);
                first.push_back(driver.run(listener, method, random()));
                second.push_back(driver.run(listener, method, random()));
            }
            figures[method == SearchMethodKind::Fine] = evaluate(first, second);
        }
        printRow(kind, "standard", figures[0]);
        printRow(kind, "fine", figures[1]);
        std::fflush(stdout);
        const Figures& s = figures[0];
        const Figures& f = figures[1];
        const std::string name = kind.name;
        if (name == "default") {
            defaultStandard = s;
            defaultFine = f;
        }
        auto miss = [&](bool met, const std::string& what) {
            if (!met) misses.push_back(name + ": " + what);
        };
        if (!std::isnan(f.rms)) {
            miss(f.rms <= s.rms, "fine RMS above standard's");
            miss(f.retestSd <= s.retestSd, "fine retest SD above standard's");
            miss(f.coverage >= 0.88, "interval coverage under 88 %");
        }
        for (const Figures* m : {&s, &f}) {
            const char* method = m == &s ? "standard" : "fine";
            if (!std::isnan(m->spuriousEnds))
                miss(m->spuriousEnds <= 0.005, std::string(method) + " spurious ends above 0.5 %");
            miss(m->measuredAboveLoudest == 0, std::string(method) + " measured above the loudest");
        }
        if (name == "default") {
            miss(f.rms <= 2.3, "fine RMS above 2.3 dB");
            miss(f.minutes <= 6.0, "fine check longer than 6.0 minutes");
        }
        if (name == "late" && !std::isnan(defaultFine.rms)) {
            for (const auto& [m, d, method] : {std::tuple{&s, &defaultStandard, "standard"},
                                               std::tuple{&f, &defaultFine, "fine"}}) {
                miss(std::abs(m->bias - d->bias) <= 0.5,
                     std::string(method) + " bias more than 0.5 dB from the default listener's");
                miss(m->rms - d->rms <= 0.5,
                     std::string(method) + " RMS more than 0.5 dB above the default listener's");
            }
        }
    }
    // The default listener with noise bursts hiding 15 % of the tones, the
    // room not watched and watched.
    if (only.empty() || only == "bursts") {
        const Kind& kind = Kinds.front();
        for (const bool watched : {false, true}) {
            const SessionDriver bursts(0.15, watched);
            std::vector<CheckRun> first, second;
            for (int i = 0; i < listeners; ++i) {
                std::mt19937 random(static_cast<std::uint32_t>(std::size_t(i) * 7919 + 23));
                const Listener listener = Listener::draw(kind, random);
                first.push_back(bursts.run(listener, SearchMethodKind::Fine, random()));
                second.push_back(bursts.run(listener, SearchMethodKind::Fine, random()));
            }
            Kind row = kind;
            row.name = "bursts";
            printRow(row, watched ? "fine+mic" : "fine", evaluate(first, second));
        }
    }
    std::printf("targets missed: %zu\n", misses.size());
    for (const std::string& m : misses) std::printf("  %s\n", m.c_str());
    return 0;
}
