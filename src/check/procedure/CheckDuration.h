// How long a check takes: said before Begin for the ears and frequencies
// chosen, and as the time left while it runs. No widgets here.
#pragma once

#include <QString>

#include "check/procedure/CheckSession.h"
#include "check/records/CheckRecord.h"

namespace check {

// The ear/frequency searches a check of `ears` ears at `frequencies`
// frequencies runs, the 1000 Hz retest included when 1000 Hz is among them.
int checkSteps(int ears, int frequencies, bool with1000Hz);

// The typical length of one search with its silences, in seconds: from the
// method figures of 2000 simulated listeners (a default check of 13 searches
// takes 6.0 minutes by the fine method, 10.0 by the standard one).
double secondsPerStep(SearchMethodKind method);

// The seconds a check of `steps` searches takes by `method`.
int estimatedSeconds(int steps, SearchMethodKind method);
// The seconds left of a running check at `progress`.
int secondsLeft(const CheckProgress& progress, SearchMethodKind method);

// "about 6 minutes", "about a minute", "less than a minute".
QString durationText(int seconds);

}  // namespace check
