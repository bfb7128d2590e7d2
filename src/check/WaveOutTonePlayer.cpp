/*
 * Plays each presentation by turning its float frames into 16-bit samples and writing them as one
 * buffer to a waveform-audio output opened once per check. The device's done message comes in
 * through post and is passed to the GUI thread, where writeDone releases the buffer and reports
 * the end unless stop came first. The queued_ and stopped_ flags link play, stop and writeDone for
 * the one presentation that may be out.
 */
#include "check/WaveOutTonePlayer.h"

#include <QMetaObject>

#include "check/CheckTone.h"
#include "wave16/AudioText.h"

namespace check {

namespace {

// The slider's 0..15 as a level in each hex digit of both channels, as the
// main window sets it.
DWORD levelFromSlider(int position) {
    const DWORD p = static_cast<DWORD>(position < 0 ? 0 : position > 15 ? 15 : position);
    // Multiplying by 0x1111 repeats the level in all four hex digits: 15 gives 0xFFFF, 7 gives
    // 0x7777.
    const DWORD channel = p * 0x1111;
    return channel | (channel << 16);
}

}  // namespace

WaveOutTonePlayer::WaveOutTonePlayer(CheckClock& clock) : clock_(clock) {}

WaveOutTonePlayer::~WaveOutTonePlayer() { close(); }

bool WaveOutTonePlayer::open(const ToneOutput& output, QString& error) {
    close();
    waveOutSetVolume(WAVE_MAPPER, levelFromSlider(output.outputLevel));
    const DWORD rate = static_cast<DWORD>(output.sampleRate);
    // Stereo 16-bit PCM, so a frame is 4 bytes: 44100 Hz gives 176400 bytes a second.
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    const MMRESULT opened = waveOutOpen(
        &out_, output.device, &format,
        reinterpret_cast<DWORD_PTR>(static_cast<MessageTarget*>(this)), 0, CALLBACK_WINDOW);
    if (opened != MMSYSERR_NOERROR) {
        out_ = 0;
        error =
            QStringLiteral("The output device could not be opened: %1").arg(AudioErrorText(opened));
        return false;
    }
    return true;
}

bool WaveOutTonePlayer::play(const PresentationSamples& samples, QString& error) {
    if (!out_ || queued_) {
        error = QStringLiteral("The output device is not ready for the next tone.");
        return false;
    }
    // The buffer and header are members because the device reads them until the done message.
    buffer_ = toInt16(samples.frames);
    header_ = WAVEHDR{};
    header_.lpData = reinterpret_cast<LPSTR>(buffer_.data());
    header_.dwBufferLength = static_cast<DWORD>(buffer_.size() * sizeof(std::int16_t));
    waveOutPrepareHeader(out_, &header_, sizeof header_);
    stopped_ = false;
    queued_ = true;
    const MMRESULT written = waveOutWrite(out_, &header_, sizeof header_);
    if (written != MMSYSERR_NOERROR) {
        queued_ = false;
        waveOutUnprepareHeader(out_, &header_, sizeof header_);
        error = QStringLiteral("The tone could not be played: %1").arg(AudioErrorText(written));
        return false;
    }
    if (listener_) listener_->toneStarted(clock_.nowMs());
    return true;
}

void WaveOutTonePlayer::stop() {
    if (!out_ || !queued_) return;
    // Set before the reset, which returns the buffer as done, so writeDone reports no end.
    stopped_ = true;
    waveOutReset(out_);
}

void WaveOutTonePlayer::close() {
    if (!out_) return;
    stop();
    waveOutUnprepareHeader(out_, &header_, sizeof header_);
    waveOutClose(out_);
    out_ = 0;
    queued_ = false;
}

void WaveOutTonePlayer::post(UINT message, std::uintptr_t, std::intptr_t) {
    if (message != MM_WOM_DONE) return;
    // The device's message comes from an audio thread; the listener is only called on the GUI
    // thread.
    QMetaObject::invokeMethod(
        this, [this] { writeDone(); }, Qt::QueuedConnection);
}

void WaveOutTonePlayer::writeDone() {
    // A write already handled by close leaves nothing to release.
    if (!queued_) return;
    queued_ = false;
    if (out_) waveOutUnprepareHeader(out_, &header_, sizeof header_);
    if (!stopped_ && listener_) listener_->toneEnded(clock_.nowMs());
}

}  // namespace check
