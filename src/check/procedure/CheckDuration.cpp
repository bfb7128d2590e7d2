#include "check/procedure/CheckDuration.h"

#include <algorithm>
#include <cmath>

namespace check {

int checkSteps(int ears, int frequencies, bool with1000Hz) {
    if (ears <= 0 || frequencies <= 0) return 0;
    return ears * frequencies + (with1000Hz ? 1 : 0);
}

double secondsPerStep(SearchMethodKind method) {
    constexpr double DefaultSteps = 13;
    return (method == SearchMethodKind::Fine ? 5.6 : 8.7) * 60.0 / DefaultSteps;
}

int estimatedSeconds(int steps, SearchMethodKind method) {
    return static_cast<int>(std::lround(std::max(0, steps) * secondsPerStep(method)));
}

int secondsLeft(const CheckProgress& progress, SearchMethodKind method) {
    // The search under way counts by the share of its most presentations
    // not yet played; a search may settle sooner, so this errs long.
    const double doneOfStep =
        progress.maxPresentations > 0
            ? std::clamp(double(progress.presentations) / progress.maxPresentations, 0.0, 1.0)
            : 0.0;
    const double stepsLeft = std::max(0.0, progress.steps - progress.step - doneOfStep);
    return static_cast<int>(std::lround(stepsLeft * secondsPerStep(method)));
}

QString durationText(int seconds) {
    if (seconds < 45) return QStringLiteral("less than a minute");
    const long minutes = std::max(1L, std::lround(seconds / 60.0));
    if (minutes == 1) return QStringLiteral("about a minute");
    return QStringLiteral("about %1 minutes").arg(minutes);
}

}  // namespace check
