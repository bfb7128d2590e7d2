// An ALSA PCM for the tests that takes every frame at once and runs dry (an
// underrun, as a starved card reports it) after a given number of frames, a
// given number of times:
//   pcm_type.orvanexrun { lib "<this library>" }
//   pcm.xrun { type orvanexrun  xruns 2  after 4410 }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct XrunPcm {
    snd_pcm_ioplug_t io;
    snd_pcm_uframes_t position; /* in the buffer, where the card is */
    snd_pcm_uframes_t taken;    /* since the start */
    long xrunsLeft;
    long after;
};

int xrunStart(snd_pcm_ioplug_t* io) {
    // Counted from the start: a card runs dry only once it plays.
    static_cast<XrunPcm*>(io->private_data)->taken = 0;
    return 0;
}

int xrunStop(snd_pcm_ioplug_t* io) {
    (void)io;
    return 0;
}

int xrunPrepare(snd_pcm_ioplug_t* io) {
    auto* pcm = static_cast<XrunPcm*>(io->private_data);
    pcm->position = 0;
    pcm->taken = 0;
    return 0;
}

snd_pcm_sframes_t xrunPointer(snd_pcm_ioplug_t* io) {
    auto* pcm = static_cast<XrunPcm*>(io->private_data);
    // Until it starts the card takes nothing; then all it is given at once.
    if (io->state != SND_PCM_STATE_RUNNING) return static_cast<snd_pcm_sframes_t>(pcm->position);
    if (pcm->xrunsLeft > 0 && pcm->taken >= static_cast<snd_pcm_uframes_t>(pcm->after)) {
        --pcm->xrunsLeft;
        return -EPIPE;
    }
    pcm->position = io->appl_ptr % io->buffer_size;
    return static_cast<snd_pcm_sframes_t>(pcm->position);
}

snd_pcm_sframes_t xrunTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                               snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    (void)areas;
    (void)offset;
    static_cast<XrunPcm*>(io->private_data)->taken += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int xrunClose(snd_pcm_ioplug_t* io) {
    auto* pcm = static_cast<XrunPcm*>(io->private_data);
    close(io->poll_fd);
    std::free(pcm);
    return 0;
}

const snd_pcm_ioplug_callback_t* xrunCallbacks() {
    static const snd_pcm_ioplug_callback_t callbacks = [] {
        snd_pcm_ioplug_callback_t c{};
        c.start = xrunStart;
        c.stop = xrunStop;
        c.pointer = xrunPointer;
        c.transfer = xrunTransfer;
        c.close = xrunClose;
        c.prepare = xrunPrepare;
        return c;
    }();
    return &callbacks;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(orvanexrun) {
    (void)root;
    long xruns = 1, after = 4410;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        if (!strcmp(id, "xruns") && snd_config_get_integer(n, &xruns) == 0) continue;
        if (!strcmp(id, "after") && snd_config_get_integer(n, &after) == 0) continue;
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
    auto* pcm = static_cast<XrunPcm*>(std::calloc(1, sizeof(XrunPcm)));
    if (!pcm) return -ENOMEM;
    pcm->xrunsLeft = xruns;
    pcm->after = after;
    pcm->io.version = SND_PCM_IOPLUG_VERSION;
    pcm->io.name = "Orvane test underruns";
    pcm->io.callback = xrunCallbacks();
    pcm->io.private_data = pcm;
    /* Always ready for more. */
    pcm->io.poll_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pcm->io.poll_events = POLLOUT;
    pcm->io.mmap_rw = 0;
    int err = snd_pcm_ioplug_create(&pcm->io, name, stream, mode);
    if (err < 0) {
        close(pcm->io.poll_fd);
        std::free(pcm);
        return err;
    }
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int formats[] = {static_cast<unsigned int>(SND_PCM_FORMAT_S16_LE)};
    if ((err = snd_pcm_ioplug_set_param_list(&pcm->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&pcm->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) <
            0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256,
                                               65536)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
        snd_pcm_ioplug_delete(&pcm->io);
        return err;
    }
    *pcmp = pcm->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(orvanexrun);

}  // extern "C"
