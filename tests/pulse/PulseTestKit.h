// What the PulseAudio suites share: a server per test, a backend on it (in
// service, so the operations answer from it too), a way to play a known
// buffer and to wait for its end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/backend.h"
#include "audio/playback_core.h"
#include "audio/pulse/PulseBackend.h"
#include "audio/service.h"
#include "support/Eventually.h"
#include "support/MessageRecorder.h"
#include "support/PulseServer.h"

namespace orvane::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr unsigned kRate = 44100;

// The same format as a backend is asked for it.
inline audio::StreamFormat streamFormat(unsigned rate = kRate) {
    return audio::StreamFormat{rate, 2, audio::SampleType::Int16};
}

// Interleaved stereo frames in which no sample is zero and neighbours
// differ, so the start, the end and any slip of the buffer show in a
// recording. Left and right differ too, so a swap shows.
inline std::vector<std::int16_t> pattern(std::size_t frames) {
    std::vector<std::int16_t> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[2 * i] = static_cast<std::int16_t>(1 + i % 30011);
        samples[2 * i + 1] = static_cast<std::int16_t>(-1 - static_cast<int>((i * 7) % 29989));
    }
    return samples;
}

// Collects the ends of writes, from whatever thread reports them.
class Ends {
public:
    audio::PlaybackCore::EndCallback callback() {
        return [this](audio::EndReason reason) {
            std::lock_guard lock(mutex_);
            reasons_.push_back(reason);
            changed_.notify_all();
        };
    }

    // Waits for the next end not yet taken.
    std::optional<audio::EndReason> next(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return reasons_.size() > taken_; })) return {};
        return reasons_[taken_++];
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return reasons_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<audio::EndReason> reasons_;
    std::size_t taken_ = 0;
};

// One open output with its core, playing a buffer the test owns.
struct Playback {
    std::vector<std::int16_t> buffer;
    audio::PlaybackCore core;
    Ends ends;
    std::unique_ptr<audio::OutputStream> stream;

    MMRESULT open(audio::Backend& backend, UINT id, unsigned rate = kRate) {
        std::string reason;
        const MMRESULT result = backend.openOutput(id, streamFormat(rate), stream, reason);
        if (result != MMSYSERR_NOERROR) ADD_FAILURE() << "open refused: " << reason;
        return result;
    }

    MMRESULT play(std::uint32_t passes) {
        core.arm(buffer.data(), buffer.size() / 2, passes, ends.callback());
        std::string reason;
        const MMRESULT result = stream->play(core, reason);
        if (result != MMSYSERR_NOERROR) ADD_FAILURE() << "play refused: " << reason;
        return result;
    }
};

class PulseTest : public testing::Test {
protected:
    explicit PulseTest(std::vector<NullSink> sinks = PulseServer::twoSinks())
        : server(std::move(sinks)) {}

    void SetUp() override {
        // Full level: samples reach the sinks unchanged.
        audio::applicationLevel() = 0xFFFF'FFFF;
        ASSERT_TRUE(server.start());
        std::string reason;
        auto made = audio::makePulseBackend(reason);
        ASSERT_TRUE(made) << reason;
        backend = made.get();
        audio::useBackend(std::move(made));
    }

    void TearDown() override {
        closeBackend();
        server.stop();
    }

    // Closes every device and the backend with its connection.
    void closeBackend() {
        audio::shutdown();
        backend = nullptr;
    }

    std::vector<std::string> outputNames() {
        std::vector<std::string> names;
        const UINT count = waveOutGetNumDevs();
        for (UINT id = 0; id < count; ++id) {
            WAVEOUTCAPS caps{};
            EXPECT_EQ(waveOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
            names.push_back(caps.szPname);
        }
        return names;
    }

    std::vector<std::string> inputNames() {
        std::vector<std::string> names;
        const UINT count = waveInGetNumDevs();
        for (UINT id = 0; id < count; ++id) {
            WAVEINCAPS caps{};
            EXPECT_EQ(waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
            names.push_back(caps.szPname);
        }
        return names;
    }

    PulseServer server;
    audio::Backend* backend = nullptr;  // owned by the service
};

}  // namespace orvane::test
