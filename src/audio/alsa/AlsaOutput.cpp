#include "audio/alsa/AlsaOutput.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/alsa/PlaybackVolume.h"

namespace audio::alsa {

namespace {

using Clock = std::chrono::steady_clock;

std::string alsaError(int err) { return snd_strerror(err); }

// Tells of every change to a card's playback volume, from a thread of its
// own that waits on the mixer's events (and looks for a stop every quarter
// second).
class VolumeWatcher {
public:
    VolumeWatcher(std::string mixer, OutputStream::VolumeCallback changed)
        : mixer_(std::move(mixer)), changed_(std::move(changed)), thread_([this] { run(); }) {}
    ~VolumeWatcher() {
        quit_ = true;
        thread_.join();
    }
    VolumeWatcher(const VolumeWatcher&) = delete;
    VolumeWatcher& operator=(const VolumeWatcher&) = delete;

private:
    void run() {
        const Mixer mixer = openMixer(mixer_);
        if (!mixer) return;
        // Handling the events brings the open mixer's elements up to date.
        std::optional<double> last = playbackVolumeDb(mixer.get());
        while (!quit_) {
            if (snd_mixer_wait(mixer.get(), 250) < 0) continue;
            if (snd_mixer_handle_events(mixer.get()) <= 0) continue;
            const std::optional<double> now = playbackVolumeDb(mixer.get());
            if (now == last) continue;
            last = now;
            changed_(now);
        }
    }

    const std::string mixer_;
    const OutputStream::VolumeCallback changed_;
    std::atomic<bool> quit_{false};
    std::thread thread_;  // last: starts once everything above is ready
};

// One open PCM and the thread that owns it. The GUI thread only hands plays
// to the thread and asks it to stop; every PCM call after the set-up happens
// in the thread.
class AlsaStream final : public OutputStream {
public:
    AlsaStream(Pcm pcm, unsigned rate, snd_pcm_uframes_t period, Descriptor wakeFd,
               std::string mixer)
        : mixer_(std::move(mixer)),
          pcmHandle_(std::move(pcm)),
          wakeHandle_(std::move(wakeFd)),
          pcm_(pcmHandle_.get()),
          rate_(rate),
          period_(std::max<snd_pcm_uframes_t>(period, 64)),
          wakeFd_(wakeHandle_.get()),
          thread_([this] { run(); }) {}

    ~AlsaStream() override {
        volumeWatcher_.reset();
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            stopRequested_ = true;
        }
        wake();
        changed_.notify_all();
        thread_.join();
        // Only once the writer is gone.
        pcmHandle_.reset();
    }

    MMRESULT play(PlaybackCore& core, std::string& reason) override {
        std::unique_lock lock(mutex_);
        // The thread may still be finishing the previous play's end.
        changed_.wait(lock, [this] { return !active_; });
        if (lost_) {
            reason = lostReason_;
            return MMSYSERR_NODRIVERCB;
        }
        core_ = &core;
        token_ = core.token();
        stopRequested_ = false;
        active_ = true;
        lock.unlock();
        changed_.notify_all();
        return MMSYSERR_NOERROR;
    }

    void stop() override {
        std::unique_lock lock(mutex_);
        if (!active_) return;
        stopRequested_ = true;
        wake();
        // The thread drops the PCM and lets go of the core; from here on it
        // does not touch this play again.
        changed_.wait(lock, [this] { return !active_; });
    }

    std::optional<double> volumeDb() override { return playbackVolumeDb(mixer_); }
    // Only 16-bit samples are written, whatever the card takes behind plughw.
    int deviceSampleBits() override { return 16; }
    void watchVolume(VolumeCallback changed) override {
        volumeWatcher_.reset();
        if (changed) volumeWatcher_ = std::make_unique<VolumeWatcher>(mixer_, std::move(changed));
    }

private:
    enum class Outcome { Finished, Lost, Stopped };

    // Once per play, when the device has started: its first frame is
    // leaving for the speakers now.
    void reportStart(PlaybackCore& core) {
        if (startReported_ || snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) return;
        startReported_ = true;
        core.started(playToken_, std::chrono::microseconds(0));
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }

    void clearWake() {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto got = ::read(wakeFd_, &value, sizeof value);
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopRequested_;
    }

    void run() {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return quit_ || active_; });
            if (quit_) return;
            PlaybackCore* core = core_;
            const std::uint64_t token = token_;
            lock.unlock();
            playToken_ = token;
            startReported_ = false;

            playCore_ = core;
            const Outcome outcome = playOne(*core);
            playCore_ = nullptr;
            if (outcome != Outcome::Stopped)
                core->end(
                    outcome == Outcome::Finished ? EndReason::Finished : EndReason::DeviceLost,
                    token);

            lock.lock();
            if (outcome == Outcome::Lost) lost_ = true;
            clearWake();
            active_ = false;
            core_ = nullptr;
            lock.unlock();
            changed_.notify_all();
        }
    }

    // Whether playing can go on after `err`; a device that has gone cannot,
    // nor one that keeps failing however often it is recovered.
    bool recover(int err) {
        // An underrun: the device ran out of sound and played silence for a
        // while, a gap the listener hears. Said as the sound server's is.
        if (err == -EPIPE && playCore_ && startReported_) playCore_->underflowed(playToken_);
        if (++recoveries_ > kRecoveryLimit) {
            noteLost(err);
            return false;
        }
        if (err == -ENODEV || snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED) {
            noteLost(err == -ENODEV ? err : -ENODEV);
            return false;
        }
        const int result = snd_pcm_recover(pcm_, err, 1);
        if (result < 0) {
            noteLost(result);
            return false;
        }
        return true;
    }

    void noteLost(int err) {
        std::lock_guard lock(mutex_);
        lostReason_ = "the device failed: " + alsaError(err);
    }

    // Waits for the PCM to want more (or the wake-up). Returns false when
    // the device has stopped taking data for longer than a stall may last.
    bool waitForRoom() {
        const int count = snd_pcm_poll_descriptors_count(pcm_);
        std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
        fds[0] = {wakeFd_, POLLIN, 0};
        if (count > 0) snd_pcm_poll_descriptors(pcm_, fds.data() + 1, static_cast<unsigned>(count));
        const int ready = ::poll(fds.data(), fds.size(), kPollMs);
        // Time, not poll timeouts: a stalled device may still wake us.
        if (Clock::now() - lastProgress_ > kStallAllowance) return false;
        if (ready > 0 && count > 0) {
            unsigned short revents = 0;
            snd_pcm_poll_descriptors_revents(pcm_, fds.data() + 1, static_cast<unsigned>(count),
                                             &revents);
            if (revents & POLLERR) {
                const snd_pcm_state_t state = snd_pcm_state(pcm_);
                if (state == SND_PCM_STATE_DISCONNECTED) {
                    noteLost(-ENODEV);
                    return false;
                }
                if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED)
                    return recover(state == SND_PCM_STATE_XRUN ? -EPIPE : -ESTRPIPE);
            }
        }
        return true;
    }

    Outcome playOne(PlaybackCore& core) {
        lastProgress_ = Clock::now();
        recoveries_ = 0;
        if (const int err = snd_pcm_prepare(pcm_); err < 0 && !recover(err)) return Outcome::Lost;
        std::vector<std::int16_t> buffer(2 * period_);
        std::size_t pending = 0;  // frames in buffer not yet written
        std::size_t offset = 0;
        for (;;) {
            if (stopping()) {
                snd_pcm_drop(pcm_);
                return Outcome::Stopped;
            }
            bool wouldBlock = false;
            while (!wouldBlock) {
                if (pending == 0) {
                    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
                    if (avail < 0) {
                        if (!recover(static_cast<int>(avail))) return Outcome::Lost;
                        continue;
                    }
                    if (avail == 0) break;
                    pending = core.fill(buffer.data(),
                                        std::min<std::size_t>(std::size_t(avail), period_));
                    offset = 0;
                    if (pending == 0) return drain(core);
                }
                const snd_pcm_sframes_t written =
                    snd_pcm_writei(pcm_, buffer.data() + 2 * offset, pending);
                if (written == -EAGAIN) {
                    wouldBlock = true;
                } else if (written < 0) {
                    if (!recover(static_cast<int>(written))) return Outcome::Lost;
                } else {
                    lastProgress_ = Clock::now();
                    recoveries_ = 0;
                    reportStart(core);
                    offset += std::size_t(written);
                    pending -= std::size_t(written);
                    if (pending > 0) wouldBlock = true;
                }
                if (stopping()) break;
            }
            if (!stopping() && !waitForRoom()) {
                noteStall();
                return Outcome::Lost;
            }
        }
    }

    void noteStall() {
        std::lock_guard lock(mutex_);
        if (lostReason_.empty()) lostReason_ = "the device stopped taking sound";
    }

    // Everything has been written: let the device play it out, then drop.
    Outcome drain(PlaybackCore& core) {
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
        reportStart(core);
        // Never wait forever on a device that stopped counting, but wait
        // out a stall as long as a playing device would be given.
        auto deadline = Clock::now() + kStallAllowance;
        snd_pcm_sframes_t lastDelay = -1;
        for (;;) {
            if (stopping()) {
                snd_pcm_drop(pcm_);
                return Outcome::Stopped;
            }
            const snd_pcm_state_t state = snd_pcm_state(pcm_);
            if (state == SND_PCM_STATE_DISCONNECTED) {
                noteLost(-ENODEV);
                return Outcome::Lost;
            }
            if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_DRAINING) break;
            snd_pcm_sframes_t delay = 0;
            const int err = snd_pcm_delay(pcm_, &delay);
            if (err == -ENODEV) {
                noteLost(err);
                return Outcome::Lost;
            }
            if (err < 0 || delay <= 0 || Clock::now() >= deadline) break;
            if (delay != lastDelay) deadline = Clock::now() + kStallAllowance;
            lastDelay = delay;
            const int waitMs = std::clamp<int>(int(delay * 1000 / rate_), 1, 20);
            pollfd fd{wakeFd_, POLLIN, 0};
            ::poll(&fd, 1, waitMs);
        }
        snd_pcm_drop(pcm_);
        return Outcome::Finished;
    }

    static constexpr int kPollMs = 250;
    static constexpr int kRecoveryLimit = 8;

    const std::string mixer_;  // the control of the card behind the PCM
    Pcm pcmHandle_;
    Descriptor wakeHandle_;
    snd_pcm_t* const pcm_;  // the writer's view of the handles above
    const unsigned rate_;
    const snd_pcm_uframes_t period_;
    const int wakeFd_;
    Clock::time_point lastProgress_;  // writer thread only: when frames last went out
    int recoveries_ = 0;           // writer thread only: recoveries since the last frames went out
    std::uint64_t playToken_ = 0;  // writer thread only: the play in progress
    bool startReported_ = false;   // writer thread only: ... has been reported started
    PlaybackCore* playCore_ = nullptr;  // writer thread only: the core of the play in progress
    std::unique_ptr<VolumeWatcher> volumeWatcher_;  // GUI thread only

    std::mutex mutex_;
    std::condition_variable changed_;
    bool quit_ = false;
    bool active_ = false;  // a play is handed to the thread and not yet ended
    bool stopRequested_ = false;
    bool lost_ = false;
    std::string lostReason_;
    PlaybackCore* core_ = nullptr;
    std::uint64_t token_ = 0;

    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace

std::unique_ptr<OutputStream> makeOutput(Pcm pcm, unsigned rate, snd_pcm_uframes_t period,
                                         Descriptor wakeFd, std::string mixer) {
    return std::make_unique<AlsaStream>(std::move(pcm), rate, period, std::move(wakeFd),
                                        std::move(mixer));
}

}  // namespace audio::alsa
