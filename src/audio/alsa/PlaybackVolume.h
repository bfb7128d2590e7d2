// The card's playback volume for an ALSA output, read from its simple
// mixer elements in dB. Read only: this program never sets it.
#pragma once

#include <optional>
#include <string>

#include "audio/alsa/Handles.h"

namespace audio::alsa {

// The mixer device that controls `pcm`: "hw:C" for a card's "plughw:C,D" or
// "hw:C,D", else the PCM's own name (the "default" control).
std::string mixerOf(const std::string& pcm);

// The simple elements of the control device `name` ("hw:0", "default"),
// loaded; empty when it cannot be opened.
Mixer openMixer(const std::string& name);

// The volume of the first of "Master", "PCM", "Speaker", "Headphone" (then
// any other playback element) that has a playback dB range: its loudest
// channel, -infinity when switched off. None when the mixer cannot be
// opened or no element reports dB.
std::optional<double> playbackVolumeDb(const std::string& mixer);
// The same of a mixer already open, as its elements stand.
std::optional<double> playbackVolumeDb(snd_mixer_t* mixer);

}  // namespace audio::alsa
