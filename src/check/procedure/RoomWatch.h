// The room watched through a microphone for one check: the capture, the band
// meter it feeds, what became of the input, and the questions the check asks
// of them. It answers; what the check then does (replay a tone, wait, offer
// to stop, note it) is the session's.
//
// Threads: everything is called from one thread (the GUI's); the capture's
// audio thread only feeds the meter and raises the flags read here.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "check/procedure/RoomBandMeter.h"

namespace check {

// The room at set-up, while no tone played: the check's quiet reference.
struct RoomReference {
    std::vector<int> frequenciesHz;  // one per band, as the watch was made
    std::vector<double> bandDb;      // dB re. the input's full scale; empty if nothing came
    // Every sample was digital silence: the input is most likely muted.
    bool silent = false;
    std::uint64_t blocks = 0;
};

// What the room did during one presentation.
struct RoomVerdict {
    bool measured = false;  // a block ended since the tone began
    double bandDb = std::numeric_limits<double>::quiet_NaN();
    // The band rose more than RoomNoiseMarginDb over the reference: the
    // answer is not scored and the tone comes again.
    bool masked = false;
};

class RoomWatch {
public:
    // Blocks to let end after a response window before judging it: one for
    // the half block the window's end falls in, one for the capture's own
    // delay (a tenth of a second at most).
    static constexpr std::uint64_t kSettleBlocks = 2;

    explicit RoomWatch(std::vector<int> frequenciesHz);
    ~RoomWatch();
    RoomWatch(const RoomWatch&) = delete;
    RoomWatch& operator=(const RoomWatch&) = delete;

    // Starts capturing input `id` (an index into audio::captureInputs(), or
    // audio::kDefaultInput). False, with the sound system's words in
    // `reason`, when it cannot; the check then goes on without watching.
    bool start(UINT id, std::string& reason);
    // Stops capturing; nothing more is measured.
    void stop();
    bool capturing() const { return capture_ != 0; }

    // The input failed or went away after start: nothing is measured from
    // then on.
    bool lost() const { return lost_; }
    // The input's volume as read at start (none where it cannot be read),
    // and the latest the sound system reported; a change is noted, never
    // undone.
    std::optional<double> volumeAtStartDb() const { return volumeAtStart_; }
    std::optional<double> volumeNowDb() const;
    bool volumeChanged() const { return volumeAtStart_ != volumeNowDb(); }

    const RoomBandMeter& meter() const { return meter_; }
    using Mark = RoomBandMeter::Mark;
    Mark mark() const { return meter_.mark(); }
    std::uint64_t blocksSince(const Mark& from) const { return meter_.blocks() - from.blocks; }

    // The levels since `from`, as the set-up's reference.
    RoomReference referenceSince(const Mark& from) const;

    // The presentation of `frequencyHz` whose tone began at `toneStart`,
    // over every block ended since; ask once kSettleBlocks have ended after
    // its response window. A frequency the watch has no band for is never
    // masked.
    RoomVerdict judge(int frequencyHz, const Mark& toneStart, const RoomReference& reference) const;

    // Whether the band of `frequencyHz` is, in the latest block, back near
    // the reference (true for a frequency with no band, or before any block).
    bool quietAgain(int frequencyHz, const RoomReference& reference) const;

private:
    std::optional<std::size_t> bandOf(int frequencyHz) const;

    RoomBandMeter meter_;
    audio::HCAPTURE capture_ = 0;
    std::atomic<bool> lost_{false};
    std::optional<double> volumeAtStart_;
    mutable std::mutex volumeMutex_;
    std::optional<double> volumeNow_;
};

}  // namespace check
