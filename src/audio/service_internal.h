// State shared by the waveform-audio operations and the service control:
// the backend in use and the table of open devices. GUI thread only, except
// where a field says otherwise.
//
// Locks, in the only order they are ever nested: a backend's own lock (the
// PulseAudio loop lock), then a PlaybackCore's mutex, which the core releases
// before it runs the end callback; the callback then takes headerMutex and
// posts the done message. headerMutex is never held while calling into a
// backend or a core. Only that callback posts MM_WOM_DONE; MM_WOM_OPEN and
// MM_WOM_CLOSE are posted by the GUI thread's open and close.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audio/audio.h"
#include "audio/backend.h"
#include "audio/playback_core.h"

namespace audio::detail {

struct OpenDevice {
    explicit OpenDevice(const std::atomic<std::uint32_t>& level)
        : core(std::make_unique<PlaybackCore>(level)) {}
    // The stream goes before the core: until it is closed its audio thread
    // may still read the core.
    ~OpenDevice() {
        stream.reset();
        core.reset();
    }
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    std::unique_ptr<PlaybackCore> core;
    std::unique_ptr<OutputStream> stream;
    MessageTarget* target = nullptr;
    SampleType sampleType = SampleType::Int16;  // what the writes carry
    // Guarded by Service::headerMutex: the end of a write may come from an
    // audio thread.
    WAVEHDR* queued = nullptr;
    bool silent = false;  // set when the service is going: post nothing more
};

// The sound system's own words for the last failure of a code.
struct FailureReason {
    std::string backend;
    std::string text;
};

inline constexpr HWAVEOUT kFirstHandle = 0x10000;

struct Service {
    std::unique_ptr<Backend> backend;
    // No sound server answered when the backend was chosen: one that
    // answers later is taken while no device is open.
    bool serverSought = false;
    bool shutDown = false;
    std::map<HWAVEOUT, std::unique_ptr<OpenDevice>> devices;
    // Handles start far above any device identifier, so that the one number
    // a volume query takes never reads as both.
    HWAVEOUT nextHandle = kFirstHandle;
    std::map<MMRESULT, FailureReason> reasons;
    // Open captures of inputs (audio/capture.h), closed with the devices.
    std::map<std::uint32_t, std::unique_ptr<InputStream>> captures;
    std::uint32_t nextCapture = 1;
    // Guards the WAVEHDR flags this service writes, OpenDevice::queued and
    // OpenDevice::silent.
    std::mutex headerMutex;

    ~Service();
};

Service& service();

// Moves to a sound server that has come up since none answered, while no
// device is open (a device list refresh calls this).
void lookForServer(Service& s);

// Stops and closes every open device without posting anything.
void closeAllSilently(Service& s);

}  // namespace audio::detail
