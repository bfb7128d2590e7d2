/*
 * Maps each platform event stamp onto the check's clock by the smallest offset seen so far,
 * learning from every stamped event.
 */
#include "check/procedure/InputEventTime.h"

#include <algorithm>

namespace check {

void InputEventTime::learn(std::uint64_t timestampMs, std::int64_t nowMs) {
    if (timestampMs == 0) return;
    const std::int64_t offset = nowMs - static_cast<std::int64_t>(timestampMs);
    offsetMs_ = std::min(offsetMs_.value_or(offset), offset);
}

std::int64_t InputEventTime::onCheckClock(std::uint64_t timestampMs, std::int64_t nowMs) {
    if (timestampMs == 0) return nowMs;
    learn(timestampMs, nowMs);
    // learn() has just set offsetMs_ for this nonzero stamp; e.g. stamp 1000, offset 40, now 1100
    // gives 1040.
    return std::min(nowMs, static_cast<std::int64_t>(timestampMs) + *offsetMs_);
}

}  // namespace check
