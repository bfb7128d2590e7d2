// What an open output says about its sink on a private sound server: the
// sink's volume as the server reports it and its changes, the sample size
// the sink itself takes, and when a play starts to sound.
#include <signal.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "PulseTestKit.h"

namespace orvane::test {
namespace {

class OutputState : public PulseTest {
protected:
    OutputState()
        : PulseTest({{"wide", "Wide_Sink", "float32le"}, {"narrow", "Narrow_Sink", "s16le"}}) {}
};

struct VolumeCase {
    const char* name;
    std::vector<std::string> pactl;  // what the user does to the sink "wide"
    double expectedDb;
};
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class SinkVolume : public OutputState, public testing::WithParamInterface<VolumeCase> {};

TEST_P(SinkVolume, IsReadAsTheServerReportsIt) {
    const VolumeCase& c = GetParam();
    ASSERT_EQ(server.pactl(c.pactl), 0);
    Playback p;
    ASSERT_EQ(p.open(*backend, 0), MMSYSERR_NOERROR);
    const auto matches = [&](std::optional<double> volume) {
        if (!volume) return false;
        return std::isinf(c.expectedDb) ? *volume == c.expectedDb
                                        : std::abs(*volume - c.expectedDb) < 0.01;
    };
    // PipeWire applies a change a moment after pactl returns.
    std::optional<double> volume = p.stream->volumeDb();
    for (const auto deadline = Clock::now() + 5s; !matches(volume) && Clock::now() < deadline;) {
        std::this_thread::sleep_for(20ms);
        volume = p.stream->volumeDb();
    }
    ASSERT_TRUE(volume.has_value());
    EXPECT_TRUE(matches(volume)) << *volume << " dB, not " << c.expectedDb;
}

const double kSilent = -std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Sound, SinkVolume,
    testing::Values(VolumeCase{"Full", {"set-sink-volume", "wide", "100%"}, 0.0},
                    // The server's cubic volume scale: a half is about -18 dB.
                    VolumeCase{"Half", {"set-sink-volume", "wide", "50%"}, -18.0618},
                    VolumeCase{"Decibels", {"set-sink-volume", "wide", "-12dB"}, -12.0},
                    // The loudest channel counts.
                    VolumeCase{"Balanced", {"set-sink-volume", "wide", "50%", "100%"}, 0.0},
                    VolumeCase{"Muted", {"set-sink-mute", "wide", "1"}, kSilent},
                    VolumeCase{"Zero", {"set-sink-volume", "wide", "0"}, kSilent}),
    [](const testing::TestParamInfo<VolumeCase>& info) { return info.param.name; });

TEST_F(OutputState, SampleBitsAreTheSinksOwnFormat) {
    const struct {
        UINT id;
        int bits;
    } rows[] = {{0, 32}, {1, 16}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        Playback p;
        ASSERT_EQ(p.open(*backend, row.id), MMSYSERR_NOERROR);
        EXPECT_EQ(p.stream->deviceSampleBits(), row.bits);
    }
}

// Collects what a volume watch reports, from the loop thread.
class Volumes {
public:
    audio::OutputStream::VolumeCallback callback() {
        return [this](std::optional<double> volume) {
            std::lock_guard lock(mutex_);
            seen_.push_back(volume);
            changed_.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return seen_.size() >= count; });
    }
    std::vector<std::optional<double>> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<double>> seen_;
};

// Both sound servers report volumes and starts alike; only PulseAudio's null
// sinks take the sample format they are given (PipeWire's mix in float).
using SoundOutputState = OutputState;

TEST_F(SoundOutputState, VolumeChangesOfItsOwnSinkAreReported) {
    Playback p;
    ASSERT_EQ(p.open(*backend, 0), MMSYSERR_NOERROR);
    Volumes volumes;
    p.stream->watchVolume(volumes.callback());
    // The other sink's change is not ours; the events come in order, so it
    // would be seen before ours.
    ASSERT_EQ(server.pactl({"set-sink-volume", "narrow", "30%"}), 0);
    ASSERT_EQ(server.pactl({"set-sink-volume", "wide", "-6dB"}), 0);
    ASSERT_TRUE(volumes.waitFor(1, 3s)) << "no change reported";
    ASSERT_EQ(server.pactl({"set-sink-mute", "wide", "1"}), 0);
    ASSERT_TRUE(volumes.waitFor(2, 3s));
    const auto seen = volumes.seen();
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_TRUE(seen[0].has_value());
    EXPECT_NEAR(*seen[0], -6.0, 0.01);
    EXPECT_EQ(seen[1], kSilent);

    // Once the watch stops, nothing more comes.
    p.stream->watchVolume(nullptr);
    ASSERT_EQ(server.pactl({"set-sink-mute", "wide", "0"}), 0);
    p.stream.reset();
    EXPECT_EQ(volumes.seen().size(), 2u);
}

TEST_F(SoundOutputState, APlayIsReportedStartedOnceBeforeItsEnd) {
    Playback p;
    p.buffer = pattern(kRate / 4);
    ASSERT_EQ(p.open(*backend, 0), MMSYSERR_NOERROR);
    std::mutex mutex;
    std::vector<std::uint64_t> starts;
    std::size_t endsAtStart = 99;
    p.core.setStartCallback([&](std::uint64_t token, std::chrono::microseconds audibleIn) {
        std::lock_guard lock(mutex);
        starts.push_back(token);
        endsAtStart = p.ends.count();
        EXPECT_LT(audibleIn, 250ms) << "more than the stream's whole buffer";
    });
    ASSERT_EQ(p.play(1), MMSYSERR_NOERROR);
    const std::uint64_t token = p.core.token();
    ASSERT_EQ(p.ends.next(3s), audio::EndReason::Finished);
    std::lock_guard lock(mutex);
    EXPECT_EQ(starts, std::vector<std::uint64_t>{token});
    EXPECT_EQ(endsAtStart, 0u);
}

// A server that does not answer never has a play reported started: the
// response to a tone counts only once it sounds.
TEST_F(OutputState, NoStartIsReportedWhileTheServerIsStalled) {
    Playback p;
    p.buffer = pattern(kRate / 4);
    ASSERT_EQ(p.open(*backend, 0), MMSYSERR_NOERROR);
    std::atomic<int> starts{0};
    p.core.setStartCallback([&](std::uint64_t, std::chrono::microseconds) { ++starts; });
    server.signal(SIGSTOP);
    ASSERT_EQ(p.play(1), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(starts.load(), 0);
    server.signal(SIGCONT);
    ASSERT_EQ(p.ends.next(5s), audio::EndReason::Finished);
    EXPECT_EQ(starts.load(), 1) << "the late start was not reported";
}

}  // namespace
}  // namespace orvane::test
