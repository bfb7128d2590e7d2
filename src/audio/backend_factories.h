// The real backends, created by backend() when the first call needs one.
#pragma once

#include <memory>
#include <string>

#include "audio/backend.h"

namespace audio {

// Connects to a sound server (never autospawning one) and returns a backend
// on it, or null when no server answers within about two seconds; `reason`
// then says why.
std::unique_ptr<Backend> makePulseBackend(std::string& reason);

// Always succeeds: devices are looked up when they are asked for.
std::unique_ptr<Backend> makeAlsaBackend();

}  // namespace audio
