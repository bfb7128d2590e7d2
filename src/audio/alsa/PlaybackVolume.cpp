/*
 * Reads a card's playback volume in dB from its simple mixer elements, without ever setting it.
 * mixerOf maps a PCM name to its control device, openMixer attaches to it and loads the elements,
 * and playbackVolumeDb picks one element to report. It tries the preferred names first and then
 * any element. elementDb turns that one element into dB from the hundredths that alsa-lib reports.
 */
#include "audio/alsa/PlaybackVolume.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "audio/alsa/Handles.h"

namespace audio::alsa {

namespace {

// The elements a desktop's volume control moves, most likely first.
constexpr std::array<const char*, 4> kPreferred{"Master", "PCM", "Speaker", "Headphone"};

// An element counts only if it is active, has a playback volume and has a real dB range (min below
// max). Channels whose dB cannot be read are skipped; if none can be read, the element yields
// nothing.
std::optional<double> elementDb(snd_mixer_elem_t* elem) {
    if (!snd_mixer_selem_is_active(elem) || !snd_mixer_selem_has_playback_volume(elem))
        return std::nullopt;
    long minDb = 0, maxDb = 0;
    if (snd_mixer_selem_get_playback_dB_range(elem, &minDb, &maxDb) < 0 || minDb >= maxDb)
        return std::nullopt;
    std::optional<long> loudest;
    // Without a switch, the element is taken as on. With one, it is on when any readable channel's
    // switch is on.
    bool on = !snd_mixer_selem_has_playback_switch(elem);
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
        if (!snd_mixer_selem_has_playback_channel(elem, channel)) continue;
        long centiDb = 0;
        if (snd_mixer_selem_get_playback_dB(elem, channel, &centiDb) < 0) continue;
        // The first readable channel seeds the maximum, so channels at -2000 and -1500 give -1500,
        // reported as -15.0 dB.
        loudest = std::max(loudest.value_or(centiDb), centiDb);
        int enabled = 1;
        if (!on && snd_mixer_selem_get_playback_switch(elem, channel, &enabled) >= 0 && enabled)
            on = true;
    }
    if (!loudest) return std::nullopt;
    if (!on) return -std::numeric_limits<double>::infinity();
    return *loudest / 100.0;
}

}  // namespace

// "plughw:1,0" gives card "1" and so "hw:1". With no comma, find gives npos and substr takes the
// rest, so "hw:2" stays "hw:2". Names with neither prefix, such as "default", come back unchanged.
std::string mixerOf(const std::string& pcm) {
    for (const char* prefix : {"plughw:", "hw:"}) {
        const std::size_t length = std::strlen(prefix);
        if (pcm.compare(0, length, prefix) == 0) {
            const std::string card = pcm.substr(length, pcm.find(',') - length);
            return "hw:" + card;
        }
    }
    return pcm;
}

// Attach, register the simple element class, then load, in that order. On any failure, returning
// {} destroys the local handle, which closes the half-built mixer.
Mixer openMixer(const std::string& name) {
    snd_mixer_t* opened = nullptr;
    if (snd_mixer_open(&opened, 0) < 0) return {};
    Mixer mixer(opened);
    if (snd_mixer_attach(mixer.get(), name.c_str()) < 0 ||
        snd_mixer_selem_register(mixer.get(), nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer.get()) < 0)
        return {};
    return mixer;
}

// Opens a new mixer for each call and closes it on return, so the value is read fresh from the
// card every time.
std::optional<double> playbackVolumeDb(const std::string& mixerName) {
    const Mixer mixer = openMixer(mixerName);
    if (!mixer) return std::nullopt;
    return playbackVolumeDb(mixer.get());
}

std::optional<double> playbackVolumeDb(snd_mixer_t* mixer) {
    // A preferred name that exists but reports no dB does not stop the search; the loop below then
    // walks every element, the rejected ones included.
    for (const char* name : kPreferred) {
        snd_mixer_selem_id_t* id = nullptr;
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_name(id, name);
        if (snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, id))
            if (const auto db = elementDb(elem)) return db;
    }
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem;
         elem = snd_mixer_elem_next(elem))
        if (const auto db = elementDb(elem)) return db;
    return std::nullopt;
}

}  // namespace audio::alsa
