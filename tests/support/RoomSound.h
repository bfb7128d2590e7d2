// Sound for the room watch's tests on the simulated backend: mono samples at
// the capture rate in which the room meter reads a chosen level in chosen
// bands, so a check's test can say "the room was this loud at 4 kHz" and
// hand it to a simulated input.
#pragma once

#include <utility>
#include <vector>

namespace orvane::test {

// `seconds` of sound in which the meter reads, for each (frequency, level),
// `level` dB re. full scale in the band around `frequency`: a few steady
// sines spread over the band's measured part, away from its centre, with
// phases from `seed`. Bands not named read far lower (a sine's leak).
std::vector<float> roomSound(const std::vector<std::pair<int, double>>& bandLevels, double seconds,
                             unsigned seed = 1);

}  // namespace orvane::test
