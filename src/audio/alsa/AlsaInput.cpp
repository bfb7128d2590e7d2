/*
 * Runs an ALSA capture PCM on its own reader thread and reads the capture volume of the device's
 * mixer. The thread starts in the constructor and polls the PCM's descriptors together with an
 * eventfd. It reads mono float frames one period at a time, passes them to the samples callback,
 * and reports loss of the device through the lost callback. The destructor raises stopping_,
 * signals the eventfd so a waiting poll returns at once, and joins the thread. Capture volume
 * comes from the first preferred element name that yields a level, otherwise from the first
 * element that does.
 */
#include "audio/alsa/AlsaInput.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "audio/alsa/PlaybackVolume.h"

namespace audio::alsa {

namespace {

// A reader that hears nothing from the PCM for this long takes it as lost:
// a capture that stops delivering is a microphone no longer watched.
constexpr int kPollMs = 500;
// Six empty 500 ms timeouts in a row, about 3 s with nothing read, count as a lost device.
constexpr int kSilentPollsForLoss = 6;

class AlsaInput final : public InputStream {
public:
    AlsaInput(Pcm pcm, snd_pcm_uframes_t period, Descriptor wakeFd, std::string mixer,
              CaptureCallbacks callbacks)
        : pcm_(std::move(pcm)),
          period_(std::max<snd_pcm_uframes_t>(period, 256)),
          wakeFd_(std::move(wakeFd)),
          mixer_(std::move(mixer)),
          callbacks_(std::move(callbacks)) {
        // The thread starts only after every member is initialized, since read() uses them at
        // once.
        reader_ = std::thread([this] { read(); });
    }

    ~AlsaInput() override {
        stopping_ = true;
        const std::uint64_t one = 1;
        // Wakes a poll blocked on fds[0]. The result is ignored because the thread also checks
        // stopping_ after every poll, including timeouts.
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_.get(), &one, sizeof one);
        // Joining here keeps pcm_, wakeFd_ and callbacks_ alive for as long as the thread runs.
        reader_.join();
    }

    std::optional<double> volumeDb() override { return captureVolumeDb(mixer_); }

private:
    void read() {
        // One float per frame, since the stream is opened mono.
        std::vector<float> samples(period_);
        const int count = snd_pcm_poll_descriptors_count(pcm_.get());
        std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
        // Slot 0 holds the wake eventfd; the PCM's own descriptors follow from slot 1.
        fds[0] = {wakeFd_.get(), POLLIN, 0};
        if (count > 0) snd_pcm_poll_descriptors(pcm_.get(), fds.data() + 1, count);
        // The capture is started explicitly. If the start fails a prepare is tried, and only when
        // both fail is the device taken as lost.
        if (snd_pcm_start(pcm_.get()) < 0 && snd_pcm_prepare(pcm_.get()) < 0) return lose();
        int quietPolls = 0;
        while (!stopping_) {
            const int ready = ::poll(fds.data(), fds.size(), kPollMs);
            // Checked right after poll, so a wake from the destructor ends the thread without
            // reporting loss.
            if (stopping_) return;
            // On EINTR ready is -1, so the event check is skipped and a non-blocking read is
            // tried; this does not count as a quiet poll.
            if (ready < 0 && errno != EINTR) return lose();
            // Plug-ins translate their descriptors' events: only what the
            // PCM says of them tells whether a read would find anything.
            unsigned short events = 0;
            // The read is skipped only when the PCM reports no readable, error or hangup event. A
            // timeout (ready 0) still goes on to try a read.
            if (ready > 0 && count > 0 &&
                snd_pcm_poll_descriptors_revents(pcm_.get(), fds.data() + 1,
                                                 static_cast<unsigned>(count), &events) >= 0 &&
                (events & (POLLIN | POLLERR | POLLHUP)) == 0)
                continue;
            // A non-blocking read of up to period_ frames; got is a frame count or a negative
            // error.
            const snd_pcm_sframes_t got = snd_pcm_readi(pcm_.get(), samples.data(), period_);
            if (got > 0) {
                quietPolls = 0;
                if (callbacks_.samples)
                    callbacks_.samples(samples.data(), static_cast<std::size_t>(got));
                continue;
            }
            if (got == -EAGAIN || got == 0) {
                // Only timeouts count toward loss, and any delivered frames reset the counter; a
                // wake with nothing to read leaves it alone.
                if (ready == 0 && ++quietPolls >= kSilentPollsForLoss) return lose();
                continue;
            }
            // -ENODEV is taken as lost at once. Other errors go to snd_pcm_recover with silent
            // set, and a failed recovery is also taken as lost.
            if (got == -ENODEV || snd_pcm_recover(pcm_.get(), static_cast<int>(got), 1) < 0)
                return lose();
            // Recovery leaves the PCM prepared, so capture has to be started again.
            snd_pcm_start(pcm_.get());
        }
    }

    void lose() {
        // Stays quiet during shutdown. read() returns right after each call, so lost fires at most
        // once per stream.
        if (!stopping_ && callbacks_.lost) callbacks_.lost();
    }

    Pcm pcm_;
    snd_pcm_uframes_t period_;
    Descriptor wakeFd_;
    std::string mixer_;
    CaptureCallbacks callbacks_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

// Tried in this order before falling back to any element.
constexpr std::array<const char*, 3> kPreferred{"Capture", "Mic", "Internal Mic"};

// Returns the loudest capture channel's level in dB, minus infinity when the element has capture
// switches and none is on. It returns nothing when the element has no usable dB range or no
// readable channel.
std::optional<double> elementDb(snd_mixer_elem_t* elem) {
    if (!snd_mixer_selem_is_active(elem) || !snd_mixer_selem_has_capture_volume(elem))
        return std::nullopt;
    long minDb = 0, maxDb = 0;
    // A range with minDb >= maxDb gives no usable level.
    if (snd_mixer_selem_get_capture_dB_range(elem, &minDb, &maxDb) < 0 || minDb >= maxDb)
        return std::nullopt;
    std::optional<long> loudest;
    // An element with no capture switch counts as on; otherwise one enabled channel is enough.
    bool on = !snd_mixer_selem_has_capture_switch(elem);
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
        if (!snd_mixer_selem_has_capture_channel(elem, channel)) continue;
        long centiDb = 0;
        if (snd_mixer_selem_get_capture_dB(elem, channel, &centiDb) < 0) continue;
        // alsa-lib reports dB in hundredths; the first channel read seeds the maximum.
        loudest = std::max(loudest.value_or(centiDb), centiDb);
        int enabled = 1;
        if (!on && snd_mixer_selem_get_capture_switch(elem, channel, &enabled) >= 0 && enabled)
            on = true;
    }
    if (!loudest) return std::nullopt;
    if (!on) return -std::numeric_limits<double>::infinity();
    // For example, -1250 becomes -12.5 dB.
    return *loudest / 100.0;
}

}  // namespace

std::unique_ptr<InputStream> makeInput(Pcm pcm, snd_pcm_uframes_t period, Descriptor wakeFd,
                                       std::string mixer, CaptureCallbacks callbacks) {
    return std::make_unique<AlsaInput>(std::move(pcm), period, std::move(wakeFd), std::move(mixer),
                                       std::move(callbacks));
}

std::optional<double> captureVolumeDb(const std::string& mixerName) {
    // The mixer is opened afresh on each call, so the level is read as it is now.
    const Mixer mixer = openMixer(mixerName);
    if (!mixer) return std::nullopt;
    for (const char* name : kPreferred) {
        snd_mixer_selem_id_t* id = nullptr;
        // The id lives on this function's stack and is freed when it returns.
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_name(id, name);
        if (snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer.get(), id))
            if (const auto db = elementDb(elem)) return db;
    }
    // Fallback: the first element in mixer order that yields a capture level.
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer.get()); elem;
         elem = snd_mixer_elem_next(elem))
        if (const auto db = elementDb(elem)) return db;
    return std::nullopt;
}

}  // namespace audio::alsa
