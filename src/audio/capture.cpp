/*
 * Lists the inputs that can be captured, and opens, reads and closes capture streams on the
 * backend. Open streams live in the service's capture table, keyed by handles drawn from its
 * running counter. captureInputs() takes a fresh listing, while openCapture() reads the last one,
 * so an index keeps meaning what captureInputs() last showed. Entries the sound system reported a
 * failure for are left out of both counts.
 */
#include "audio/capture.h"

#include <utility>

#include "audio/service.h"
#include "audio/service_internal.h"

namespace audio {

std::vector<CaptureInput> captureInputs() {
    detail::lookForServer(detail::service());
    std::vector<CaptureInput> inputs;
    for (const InputInfo& info : backend().describeInputs(Listing::Fresh))
        if (info.failure == MMSYSERR_NOERROR) inputs.push_back({info.name});
    return inputs;
}

MMRESULT openCapture(HCAPTURE& handle, UINT id, CaptureWatch watch, std::string* reason) {
    handle = 0;
    auto& s = detail::service();
    Backend& b = backend();
    // kDefaultDevice also marks "not found": it is still here after the loop only when `id` runs
    // past the usable entries.
    UINT backendId = kDefaultDevice;
    if (id != kDefaultInput) {
        // The listing may hold entries the sound system could not describe:
        // the caller's index counts only the ones captureInputs() showed.
        const std::vector<InputInfo> listed = b.describeInputs(Listing::Last);
        UINT shown = 0;
        for (UINT i = 0; i < listed.size(); ++i) {
            if (listed[i].failure != MMSYSERR_NOERROR) continue;
            // The post-increment compares before counting. With a listing of [ok, failed, ok], id
            // 1 skips the failed entry and matches at index 2, so backendId becomes 2.
            if (shown++ == id) {
                backendId = i;
                break;
            }
        }
        if (backendId == kDefaultDevice) {
            if (reason) *reason = "there is no such input";
            return MMSYSERR_BADDEVICEID;
        }
    }
    std::unique_ptr<InputStream> stream;
    std::string why;
    // Only the sample and loss callbacks go to the backend; the volume callback is held back for
    // watchVolume() once a stream exists.
    const MMRESULT result = b.openInput(
        backendId, kCaptureRate, {std::move(watch.samples), std::move(watch.lost)}, stream, why);
    if (result != MMSYSERR_NOERROR || !stream) {
        if (reason) *reason = why;
        // A success code that comes with no stream is turned into MMSYSERR_ERROR, so the caller
        // never sees success with a zero handle.
        return result != MMSYSERR_NOERROR ? result : MMSYSERR_ERROR;
    }
    if (watch.volumeChanged) stream->watchVolume(std::move(watch.volumeChanged));
    // A handle is taken from the counter only after the stream is open, so a failed open uses none
    // up.
    handle = s.nextCapture++;
    s.captures.emplace(handle, std::move(stream));
    return MMSYSERR_NOERROR;
}

MMRESULT captureVolumeDb(HCAPTURE handle, std::optional<double>& volumeDb) {
    // Cleared first, so an unknown handle leaves no earlier value behind.
    volumeDb.reset();
    auto& captures = detail::service().captures;
    const auto found = captures.find(handle);
    if (found == captures.end()) return MMSYSERR_INVALHANDLE;
    volumeDb = found->second->volumeDb();
    return MMSYSERR_NOERROR;
}

MMRESULT closeCapture(HCAPTURE handle) {
    auto& captures = detail::service().captures;
    const auto found = captures.find(handle);
    if (found == captures.end()) return MMSYSERR_INVALHANDLE;
    // Destroyed outside the table: a stream's last callback may still be
    // running while it goes.
    std::unique_ptr<InputStream> stream = std::move(found->second);
    captures.erase(found);
    stream.reset();
    return MMSYSERR_NOERROR;
}

}  // namespace audio
