// When an input event happened, on the check's clock. The platform stamps
// each key and mouse event with its own milliseconds; the GUI thread may get
// to the event much later (a long redraw, a busy machine), and a "Heard it"
// must be scored when the listener pressed, not when the press was handled.
// The two clocks differ by an unknown base: each event's delivery delay plus
// that base is seen, and the smallest seen is the best estimate of the base
// (that event was the least held up).
#pragma once

#include <cstdint>
#include <optional>

namespace check {

class InputEventTime {
public:
    // Learns from an event stamped `timestampMs` (0: no stamp) handled at
    // `nowMs` on the check's clock.
    void learn(std::uint64_t timestampMs, std::int64_t nowMs);
    // When the event stamped `timestampMs` happened on the check's clock:
    // `nowMs` when it has no stamp or nothing maps it yet. Never after `nowMs`.
    std::int64_t onCheckClock(std::uint64_t timestampMs, std::int64_t nowMs);

private:
    // The check clock's time minus the platform's, least delayed seen.
    std::optional<std::int64_t> offsetMs_;
};

}  // namespace check
