// What the check asks of a threshold search, whichever method it follows:
// the level to present next, the listener's answer to it, and the outcome.
// Pure procedure: no time, no sound, no Qt widgets.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "check/records/CheckRecord.h"

namespace check {

struct SearchOutcome {
    ResultStatus status = ResultStatus::NotTested;
    std::optional<int> thresholdDb;
    std::optional<int> loudestDb;               // the loudest level presented
    std::optional<int> quietestDb{};            // below range: the quietest level presented
    std::optional<LevelInterval> intervalDb{};  // a method's interval, where it gives one
    bool converged = true;
};

// What a check tells a search, whichever method it follows.
struct SearchLimits {
    int startDb = 30;
    // Levels below this are not presented, nor playable levels under an
    // unplayable one; every presentation at the lowest level presented
    // counts as ascending, so a listener who hears it still converges.
    int floorDb = -50;
    // A search that has not settled after this many presentations ends with
    // its best estimate, marked as not converged.
    int maxPresentations = 30;
    // What the check has learnt that a search may use; the standard method
    // does without. How often the listener presses with no tone to hear,
    // and the threshold at the nearest other frequency in the same ear.
    std::optional<double> falseAlarmRate{};
    std::optional<double> neighbourDb{};
};

class SearchMethod {
public:
    virtual ~SearchMethod() = default;

    // The level to present next; none once the search has ended.
    virtual std::optional<int> nextLevel() const = 0;
    // The listener's answer to the level last given by nextLevel().
    virtual void answer(bool heard) = 0;
    bool finished() const { return !nextLevel(); }
    virtual SearchOutcome outcome() const = 0;
    virtual int presentations() const = 0;
    // The most presentations the search takes before it ends unsettled.
    virtual int maxPresentations() const = 0;
};

// Makes the search for one ear and frequency; `playable(levelDb)` says
// whether a level may be presented there.
using SearchFactory = std::function<std::unique_ptr<SearchMethod>(
    const SearchLimits& limits, std::function<bool(int levelDb)> playable)>;

// The search of the method `kind`.
std::unique_ptr<SearchMethod> makeSearch(SearchMethodKind kind, const SearchLimits& limits,
                                         std::function<bool(int levelDb)> playable);
// makeSearch bound to `kind`.
SearchFactory searchFactory(SearchMethodKind kind);

// The methods a person chooses from, in the order the check window lists them.
struct SearchMethodChoice {
    SearchMethodKind kind;
    QString caption;
};
inline const std::array<SearchMethodChoice, 2> SearchMethodChoices = {{
    {SearchMethodKind::Standard, QStringLiteral("Standard (5 dB steps)")},
    {SearchMethodKind::Fine, QStringLiteral("Fine (1 dB steps)")},
}};

}  // namespace check
