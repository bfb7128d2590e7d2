// Control of the audio service as a whole: which backend stands behind the
// waveform-audio operations, the application's output level, and shutdown.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/backend.h"

namespace audio {

// The backend in use. The first call picks one: PulseAudio when a sound
// server answers within about two seconds (never autospawned), else ALSA.
Backend& backend();

// Replaces the backend (tests inject the simulated one). Every open device of
// the previous backend is closed first, without done messages.
void useBackend(std::unique_ptr<Backend> replacement);

// Closes every open device without posting anything: called once the windows
// are about to go, so no message reaches a destroyed window.
void shutdown();

// This application's own output level (waveOutSetVolume on WAVE_MAPPER):
// low word left, high word right, 0xFFFF full. Starts at 0xFFFFFFFF.
std::atomic<DWORD>& applicationLevel();

// Cuts `text` to fit a buffer of `size` bytes, terminator included, without
// splitting a UTF-8 character, and copies it there.
void copyName(char* destination, std::size_t size, const std::string& text);

// Cuts `text` to at most `maxBytes` bytes without splitting a UTF-8 character.
std::string cutUtf8(const std::string& text, std::size_t maxBytes);

// Cuts every name to fit a field of `size` bytes (terminator included) and
// makes names that would read the same distinct (" (2)", " (3)", ...), so a
// user can tell the entries of a list apart.
void fitNames(std::vector<std::string>& names, std::size_t size);

}  // namespace audio
