// A backend for tests: scripted devices, mixers and failures, and a clock
// that the test advances. Advancing pulls the due frames from each playing
// stream in the test's own thread and records some of them, so a test can
// check samples and prove a ten-hour loop in milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/backend.h"

namespace audio {

struct SimOutput {
    std::string name{};
    DWORD support = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;  // as reported
    MMRESULT capsError = MMSYSERR_NOERROR;    // the capability query fails with this
    std::optional<DWORD> volume{};            // reported instead of the application level
    MMRESULT volumeError = MMSYSERR_NOERROR;  // the volume query fails with this
    MMRESULT openError = MMSYSERR_NOERROR;    // every open fails with this ...
    std::string openReason{};                 // ... and this reason
    MMRESULT playError = MMSYSERR_NOERROR;    // every write is refused with this ...
    std::string playReason{};                 // ... and this reason
    // The sound system's volume of this output in dB (none: it has none);
    // change it with SimulatedBackend::setSystemVolume so watchers hear of it.
    std::optional<double> systemVolumeDb = 0.0;
    // Bits per sample the device takes; none: 32 for a float stream, else 16.
    std::optional<int> deviceBits{};
};

struct SimInput {
    std::string name{};
    MMRESULT capsError = MMSYSERR_NOERROR;
    MMRESULT openError = MMSYSERR_NOERROR;  // every capture open fails with this ...
    std::string openReason{};               // ... and this reason
    // The sound system's volume of this input in dB (none: it has none);
    // change it with SimulatedBackend::setInputVolume so watchers hear of it.
    std::optional<double> volumeDb = 0.0;
};

struct SimLine {
    std::string name{};
    LineKind kind = LineKind::Speakers;
    unsigned channels = 2;
    unsigned controls = 2;
    MMRESULT error = MMSYSERR_NOERROR;  // the line query fails with this
};

struct SimDestination {
    SimLine line{};
    std::vector<SimLine> sources{};
};

struct SimMixer {
    std::string name{};
    std::vector<SimDestination> destinations{};
    MMRESULT capsError = MMSYSERR_NOERROR;
};

// What one play() of a simulated stream did.
struct SimPlay {
    UINT device = 0;  // as given to the open (kDefaultDevice stays kDefaultDevice)
    DWORD rate = 0;
    SampleType sampleType = SampleType::Int16;  // as opened
    std::uint64_t framesPlayed = 0;             // pulled from the core, copied or skipped
    std::vector<std::int16_t> first;            // interleaved: the first keepFirst frames
    std::vector<std::int16_t> last;             // interleaved: the last keepLast frames pulled
    // The same for a stream opened for float samples (first and last stay empty).
    std::vector<float> firstFloat;
    std::vector<float> lastFloat;
    bool stopped = false;            // stop() was called
    std::optional<EndReason> ended;  // ended by the stream itself (Finished, DeviceLost)
    std::int64_t endedAtMs = -1;     // simulated time of that end
};

class SimulatedBackend final : public Backend {
public:
    SimulatedBackend();
    ~SimulatedBackend() override;

    // The script. Change it between calls, from the test's thread.
    // Each play starts to sound (reports its start) once its first frames
    // are pulled, this much later.
    std::chrono::milliseconds startLatency{0};
    std::vector<SimOutput> outputs;
    std::vector<SimInput> inputs;
    std::vector<SimMixer> mixers;
    UINT mapperDevice = 0;                 // the output kDefaultDevice opens
    std::chrono::milliseconds latency{0};  // from the last frame pulled to the end
    std::uint64_t keepFirst = 10 * 44100;  // frames recorded from the start of a play
    std::uint64_t keepLast = 44100;        // frames recorded at the end of a play
    bool floatSamples = true;              // Float32 streams are taken (else WAVERR_BADFORMAT)

    // Moves the clock on; every playing stream plays what falls due, and a
    // stream whose last frame (plus the latency) is now past ends Finished.
    void advance(std::chrono::milliseconds step);
    std::int64_t nowMs() const { return nowMs_; }

    // Output `id` fails: every stream open on it ends with DeviceLost and
    // refuses later writes with MMSYSERR_NODRIVERCB.
    void loseDevice(UINT id);
    // The sound system stops serving output `id` past the stall allowance:
    // every play on it ends with Stalled; the device serves later writes.
    void stallDevice(UINT id);
    // The sound system runs dry of every play on output `id` for a moment:
    // each reports an underflow and plays on.
    void underrunDevice(UINT id);
    // The sound system's volume of output `id` becomes `volumeDb`; streams
    // open on it tell their watchers at once, in the test's thread.
    void setSystemVolume(UINT id, std::optional<double> volumeDb);

    // Hands `samples` (mono, at the rate the capture was opened with) to
    // every capture open on input `id`, in the test's thread.
    void captureSamples(UINT id, const std::vector<float>& samples);
    // Input `id` fails: every capture open on it reports its loss once and
    // hands on nothing more.
    void loseInput(UINT id);
    // The sound system's volume of input `id` becomes `volumeDb`; captures
    // open on it tell their watchers at once, in the test's thread.
    void setInputVolume(UINT id, std::optional<double> volumeDb);
    std::size_t openCaptures() const { return captures_.size(); }

    // Every play() so far, oldest first.
    const std::vector<std::shared_ptr<SimPlay>>& plays() const { return plays_; }
    std::size_t openStreams() const { return live_.size(); }

    std::string name() const override { return "simulated"; }
    std::vector<OutputInfo> describeOutputs(Listing listing) override;
    MMRESULT defaultOutput(OutputInfo& info) override;
    MMRESULT outputLevel(UINT id, std::optional<std::uint32_t>& level) override;
    std::vector<InputInfo> describeInputs(Listing listing) override;
    std::vector<MixerInfo> describeMixers(Listing listing) override;
    MMRESULT openOutput(UINT id, const StreamFormat& format, std::unique_ptr<OutputStream>& stream,
                        std::string& reason) override;
    MMRESULT openInput(UINT id, std::uint32_t rate, CaptureCallbacks callbacks,
                       std::unique_ptr<InputStream>& stream, std::string& reason) override;

private:
    class Stream;
    friend class Stream;
    class Capture;
    friend class Capture;
    std::vector<Capture*> captures_;

    std::int64_t nowMs_ = 0;
    std::vector<Stream*> live_;
    std::vector<std::shared_ptr<SimPlay>> plays_;
};

}  // namespace audio
