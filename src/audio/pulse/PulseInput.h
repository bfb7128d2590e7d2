// One capture of a source on the sound server: a record stream whose
// fragments are handed on as mono float samples as they arrive.
//
// Threads: the GUI thread calls connect(), volumeDb(), watchVolume() and the
// destructor, each under the loop lock; the loop thread runs the callbacks
// (read, state, volume answers) with the lock held, so none runs once the
// destructor has taken the lock and cleared them.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/backend.h"
#include "audio/pulse/Connection.h"
#include "audio/pulse/Handles.h"

namespace audio::pulse {

class PulseInput final : public InputStream {
public:
    PulseInput(std::shared_ptr<Connection> connection, StreamRef stream, const pa_sample_spec& spec,
               CaptureCallbacks callbacks);
    ~PulseInput() override;

    // Lock held. Connects to `source` and waits until the server accepts or
    // refuses.
    MMRESULT connect(const char* source, std::string& reason);

    std::optional<double> volumeDb() override;
    void watchVolume(VolumeCallback changed) override;

private:
    static std::optional<double> volumeOf(const pa_source_info& info);
    std::optional<double> querySource();
    void requestVolume();
    void lose();

    static void onState(pa_stream* s, void* self);
    static void onRead(pa_stream* s, size_t bytes, void* self);
    static void onSourceFacts(pa_context*, const pa_source_info* info, int eol, void* self);
    static void onVolumeFacts(pa_context*, const pa_source_info* info, int eol, void* self);
    static void closeWhenSettled(pa_stream* s, void*);

    std::shared_ptr<Connection> connection_;
    StreamRef stream_;
    pa_sample_spec spec_;
    CaptureCallbacks callbacks_;

    // Guarded by the loop's lock.
    bool ready_ = false;
    bool lost_ = false;
    std::vector<float> aligned_;  // a fragment copied when the server's is not float-aligned
    VolumeCallback volumeChanged_;
    std::optional<double> lastVolume_;
    Operation volumeQuery_;
    std::optional<double> answer_;
    bool answered_ = false;
};

}  // namespace audio::pulse
