// Owning handles for alsa-lib objects and the descriptors the ALSA backend
// opens: each is closed exactly once, when its handle goes.
#pragma once

#include <alsa/asoundlib.h>
#include <unistd.h>

#include "audio/handle.h"

namespace audio::alsa {

using Ctl = Handle<snd_ctl_t, &snd_ctl_close>;
using Mixer = Handle<snd_mixer_t, &snd_mixer_close>;
using Pcm = Handle<snd_pcm_t, &snd_pcm_close>;

// A file descriptor (the writer's wake-up event).
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace audio::alsa
