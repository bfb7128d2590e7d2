/*
 * Plays one tone at a time on a wave output device and reports when it really began to sound and
 * whether it ended whole. open tries float and then 16-bit stereo and attaches an output watch.
 * The watch's reports are posted back to this object's thread, tagged with the handle and a write
 * number, so stale ones are dropped. play queues one buffer; its start report schedules
 * toneStarted for the moment the tone becomes audible, plus a timer for a late end. The device's
 * done message leads to writeDone, which sorts the end into finished, cut or failed, while stop
 * and endLate mark the write stopped so that its done message reports nothing.
 */
#include "check/window/AudioTonePlayer.h"

#include <QMetaObject>
#include <algorithm>

#include "audio/output_level.h"
#include "audio/output_watch.h"
#include "check/procedure/CheckTone.h"
#include "shared/AudioText.h"

namespace check {

namespace {

// Always two channels, of 32-bit float or 16-bit PCM: at 48000 Hz in float, a frame is 8 bytes and
// a second is 384000 bytes.
WAVEFORMATEX stereoFormat(int sampleRate, bool floatSamples) {
    const DWORD rate = static_cast<DWORD>(sampleRate);
    const WORD bits = floatSamples ? 32 : 16;
    const WORD frameBytes = 2 * bits / 8;
    return WAVEFORMATEX{floatSamples ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM,
                        2,
                        rate,
                        rate * frameBytes,
                        frameBytes,
                        bits,
                        0};
}

const char* const kLostText =
    "The sound output stopped: the output device was removed or its sound server went away.";
const char* const kNotAnsweringText =
    "The sound output stopped: the sound server has stopped answering.";
const char* const kStalledText =
    "The sound output stopped: the sound server stalled, so the tone was dropped.";
const char* const kLateText =
    "The sound output stopped: the sound server stalled while the tone played, so it was cut "
    "off.";
const char* const kEarlyText = "The sound output stopped: the output ended the tone early.";
const char* const kGapText =
    "The sound output stopped: the sound system ran out of the tone while it played, so it had "
    "a gap.";

}  // namespace

AudioTonePlayer::AudioTonePlayer(CheckClock& clock) : clock_(clock) {}

AudioTonePlayer::~AudioTonePlayer() { close(); }

QString AudioTonePlayer::open(const ToneOutput& output) {
    close();
    // The program's level is the check's for as long as it runs: the main
    // window holds its slider still meanwhile.
    waveOutSetVolume(WAVE_MAPPER, audio::levelFromSliderPosition(output.outputLevel));
    // This object, seen through its MessageTarget part, is passed to the device as the target for
    // its messages; post() receives them.
    const auto target = reinterpret_cast<DWORD_PTR>(static_cast<MessageTarget*>(this));
    MMRESULT opened = WAVERR_BADFORMAT;
    // floatSamples_ keeps the format of the last try, so after a 16-bit open, play converts its
    // samples to 16 bits.
    for (bool asFloat : {true, false}) {
        const WAVEFORMATEX format = stereoFormat(output.sampleRate, asFloat);
        opened = waveOutOpen(&out_, output.device, &format, target, 0, CALLBACK_WINDOW);
        floatSamples_ = asFloat;
        // Only a refused format is worth a second try in 16 bits.
        if (opened != WAVERR_BADFORMAT) break;
    }
    if (opened != MMSYSERR_NOERROR) {
        // On failure the handle is set to zero, so the other methods treat the player as closed.
        out_ = 0;
        floatSamples_ = false;
        return QStringLiteral("The output device could not be opened: %1")
            .arg(AudioErrorText(opened));
    }
    sampleRate_ = output.sampleRate;
    stallsInARow_ = 0;
    // Both reports come from audio threads; they only post to this thread.
    // Writes are numbered per handle: a report names both.
    audio::OutputWatch watch;
    // The handle is copied into each report, so a report from an earlier open no longer matches
    // out_ and is ignored.
    const HWAVEOUT handle = out_;
    watch.started = [this, handle](std::uint64_t write, std::chrono::microseconds audibleIn) {
        QMetaObject::invokeMethod(this, "startedOnOutput", Qt::QueuedConnection,
                                  Q_ARG(quint32, handle), Q_ARG(quint64, write),
                                  Q_ARG(qint64, audibleIn.count()));
    };
    watch.underflow = [this, handle](std::uint64_t write) {
        QMetaObject::invokeMethod(this, "underflowOnOutput", Qt::QueuedConnection,
                                  Q_ARG(quint32, handle), Q_ARG(quint64, write));
    };
    watch.volumeChanged = [this, handle](std::optional<double> volumeDb) {
        QMetaObject::invokeMethod(
            this,
            [this, handle, volumeDb] {
                if (out_ == handle && listener_) listener_->outputVolumeChanged(volumeDb);
            },
            Qt::QueuedConnection);
    };
    audio::watchOutput(out_, std::move(watch));
    return {};
}

std::optional<double> AudioTonePlayer::outputVolumeDb() const {
    std::optional<double> volume;
    // Stays none while no device is open.
    if (out_) audio::outputVolumeDb(out_, volume);
    return volume;
}

int AudioTonePlayer::deviceSampleBits() const {
    int bits = 16;
    // A failed query falls back to 16 bits.
    if (out_ && audio::deviceSampleBits(out_, bits) != MMSYSERR_NOERROR) bits = 16;
    // 16-bit writes carry no more than 16 bits, whatever the device takes.
    return floatSamples_ ? bits : std::min(bits, 16);
}

QString AudioTonePlayer::play(const PresentationSamples& samples) {
    // Only one tone may be queued at a time, and only at the rate the device was opened with.
    if (!out_ || queued_ || samples.sampleRate != sampleRate_) {
        return QStringLiteral("The output device is not ready for the next tone.");
    }
    header_ = WAVEHDR{};
    if (floatSamples_) {
        // The samples are held in a member buffer because the device reads the buffer after this
        // call returns, until its done message.
        floatBuffer_ = samples.frames;
        header_.lpData = reinterpret_cast<LPSTR>(floatBuffer_.data());
        header_.dwBufferLength = static_cast<DWORD>(floatBuffer_.size() * sizeof(float));
    } else {
        intBuffer_ = toInt16(samples.frames);
        header_.lpData = reinterpret_cast<LPSTR>(intBuffer_.data());
        header_.dwBufferLength = static_cast<DWORD>(intBuffer_.size() * sizeof(std::int16_t));
    }
    waveOutPrepareHeader(out_, &header_, sizeof header_);
    stopped_ = false;
    queued_ = true;
    // The pending done is counted before the write and taken back if the write fails, so writeDone
    // can match each done to a write.
    ++donesPending_;
    const MMRESULT written = waveOutWrite(out_, &header_, sizeof header_);
    if (written != MMSYSERR_NOERROR) {
        queued_ = false;
        --donesPending_;
        waveOutUnprepareHeader(out_, &header_, sizeof header_);
        return QStringLiteral("The tone could not be played: %1").arg(AudioErrorText(written));
    }
    // Started only once the audio layer says it sounds.
    write_ = audio::lastWriteOf(out_);
    // The length is in whole milliseconds, rounded down: 22050 frames at 44100 Hz gives 500.
    lengthMs_ = static_cast<std::int64_t>(samples.frameCount()) * 1000 / sampleRate_;
    // -1 means no start has been reported yet for this write.
    startedAtMs_ = -1;
    underflowed_ = false;
    playedAtMs_ = clock_.nowMs();
    return {};
}

void AudioTonePlayer::stop() {
    // Pending start and late-end timers are cancelled even when nothing is playing.
    cancelTasks();
    if (!out_ || !queued_) return;
    stopped_ = true;
    // The reset ends the queued buffer; its done message then finds stopped_ set and reports
    // nothing.
    waveOutReset(out_);
}

void AudioTonePlayer::cancelTasks() {
    if (startTask_) clock_.cancel(startTask_);
    if (lateTask_) clock_.cancel(lateTask_);
    startTask_ = lateTask_ = 0;
}

void AudioTonePlayer::writeStarted(std::uint64_t write, std::chrono::microseconds audibleIn) {
    // A stopped write's report, or one that came late for a later write.
    if (!queued_ || stopped_ || write != write_ || startedAtMs_ >= 0 || startTask_) return;
    const std::int64_t now = clock_.nowMs();
    // The delay is rounded up to whole milliseconds, so 1500 µs becomes 2 ms and the start is
    // never reported before the tone can be heard.
    const std::int64_t atMs = now + (audibleIn.count() + 999) / 1000;
    // The tone is already audible, so the start is reported now, without a timer.
    if (atMs <= now) return reportStarted(now, true);
    startTask_ = clock_.callAt(atMs, [this, atMs] {
        startTask_ = 0;
        reportStarted(atMs, true);
    });
}

void AudioTonePlayer::reportStarted(std::int64_t atMs, bool watchEnd) {
    startedAtMs_ = atMs;
    stallsInARow_ = 0;
    if (watchEnd)
        lateTask_ = clock_.callAt(atMs + lengthMs_ + LateEndMs, [this] {
            lateTask_ = 0;
            endLate();
        });
    if (listener_) listener_->toneStarted(atMs);
}

// The end has not come long after it was due: the sound system holds the
// rest back. Silence what is left of it, so no fragment comes later.
void AudioTonePlayer::endLate() {
    // Nothing to cut if the tone already ended or was stopped; setting stopped_ keeps its done
    // message silent.
    if (!out_ || !queued_ || stopped_) return;
    stopped_ = true;
    cancelTasks();
    waveOutReset(out_);
    if (listener_) listener_->toneCut(clock_.nowMs(), QString::fromUtf8(kLateText));
}

void AudioTonePlayer::close() {
    if (!out_) return;
    // stop runs first so the buffer is reset before its header is unprepared and the device is
    // closed.
    stop();
    audio::watchOutput(out_, {});
    waveOutUnprepareHeader(out_, &header_, sizeof header_);
    waveOutClose(out_);
    out_ = 0;
    queued_ = false;
}

void AudioTonePlayer::startedOnOutput(quint32 handle, quint64 write, qint64 audibleInUs) {
    if (out_ == handle) writeStarted(write, std::chrono::microseconds(audibleInUs));
}

// An underflow counts only for the write that is queued now on this handle.
void AudioTonePlayer::underflowOnOutput(quint32 handle, quint64 write) {
    if (out_ == handle && queued_ && write == write_) underflowed_ = true;
}

void AudioTonePlayer::post(UINT message, std::uintptr_t, std::intptr_t) {
    // Only the done message is used; it is handed on to this object's thread, where writeDone
    // runs.
    if (message != MM_WOM_DONE) return;
    QMetaObject::invokeMethod(
        this, [this] { writeDone(); }, Qt::QueuedConnection);
}

void AudioTonePlayer::writeDone() {
    // Each write adds one pending done, and only the last outstanding one is handled; a done with
    // none pending is ignored.
    if (donesPending_ == 0) return;
    if (--donesPending_ > 0 || !queued_) return;
    queued_ = false;
    // The end reason is read from the header before the header is unprepared.
    const std::optional<audio::EndReason> reason = audio::endReasonOf(header_);
    if (out_) waveOutUnprepareHeader(out_, &header_, sizeof header_);
    // A tone ended by stop or endLate reports nothing more here.
    if (stopped_) return;
    // This is read before cancelTasks clears it: a start still waiting on its timer means a start
    // report did arrive.
    const bool startPending = startTask_ != 0;
    cancelTasks();
    const std::int64_t now = clock_.nowMs();
    // A missing end reason counts as finished.
    switch (reason.value_or(audio::EndReason::Finished)) {
        case audio::EndReason::Finished:
            break;
        case audio::EndReason::Reset:
            return cut(QString::fromUtf8(kEarlyText));
        case audio::EndReason::Stalled:
            // Once is a stall waited out; twice with nothing sounding
            // between, and the server is not coming back.
            if (++stallsInARow_ >= 2) return fail(QString::fromUtf8(kNotAnsweringText));
            return cut(QString::fromUtf8(kStalledText));
        case audio::EndReason::DeviceLost:
            return fail(QString::fromUtf8(kLostText));
    }
    if (startedAtMs_ < 0) {
        // It played to its end before its start was reported (a start due
        // within the device latency, or an output that reports none): it
        // sounded for its length up to now.
        if (!startPending && write_ != 0 && now - playedAtMs_ < lengthMs_ - EarlyEndMs)
            return cut(QString::fromUtf8(kEarlyText));
        // The start is taken as one tone length before now, but never earlier than the moment play
        // was called.
        reportStarted(std::max(playedAtMs_, now - lengthMs_), false);
    }
    const std::int64_t sounded = now - startedAtMs_;
    // The checks run in order: first a gap, then too long, then too short. A 500 ms tone that
    // sounded for 520 ms passes the second check when LateEndMs is at least 20.
    if (underflowed_) return cut(QString::fromUtf8(kGapText));
    if (sounded > lengthMs_ + LateEndMs) return cut(QString::fromUtf8(kLateText));
    if (sounded < lengthMs_ - EarlyEndMs) return cut(QString::fromUtf8(kEarlyText));
    if (listener_) listener_->toneEnded(now);
}

void AudioTonePlayer::cut(const QString& why) {
    if (listener_) listener_->toneCut(clock_.nowMs(), why);
}

void AudioTonePlayer::fail(const QString& why) {
    if (listener_) listener_->playerFailed(why);
}

}  // namespace check
