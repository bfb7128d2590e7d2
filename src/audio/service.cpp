#include "audio/service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "audio/backend_factories.h"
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
    UINT outputCount() override { return 0; }
    MMRESULT outputCaps(UINT, WAVEOUTCAPS&) override { return MMSYSERR_NODRIVER; }
    UINT inputCount() override { return 0; }
    MMRESULT inputCaps(UINT, WAVEINCAPS&) override { return MMSYSERR_NODRIVER; }
    UINT mixerCount() override { return 0; }
    MMRESULT mixerCaps(UINT, MIXERCAPS&) override { return MMSYSERR_NODRIVER; }
    MMRESULT mixerLineInfo(UINT, MIXERLINE&, DWORD) override { return MMSYSERR_NODRIVER; }
    MMRESULT openOutput(UINT, const WAVEFORMATEX&, std::unique_ptr<OutputStream>&,
                        std::string& reason) override {
        reason = reason_;
        return MMSYSERR_NODRIVER;
    }

private:
    std::string name_;
    std::string reason_;
};

std::unique_ptr<Backend> chooseBackend() {
    const char* forced = std::getenv("ORVANE_AUDIO_BACKEND");
    const std::string choice = forced ? forced : "";
    if (choice == "alsa") return makeAlsaBackend();

    std::string reason;
    if (choice == "pulse") {
        if (auto pulse = makePulseBackend(reason)) return pulse;
        return std::make_unique<UnavailableBackend>("PulseAudio",
                                                    "no sound server answered: " + reason);
    }
    if (!choice.empty() && choice != "auto") {
        std::fprintf(stderr,
                     "orvane: ORVANE_AUDIO_BACKEND=%s is not one of alsa, pulse, auto; "
                     "choosing the sound system automatically\n",
                     choice.c_str());
    }
    if (auto pulse = makePulseBackend(reason)) return pulse;
    return makeAlsaBackend();
}

}  // namespace

namespace detail {

Service& service() {
    static Service instance;
    return instance;
}

void closeAllSilently(Service& s) {
    {
        std::lock_guard lock(s.headerMutex);
        for (auto& [handle, device] : s.devices) device->silent = true;
    }
    for (auto& [handle, device] : s.devices) {
        if (device->stream) device->stream->stop();
        device->stream.reset();
        device->core->disarm();
    }
    s.devices.clear();
}

Service::~Service() {
    // At exit the windows may be gone already: close without a word to them.
    closeAllSilently(*this);
    backend.reset();
}

}  // namespace detail

MMRESULT Backend::outputVolume(UINT id, DWORD& level) {
    if (id >= outputCount()) return MMSYSERR_BADDEVICEID;
    level = applicationLevel().load();
    return MMSYSERR_NOERROR;
}

Backend& backend() {
    auto& s = detail::service();
    if (!s.backend) s.backend = chooseBackend();
    return *s.backend;
}

void useBackend(std::unique_ptr<Backend> replacement) {
    auto& s = detail::service();
    detail::closeAllSilently(s);
    s.backend = std::move(replacement);
    s.shutDown = false;
    s.reasons.clear();
}

void shutdown() {
    auto& s = detail::service();
    detail::closeAllSilently(s);
    s.backend =
        std::make_unique<UnavailableBackend>("Orvane", "the audio service has been shut down");
    s.shutDown = true;
}

std::atomic<DWORD>& applicationLevel() {
    static std::atomic<DWORD> level{0xFFFFFFFFu};
    return level;
}

std::string cutUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t cut = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that would be split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

void copyName(char* destination, std::size_t size, const std::string& text) {
    if (destination == nullptr || size == 0) return;
    const std::string fitted = cutUtf8(text, size - 1);
    std::memcpy(destination, fitted.data(), fitted.size());
    std::memset(destination + fitted.size(), 0, size - fitted.size());
}

void fitNames(std::vector<std::string>& names, std::size_t size) {
    if (size == 0) return;
    const std::size_t maxBytes = size - 1;
    for (auto& name : names) name = cutUtf8(name, maxBytes);
    std::set<std::string> taken;
    for (auto& name : names) {
        if (taken.insert(name).second) continue;
        const std::string base = name;
        // Bounded: in a field too small for any suffix the duplicate stays.
        for (std::size_t n = 2; n <= names.size() + 1; ++n) {
            const std::string suffix = " (" + std::to_string(n) + ")";
            std::string candidate =
                cutUtf8(base, maxBytes > suffix.size() ? maxBytes - suffix.size() : 0) + suffix;
            candidate = cutUtf8(candidate, maxBytes);
            if (taken.insert(candidate).second) {
                name = candidate;
                break;
            }
        }
    }
}

}  // namespace audio
