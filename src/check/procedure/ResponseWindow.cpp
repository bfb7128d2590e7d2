#include "check/procedure/ResponseWindow.h"

#include <algorithm>
#include <cmath>

namespace check {

ResponseWindow::ResponseWindow(int shortestMs)
    : shortestMs_(std::min(shortestMs, LongestResponseMs)), closesAfterMs_(shortestMs_) {}

void ResponseWindow::learn(std::int64_t ms) {
    if (ms < 0) return;
    answersMs_.insert(std::upper_bound(answersMs_.begin(), answersMs_.end(), ms), ms);
    // The nearest-rank 95th percentile: with fewer than twenty answers, the
    // slowest of them.
    const auto rank =
        static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(answersMs_.size())));
    const std::int64_t slow = answersMs_[std::max<std::size_t>(rank, 1) - 1];
    closesAfterMs_ = static_cast<int>(
        std::clamp<std::int64_t>(slow + ResponseMarginMs, shortestMs_, LongestResponseMs));
}

}  // namespace check
