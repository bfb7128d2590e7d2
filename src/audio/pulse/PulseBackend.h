// Sound through a PulseAudio server (or any server speaking its protocol,
// such as PipeWire's pulse server).
#pragma once

#include <memory>
#include <string>

#include "audio/backend.h"

namespace audio {

// Connects to the user's sound server, never starting one. Returns null and
// sets `reason` (the server library's own words) when no server answers
// within about two seconds.
std::unique_ptr<Backend> makePulseBackend(std::string& reason);

}  // namespace audio
