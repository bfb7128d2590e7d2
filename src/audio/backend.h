// What a sound system must offer to stand behind the waveform-audio
// operations, in the program's own terms: plain descriptions of outputs,
// inputs and mixers, and output streams opened with a neutral format. The
// operations (audio.cpp) turn these into the waveform-audio structures, fit
// the names to their fields and check identifiers and flags; a backend only
// says what its sound system has. One implementation per sound system
// (pulse/, alsa/); tests inject a simulated one.
//
// Threads: every Backend call and OutputStream::play()/stop() and the
// stream's destruction come from the GUI thread. A backend may run threads of
// its own (PulseAudio's loop, ALSA's writer); from there it only fills from
// the PlaybackCore and ends its write through it, never touching the GUI: the
// core's end callback (the operations') is the one place that posts the done
// message.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/codes.h"
#include "audio/playback_core.h"

namespace audio {

// The identifier of the user's default output, beside 0 .. count - 1.
inline constexpr UINT kDefaultDevice = 0xFFFFFFFFu;

// How long a sound system may take nothing from a playing stream before the
// play counts as lost. A busy machine, a resume from suspend or a stuck
// wireless link stall a server for seconds; a tone must outlast that.
inline constexpr std::chrono::seconds kStallAllowance{15};

enum class SampleType { Int16, Float32 };

// What an output stream is opened for: interleaved samples of `sampleType`
// at `rate` frames a second.
struct StreamFormat {
    std::uint32_t rate = 44100;
    unsigned channels = 2;
    SampleType sampleType = SampleType::Int16;
};

// Fields every description has: the sound system's own name (any length;
// the operations cut it) and, when the sound system could not describe this
// entry, the code it failed with (the rest is then not read).
struct Described {
    std::string name;
    MMRESULT failure = MMSYSERR_NOERROR;
};

// An input or output device.
struct DeviceInfo : Described {
    unsigned channels = 2;
    // The classic rates (11025, 22050, 44100) it takes as 16-bit stereo.
    std::vector<std::uint32_t> rates{22050, 44100};
};

using InputInfo = DeviceInfo;

struct OutputInfo : DeviceInfo {
    // How this program's own level applies: at all, per channel, and whether
    // positions are counted in exact frames.
    bool volume = true;
    bool separateLevels = true;
    bool sampleAccurate = true;
};

// What a mixer line is, from the mixer's point of view.
enum class LineKind {
    Undefined,
    Digital,
    Line,
    Monitor,
    Speakers,
    Headphones,
    Telephone,
    Recording,  // a destination that collects what is recorded
    VoiceIn,
    Microphone,
    Playback,  // a source that is something playing
};

struct MixerLine : Described {
    LineKind kind = LineKind::Undefined;
    unsigned channels = 2;
    unsigned controls = 0;
};

struct MixerDestination {
    MixerLine line;
    std::vector<MixerLine> sources;  // for a sink: the streams playing to it
};

struct MixerInfo : Described {
    std::vector<MixerDestination> destinations;
};

// Whether a listing asks the sound system afresh or hands what it found last
// (asking only if it never did).
enum class Listing { Fresh, Last };

// One open output device. Destroying it closes the device; no end is
// reported after destruction.
class OutputStream {
public:
    virtual ~OutputStream() = default;

    // Starts playing what `core` hands out (already armed; frames come with
    // the level applied). When the last frame has been played out (drained),
    // calls core.end(Finished); when the device fails or disappears,
    // core.end(DeviceLost). On a refusal returns a nonzero code and sets
    // `reason` to the sound system's own words.
    virtual MMRESULT play(PlaybackCore& core, std::string& reason) = 0;

    // Started: a backend reports through core.started(token, audibleIn) when
    // the first frame of a play reaches the device (or will, `audibleIn`
    // from then), not when it is queued. A play that the sound system stops
    // serving for longer than kStallAllowance ends with EndReason::Stalled,
    // its queued audio dropped so that no fragment of it is heard later.

    // The device's volume as the sound system reports it, in dB: the
    // loudest channel's, -infinity when muted or at zero; none where the
    // sound system has no volume for it or does not answer. GUI thread; may
    // wait a bounded time for the sound system.
    virtual std::optional<double> volumeDb() { return std::nullopt; }
    // The bits per sample that reach the device itself, whatever the stream
    // was opened with: a float stream into a 16-bit device is rounded to 16.
    virtual int deviceSampleBits() { return 16; }
    // Calls `changed` with the new volume (as volumeDb() reads it) whenever
    // the sound system reports a change to it, from an audio thread; it must
    // not block. An empty function stops the calls; none come after the
    // stream is destroyed.
    using VolumeCallback = std::function<void(std::optional<double> volumeDb)>;
    virtual void watchVolume(VolumeCallback changed) { (void)changed; }

    // Stops the sound within tens of milliseconds and forgets queued audio;
    // the caller then ends the write with EndReason::Reset. Once stop()
    // returns, the stream no longer fills from the core for that play; an
    // end it reports late must carry the play's token (PlaybackCore::token()
    // at play()), so it cannot end a later write. A later play() on the same
    // stream must work. Called also when nothing plays.
    virtual void stop() = 0;
};

// One open input, capturing. Samples and the loss are handed to the
// callbacks given at open, from an audio thread; destroying the stream stops
// both (none come once the destructor returns).
class InputStream {
public:
    virtual ~InputStream() = default;

    // The input's volume as the sound system reports it, in dB (the loudest
    // channel; -infinity when muted or at zero); none where it has none or
    // does not answer. GUI thread; may wait a bounded time.
    virtual std::optional<double> volumeDb() { return std::nullopt; }
    // As OutputStream::watchVolume, for the input.
    using VolumeCallback = std::function<void(std::optional<double> volumeDb)>;
    virtual void watchVolume(VolumeCallback changed) { (void)changed; }
};

// What an input stream hands on, from an audio thread; neither may block.
struct CaptureCallbacks {
    // Mono float samples at the rate asked for, full scale +-1; they are
    // gone once the call returns.
    std::function<void(const float* samples, std::size_t count)> samples;
    // The input failed or disappeared; called at most once, and no samples
    // come after it.
    std::function<void()> lost;
};

class Backend {
public:
    virtual ~Backend() = default;

    // "PulseAudio", "ALSA", "simulated": used in error texts.
    virtual std::string name() const = 0;
    // The sound system's version as major << 8 | minor, 0 when unknown.
    virtual std::uint32_t version() const { return 0; }

    // Entry i is device identifier i. A listing the sound system could not
    // answer hands the last good one (empty when there never was one): a
    // server that did not answer is not a machine without devices.
    virtual std::vector<OutputInfo> describeOutputs(Listing listing) = 0;
    virtual std::vector<InputInfo> describeInputs(Listing listing) = 0;
    virtual std::vector<MixerInfo> describeMixers(Listing listing) = 0;
    // Whether the latest listing of any kind went unanswered, so that what
    // the listings hand out may be out of date or incomplete.
    virtual bool listingIncomplete() const { return false; }
    // What kDefaultDevice opens; MMSYSERR_NODRIVER when there is nothing.
    virtual MMRESULT defaultOutput(OutputInfo& info) = 0;
    // A level output `id` (listed) plays at other than this program's own,
    // or none: the program's own level is what it plays at everywhere.
    virtual MMRESULT outputLevel(UINT /*id*/, std::optional<std::uint32_t>& level) {
        level.reset();
        return MMSYSERR_NOERROR;
    }

    // Opens output `id` (or kDefaultDevice) in `format`. On failure returns
    // a code (WAVERR_BADFORMAT for a format it cannot play) and sets `reason`.
    virtual MMRESULT openOutput(UINT id, const StreamFormat& format,
                                std::unique_ptr<OutputStream>& stream, std::string& reason) = 0;

    // Opens input `id` (as listed by describeInputs, or kDefaultDevice) for
    // mono float capture at `rate`. On failure returns a code and sets
    // `reason`; a sound system that cannot capture says so.
    virtual MMRESULT openInput(UINT id, std::uint32_t rate, CaptureCallbacks callbacks,
                               std::unique_ptr<InputStream>& stream, std::string& reason) {
        (void)id;
        (void)rate;
        (void)callbacks;
        (void)stream;
        reason = name() + " cannot capture";
        return MMSYSERR_NOTSUPPORTED;
    }
};

}  // namespace audio
