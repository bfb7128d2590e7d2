// What the cards have: their PCM devices and their simple mixer elements.
#pragma once

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

#include "audio/backend.h"

namespace audio::alsa {

struct PcmDevice {
    std::string name;  // as the user sees it
    std::string pcm;   // what snd_pcm_open gets
};

// The "default" device (named `defaultName`) first when it can be opened,
// then every card's PCM devices for one direction, as "Card, Device", opened
// through plughw so any card takes our format.
std::vector<PcmDevice> listDevices(snd_pcm_stream_t direction, const char* defaultName);

// The cards that have simple mixer elements: a "Playback" destination for
// the elements with playback controls, a "Capture" one for the others.
std::vector<MixerInfo> cardMixers();

// Whether `pcm` opens for `direction` (or is there but busy).
bool canOpen(const char* pcm, snd_pcm_stream_t direction);

}  // namespace audio::alsa
