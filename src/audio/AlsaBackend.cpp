/*
 * Exposes the ALSA sound cards through the Backend interface, in Windows multimedia codes and
 * structures. The count calls rebuild the device and mixer lists from the cards and cache them;
 * the caps and line queries read that cache and rebuild it only while it is empty. openOutput sets
 * up a PCM for 16-bit stereo in non-blocking mode and hands it, with an eventfd, to an AlsaStream
 * whose own thread does all later PCM work. play() passes a PlaybackCore to that thread, which
 * fills periods from it, writes them, polls the PCM descriptors together with the eventfd,
 * recovers from xruns and suspends a bounded number of times, and drains at the end. stop() and
 * the destructor reach the thread through the eventfd and a condition variable, then wait until it
 * has let go of the core.
 */
#include "audio/AlsaBackend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/backend_factories.h"
#include "audio/service.h"

namespace audio {

namespace {

using Clock = std::chrono::steady_clock;

// Turns a negative ALSA error code into its message, for the reason strings handed back to
// callers.
std::string alsaError(int err) { return snd_strerror(err); }

// alsa-lib prints its complaints to stderr; we report them as codes instead.
void quietErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// The name field is shortened by fitNames after listing; the pcm field is never changed.
struct DeviceEntry {
    std::string name;  // as the user sees it
    std::string pcm;   // what snd_pcm_open gets
};

// One simple mixer element on one destination. Only elements with at least one volume or switch
// control are stored, so controls is 1 or 2.
struct MixerLineEntry {
    std::string name;
    DWORD channels = 0;
    DWORD controls = 0;
};

// cardMixers lists only cards that have at least one destination, so mixer ids count only cards
// with controls.
struct MixerEntry {
    std::string name;
    // Destination 0 (when present) collects playback elements, the other
    // capture elements.
    struct Destination {
        std::string name;
        // Handed out unchanged as MIXERLINE.dwComponentType for the destination, and used to
        // choose the component type of its sources.
        DWORD componentType = 0;
        std::vector<MixerLineEntry> sources;
    };
    std::vector<Destination> destinations;
};

// The info object is allocated on the stack by the alloca macro and needs no free. A failed query
// falls back to a fixed label, so the card is still listed.
std::string cardName(snd_ctl_t* ctl) {
    snd_ctl_card_info_t* info = nullptr;
    snd_ctl_card_info_alloca(&info);
    if (snd_ctl_card_info(ctl, info) < 0) return "Sound card";
    return snd_ctl_card_info_get_name(info);
}

// The PCM devices of every card for one direction, as "Card, Device".
std::vector<DeviceEntry> cardDevices(snd_pcm_stream_t direction) {
    std::vector<DeviceEntry> devices;
    int card = -1;
    // snd_card_next sets card to -1 after the last card, which ends the loop; a failing call ends
    // it as well.
    while (snd_card_next(&card) >= 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        const std::string ctlName = "hw:" + std::to_string(card);
        // A card whose control device cannot be opened is left out of the list.
        if (snd_ctl_open(&ctl, ctlName.c_str(), 0) < 0) continue;
        const std::string card_ = cardName(ctl);
        int device = -1;
        // Device numbers follow the same convention: -1 after the last device ends the inner loop.
        while (snd_ctl_pcm_next_device(ctl, &device) >= 0 && device >= 0) {
            snd_pcm_info_t* info = nullptr;
            snd_pcm_info_alloca(&info);
            snd_pcm_info_set_device(info, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(info, 0);
            snd_pcm_info_set_stream(info, direction);
            if (snd_ctl_pcm_info(ctl, info) < 0) continue;  // no such direction here
            const std::string pcmName = snd_pcm_info_get_name(info);
            // Card 1, device 0 gives "plughw:1,0". The plughw plugin lets ALSA convert rates and
            // formats the hardware does not support itself.
            devices.push_back({card_ + ", " + pcmName,
                               "plughw:" + std::to_string(card) + "," + std::to_string(device)});
        }
        snd_ctl_close(ctl);
    }
    return devices;
}

// Tests every channel position up to SND_MIXER_SCHN_LAST for the given direction. A mono element
// gives 1 and a front left and right pair gives 2.
DWORD channelCount(snd_mixer_elem_t* elem, bool playback) {
    DWORD count = 0;
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
        if (playback ? snd_mixer_selem_has_playback_channel(elem, channel)
                     : snd_mixer_selem_has_capture_channel(elem, channel))
            ++count;
    }
    return count;
}

// Builds one playback and one capture destination per card from its active simple elements. The
// card name comes from a control handle that is closed again before the mixer is opened.
std::vector<MixerEntry> cardMixers() {
    std::vector<MixerEntry> mixers;
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        const std::string hw = "hw:" + std::to_string(card);
        MixerEntry entry;
        {
            snd_ctl_t* ctl = nullptr;
            if (snd_ctl_open(&ctl, hw.c_str(), 0) < 0) continue;
            entry.name = cardName(ctl);
            snd_ctl_close(ctl);
        }
        snd_mixer_t* mixer = nullptr;
        // If opening, attaching, registering or loading fails, the card is skipped; once opened,
        // the mixer is closed first.
        if (snd_mixer_open(&mixer, 0) < 0) continue;
        if (snd_mixer_attach(mixer, hw.c_str()) < 0 ||
            snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 || snd_mixer_load(mixer) < 0) {
            snd_mixer_close(mixer);
            continue;
        }
        MixerEntry::Destination playback{"Playback", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, {}};
        MixerEntry::Destination capture{"Capture", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, {}};
        std::vector<std::string> playbackNames, captureNames;
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem;
             elem = snd_mixer_elem_next(elem)) {
            // Inactive elements are left out of both destinations.
            if (!snd_mixer_selem_is_active(elem)) continue;
            std::string name = snd_mixer_selem_get_name(elem);
            // An index above 0 tells apart elements that share a name; the second "Capture"
            // element becomes "Capture 1".
            if (const unsigned index = snd_mixer_selem_get_index(elem); index > 0)
                name += " " + std::to_string(index);
            // Counts the volume and the switch, giving 0, 1 or 2. An element with both a playback
            // volume and a playback switch gives 2.
            const DWORD playControls = DWORD(snd_mixer_selem_has_playback_volume(elem) != 0) +
                                       DWORD(snd_mixer_selem_has_playback_switch(elem) != 0);
            const DWORD captureControls = DWORD(snd_mixer_selem_has_capture_volume(elem) != 0) +
                                          DWORD(snd_mixer_selem_has_capture_switch(elem) != 0);
            // One element may go into both destinations if it has playback and capture controls.
            if (playControls > 0) {
                playback.sources.push_back({name, channelCount(elem, true), playControls});
                playbackNames.push_back(name);
            }
            if (captureControls > 0) {
                capture.sources.push_back({name, channelCount(elem, false), captureControls});
                captureNames.push_back(name);
            }
        }
        // Each value kept has already been copied into strings and counts, so the mixer can be
        // closed before the names are shortened.
        snd_mixer_close(mixer);
        // Each name list is filled in the same order as its sources, and the loops below take
        // names[i] for sources[i].
        fitNames(playbackNames, MIXER_LONG_NAME_CHARS);
        fitNames(captureNames, MIXER_LONG_NAME_CHARS);
        for (std::size_t i = 0; i < playback.sources.size(); ++i)
            playback.sources[i].name = playbackNames[i];
        for (std::size_t i = 0; i < capture.sources.size(); ++i)
            capture.sources[i].name = captureNames[i];
        // Destination 0 is playback when the card has playback elements and capture otherwise.
        // mixerLineInfo takes dwDestination as an index into this vector.
        if (!playback.sources.empty()) entry.destinations.push_back(std::move(playback));
        if (!capture.sources.empty()) entry.destinations.push_back(std::move(capture));
        if (!entry.destinations.empty()) mixers.push_back(std::move(entry));
    }
    // Card names are shortened together across all cards, so that each fits MIXERCAPS.szPname.
    std::vector<std::string> names;
    for (const auto& m : mixers) names.push_back(m.name);
    fitNames(names, MAXPNAMELEN);
    for (std::size_t i = 0; i < mixers.size(); ++i) mixers[i].name = names[i];
    return mixers;
}

// Entry 0 is always ALSA's "default" PCM under defaultName, and card devices follow from id 1.
// output() relies on this when it maps WAVE_MAPPER to 0.
std::vector<DeviceEntry> listDevices(snd_pcm_stream_t direction, const char* defaultName) {
    std::vector<DeviceEntry> devices{{defaultName, "default"}};
    for (auto& device : cardDevices(direction)) devices.push_back(std::move(device));
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    fitNames(names, MAXPNAMELEN);
    for (std::size_t i = 0; i < devices.size(); ++i) devices[i].name = names[i];
    return devices;
}

// One open PCM and the thread that owns it. The GUI thread only hands plays
// to the thread and asks it to stop; every PCM call after the set-up happens
// in the thread.
class AlsaStream final : public OutputStream {
public:
    // Takes ownership of the PCM and the eventfd; the destructor closes both. The period has a
    // floor of 64 frames and sets the size of each fill. The thread starts here and sleeps until
    // it is given a play.
    AlsaStream(snd_pcm_t* pcm, unsigned rate, snd_pcm_uframes_t period, int wakeFd)
        : pcm_(pcm),
          rate_(rate),
          period_(std::max<snd_pcm_uframes_t>(period, 64)),
          wakeFd_(wakeFd),
          thread_([this] { run(); }) {}

    // Sets both flags under the lock, then wakes the thread both through the eventfd, for a poll
    // in progress, and through the condition variable, for an idle wait. It exits whether idle or
    // mid-play. The PCM and the eventfd are closed only after join, because the thread uses them
    // until it returns.
    ~AlsaStream() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            stopRequested_ = true;
        }
        wake();
        changed_.notify_all();
        thread_.join();
        snd_pcm_close(pcm_);
        ::close(wakeFd_);
    }

    // Blocks until the thread is idle, then hands it the core and that core's token. The notify
    // wakes run().
    MMRESULT play(PlaybackCore& core, std::string& reason) override {
        std::unique_lock lock(mutex_);
        // The thread may still be finishing the previous play's end.
        changed_.wait(lock, [this] { return !active_; });
        // lost_ is never cleared, so every play after a loss fails here with the same reason.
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

    // Does nothing when no play is active. Otherwise it writes the eventfd, so a poll in progress
    // returns at once, and blocks until run() clears active_. A stopped play is not reported to
    // the core.
    void stop() override {
        std::unique_lock lock(mutex_);
        if (!active_) return;
        stopRequested_ = true;
        wake();
        // The thread drops the PCM and lets go of the core; from here on it
        // does not touch this play again.
        changed_.wait(lock, [this] { return !active_; });
    }

private:
    // Finished and Lost are reported to the core through end(); Stopped is not.
    enum class Outcome { Finished, Lost, Stopped };

    // Adds 1 to the eventfd counter. The descriptor stays readable until clearWake reads it, so a
    // wake sent before the thread polls is still seen.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }

    // Reading an eventfd resets its counter to zero. Without EFD_NONBLOCK this would block when
    // nothing is pending. It runs at the end of each play, so a stop's wake cannot cut short the
    // next play's poll.
    void clearWake() {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto got = ::read(wakeFd_, &value, sizeof value);
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopRequested_;
    }

    // Each pass waits for a play or for quit; quit wins even when a play is also active. core_ and
    // token_ are copied under the lock, and the play runs without it, so play() and stop() on
    // other threads can take it.
    void run() {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return quit_ || active_; });
            if (quit_) return;
            PlaybackCore* core = core_;
            const std::uint64_t token = token_;
            lock.unlock();

            const Outcome outcome = playOne(*core);
            if (outcome != Outcome::Stopped)
                core->end(
                    outcome == Outcome::Finished ? EndReason::Finished : EndReason::DeviceLost,
                    token);

            // The wake is cleared and active_ reset in the same locked step. The notify then
            // releases a play() or stop() waiting for !active_.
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
        // Counts recoveries since frames last went out. With kRecoveryLimit 8, the ninth recovery
        // in a row ends the play as lost.
        if (++recoveries_ > kRecoveryLimit) {
            noteLost(err);
            return false;
        }
        // A device that is gone is not recovered. The reason is always reported as ENODEV, even
        // when the state showed the disconnect.
        if (err == -ENODEV || snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED) {
            noteLost(err == -ENODEV ? err : -ENODEV);
            return false;
        }
        // With silent set, snd_pcm_recover restarts after -EPIPE (xrun), -ESTRPIPE (suspend) and
        // -EINTR. Any other code comes back as an error and ends the play.
        const int result = snd_pcm_recover(pcm_, err, 1);
        if (result < 0) {
            noteLost(result);
            return false;
        }
        return true;
    }

    // Overwrites any earlier reason. noteStall, by contrast, keeps one already stored.
    void noteLost(int err) {
        std::lock_guard lock(mutex_);
        lostReason_ = "the device failed: " + alsaError(err);
    }

    // Waits for the PCM to want more (or the wake-up). Returns false when
    // the device has stopped taking data for too long.
    bool waitForRoom() {
        // Slot 0 holds the eventfd and the PCM's descriptors follow. When the count is negative,
        // only the eventfd is polled.
        const int count = snd_pcm_poll_descriptors_count(pcm_);
        std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
        fds[0] = {wakeFd_, POLLIN, 0};
        if (count > 0) snd_pcm_poll_descriptors(pcm_, fds.data() + 1, static_cast<unsigned>(count));
        const int ready = ::poll(fds.data(), fds.size(), kPollMs);
        // With 250 ms polls and a 3000 ms limit, timeouts 1 to 11 return true. The twelfth gives
        // 12 × 250 = 3000, which is not below the limit, so about 3 s without any event ends the
        // play.
        if (ready == 0) return ++stalls_ * kPollMs < kStallLimitMs;
        // Any readiness, the wake included, resets the stall count, and so does a failed poll.
        stalls_ = 0;
        if (ready > 0 && count > 0) {
            unsigned short revents = 0;
            // ALSA translates the raw poll results into the events the PCM means; the raw bits of
            // its descriptors need not match them.
            snd_pcm_poll_descriptors_revents(pcm_, fds.data() + 1, static_cast<unsigned>(count),
                                             &revents);
            // On POLLERR the state decides what happens. A disconnect is a loss, while xrun and
            // suspend go through recover() as if a write had returned -EPIPE or -ESTRPIPE. Other
            // states carry on.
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
        stalls_ = 0;
        recoveries_ = 0;
        // A failed prepare goes through recover(); if that succeeds, the play still starts.
        if (const int err = snd_pcm_prepare(pcm_); err < 0 && !recover(err)) return Outcome::Lost;
        // One period of interleaved 16-bit stereo: 2 samples per frame.
        std::vector<std::int16_t> buffer(2 * period_);
        std::size_t pending = 0;  // frames in buffer not yet written
        // Frame index in buffer where the unwritten part starts; the sample index is 2 × offset.
        std::size_t offset = 0;
        for (;;) {
            // Checked before each batch. snd_pcm_drop discards what is queued, so the sound ends
            // at once.
            if (stopping()) {
                snd_pcm_drop(pcm_);
                return Outcome::Stopped;
            }
            bool wouldBlock = false;
            while (!wouldBlock) {
                if (pending == 0) {
                    // The number of frames the device can take now. A negative value is an error
                    // code, such as -EPIPE after an underrun; it is recovered and then retried.
                    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
                    if (avail < 0) {
                        if (!recover(static_cast<int>(avail))) return Outcome::Lost;
                        continue;
                    }
                    if (avail == 0) break;
                    // Asks for at most one period. With 1200 frames free and a 512-frame period,
                    // it asks for 512. A fill of 0 means the core has nothing more, and the play
                    // moves to drain().
                    pending = core.fill(buffer.data(),
                                        std::min<std::size_t>(std::size_t(avail), period_));
                    offset = 0;
                    if (pending == 0) return drain();
                }
                // In non-blocking mode this may write fewer frames than asked, or return -EAGAIN
                // when the device is full.
                const snd_pcm_sframes_t written =
                    snd_pcm_writei(pcm_, buffer.data() + 2 * offset, pending);
                if (written == -EAGAIN) {
                    wouldBlock = true;
                } else if (written < 0) {
                    if (!recover(static_cast<int>(written))) return Outcome::Lost;
                } else {
                    // A successful write resets both counters. Writing 300 of 512 frames leaves
                    // 212 pending at offset 300 and moves on to poll.
                    stalls_ = 0;
                    recoveries_ = 0;
                    offset += std::size_t(written);
                    pending -= std::size_t(written);
                    if (pending > 0) wouldBlock = true;
                }
                // Checked after every write, so a stop does not wait for the device to fill up.
                if (stopping()) break;
            }
            // The wait is skipped while stopping, so the check at the top of the loop drops the
            // PCM at once.
            if (!stopping() && !waitForRoom()) {
                // If waitForRoom failed through noteLost, that reason is already stored and kept.
                // Otherwise the stall message is recorded.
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
    Outcome drain() {
        // A PCM still in PREPARED state has not started playing what was written, so it is started
        // here; otherwise the wait below would end at once with nothing heard.
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
        snd_pcm_uframes_t bufferSize = 0, periodSize = 0;
        // The deadline is the buffer time plus one second. For 2400 frames at 48000 Hz that is 50
        // + 1000 = 1050 ms.
        snd_pcm_get_params(pcm_, &bufferSize, &periodSize);
        // Never wait forever on a device that stopped counting.
        const auto deadline = Clock::now() + std::chrono::milliseconds(
                                                 std::uint64_t(bufferSize) * 1000 / rate_ + 1000);
        for (;;) {
            // A stop is honoured during the drain as well.
            if (stopping()) {
                snd_pcm_drop(pcm_);
                return Outcome::Stopped;
            }
            const snd_pcm_state_t state = snd_pcm_state(pcm_);
            if (state == SND_PCM_STATE_DISCONNECTED) {
                noteLost(-ENODEV);
                return Outcome::Lost;
            }
            // Any state other than RUNNING or DRAINING means playback has stopped, so the loop
            // ends and reports Finished.
            if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_DRAINING) break;
            snd_pcm_sframes_t delay = 0;
            const int err = snd_pcm_delay(pcm_, &delay);
            if (err == -ENODEV) {
                noteLost(err);
                return Outcome::Lost;
            }
            // An error other than ENODEV, no delay left, or a passed deadline each end the wait as
            // Finished.
            if (err < 0 || delay <= 0 || Clock::now() >= deadline) break;
            // Sleeps for the remaining delay, kept between 1 and 20 ms. 4800 frames at 48000 Hz is
            // 100 ms, which becomes 20. The poll on the eventfd lets a stop cut the sleep short.
            const int waitMs = std::clamp<int>(int(delay * 1000 / rate_), 1, 20);
            pollfd fd{wakeFd_, POLLIN, 0};
            ::poll(&fd, 1, waitMs);
        }
        // Leaves the PCM stopped; the next playOne prepares it again.
        snd_pcm_drop(pcm_);
        return Outcome::Finished;
    }

    // Timeout of each poll in waitForRoom; it is also the unit in which stalls are counted.
    static constexpr int kPollMs = 250;
    static constexpr int kStallLimitMs = 3000;
    static constexpr int kRecoveryLimit = 8;

    // Owned by the stream and closed in its destructor, after the thread has been joined.
    snd_pcm_t* const pcm_;
    const unsigned rate_;
    const snd_pcm_uframes_t period_;
    const int wakeFd_;
    int stalls_ = 0;      // writer thread only
    int recoveries_ = 0;  // writer thread only: recoveries since the last frames went out

    // Guards the fields from quit_ to token_, and lostReason_ for noteLost and noteStall.
    std::mutex mutex_;
    // Wakes the thread for a new play or for quit, and wakes play() and stop() when a play ends.
    std::condition_variable changed_;
    bool quit_ = false;
    bool active_ = false;  // a play is handed to the thread and not yet ended
    // Cleared by each play() and set by stop() and the destructor.
    bool stopRequested_ = false;
    bool lost_ = false;
    std::string lostReason_;
    // Set only while active_ is true; the thread clears it when the play ends.
    PlaybackCore* core_ = nullptr;
    std::uint64_t token_ = 0;

    std::thread thread_;  // last: starts once everything above is ready
};

// Maps the negated error of snd_pcm_open or of the set-up: -EBUSY gives MMSYSERR_ALLOCATED. A
// missing device is a bad id for a card entry, but means no driver at all for "default".
MMRESULT openCode(int err, bool isDefault) {
    switch (-err) {
        case EBUSY:
        case EAGAIN:
            return MMSYSERR_ALLOCATED;
        case ENOMEM:
            return MMSYSERR_NOMEM;
        case ENODEV:
        case ENOENT:
        case ENXIO:
            return isDefault ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
        default:
            return MMSYSERR_NODRIVER;
    }
}

class AlsaBackend final : public Backend {
public:
    // The handler is library-wide, so it silences ALSA's messages for every ALSA user in the
    // process.
    AlsaBackend() { snd_lib_error_set_handler(quietErrorHandler); }

    std::string name() const override { return "ALSA"; }

    // Rescans the cards on each call and replaces the cached list that outputCaps, openOutput and
    // output() read.
    UINT outputCount() override {
        outputs_ = listDevices(SND_PCM_STREAM_PLAYBACK, "Default output");
        return static_cast<UINT>(outputs_.size());
    }

    MMRESULT outputCaps(UINT id, WAVEOUTCAPS& caps) override {
        const DeviceEntry* entry = output(id);
        if (!entry) return MMSYSERR_BADDEVICEID;
        caps = {};
        copyName(caps.szPname, sizeof caps.szPname, entry->name);
        // Only 22.05 kHz and 44.1 kHz 16-bit stereo are announced, matching the 16-bit stereo
        // set-up in openOutput.
        caps.dwFormats = WAVE_FORMAT_2S16 | WAVE_FORMAT_4S16;
        caps.wChannels = 2;
        // Our own level is per channel; positions are counted in frames.
        caps.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
        return MMSYSERR_NOERROR;
    }

    UINT inputCount() override {
        inputs_ = listDevices(SND_PCM_STREAM_CAPTURE, "Default input");
        return static_cast<UINT>(inputs_.size());
    }

    // Rescans only while the list is empty, so a machine with no inputs rescans on every call.
    MMRESULT inputCaps(UINT id, WAVEINCAPS& caps) override {
        if (inputs_.empty()) inputCount();
        if (id >= inputs_.size()) return MMSYSERR_BADDEVICEID;
        caps = {};
        copyName(caps.szPname, sizeof caps.szPname, inputs_[id].name);
        caps.dwFormats = WAVE_FORMAT_2S16 | WAVE_FORMAT_4S16;
        caps.wChannels = 2;
        return MMSYSERR_NOERROR;
    }

    UINT mixerCount() override {
        mixers_ = cardMixers();
        return static_cast<UINT>(mixers_.size());
    }

    MMRESULT mixerCaps(UINT id, MIXERCAPS& caps) override {
        if (mixers_.empty()) mixerCount();
        if (id >= mixers_.size()) return MMSYSERR_BADDEVICEID;
        caps = {};
        copyName(caps.szPname, sizeof caps.szPname, mixers_[id].name);
        caps.cDestinations = static_cast<DWORD>(mixers_[id].destinations.size());
        return MMSYSERR_NOERROR;
    }

    // Any query other than MIXER_GETLINEINFOF_SOURCE is answered as a destination query.
    MMRESULT mixerLineInfo(UINT mixer, MIXERLINE& line, DWORD query) override {
        if (mixers_.empty()) mixerCount();
        if (mixer >= mixers_.size()) return MMSYSERR_BADDEVICEID;
        const auto& destinations = mixers_[mixer].destinations;
        if (line.dwDestination >= destinations.size()) return MIXERR_INVALLINE;
        const auto& destination = destinations[line.dwDestination];
        // The destination sits in the high 16 bits and source + 1 in the low bits; the destination
        // itself has 0 there. Destination 1, source 2 gives 0x10003.
        line.dwLineID = line.dwDestination << 16;
        line.fdwLine = MIXERLINE_LINEF_ACTIVE;
        if (query == MIXER_GETLINEINFOF_SOURCE) {
            if (line.dwSource >= destination.sources.size()) return MIXERR_INVALLINE;
            const MixerLineEntry& source = destination.sources[line.dwSource];
            line.dwLineID |= line.dwSource + 1;
            line.fdwLine |= MIXERLINE_LINEF_SOURCE;
            // Capture sources are reported as line inputs; playback sources have no specific type.
            line.dwComponentType = destination.componentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN
                                       ? MIXERLINE_COMPONENTTYPE_SRC_LINE
                                       : MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
            line.cChannels = source.channels;
            line.cControls = source.controls;
            line.cConnections = 0;
            copyName(line.szShortName, sizeof line.szShortName, source.name);
            copyName(line.szName, sizeof line.szName, source.name);
            return MMSYSERR_NOERROR;
        }
        // A destination reports its widest source's channel count, and never less than 1.
        DWORD channels = 0;
        for (const auto& source : destination.sources)
            channels = std::max(channels, source.channels);
        line.dwComponentType = destination.componentType;
        line.cChannels = std::max<DWORD>(channels, 1);
        line.cConnections = static_cast<DWORD>(destination.sources.size());
        line.cControls = 0;
        copyName(line.szShortName, sizeof line.szShortName, destination.name);
        copyName(line.szName, sizeof line.szName, destination.name);
        return MMSYSERR_NOERROR;
    }

    MMRESULT openOutput(UINT id, const WAVEFORMATEX& format, std::unique_ptr<OutputStream>& stream,
                        std::string& reason) override {
        const DeviceEntry* entry = output(id);
        if (!entry) return MMSYSERR_BADDEVICEID;
        // Passed to openCode, which treats a missing default device as no driver at all.
        const bool isDefault = entry->pcm == "default";

        snd_pcm_t* pcm = nullptr;
        // Non-blocking: the open fails at once on a busy device, and writes return -EAGAIN instead
        // of waiting, which playOne relies on.
        int err = snd_pcm_open(&pcm, entry->pcm.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err < 0) {
            reason = "cannot open \"" + entry->pcm + "\": " + alsaError(err);
            return openCode(err, isDefault);
        }
        // About 50 ms of buffer: Stop is heard at once, and a busy machine
        // still keeps the device fed.
        err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                 format.nSamplesPerSec, 1, 50000);
        // Only the rate comes from format; the PCM is always set to 16-bit stereo. The period the
        // device actually got is read back and given to the stream.
        snd_pcm_uframes_t bufferSize = 0, periodSize = 0;
        if (err >= 0) err = snd_pcm_get_params(pcm, &bufferSize, &periodSize);
        if (err < 0) {
            reason = "cannot set up \"" + entry->pcm + "\" for 16-bit stereo at " +
                     std::to_string(format.nSamplesPerSec) + " Hz: " + alsaError(err);
            snd_pcm_close(pcm);
            // EINVAL from the set-up means the device cannot run at that rate, and it is reported
            // as a bad format.
            return err == -EINVAL ? WAVERR_BADFORMAT : openCode(err, isDefault);
        }
        // EFD_NONBLOCK keeps wake() and clearWake() from ever blocking; EFD_CLOEXEC keeps the
        // descriptor out of child processes.
        const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd < 0) {
            reason = std::string("cannot create an event descriptor: ") + std::strerror(errno);
            snd_pcm_close(pcm);
            return MMSYSERR_NOMEM;
        }
        // The stream now owns the PCM and the eventfd.
        stream = std::make_unique<AlsaStream>(pcm, format.nSamplesPerSec, periodSize, wakeFd);
        return MMSYSERR_NOERROR;
    }

private:
    // Rescans only while the list is empty; later changes need outputCount.
    const DeviceEntry* output(UINT id) {
        if (outputs_.empty()) outputCount();
        if (id == WAVE_MAPPER) id = 0;  // "default" is the user's preferred output
        return id < outputs_.size() ? &outputs_[id] : nullptr;
    }

    // Caches filled by the count calls and read by the caps, line and open calls.
    std::vector<DeviceEntry> outputs_;
    std::vector<DeviceEntry> inputs_;
    std::vector<MixerEntry> mixers_;
};

}  // namespace

// The backend starts with no device lists; they are built on first use.
std::unique_ptr<Backend> makeAlsaBackend() { return std::make_unique<AlsaBackend>(); }

}  // namespace audio
