// Sound straight through alsa-lib, for systems without a sound server.
#pragma once

#include <memory>

#include "audio/backend.h"

namespace audio {

// Outputs: the "default" device first, then each card's playback devices
// (opened through plughw so any card takes our format); inputs likewise;
// mixers are the cards that have simple mixer elements.
std::unique_ptr<Backend> makeAlsaBackend();

}  // namespace audio
