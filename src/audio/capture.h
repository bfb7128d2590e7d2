// Capture of an input (a microphone) for watching the room's loudness. The
// waveform-audio operations have an input listing but no shape for what the
// check needs (a mono float stream handed on as it comes, its loss, the
// input's volume), so this is a neutral function of the audio layer beside
// them, as the output watch is. Samples are handed to the caller block by
// block and never kept here.
//
// Every call is made from the GUI thread; the watch's calls come from an
// audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/codes.h"

namespace audio {

// A capture handle: nonzero, never reused while the process runs.
using HCAPTURE = std::uint32_t;

// High enough for a third-octave band around 8 kHz (up to about 9 kHz),
// low enough to cost little.
inline constexpr std::uint32_t kCaptureRate = 22050;

// What an input that cannot be opened or read any more leaves behind.
struct CaptureInput {
    std::string name;  // as the sound system names it, uncut
};

// The inputs that can be captured, the user's default first; monitors of
// outputs are not inputs. An unanswered listing hands the last good one.
// `id` in openCapture is an index into this list.
std::vector<CaptureInput> captureInputs();

// Calls from an audio thread; none may block or touch the GUI.
struct CaptureWatch {
    // Mono samples at kCaptureRate, full scale +-1; gone once it returns.
    std::function<void(const float* samples, std::size_t count)> samples;
    // The input failed or went away: no samples follow. At most once.
    std::function<void()> lost;
    // The input's volume changed to `volumeDb` (as captureVolumeDb()).
    std::function<void(std::optional<double> volumeDb)> volumeChanged;
};

// Opens input `id` (an index into captureInputs(), or the default input
// with kDefaultInput) and starts capturing into `watch`. On failure returns
// a code, leaves `handle` 0 and, when given, sets `reason` to the sound
// system's words.
inline constexpr UINT kDefaultInput = 0xFFFFFFFFu;
MMRESULT openCapture(HCAPTURE& handle, UINT id, CaptureWatch watch, std::string* reason = nullptr);

// The volume of the input `handle` captures from, in dB as the sound system
// reports it (the loudest channel; -infinity when muted or at zero); none
// where it cannot be read. Read and noted; never set.
MMRESULT captureVolumeDb(HCAPTURE handle, std::optional<double>& volumeDb);

// Stops capturing; no call of the watch comes once this returns.
MMRESULT closeCapture(HCAPTURE handle);

}  // namespace audio
