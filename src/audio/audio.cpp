// The waveform-audio operations over the backend in use: the handle table,
// the header life cycle, the done message and the error texts. This is the
// one file that speaks the waveform-audio structures: it turns the backend's
// descriptions into them, fits names to their fields and checks identifiers,
// flags, query kinds and formats, so that no backend has to.
#include "audio/audio.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "audio/names.h"
#include "audio/output_watch.h"
#include "audio/service.h"
#include "audio/service_internal.h"

using audio::EndReason;
using audio::Listing;
using audio::detail::OpenDevice;
using audio::detail::Service;

// waveOutOpen passes uDeviceID unchanged to the backend, so WAVE_MAPPER must be the backend's own
// id for the default output.
static_assert(WAVE_MAPPER == audio::kDefaultDevice, "the mapper opens the default output");

namespace {

// WAVE_MAPPER passed as a plain -1 widens to all ones in a UINT_PTR.
constexpr UINT_PTR kMapperWide = ~UINT_PTR{0};

// Looks up an open handle in the service's table. It gives nullptr for handles never issued or
// already closed, and the pointer stays good until waveOutClose erases the entry.
OpenDevice* findDevice(HWAVEOUT handle) {
    auto& devices = audio::detail::service().devices;
    const auto it = devices.find(handle);
    return it == devices.end() ? nullptr : it->second.get();
}

// Keeps one reason per result code, with the backend's name; a later failure with the same code
// replaces it. waveOutGetErrorTextA appends it to the code's text.
void rememberFailure(MMRESULT code, const std::string& reason) {
    audio::detail::service().reasons[code] = {audio::backend().name(), reason};
}

// A device identifier from the wide argument: WAVE_MAPPER in either width,
// else the value if it fits in 32 bits.
bool narrowId(UINT_PTR wide, UINT& id) {
    // WAVE_MAPPER may arrive as a 32-bit value or widened to all ones; either becomes the 32-bit
    // WAVE_MAPPER.
    if (wide == kMapperWide || wide == WAVE_MAPPER) {
        id = WAVE_MAPPER;
        return true;
    }
    // Wider values are rejected rather than cut down to a different device id.
    if (wide > 0xFFFFFFFFu) return false;
    id = static_cast<UINT>(wide);
    return true;
}

// The formats this program plays: stereo at 22050 or 44100, as 16-bit PCM
// or as 32-bit float (which the backend may still refuse).
std::optional<audio::SampleType> sampleTypeOf(const WAVEFORMATEX& f) {
    // Only stereo at 22050 or 44100 gets past this test, whatever the tag.
    if (f.nChannels != 2 || (f.nSamplesPerSec != 22050 && f.nSamplesPerSec != 44100))
        return std::nullopt;
    std::optional<audio::SampleType> type;
    if (f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16) type = audio::SampleType::Int16;
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32)
        type = audio::SampleType::Float32;
    // Worked for 44100 16-bit PCM: a frame is 4 bytes, so nBlockAlign must be 4 and
    // nAvgBytesPerSec 176400. For float it is 8 bytes and 352800. An unmatched tag or width leaves
    // `type` empty, so the result is empty even when these sums agree.
    const DWORD frameBytes = 2u * f.wBitsPerSample / 8;
    if (f.nBlockAlign != frameBytes || f.nAvgBytesPerSec != f.nSamplesPerSec * frameBytes)
        return std::nullopt;
    return type;
}

// A header's `reserved` field, the driver's own, carries why its write
// ended: 0 while queued, else the reason plus one.
constexpr DWORD_PTR kEndNotYet = 0;

// Bytes per stereo frame: 8 for float, 4 for 16-bit.
std::size_t frameBytes(audio::SampleType type) {
    return type == audio::SampleType::Float32 ? 2 * sizeof(float) : 2 * sizeof(std::int16_t);
}

// The names of a listing as the fields show them: cut, and told apart.
template <typename Info>
std::vector<std::string> fittedNames(const std::vector<Info>& list, std::size_t size) {
    // The names of the whole listing are fitted together, so cutting them to the field size cannot
    // leave two entries reading the same.
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const Info& entry : list) names.push_back(entry.name);
    audio::fitNames(names, size);
    return names;
}

// Only the stereo 16-bit flags for 11025, 22050 and 44100 are set; {22050, 48000} gives
// WAVE_FORMAT_2S16 alone.
DWORD formatBits(const std::vector<std::uint32_t>& rates) {
    DWORD bits = 0;
    for (const std::uint32_t rate : rates) {
        if (rate == 11025) bits |= WAVE_FORMAT_1S16;
        if (rate == 22050) bits |= WAVE_FORMAT_2S16;
        if (rate == 44100) bits |= WAVE_FORMAT_4S16;
    }
    return bits;
}

template <typename Caps>
void fillDevice(Caps& caps, const audio::DeviceInfo& device, const std::string& name) {
    caps.vDriverVersion = audio::backend().version();
    audio::copyName(caps.szPname, sizeof caps.szPname, name);
    caps.dwFormats = formatBits(device.rates);
    // A 6-channel device reports 2, and one that reports 0 channels reports 1.
    caps.wChannels = static_cast<WORD>(std::clamp(device.channels, 1u, 2u));
}

// Entry `id` of a listing with its fitted name; the entry's own failure, or
// MMSYSERR_BADDEVICEID past the end.
template <typename Info>
MMRESULT pick(const std::vector<Info>& list, UINT id, std::size_t nameSize, Info& entry,
              std::string& name) {
    // An entry that failed to be described keeps its id but answers with its own failure code.
    if (id >= list.size()) return MMSYSERR_BADDEVICEID;
    if (list[id].failure != MMSYSERR_NOERROR) return list[id].failure;
    entry = list[id];
    // The id-th name of the fitted listing, so it matches what a query for any other id shows
    // beside it.
    name = fittedNames(list, nameSize)[id];
    return MMSYSERR_NOERROR;
}

// Kinds that exist as both source and destination choose by `source`. Destination-only kinds give
// their destination type, and Microphone and Playback always give a source type. The value after
// the switch covers numbers outside the enum.
DWORD componentType(audio::LineKind kind, bool source) {
    using audio::LineKind;
    switch (kind) {
        case LineKind::Undefined:
            return source ? MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED
                          : MIXERLINE_COMPONENTTYPE_DST_UNDEFINED;
        case LineKind::Digital:
            return source ? MIXERLINE_COMPONENTTYPE_SRC_DIGITAL
                          : MIXERLINE_COMPONENTTYPE_DST_DIGITAL;
        case LineKind::Line:
            return source ? MIXERLINE_COMPONENTTYPE_SRC_LINE : MIXERLINE_COMPONENTTYPE_DST_LINE;
        case LineKind::Monitor:
            return MIXERLINE_COMPONENTTYPE_DST_MONITOR;
        case LineKind::Speakers:
            return MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        case LineKind::Headphones:
            return MIXERLINE_COMPONENTTYPE_DST_HEADPHONES;
        case LineKind::Telephone:
            return MIXERLINE_COMPONENTTYPE_DST_TELEPHONE;
        case LineKind::Recording:
            return MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        case LineKind::VoiceIn:
            return MIXERLINE_COMPONENTTYPE_DST_VOICEIN;
        case LineKind::Microphone:
            return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
        case LineKind::Playback:
            return MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    }
    return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
}

// Capability structure of a query: zeroed first so that a failed query
// leaves an empty name and zero counts, never garbage. A query reads the
// backend's last listing, so a listing is not redone per query.
template <typename Caps, typename Query>
MMRESULT queryCaps(UINT_PTR wideId, Caps* caps, UINT size, bool mapperAllowed, Query query) {
    if (caps == nullptr) return MMSYSERR_INVALPARAM;
    // Only `size` bytes are cleared, since the caller's buffer may be no larger than that.
    if (size < sizeof(Caps)) {
        std::memset(caps, 0, size);
        return MMSYSERR_INVALPARAM;
    }
    *caps = Caps{};
    UINT id = 0;
    if (!narrowId(wideId, id)) return MMSYSERR_BADDEVICEID;
    if (id == WAVE_MAPPER && !mapperAllowed) return MMSYSERR_BADDEVICEID;
    // The query fills a separate structure, which is copied out only on success, so a failure
    // leaves *caps all zero.
    Caps answer{};
    const MMRESULT result = query(id, answer);
    if (result != MMSYSERR_NOERROR) return result;
    *caps = answer;
    return MMSYSERR_NOERROR;
}

// nullptr for codes with no text; the caller then writes a text with the code's number and returns
// MMSYSERR_BADERRNUM.
const char* baseText(MMRESULT code, const std::string& backendName) {
    switch (code) {
        case MMSYSERR_NOERROR:
            return "The operation completed successfully";
        case MMSYSERR_ERROR:
            return "The sound system reported an error";
        case MMSYSERR_BADDEVICEID:
            return "The chosen sound device does not exist; it may have been removed";
        case MMSYSERR_NOTENABLED:
            return "The sound system could not enable the device";
        case MMSYSERR_ALLOCATED:
            return "The output device is busy: another program is using it";
        case MMSYSERR_INVALHANDLE:
            return "The sound device is not open (invalid handle)";
        case MMSYSERR_NODRIVER:
            // `backendName` is the one recorded with this code's last failure, and is empty when
            // none was recorded, so the generic text is used then.
            if (backendName == "ALSA")
                return "No sound server is running and no ALSA output device could be opened";
            return "No sound output is available";
        case MMSYSERR_NOMEM:
            return "There is not enough memory to play the sound";
        case MMSYSERR_NOTSUPPORTED:
            return "The sound system does not support this function";
        case MMSYSERR_BADERRNUM:
            return "The error code is unknown";
        case MMSYSERR_INVALFLAG:
            return "An invalid flag was passed to the sound system";
        case MMSYSERR_INVALPARAM:
            return "An invalid parameter was passed to the sound system";
        case MMSYSERR_NODRIVERCB:
            return "The output device has gone: it was removed or the sound server stopped";
        case WAVERR_BADFORMAT:
            return "The sound format is not supported; this program plays stereo at 22050 or "
                   "44100 samples per second, as 16-bit PCM or, where the sound system takes it, "
                   "32-bit float";
        case WAVERR_STILLPLAYING:
            return "A sound is still playing on this device";
        case WAVERR_UNPREPARED:
            return "The sound block was not prepared before it was written";
        case MIXERR_INVALLINE:
            return "The mixer has no such line";
        default:
            return nullptr;
    }
}

}  // namespace

UINT waveOutGetNumDevs() {
    // The fresh listing taken here is what the caps, volume and mixer queries read later as
    // Listing::Last.
    audio::detail::lookForServer(audio::detail::service());
    return static_cast<UINT>(audio::backend().describeOutputs(Listing::Fresh).size());
}

MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPS* pwoc, UINT cbwoc) {
    auto& backend = audio::backend();
    return queryCaps(uDeviceID, pwoc, cbwoc, true, [&](UINT id, WAVEOUTCAPS& caps) {
        audio::OutputInfo output;
        std::string name;
        // The mapper is answered from the backend's default output rather than from a listing
        // entry, and fails with that output's own failure when it has one.
        if (id == WAVE_MAPPER) {
            const MMRESULT result = backend.defaultOutput(output);
            if (result != MMSYSERR_NOERROR) return result;
            if (output.failure != MMSYSERR_NOERROR) return output.failure;
            name = output.name;
        } else if (const MMRESULT result =
                       pick(backend.describeOutputs(Listing::Last), id, MAXPNAMELEN, output, name);
                   result != MMSYSERR_NOERROR) {
            return result;
        }
        fillDevice(caps, output, name);
        caps.dwSupport = (output.volume ? WAVECAPS_VOLUME : 0) |
                         (output.separateLevels ? WAVECAPS_LRVOLUME : 0) |
                         (output.sampleAccurate ? WAVECAPS_SAMPLEACCURATE : 0);
        return MMSYSERR_NOERROR;
    });
}

// This program has one level of its own, applied while copying samples; the
// mapper and every open handle report and set that level, and a device
// reports what the backend says it plays at (that same level, unless a test
// scripts another). The system's volumes are never touched.
MMRESULT waveOutGetVolume(HWAVEOUT hwo, DWORD* pdwVolume) {
    // *pdwVolume is zeroed first so every failure leaves 0. An open handle is matched before the
    // value is taken as a device id, so a handle whose number is also a device id reports the
    // application level.
    if (pdwVolume == nullptr) return MMSYSERR_INVALPARAM;
    *pdwVolume = 0;
    if (hwo == WAVE_MAPPER || findDevice(hwo) != nullptr) {
        *pdwVolume = audio::applicationLevel().load();
        return MMSYSERR_NOERROR;
    }
    auto& backend = audio::backend();
    if (hwo >= backend.describeOutputs(Listing::Last).size()) return MMSYSERR_BADDEVICEID;
    std::optional<std::uint32_t> level;
    const MMRESULT result = backend.outputLevel(hwo, level);
    // A device whose level the backend does not give reports the application level.
    if (result == MMSYSERR_NOERROR) *pdwVolume = level.value_or(audio::applicationLevel().load());
    return result;
}

// Any valid target, whether mapper, open handle or device id (checked against a fresh listing),
// stores into the same application level.
MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) {
    if (hwo != WAVE_MAPPER && findDevice(hwo) == nullptr &&
        hwo >= audio::backend().describeOutputs(Listing::Fresh).size())
        return MMSYSERR_BADDEVICEID;
    audio::applicationLevel().store(dwVolume);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR /*dwInstance*/, DWORD fdwOpen) {
    // *phwo is zeroed before any other check, so every failure leaves 0.
    if (phwo == nullptr) return MMSYSERR_INVALPARAM;
    *phwo = 0;
    if (pwfx == nullptr) return MMSYSERR_INVALPARAM;
    if (fdwOpen != CALLBACK_NULL && fdwOpen != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
    auto& s = audio::detail::service();
    const std::optional<audio::SampleType> sampleType = sampleTypeOf(*pwfx);
    if (!sampleType) {
        // Clears any stored backend reason, so this code's text carries no detail from an earlier
        // failure.
        s.reasons[WAVERR_BADFORMAT] = {};
        return WAVERR_BADFORMAT;
    }
    // Handles are never reused: once the counter wraps to 0 every later open fails, and 0 itself
    // is never handed out.
    if (s.nextHandle == 0) return MMSYSERR_NOMEM;  // every handle has been used once

    std::unique_ptr<audio::OutputStream> stream;
    std::string reason;
    const audio::StreamFormat format{pwfx->nSamplesPerSec, pwfx->nChannels, *sampleType};
    MMRESULT result = audio::backend().openOutput(uDeviceID, format, stream, reason);
    // A backend that reports success but gives no stream is treated as MMSYSERR_ERROR.
    if (result == MMSYSERR_NOERROR && !stream) result = MMSYSERR_ERROR;
    if (result != MMSYSERR_NOERROR) {
        rememberFailure(result, reason);
        return result;
    }

    auto device = std::make_unique<OpenDevice>(audio::applicationLevel());
    device->stream = std::move(stream);
    device->sampleType = *sampleType;
    // dwCallback is taken as a message target only for CALLBACK_WINDOW; with CALLBACK_NULL no
    // messages are posted.
    device->target =
        fdwOpen == CALLBACK_WINDOW ? reinterpret_cast<MessageTarget*>(dwCallback) : nullptr;
    const HWAVEOUT handle = s.nextHandle++;
    // The target is copied out before the device is moved into the table.
    MessageTarget* target = device->target;
    s.devices.emplace(handle, std::move(device));
    *phwo = handle;
    // MM_WOM_OPEN is posted only after the handle is in the table, so the receiver already holds a
    // valid handle.
    if (target) target->post(MM_WOM_OPEN, handle, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, char* pszText, UINT cchText) {
    if (pszText == nullptr || cchText == 0) return MMSYSERR_INVALPARAM;
    auto& s = audio::detail::service();
    const auto known = s.reasons.find(mmrError);
    // With a stored reason the result reads "<base> (<backend>: <reason>)." and without one just
    // "<base>.". An unknown code still gets a text naming its number, but the call returns
    // MMSYSERR_BADERRNUM.
    const std::string backendName = known != s.reasons.end() ? known->second.backend : "";
    const char* base = baseText(mmrError, backendName);
    std::string text =
        base ? base : "Unknown sound system error (code " + std::to_string(mmrError) + ")";
    if (known != s.reasons.end() && !known->second.text.empty())
        text += " (" + known->second.backend + ": " + known->second.text + ")";
    text += '.';
    audio::copyName(pszText, cchText, text);
    return base ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    if (findDevice(hwo) == nullptr) return MMSYSERR_INVALHANDLE;
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    std::lock_guard lock(audio::detail::service().headerMutex);
    // Preparing only sets the flag, under the header mutex that the end callback also takes; the
    // buffer is not looked at until the write.
    pwh->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    if (findDevice(hwo) == nullptr) return MMSYSERR_INVALHANDLE;
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    std::lock_guard lock(audio::detail::service().headerMutex);
    // A header still queued cannot be unprepared, since its end callback would still write to it.
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    pwh->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    auto& s = audio::detail::service();
    OpenDevice* device = findDevice(hwo);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;

    std::size_t frames = 0;
    std::uint32_t passes = 1;
    {
        std::lock_guard lock(s.headerMutex);
        if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        // One queued header per device is all this program ever needs.
        if ((pwh->dwFlags & WHDR_INQUEUE) || device->queued) return WAVERR_STILLPLAYING;
        // Whole stereo frames; a stray tail is not played.
        frames = pwh->dwBufferLength / frameBytes(device->sampleType);
        const std::size_t alignment = device->sampleType == audio::SampleType::Float32
                                          ? alignof(float)
                                          : alignof(std::int16_t);
        // Alignment and a non-null buffer are required only when there is something to play.
        if (frames > 0 &&
            (pwh->lpData == nullptr || reinterpret_cast<std::uintptr_t>(pwh->lpData) % alignment))
            return MMSYSERR_INVALPARAM;
        const DWORD loop = WHDR_BEGINLOOP | WHDR_ENDLOOP;
        // The loop count is used only when one header carries both loop flags; a dwLoops of 0
        // still plays once.
        if ((pwh->dwFlags & loop) == loop) passes = std::max<DWORD>(pwh->dwLoops, 1);
        // From here until the end callback runs, the header is marked queued, is not done, and has
        // no end reason.
        pwh->dwFlags = (pwh->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
        pwh->reserved = kEndNotYet;
        device->queued = pwh;
    }

    // Runs once per write, on whichever thread ends it.
    auto onEnd = [&s, device, hwo, pwh](EndReason reason) {
        std::lock_guard lock(s.headerMutex);
        // Once the device is `silent`, the header is left as it stands and no message goes out.
        if (device->silent) return;
        // Stores reason plus one, so 0 stays "not ended" for endReasonOf.
        pwh->reserved = static_cast<DWORD_PTR>(reason) + 1;
        pwh->dwFlags = (pwh->dwFlags | WHDR_DONE) & ~WHDR_INQUEUE;
        if (device->queued == pwh) device->queued = nullptr;
        // MM_WOM_DONE carries the header's address as its parameter.
        if (device->target)
            device->target->post(MM_WOM_DONE, hwo, reinterpret_cast<std::intptr_t>(pwh));
    };
    if (device->sampleType == audio::SampleType::Float32)
        device->core->arm(reinterpret_cast<const float*>(pwh->lpData), frames, passes,
                          std::move(onEnd));
    else
        device->core->arm(reinterpret_cast<const std::int16_t*>(pwh->lpData), frames, passes,
                          std::move(onEnd));
    // An empty write is ended at once as Finished through the core, and the stream is never asked
    // to play.
    if (frames == 0) {
        device->core->end(EndReason::Finished);
        return MMSYSERR_NOERROR;
    }

    std::string reason;
    MMRESULT result = device->stream->play(*device->core, reason);
    // When play fails, the core is disarmed and only the queued state is undone: the header loses
    // WHDR_INQUEUE but does not get WHDR_DONE, and no done message is sent. It can then be written
    // again or unprepared, and the reason is kept for the error text.
    if (result != MMSYSERR_NOERROR) {
        device->core->disarm();
        {
            std::lock_guard lock(s.headerMutex);
            if (device->queued == pwh) {
                device->queued = nullptr;
                pwh->dwFlags &= ~WHDR_INQUEUE;
            }
        }
        rememberFailure(result, reason);
    }
    return result;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    OpenDevice* device = findDevice(hwo);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    // stop() returns only once the stream has let go of the play. The ALSA writer ends the core
    // itself only when the play finishes or the device is lost, so after a stop this end() is what
    // reports Reset.
    device->stream->stop();
    // Nothing happens when no write is in progress.
    device->core->end(EndReason::Reset);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    auto& s = audio::detail::service();
    const auto it = s.devices.find(hwo);
    if (it == s.devices.end()) return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard lock(s.headerMutex);
        // A device with a header in the queue cannot be closed; reset it first.
        if (it->second->queued) return WAVERR_STILLPLAYING;
    }
    MessageTarget* target = it->second->target;
    // Erasing destroys the device and its stream. The ALSA stream's destructor joins its writer,
    // so no fill or end comes after this line.
    s.devices.erase(it);
    // MM_WOM_CLOSE comes after the erase, so the handle it names is already invalid.
    if (target) target->post(MM_WOM_CLOSE, hwo, 0);
    return MMSYSERR_NOERROR;
}

UINT waveInGetNumDevs() {
    return static_cast<UINT>(audio::backend().describeInputs(Listing::Fresh).size());
}

MMRESULT waveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPS* pwic, UINT cbwic) {
    auto& backend = audio::backend();
    // The mapper is refused for inputs, and ids index the listing of the last waveInGetNumDevs.
    return queryCaps(uDeviceID, pwic, cbwic, false, [&](UINT id, WAVEINCAPS& caps) {
        audio::InputInfo input;
        std::string name;
        const MMRESULT result =
            pick(backend.describeInputs(Listing::Last), id, MAXPNAMELEN, input, name);
        if (result == MMSYSERR_NOERROR) fillDevice(caps, input, name);
        return result;
    });
}

UINT mixerGetNumDevs() {
    return static_cast<UINT>(audio::backend().describeMixers(Listing::Fresh).size());
}

MMRESULT mixerGetDevCapsA(UINT_PTR uMxId, MIXERCAPS* pmxcaps, UINT cbmxcaps) {
    auto& backend = audio::backend();
    return queryCaps(uMxId, pmxcaps, cbmxcaps, false, [&](UINT id, MIXERCAPS& caps) {
        audio::MixerInfo mixer;
        std::string name;
        const MMRESULT result =
            pick(backend.describeMixers(Listing::Last), id, MAXPNAMELEN, mixer, name);
        if (result != MMSYSERR_NOERROR) return result;
        caps.vDriverVersion = backend.version();
        audio::copyName(caps.szPname, sizeof caps.szPname, name);
        // The destination count is the number of Playback and Capture groups the backend built, up
        // to 2 for ALSA.
        caps.cDestinations = static_cast<DWORD>(mixer.destinations.size());
        return MMSYSERR_NOERROR;
    });
}

MMRESULT mixerGetLineInfoA(UINT_PTR hmxobj, MIXERLINE* pmxl, DWORD fdwInfo) {
    // cbStruct is read from the caller's structure before anything in it is cleared.
    if (pmxl == nullptr || pmxl->cbStruct < sizeof(MIXERLINE)) return MMSYSERR_INVALPARAM;
    // The caller's inputs stay; every answer field starts at zero so that a
    // failed query cannot drive a loop with a stale count.
    MIXERLINE request{};
    request.cbStruct = pmxl->cbStruct;
    request.dwDestination = pmxl->dwDestination;
    request.dwSource = pmxl->dwSource;
    *pmxl = request;

    const DWORD query = fdwInfo & MIXER_GETLINEINFOF_QUERYMASK;
    // Any flag bit outside the query mask, such as one that marks a handle, is refused. Only
    // destination and source queries are answered.
    if (fdwInfo & ~MIXER_GETLINEINFOF_QUERYMASK) return MMSYSERR_INVALFLAG;  // only mixer ids
    if (query != MIXER_GETLINEINFOF_DESTINATION && query != MIXER_GETLINEINFOF_SOURCE)
        return MMSYSERR_NOTSUPPORTED;
    // Ids wider than 32 bits are refused before they are used to index the listing.
    if (hmxobj > 0xFFFFFFFFu) return MMSYSERR_BADDEVICEID;

    const std::vector<audio::MixerInfo> mixers = audio::backend().describeMixers(Listing::Last);
    if (hmxobj >= mixers.size()) return MMSYSERR_BADDEVICEID;
    const audio::MixerInfo& mixer = mixers[hmxobj];
    if (mixer.failure != MMSYSERR_NOERROR) return mixer.failure;
    if (request.dwDestination >= mixer.destinations.size()) return MIXERR_INVALLINE;
    const audio::MixerDestination& destination = mixer.destinations[request.dwDestination];
    const bool source = query == MIXER_GETLINEINFOF_SOURCE;
    if (source && request.dwSource >= destination.sources.size()) return MIXERR_INVALLINE;
    const audio::MixerLine& line =
        source ? destination.sources[request.dwSource] : destination.line;
    if (line.failure != MMSYSERR_NOERROR) return line.failure;

    MIXERLINE answer = request;
    // Destination 1, source 2 gives 0x00010003. A destination's own id has 0 in the low word,
    // which is why sources count from 1.
    answer.dwLineID = (request.dwDestination << 16) | (source ? request.dwSource + 1 : 0);
    answer.fdwLine = MIXERLINE_LINEF_ACTIVE | (source ? MIXERLINE_LINEF_SOURCE : 0);
    answer.dwComponentType = componentType(line.kind, source);
    answer.cChannels = line.channels;
    // A destination reports its number of sources as connections; a source reports none.
    answer.cConnections = source ? 0 : static_cast<DWORD>(destination.sources.size());
    answer.cControls = line.controls;
    audio::copyName(answer.szShortName, sizeof answer.szShortName, line.name);
    audio::copyName(answer.szName, sizeof answer.szName, line.name);
    *pmxl = answer;
    return MMSYSERR_NOERROR;
}

namespace audio {

std::optional<EndReason> endReasonOf(const WAVEHDR& header) {
    std::lock_guard lock(detail::service().headerMutex);
    // 0 means the write has not ended. A value above Stalled plus one is not taken as a reason.
    if (header.reserved == kEndNotYet || header.reserved > DWORD_PTR(EndReason::Stalled) + 1)
        return std::nullopt;
    return static_cast<EndReason>(header.reserved - 1);
}

std::uint64_t lastWriteOf(HWAVEOUT hwo) {
    OpenDevice* device = findDevice(hwo);
    // The core's current token, or 0 for a handle that is not open.
    return device ? device->core->token() : 0;
}

MMRESULT watchOutput(HWAVEOUT hwo, OutputWatch watch) {
    OpenDevice* device = findDevice(hwo);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    // Each call replaces all three callbacks. An empty volume callback makes the ALSA stream drop
    // its volume watcher, which joins that watcher's thread.
    device->core->setStartCallback(std::move(watch.started));
    device->core->setUnderflowCallback(std::move(watch.underflow));
    device->stream->watchVolume(std::move(watch.volumeChanged));
    return MMSYSERR_NOERROR;
}

MMRESULT outputVolumeDb(HWAVEOUT hwo, std::optional<double>& volumeDb) {
    // Empty first, so a bad handle leaves no volume.
    volumeDb.reset();
    OpenDevice* device = findDevice(hwo);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    volumeDb = device->stream->volumeDb();
    return MMSYSERR_NOERROR;
}

MMRESULT deviceSampleBits(HWAVEOUT hwo, int& bits) {
    // 0 first, so a bad handle leaves 0.
    bits = 0;
    OpenDevice* device = findDevice(hwo);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    bits = device->stream->deviceSampleBits();
    return MMSYSERR_NOERROR;
}

}  // namespace audio
