// State shared by the waveform-audio operations and the service control:
// the backend in use and the table of open devices. GUI thread only, except
// where a field says otherwise.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audio/audio.h"
#include "audio/backend.h"
#include "audio/playback_core.h"

namespace audio::detail {

struct OpenDevice {
    // The stream is declared after the core so that it is destroyed first:
    // it may read the core until then.
    std::unique_ptr<PlaybackCore> core = std::make_unique<PlaybackCore>();
    std::unique_ptr<OutputStream> stream;
    MessageTarget* target = nullptr;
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
    bool shutDown = false;
    std::map<HWAVEOUT, std::unique_ptr<OpenDevice>> devices;
    // Handles start far above any device identifier, so that the one number
    // a volume query takes never reads as both.
    HWAVEOUT nextHandle = kFirstHandle;
    std::map<MMRESULT, FailureReason> reasons;
    // Guards the WAVEHDR flags this service writes, OpenDevice::queued and
    // OpenDevice::silent.
    std::mutex headerMutex;

    ~Service();
};

Service& service();

// Stops and closes every open device without posting anything.
void closeAllSilently(Service& s);

}  // namespace audio::detail
