/*
 * Picks and holds the process's one audio backend and the devices open on it. backend() makes the
 * choice lazily on first use, steered by ORVANE_AUDIO_BACKEND: it prefers a sound server and falls
 * back to ALSA. If a server was wanted but not found, lookForServer tries again while nothing is
 * open. useBackend, shutdown and the Service destructor each stop and drop every open device and
 * capture through closeAllSilently before the backend goes.
 */
#include "audio/service.h"

#include <cstdio>
#include <cstdlib>

#include "audio/alsa/AlsaBackend.h"
#include "audio/pulse/PulseBackend.h"
#include "audio/service_internal.h"

namespace audio {

namespace {

// Stands in when there is nothing to play on: no devices, and every open
// fails with the reason we know.
class UnavailableBackend final : public Backend {
public:
    UnavailableBackend(std::string name, std::string reason)
        : name_(std::move(name)), reason_(std::move(reason)) {}

    std::string name() const override { return name_; }
    std::vector<OutputInfo> describeOutputs(Listing) override { return {}; }
    std::vector<InputInfo> describeInputs(Listing) override { return {}; }
    std::vector<MixerInfo> describeMixers(Listing) override { return {}; }
    MMRESULT defaultOutput(OutputInfo&) override { return MMSYSERR_NODRIVER; }
    // Every open fails with NODRIVER and the reason given at construction, so the caller can say
    // why nothing plays.
    MMRESULT openOutput(UINT, const StreamFormat&, std::unique_ptr<OutputStream>&,
                        std::string& reason) override {
        reason = reason_;
        return MMSYSERR_NODRIVER;
    }

private:
    std::string name_;
    std::string reason_;
};

// `serverSought` tells whether a server would be taken over the choice made.
std::unique_ptr<Backend> chooseBackend(bool& serverSought) {
    const char* forced = std::getenv("ORVANE_AUDIO_BACKEND");
    const std::string choice = forced ? forced : "";
    serverSought = false;
    if (choice == "alsa") return makeAlsaBackend();

    std::string reason;
    serverSought = true;
    if (choice == "pulse") {
        if (auto pulse = makePulseBackend(reason)) {
            serverSought = false;
            return pulse;
        }
        return std::make_unique<UnavailableBackend>("PulseAudio",
                                                    "no sound server answered: " + reason);
    }
    if (!choice.empty() && choice != "auto") {
        std::fprintf(stderr,
                     "orvane: ORVANE_AUDIO_BACKEND=%s is not one of alsa, pulse, auto; "
                     "choosing the sound system automatically\n",
                     choice.c_str());
    }
    if (auto pulse = makePulseBackend(reason)) {
        serverSought = false;
        return pulse;
    }
    return makeAlsaBackend();
}

}  // namespace

namespace detail {

Service& service() {
    static Service instance;
    return instance;
}

void lookForServer(Service& s) {
    // The backend is swapped only while no device is open, since open streams belong to the old
    // one, and never after shutdown().
    if (!s.serverSought || !s.devices.empty() || s.shutDown) return;
    std::string reason;
    if (auto pulse = makePulseBackend(reason)) {
        s.backend = std::move(pulse);
        s.serverSought = false;
    }
}

void closeAllSilently(Service& s) {
    {
        std::lock_guard lock(s.headerMutex);
        // Marked silent under headerMutex before any stream is stopped, so the plays ended below
        // tell no window.
        for (auto& [handle, device] : s.devices) device->silent = true;
    }
    for (auto& [handle, device] : s.devices) {
        if (device->stream) device->stream->stop();
        // The stream goes before its core is disarmed, as a stream must be destroyed before the
        // core it reads from.
        device->stream.reset();
        device->core->disarm();
    }
    s.devices.clear();
    s.captures.clear();
}

Service::~Service() {
    // At exit the windows may be gone already: close without a word to them.
    closeAllSilently(*this);
    backend.reset();
}

}  // namespace detail

Backend& backend() {
    auto& s = detail::service();
    if (!s.backend) s.backend = chooseBackend(s.serverSought);
    return *s.backend;
}

void useBackend(std::unique_ptr<Backend> replacement) {
    auto& s = detail::service();
    detail::closeAllSilently(s);
    s.backend = std::move(replacement);
    s.serverSought = false;
    s.shutDown = false;
    s.reasons.clear();
}

bool listingIncomplete() {
    const auto& s = detail::service();
    // Forces no choice: before any backend exists, the listing counts as complete.
    return s.backend && s.backend->listingIncomplete();
}

void shutdown() {
    auto& s = detail::service();
    detail::closeAllSilently(s);
    s.backend =
        std::make_unique<UnavailableBackend>("Orvane", "the audio service has been shut down");
    s.serverSought = false;
    // Keeps lookForServer from replacing the unavailable backend; only useBackend clears it.
    s.shutDown = true;
}

std::atomic<DWORD>& applicationLevel() {
    static std::atomic<DWORD> level{0xFFFFFFFFu};
    return level;
}

}  // namespace audio
