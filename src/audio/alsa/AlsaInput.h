// One capture of an ALSA input: a PCM and the reader thread that owns it.
//
// Threads: the GUI thread creates and destroys it and reads its volume; every
// PCM call after the set-up happens in the reader thread, which hands the
// samples and the loss on through the callbacks. The destructor wakes the
// reader and joins it, so no callback comes after it returns.
#pragma once

#include <alsa/asoundlib.h>

#include <memory>
#include <optional>
#include <string>

#include "audio/alsa/Handles.h"
#include "audio/backend.h"

namespace audio::alsa {

// Captures from `pcm`, already set up for mono float at its rate with
// periods of `period` frames; `wakeFd` (an eventfd) interrupts the reader's
// waits; `mixer` names the control device whose capture volume it reports.
std::unique_ptr<InputStream> makeInput(Pcm pcm, snd_pcm_uframes_t period, Descriptor wakeFd,
                                       std::string mixer, CaptureCallbacks callbacks);

// The capture volume of the first of "Capture", "Mic", "Internal Mic" (then
// any other element) with a capture dB range: its loudest channel,
// -infinity when switched off; none when no element reports dB.
std::optional<double> captureVolumeDb(const std::string& mixer);

}  // namespace audio::alsa
