/*
 * Owns a capture whose audio-thread callbacks feed the band meter, set the lost flag and record
 * volume changes under a mutex. The GUI thread takes meter marks from it and asks for a set-up
 * reference, a verdict on one presentation, or whether a band is quiet again. Each of these finds
 * its band as the one whose centre equals the frequency.
 */
#include "check/procedure/RoomWatch.h"

#include <cmath>
#include <utility>

#include "check/procedure/RoomBands.h"

namespace check {

RoomWatch::RoomWatch(std::vector<int> frequenciesHz) : meter_(audio::kCaptureRate, frequenciesHz) {}

RoomWatch::~RoomWatch() { stop(); }

bool RoomWatch::start(UINT id, std::string& reason) {
    // Restarting closes any open capture first and clears lost_, so a loss on the previous input
    // is not carried over.
    stop();
    lost_ = false;
    audio::CaptureWatch watch;
    watch.samples = [this](const float* samples, std::size_t count) {
        meter_.feed(samples, count);
    };
    watch.lost = [this] { lost_ = true; };
    watch.volumeChanged = [this](std::optional<double> volumeDb) {
        std::lock_guard lock(volumeMutex_);
        volumeNow_ = volumeDb;
    };
    const MMRESULT result = audio::openCapture(capture_, id, std::move(watch), &reason);
    if (result != MMSYSERR_NOERROR) {
        // A generic reason is given only when the capture layer left none.
        if (reason.empty()) reason = "the input could not be opened";
        return false;
    }
    // volumeNow_ starts equal to the start reading, so volumeChanged() stays false until the sound
    // system reports a different volume.
    audio::captureVolumeDb(capture_, volumeAtStart_);
    std::lock_guard lock(volumeMutex_);
    volumeNow_ = volumeAtStart_;
    return true;
}

void RoomWatch::stop() {
    if (capture_ == 0) return;
    audio::closeCapture(capture_);
    capture_ = 0;
}

std::optional<double> RoomWatch::volumeNowDb() const {
    std::lock_guard lock(volumeMutex_);
    return volumeNow_;
}

std::optional<std::size_t> RoomWatch::bandOf(int frequencyHz) const {
    for (std::size_t b = 0; b < meter_.bands().size(); ++b)
        if (meter_.bands()[b].centreHz == frequencyHz) return b;
    return std::nullopt;
}

RoomReference RoomWatch::referenceSince(const Mark& from) const {
    const RoomLevels levels = meter_.levelsSince(from);
    RoomReference reference;
    for (const RoomBand& band : meter_.bands()) reference.frequenciesHz.push_back(band.centreHz);
    reference.bandDb = levels.bandDb;
    reference.silent = levels.silent;
    reference.blocks = levels.blocks;
    return reference;
}

RoomVerdict RoomWatch::judge(int frequencyHz, const Mark& toneStart,
                             const RoomReference& reference) const {
    RoomVerdict verdict;
    const std::optional<std::size_t> band = bandOf(frequencyHz);
    const RoomLevels levels = meter_.levelsSince(toneStart);
    // With no band, no block ended since the tone, or a band index past the levels, the verdict
    // keeps measured and masked false.
    if (!band || levels.blocks == 0 || *band >= levels.bandDb.size()) return verdict;
    verdict.measured = true;
    verdict.bandDb = levels.bandDb[*band];
    if (*band < reference.bandDb.size())
        verdict.masked = roomMasksTone(verdict.bandDb, reference.bandDb[*band]);
    return verdict;
}

bool RoomWatch::quietAgain(int frequencyHz, const RoomReference& reference) const {
    const std::optional<std::size_t> band = bandOf(frequencyHz);
    // With no band or reference entry, or before any block, the tone is not held back.
    if (!band || *band >= reference.bandDb.size()) return true;
    const RoomLevels now = meter_.latest();
    if (now.blocks == 0) return true;
    return roomQuietAgain(now.bandDb[*band], reference.bandDb[*band]);
}

}  // namespace check
