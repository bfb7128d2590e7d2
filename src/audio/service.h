// Control of the audio service as a whole: which backend stands behind the
// waveform-audio operations, the application's output level, and shutdown.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "audio/audio.h"
#include "audio/backend.h"

namespace audio {

// The backend in use. The first call picks one: PulseAudio when a sound
// server answers within about two seconds (never autospawned), else ALSA.
Backend& backend();

// Replaces the backend (tests inject the simulated one). Every open device of
// the previous backend is closed first, without done messages.
void useBackend(std::unique_ptr<Backend> replacement);

// Whether the sound system left the latest listing of outputs, inputs or
// mixers unanswered (what is listed is then the last good answer).
bool listingIncomplete();

// Closes every open device without posting anything: called once the windows
// are about to go, so no message reaches a destroyed window.
void shutdown();

// This application's own output level (waveOutSetVolume on WAVE_MAPPER):
// low word left, high word right, 0xFFFF full. Starts at 0xFFFFFFFF.
std::atomic<DWORD>& applicationLevel();

}  // namespace audio
