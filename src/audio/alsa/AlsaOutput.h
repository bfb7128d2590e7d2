// One open ALSA output: a PCM and the writer thread that owns it.
//
// Threads: the GUI thread calls play(), stop() and the destructor; they only
// hand a play to the writer thread and ask it to stop, under the stream's
// mutex. Every PCM call after the set-up happens in the writer thread, which
// fills from the PlaybackCore and ends the play through core.end(reason,
// token) without holding the stream's mutex.
#pragma once

#include <alsa/asoundlib.h>

#include <memory>
#include <string>

#include "audio/alsa/Handles.h"
#include "audio/backend.h"

namespace audio::alsa {

// Plays on `pcm`, already set up for 16-bit stereo at `rate` with periods of
// `period` frames; `wakeFd` (an eventfd) interrupts the writer's waits;
// `mixer` names the control device whose playback volume the output reports.
std::unique_ptr<OutputStream> makeOutput(Pcm pcm, unsigned rate, snd_pcm_uframes_t period,
                                         Descriptor wakeFd, std::string mixer);

}  // namespace audio::alsa
