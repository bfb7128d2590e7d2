/*
 * Builds the threshold search for a chosen method: makeSearch returns the fine search for Fine and
 * the standard ascending search otherwise. searchFactory captures a kind, so each ear and
 * frequency later gets a fresh search from its own limits and playable test.
 */
#include "check/procedure/SearchMethod.h"

#include "check/procedure/FineSearch.h"
#include "check/procedure/ThresholdSearch.h"

namespace check {

std::unique_ptr<SearchMethod> makeSearch(SearchMethodKind kind, const SearchLimits& limits,
                                         std::function<bool(int levelDb)> playable) {
    switch (kind) {
        case SearchMethodKind::Fine:
            return makeFineSearch(limits, std::move(playable));
        case SearchMethodKind::Standard:
            // Standard breaks out of the switch, so it and any value the switch does not name
            // reach the standard search below.
            break;
    }
    return makeStandardSearch(limits, std::move(playable));
}

SearchFactory searchFactory(SearchMethodKind kind) {
    return [kind](const SearchLimits& limits, std::function<bool(int levelDb)> playable) {
        return makeSearch(kind, limits, std::move(playable));
    };
}

}  // namespace check
