/*
 * Lists what the sound cards offer by walking them with snd_card_next: each card's control device
 * "hw:N" gives its name and PCM devices, and its loaded mixer gives the simple elements.
 * listDevices puts a probed "default" ahead of the per-card PCMs, which are named for plughw so
 * the card converts formats. cardMixers sorts the active elements into a "Playback" and a
 * "Capture" destination per card. Every control and mixer handle closes when it leaves scope, so
 * nothing stays open between calls.
 */
#include "audio/alsa/DeviceQuery.h"

#include <algorithm>
#include <cerrno>

#include "audio/alsa/Handles.h"
#include "audio/alsa/PlaybackVolume.h"

namespace audio::alsa {

namespace {

// Falls back to "Sound card" when the card's info cannot be read. The info block is on the stack,
// so the returned string is a copy that outlives it.
std::string cardName(snd_ctl_t* ctl) {
    snd_ctl_card_info_t* info = nullptr;
    snd_ctl_card_info_alloca(&info);
    if (snd_ctl_card_info(ctl, info) < 0) return "Sound card";
    return snd_ctl_card_info_get_name(info);
}

// An empty handle on failure, which callers test with `!ctl` and then skip the card.
Ctl openCtl(const std::string& name) {
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, name.c_str(), 0) < 0) return nullptr;
    return Ctl(ctl);
}

// The PCM devices of every card for one direction, as "Card, Device".
std::vector<PcmDevice> cardDevices(snd_pcm_stream_t direction) {
    std::vector<PcmDevice> devices;
    int card = -1;
    // Starting from -1, snd_card_next yields each card index and then -1 after the last, so with
    // cards 0 and 2 the loop sees 0, then 2, then stops.
    while (snd_card_next(&card) >= 0 && card >= 0) {
        const Ctl ctl = openCtl("hw:" + std::to_string(card));
        if (!ctl) continue;
        const std::string card_ = cardName(ctl.get());
        int device = -1;
        // The same -1 start and end convention, over the PCM devices of this one card.
        while (snd_ctl_pcm_next_device(ctl.get(), &device) >= 0 && device >= 0) {
            snd_pcm_info_t* info = nullptr;
            snd_pcm_info_alloca(&info);
            // Asks about subdevice 0 in the wanted direction; a capture-only device fails here
            // when playback is asked for, and is skipped.
            snd_pcm_info_set_device(info, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(info, 0);
            snd_pcm_info_set_stream(info, direction);
            if (snd_ctl_pcm_info(ctl.get(), info) < 0) continue;  // no such direction here
            const std::string pcmName = snd_pcm_info_get_name(info);
            // Card 1, device 3 gives "plughw:1,3", named "<card name>, <pcm name>".
            devices.push_back({card_ + ", " + pcmName,
                               "plughw:" + std::to_string(card) + "," + std::to_string(device)});
        }
    }
    return devices;
}

// Counts the channel ids from 0 through SND_MIXER_SCHN_LAST that the element has for one
// direction; a plain stereo element gives 2.
unsigned channelCount(snd_mixer_elem_t* elem, bool playback) {
    unsigned count = 0;
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
        if (playback ? snd_mixer_selem_has_playback_channel(elem, channel)
                     : snd_mixer_selem_has_capture_channel(elem, channel))
            ++count;
    }
    return count;
}

// A destination line spans as many channels as its widest source.
MixerDestination destination(const char* name, LineKind kind, std::vector<MixerLine> sources) {
    // The destination carries no controls of its own. Its channel count is at least 1 even when
    // every source reports 0; sources with 2 and 1 channels give 2.
    MixerDestination d;
    d.line.name = name;
    d.line.kind = kind;
    d.line.controls = 0;
    unsigned channels = 0;
    for (const MixerLine& source : sources) channels = std::max(channels, source.channels);
    d.line.channels = std::max(channels, 1u);
    d.sources = std::move(sources);
    return d;
}

}  // namespace

// Non-blocking, so a device held by another program fails at once with -EBUSY or -EAGAIN instead
// of waiting. A successful probe closes the PCM straight away.
bool canOpen(const char* pcm, snd_pcm_stream_t direction) {
    snd_pcm_t* opened = nullptr;
    const int err = snd_pcm_open(&opened, pcm, direction, SND_PCM_NONBLOCK);
    if (err >= 0) {
        snd_pcm_close(opened);
        return true;
    }
    // In use by another program: it is there, and an open will say it is busy.
    return err == -EBUSY || err == -EAGAIN;
}

std::vector<PcmDevice> listDevices(snd_pcm_stream_t direction, const char* defaultName) {
    std::vector<PcmDevice> devices;
    // With no card and no server "default" names nothing: not listed.
    if (canOpen("default", direction)) devices.push_back({defaultName, "default"});
    for (auto& device : cardDevices(direction)) devices.push_back(std::move(device));
    return devices;
}

std::vector<MixerInfo> cardMixers() {
    std::vector<MixerInfo> mixers;
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        // An unreadable control or an unloadable mixer drops the whole card, so mixer ids count
        // only cards that answer both.
        const std::string hw = "hw:" + std::to_string(card);
        MixerInfo entry;
        {
            // The control lives only in this block: it is closed once the name is read, before the
            // mixer on the same card is opened.
            const Ctl ctl = openCtl(hw);
            if (!ctl) continue;
            entry.name = cardName(ctl.get());
        }
        const Mixer mixer = openMixer(hw);
        if (!mixer) continue;
        std::vector<MixerLine> playback, capture;
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer.get()); elem;
             elem = snd_mixer_elem_next(elem)) {
            // Inactive elements are left out of both destinations.
            if (!snd_mixer_selem_is_active(elem)) continue;
            std::string name = snd_mixer_selem_get_name(elem);
            // A second element of the same name, index 1, becomes "Mic 1", so same-named elements
            // stay apart.
            if (const unsigned index = snd_mixer_selem_get_index(elem); index > 0)
                name += " " + std::to_string(index);
            // 0 to 2 controls per direction: one for a volume, one for a switch.
            const unsigned playControls = unsigned(snd_mixer_selem_has_playback_volume(elem) != 0) +
                                          unsigned(snd_mixer_selem_has_playback_switch(elem) != 0);
            const unsigned captureControls =
                unsigned(snd_mixer_selem_has_capture_volume(elem) != 0) +
                unsigned(snd_mixer_selem_has_capture_switch(elem) != 0);
            // One element with both playback and capture controls shows up in both lists; `line`
            // is reused, and its kind, channels and controls are overwritten for the capture copy.
            MixerLine line;
            line.name = name;
            if (playControls > 0) {
                line.kind = LineKind::Undefined;
                line.channels = channelCount(elem, true);
                line.controls = playControls;
                playback.push_back(line);
            }
            if (captureControls > 0) {
                line.kind = LineKind::Line;
                line.channels = channelCount(elem, false);
                line.controls = captureControls;
                capture.push_back(line);
            }
        }
        if (!playback.empty())
            entry.destinations.push_back(
                destination("Playback", LineKind::Speakers, std::move(playback)));
        if (!capture.empty())
            entry.destinations.push_back(
                destination("Capture", LineKind::Recording, std::move(capture)));
        // A card with no element in either direction is not listed at all.
        if (!entry.destinations.empty()) mixers.push_back(std::move(entry));
    }
    return mixers;
}

}  // namespace audio::alsa
