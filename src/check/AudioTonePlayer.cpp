/*
 * Plays the hearing check's tones through the waveform-audio calls. open sets the application's
 * output level from the check's slider position and opens the device, trying float samples first
 * and 16-bit samples after a refused format; play copies one presentation into a member buffer,
 * prepares the header and writes it; stop resets the device; close stops, unprepares and closes.
 * Done messages come in through post from audio threads and are queued to the GUI thread, where
 * writeDone counts them down and reports the tone's end unless it was stopped. queued_ refuses a
 * second write until the first write's done message has been handled.
 */
#include "check/AudioTonePlayer.h"

#include <QMetaObject>

#include "audio/output_level.h"
#include "check/CheckTone.h"
#include "wave16/AudioText.h"

namespace check {

namespace {

// Builds an interleaved stereo format. At 48000 Hz, float gives 32 bits, 2 * 32 / 8 = 8 bytes a
// frame and 384000 bytes a second; 16-bit gives 4 bytes a frame and 192000 bytes a second.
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

}  // namespace

AudioTonePlayer::AudioTonePlayer(CheckClock& clock) : clock_(clock) {}

AudioTonePlayer::~AudioTonePlayer() { close(); }

bool AudioTonePlayer::open(const ToneOutput& output, QString& error) {
    close();
    // The program's level is the check's for as long as it runs: the main
    // window holds its slider still meanwhile.
    waveOutSetVolume(WAVE_MAPPER, audio::levelFromSliderPosition(output.outputLevel));
    // The pointer is taken from the MessageTarget base, so that post is what the audio layer
    // reaches when it calls back.
    const auto target = reinterpret_cast<DWORD_PTR>(static_cast<MessageTarget*>(this));
    MMRESULT opened = WAVERR_BADFORMAT;
    for (bool asFloat : {true, false}) {
        const WAVEFORMATEX format = stereoFormat(output.sampleRate, asFloat);
        opened = waveOutOpen(&out_, output.device, &format, target, 0, CALLBACK_WINDOW);
        // Records the format of the latest attempt, which on success is the one the device was
        // opened with.
        floatSamples_ = asFloat;
        // Only a refused format is worth a second try in 16 bits.
        if (opened != WAVERR_BADFORMAT) break;
    }
    if (opened != MMSYSERR_NOERROR) {
        out_ = 0;
        floatSamples_ = false;
        error =
            QStringLiteral("The output device could not be opened: %1").arg(AudioErrorText(opened));
        return false;
    }
    sampleRate_ = output.sampleRate;
    return true;
}

bool AudioTonePlayer::play(const PresentationSamples& samples, QString& error) {
    // One write at a time, and only at the rate the device was opened with, since the format is
    // fixed at open.
    if (!out_ || queued_ || samples.sampleRate != sampleRate_) {
        error = QStringLiteral("The output device is not ready for the next tone.");
        return false;
    }
    // The header is zeroed so that no flags carry over from the previous write; the samples live
    // in members so they stay valid until the done message.
    header_ = WAVEHDR{};
    if (floatSamples_) {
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
    // If the write fails, no done message will come, so the flag and the count are undone below.
    ++donesPending_;
    const MMRESULT written = waveOutWrite(out_, &header_, sizeof header_);
    if (written != MMSYSERR_NOERROR) {
        queued_ = false;
        --donesPending_;
        waveOutUnprepareHeader(out_, &header_, sizeof header_);
        error = QStringLiteral("The tone could not be played: %1").arg(AudioErrorText(written));
        return false;
    }
    if (listener_) listener_->toneStarted(clock_.nowMs());
    return true;
}

void AudioTonePlayer::stop() {
    if (!out_ || !queued_) return;
    // Set before the reset so that the done message the reset brings does not report toneEnded.
    stopped_ = true;
    waveOutReset(out_);
}

void AudioTonePlayer::close() {
    if (!out_) return;
    stop();
    waveOutUnprepareHeader(out_, &header_, sizeof header_);
    waveOutClose(out_);
    out_ = 0;
    // A done message still on its way after this stays counted in donesPending_; with queued_
    // false it only lowers the count.
    queued_ = false;
}

void AudioTonePlayer::post(UINT message, std::uintptr_t, std::intptr_t) {
    // Runs on an audio thread; the queued call moves the work onto this object's thread.
    if (message != MM_WOM_DONE) return;
    QMetaObject::invokeMethod(
        this, [this] { writeDone(); }, Qt::QueuedConnection);
}

void AudioTonePlayer::writeDone() {
    if (donesPending_ == 0) return;
    // Example: a write is stopped, the device is closed and reopened, and a new write goes out, so
    // donesPending_ is 2. The old done message lowers it to 1 and returns here; the new one lowers
    // it to 0 and ends the new tone.
    if (--donesPending_ > 0 || !queued_) return;
    queued_ = false;
    // out_ is 0 if the device was closed before this message was handled.
    if (out_) waveOutUnprepareHeader(out_, &header_, sizeof header_);
    if (!stopped_ && listener_) listener_->toneEnded(clock_.nowMs());
}

}  // namespace check
