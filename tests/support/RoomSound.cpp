#include "support/RoomSound.h"

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

#include "audio/capture.h"
#include "check/procedure/RoomBandMeter.h"

namespace orvane::test {

std::vector<float> roomSound(const std::vector<std::pair<int, double>>& bandLevels, double seconds,
                             unsigned seed) {
    const double rate = audio::kCaptureRate;
    std::vector<double> sound(static_cast<std::size_t>(seconds * rate), 0.0);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
    for (const auto& [hz, levelDb] : bandLevels) {
        const check::RoomBandMeter meter(rate, {hz});
        if (meter.bands().empty()) throw std::invalid_argument("no band at that frequency");
        const check::RoomBand band = meter.bands()[0];
        const double binHz = 1.0 / meter.blockSeconds();
        // Three bins from every edge, so the window's leak stays measured.
        const double keepOut = (check::RoomBandMeter::kToneSlotBins + 3) * binHz;
        // Four bins apart: the window's main lobes do not overlap, so the
        // sines do not beat within a block.
        std::vector<double> candidates;
        for (double f = band.lowHz + 3 * binHz; f <= band.highHz - 3 * binHz; f += binHz)
            if (std::fabs(f - hz) >= keepOut &&
                (candidates.empty() || f - candidates.back() >= 4 * binHz))
                candidates.push_back(f);
        if (candidates.empty()) throw std::invalid_argument("the band has no room for sound");
        const std::size_t count = std::min<std::size_t>(8, candidates.size());
        // The meter counts the measured part for the whole band.
        const double meanSquare = meter.measuredShare(0) * std::pow(10.0, levelDb / 10.0) / 2.0;
        const double amplitude = std::sqrt(2.0 * meanSquare / double(count));
        for (std::size_t i = 0; i < count; ++i) {
            const double f = candidates[i * candidates.size() / count];
            const double p = phase(random);
            for (std::size_t n = 0; n < sound.size(); ++n)
                sound[n] += amplitude * std::sin(2 * std::numbers::pi * f * double(n) / rate + p);
        }
    }
    return {sound.begin(), sound.end()};
}

}  // namespace orvane::test
