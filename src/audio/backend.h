// What a sound system must offer to stand behind the waveform-audio
// operations. One implementation per sound system (PulseAudio, ALSA) plus a
// simulated one for tests. Backends never touch the GUI: they return codes and
// end writes through the PlaybackCore, whose callback posts the done message.
#pragma once

#include <memory>
#include <string>

#include "audio/audio.h"
#include "audio/playback_core.h"

namespace audio {

// One open output device. Destroying it closes the device; no end is
// reported after destruction.
class OutputStream {
public:
    virtual ~OutputStream() = default;

    // Starts playing what `core` hands out (already armed). When the last
    // frame has been played out (drained), calls core.end(Finished); when the
    // device fails or disappears, core.end(DeviceLost). On a refusal returns a
    // nonzero code and sets `reason` to the sound system's own words.
    virtual MMRESULT play(PlaybackCore& core, std::string& reason) = 0;

    // Stops the sound within tens of milliseconds and forgets queued audio;
    // the caller then ends the write with EndReason::Reset. Once stop()
    // returns, the stream no longer fills from the core for that play; an
    // end it reports late must carry the play's token (PlaybackCore::token()
    // at play()), so it cannot end a later write. A later play() on the same
    // stream must work. Called also when nothing plays.
    virtual void stop() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // "PulseAudio", "ALSA", "simulated": used in error texts.
    virtual std::string name() const = 0;

    virtual UINT outputCount() = 0;
    // id may be WAVE_MAPPER. Names are cut to 31 bytes at a UTF-8 boundary.
    virtual MMRESULT outputCaps(UINT id, WAVEOUTCAPS& caps) = 0;
    // The level waveOutGetVolume reports for output `id`. By default this
    // program's own level (applicationLevel()), which is what it plays at on
    // every device; MMSYSERR_BADDEVICEID past the last output.
    virtual MMRESULT outputVolume(UINT id, DWORD& level);
    virtual UINT inputCount() = 0;
    virtual MMRESULT inputCaps(UINT id, WAVEINCAPS& caps) = 0;
    virtual UINT mixerCount() = 0;
    virtual MMRESULT mixerCaps(UINT id, MIXERCAPS& caps) = 0;
    // `query` is MIXER_GETLINEINFOF_DESTINATION or MIXER_GETLINEINFOF_SOURCE;
    // line.dwDestination and line.dwSource say which line (MIXERR_INVALLINE
    // when there is no such line). Every query checks its identifier itself
    // (MMSYSERR_BADDEVICEID): the operations do not list the devices first.
    virtual MMRESULT mixerLineInfo(UINT mixer, MIXERLINE& line, DWORD query) = 0;

    // Opens output device `id` (or WAVE_MAPPER, the user's default output) in
    // `format`. On failure returns a code and sets `reason`.
    virtual MMRESULT openOutput(UINT id, const WAVEFORMATEX& format,
                                std::unique_ptr<OutputStream>& stream, std::string& reason) = 0;
};

}  // namespace audio
