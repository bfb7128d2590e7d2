// What the sound system says about an open output beyond the waveform-audio
// operations: when a write starts to sound, why it ended, the output's
// volume (which this program reads and never sets) and the sample size that
// reaches the device. The waveform-audio shapes have no room for these, so
// they are neutral functions of the audio layer, keyed by the same handles.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "audio/audio.h"
#include "audio/playback_core.h"

namespace audio {

// Why the write of `header` ended; none while it is queued, or if it was
// never written. Valid once its done message has been posted.
std::optional<EndReason> endReasonOf(const WAVEHDR& header);

// The number of the latest write on `hwo` (0 before the first): the one a
// start report names.
std::uint64_t lastWriteOf(HWAVEOUT hwo);

// Calls from audio threads; they must not block and must not touch the GUI.
struct OutputWatch {
    // Write `write` (lastWriteOf() after it) starts to sound `audibleIn`
    // from the call: its first sample has reached the sound system's
    // device, and the device's own latency is what remains.
    std::function<void(std::uint64_t write, std::chrono::microseconds audibleIn)> started;
    // Write `write` ran dry at the device before its end (the sound system
    // was starved): what was heard had a gap.
    std::function<void(std::uint64_t write)> underflow;
    // The output's volume has changed to `volumeDb` (as outputVolumeDb()).
    std::function<void(std::optional<double> volumeDb)> volumeChanged;
};

// Replaces what is called for `hwo`; an empty watch stops the calls. None
// come once the handle is closed.
MMRESULT watchOutput(HWAVEOUT hwo, OutputWatch watch);

// The volume of the device `hwo` plays on, in dB, as the sound system
// reports it (the loudest channel; -infinity when muted or at zero); none
// where it cannot be read. May wait a bounded time for the sound system.
MMRESULT outputVolumeDb(HWAVEOUT hwo, std::optional<double>& volumeDb);

// The bits per sample that reach the device `hwo` plays on: more than 16
// only where the device itself takes float, 24- or 32-bit samples.
MMRESULT deviceSampleBits(HWAVEOUT hwo, int& bits);

}  // namespace audio
