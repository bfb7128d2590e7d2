// How long after a presentation's onset presses still answer it, learnt
// from the listener's own response times: a listener who answers slowly gets
// a window that reaches as far as their answers do, within bounds, so that
// late answers are not scored as misses and presses with no tone.
#pragma once

#include <cstdint>
#include <vector>

namespace check {

// The window never closes later than this after a presentation's onset:
// wider, presses at random would answer too many presentations.
inline constexpr int LongestResponseMs = 2500;
// Added to the listener's slowest usual answer (the 95th percentile).
inline constexpr int ResponseMarginMs = 250;
// After the window closes, a press within this long is an answer come too
// late: the presentation is neither a miss nor a press with no tone, and is
// played again.
inline constexpr int LateAnswerMs = 1000;

class ResponseWindow {
public:
    // `shortestMs`: from onset to where the window closes before anything is
    // learnt (the presentation's length and the time allowed after it).
    explicit ResponseWindow(int shortestMs = 1500);

    // A press `ms` after the onset of a tone the listener should clearly hear.
    void learn(std::int64_t ms);
    // From onset to where presses stop answering a presentation: the 95th
    // percentile of the answers learnt plus a margin, at least `shortestMs`,
    // at most LongestResponseMs.
    int closesAfterMs() const { return closesAfterMs_; }
    int shortestMs() const { return shortestMs_; }
    int answersLearnt() const { return static_cast<int>(answersMs_.size()); }

private:
    int shortestMs_;
    int closesAfterMs_;
    std::vector<std::int64_t> answersMs_;  // rising
};

}  // namespace check
