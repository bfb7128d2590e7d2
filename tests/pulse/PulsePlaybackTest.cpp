// Playing through a private sound server, checked on the sinks' monitors.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "PulseTestKit.h"

namespace orvane::test {
namespace {

std::vector<std::int16_t> repeated(const std::vector<std::int16_t>& buffer, std::uint32_t passes) {
    std::vector<std::int16_t> all;
    for (std::uint32_t p = 0; p < passes; ++p) all.insert(all.end(), buffer.begin(), buffer.end());
    return all;
}

// The recording holds `expected` sample for sample from its first sounding
// frame on, and silence after it.
testing::AssertionResult playedExactly(const std::vector<std::int16_t>& recording,
                                       const std::vector<std::int16_t>& expected) {
    const std::ptrdiff_t start = firstSoundingFrame(recording);
    if (start < 0) return testing::AssertionFailure() << "nothing was played";
    if (testing::AssertionResult held = holdsFramesAt(recording, expected, start); !held)
        return held;
    const std::size_t offset = 2 * static_cast<std::size_t>(start);
    for (std::size_t i = offset + expected.size(); i < recording.size(); ++i) {
        if (recording[i] != 0)
            return testing::AssertionFailure()
                   << "sound " << (i - offset - expected.size()) / 2 << " frames after the end";
    }
    return testing::AssertionSuccess();
}

std::chrono::milliseconds lengthOf(std::size_t frames, unsigned rate = kRate) {
    return std::chrono::milliseconds(frames * 1000 / rate);
}

// Waits until `recorder` has recorded `span` more of its sink, however long a
// busy machine takes to deliver it, so that everything played before is in.
void recordOn(const MonitorRecorder& recorder, std::chrono::milliseconds span) {
    const std::size_t from = recorder.frames();
    const std::size_t frames = static_cast<std::size_t>(span.count()) * kRate / 1000;
    ASSERT_TRUE(waitUntil([&] { return recorder.frames() >= from + frames; }, 10s))
        << "the recorder stopped";
}

struct PlayCase {
    const char* name;
    UINT device;
    const char* heard;   // the sink that must play it
    const char* silent;  // the sink that must stay silent
    std::size_t frames;
    std::uint32_t passes;
};
void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class Plays : public PulseTest, public testing::WithParamInterface<PlayCase> {};

TEST_P(Plays, ExactlyOnTheChosenSinkAndEndsWhenPlayedOut) {
    const PlayCase& c = GetParam();
    MonitorRecorder heard(server, c.heard);
    MonitorRecorder silent(server, c.silent);
    ASSERT_TRUE(heard.start());
    ASSERT_TRUE(silent.start());

    Playback p;
    p.buffer = pattern(c.frames);
    ASSERT_EQ(p.open(*backend, c.device), MMSYSERR_NOERROR);
    const auto started = Clock::now();
    ASSERT_EQ(p.play(c.passes), MMSYSERR_NOERROR);
    const auto length = lengthOf(c.frames * c.passes);
    const auto end = p.ends.next(length + 3s);
    const auto elapsed = Clock::now() - started;
    ASSERT_TRUE(end) << "no end";
    EXPECT_EQ(*end, audio::EndReason::Finished);
    // The end comes once it has been heard, not when it was handed over.
    EXPECT_GE(elapsed, length - 20ms);

    recordOn(heard, 150ms);
    recordOn(silent, 150ms);
    heard.stop();
    silent.stop();
    EXPECT_EQ(firstSoundingFrame(silent.samples()), -1) << "the other sink played too";
    EXPECT_EQ(p.ends.count(), 1u);
    EXPECT_HEARD(server, playedExactly(heard.samples(), repeated(p.buffer, c.passes)));
}

INSTANTIATE_TEST_SUITE_P(
    Sound, Plays,
    testing::Values(
        // The default sink is "first".
        PlayCase{"MapperOnce", WAVE_MAPPER, "first", "second", kRate * 3 / 10, 1},
        PlayCase{"SecondOnce", 1, "second", "first", kRate * 3 / 10, 1},
        // Pass boundaries are where a gap or a repeated frame would show.
        PlayCase{"SecondThreePasses", 1, "second", "first", kRate / 5, 3},
        PlayCase{"ShorterThanTheServerBuffer", 1, "second", "first", 100, 2}),
    [](const testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

using Playing = PulseTest;
// What runs against PipeWire's pulse server too.
using SoundPlaying = PulseTest;

TEST_F(SoundPlaying, MapperFollowsTheDefaultSink) {
    ASSERT_TRUE(server.setDefaultSink("second"));
    MonitorRecorder heard(server, "second");
    ASSERT_TRUE(heard.start());
    Playback p;
    p.buffer = pattern(kRate / 5);
    ASSERT_EQ(p.open(*backend, WAVE_MAPPER), MMSYSERR_NOERROR);
    ASSERT_EQ(p.play(1), MMSYSERR_NOERROR);
    ASSERT_EQ(p.ends.next(3s), audio::EndReason::Finished);
    recordOn(heard, 100ms);
    heard.stop();
    EXPECT_HEARD(server, playedExactly(heard.samples(), p.buffer));
}

TEST_F(SoundPlaying, HalfRateLastsAsLong) {
    MonitorRecorder heard(server, "first");
    ASSERT_TRUE(heard.start());
    Playback p;
    p.buffer = pattern(22050 / 2);
    ASSERT_EQ(p.open(*backend, 0, 22050), MMSYSERR_NOERROR);
    const auto started = Clock::now();
    ASSERT_EQ(p.play(1), MMSYSERR_NOERROR);
    ASSERT_EQ(p.ends.next(3s), audio::EndReason::Finished);
    EXPECT_GE(Clock::now() - started, 480ms);
    recordOn(heard, 100ms);
    heard.stop();
    const auto samples = heard.samples();
    // Half a second at the sink's rate, give or take the resampler's edges.
    const auto sounding = lastSoundingFrame(samples) - firstSoundingFrame(samples) + 1;
    EXPECT_NEAR(static_cast<double>(sounding), kRate / 2.0, kRate / 100.0);
}

struct StopCase {
    const char* name;
    std::size_t frames;
    std::uint32_t passes;
    std::chrono::milliseconds stopAfter;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Stops : public PulseTest, public testing::WithParamInterface<StopCase> {};

TEST_P(Stops, SilenceAtOnceAndThePlayAfterStartsClean) {
    const StopCase& c = GetParam();
    MonitorRecorder heard(server, "second");
    ASSERT_TRUE(heard.start());
    Playback p;
    p.buffer = pattern(c.frames);
    ASSERT_EQ(p.open(*backend, 1), MMSYSERR_NOERROR);
    ASSERT_EQ(p.play(c.passes), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(c.stopAfter);

    const std::size_t recordedAtStop = heard.frames();
    p.stream->stop();
    p.core.end(audio::EndReason::Reset);
    recordOn(heard, 400ms);
    const std::vector<std::int16_t> first = heard.samples();
    const std::ptrdiff_t last = lastSoundingFrame(first);
    ASSERT_GE(last, 0) << "nothing was played before the stop";
    // Measured against what the recorder had when stop() was called; its
    // own delay counts against us. Zero or less: the sink rendered nothing
    // of ours after the stop.
    const double lateMs =
        (static_cast<double>(last) - static_cast<double>(recordedAtStop)) * 1000.0 / kRate;
    std::printf("[ figure ] last sound %.1f ms after the recording position at stop\n", lateMs);
    EXPECT_LT(lateMs, 100.0);
    // A stop is not an end the stream reports: no late finish, no loss.
    EXPECT_EQ(p.ends.count(), 1u);

    // The same stream plays again, from the first frame: nothing left over
    // from before the stop, no stale drain cutting it short.
    p.buffer = pattern(kRate * 4 / 10);
    const auto started = Clock::now();
    ASSERT_EQ(p.play(1), MMSYSERR_NOERROR);
    ASSERT_EQ(p.ends.next(3s), audio::EndReason::Reset);  // the first write's, taken now
    ASSERT_EQ(p.ends.next(3s), audio::EndReason::Finished);
    EXPECT_GE(Clock::now() - started, 380ms);
    recordOn(heard, 150ms);
    heard.stop();
    std::vector<std::int16_t> all = heard.samples();
    ASSERT_GE(all.size(), first.size());
    const std::vector<std::int16_t> after(all.begin() + static_cast<std::ptrdiff_t>(first.size()),
                                          all.end());
    EXPECT_HEARD(server, playedExactly(after, p.buffer));
}

INSTANTIATE_TEST_SUITE_P(Sound, Stops,
                         testing::Values(StopCase{"WhileLooping", kRate / 10, 100, 300ms},
                                         // Everything handed over, the drain pending.
                                         StopCase{"WhileDraining", kRate / 2, 1, 470ms}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             return info.param.name;
                         });

TEST_F(Playing, SuspendedSinkPausesWithoutEnding) {
    MonitorRecorder heard(server, "second");
    ASSERT_TRUE(heard.start());
    Playback p;
    p.buffer = pattern(kRate / 10);
    ASSERT_EQ(p.open(*backend, 1), MMSYSERR_NOERROR);
    ASSERT_EQ(p.play(100), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(server.pactl({"suspend-sink", "second", "1"}), 0);
    EXPECT_FALSE(p.ends.next(2500ms)) << "a suspended sink ended the play";
    ASSERT_EQ(server.pactl({"suspend-sink", "second", "0"}), 0);
    const std::size_t resumedAt = heard.frames();
    const auto soundAfterResume = [&] {
        const auto samples = heard.samples();
        const std::vector<std::int16_t> after(
            samples.begin() + 2 * static_cast<std::ptrdiff_t>(resumedAt), samples.end());
        return firstSoundingFrame(after) >= 0;
    };
    EXPECT_TRUE(waitUntil(soundAfterResume)) << "no sound after the sink came back";
    EXPECT_EQ(p.ends.count(), 0u);
    p.stream->stop();
}

struct LossCase {
    const char* name;
    enum { UnloadSink, KillServer, FreezeServer } fault;
    std::chrono::milliseconds within;
    audio::EndReason reason;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class Loses : public PulseTest, public testing::WithParamInterface<LossCase> {};

TEST_P(Loses, TheDeviceMidPlayAndEndsWithoutHanging) {
    const LossCase& c = GetParam();
    Playback p;
    p.buffer = pattern(kRate / 10);
    ASSERT_EQ(p.open(*backend, 1), MMSYSERR_NOERROR);
    ASSERT_EQ(p.play(100000), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(300ms);

    const auto faulted = Clock::now();
    switch (c.fault) {
        case LossCase::UnloadSink:
            ASSERT_EQ(server.pactl({"unload-module", server.moduleOfSink("second")}), 0);
            break;
        case LossCase::KillServer:
            server.signal(SIGKILL);
            break;
        case LossCase::FreezeServer:
            server.signal(SIGSTOP);
            break;
    }
    const auto end = p.ends.next(c.within);
    ASSERT_TRUE(end) << "no end within " << c.within.count() << " ms";
    EXPECT_EQ(*end, c.reason);
    std::printf(
        "[ figure ] device loss reported after %lld ms\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - faulted).count()));

    // Closing and quitting stay prompt whatever the server does now.
    const auto closing = Clock::now();
    p.stream->stop();
    p.stream.reset();
    closeBackend();
    EXPECT_LT(Clock::now() - closing, 500ms);
    EXPECT_EQ(p.ends.count(), 1u);
}

const auto lossName = [](const testing::TestParamInfo<LossCase>& info) {
    return std::string(info.param.name);
};
INSTANTIATE_TEST_SUITE_P(Sound, Loses,
                         testing::Values(LossCase{"ChosenSinkUnloaded", LossCase::UnloadSink,
                                                  2000ms, audio::EndReason::DeviceLost},
                                         LossCase{"ServerKilled", LossCase::KillServer, 2000ms,
                                                  audio::EndReason::DeviceLost}),
                         lossName);
// PulseAudio only: freezing PipeWire's one server process freezes its
// whole graph, not just the connection.
INSTANTIATE_TEST_SUITE_P(Pulse, Loses,
                         // Nothing tells us: the stream's own watchdog must notice, once the
                         // server has been silent for longer than a stall.
                         testing::Values(LossCase{"ServerFrozenForGood", LossCase::FreezeServer,
                                                  audio::kStallAllowance + 3s,
                                                  audio::EndReason::Stalled}),
                         lossName);

TEST_F(Playing, ALoopOutlastsATenSecondStallAndGoesOnWhenTheServerAnswers) {
    MonitorRecorder heard(server, "second");
    ASSERT_TRUE(heard.start());
    Playback p;
    p.buffer = pattern(kRate / 10);
    ASSERT_EQ(p.open(*backend, 1), MMSYSERR_NOERROR);
    ASSERT_EQ(p.play(100000), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(300ms);

    server.signal(SIGSTOP);
    EXPECT_FALSE(p.ends.next(10s)) << "a stall ended the play";
    server.signal(SIGCONT);
    const std::size_t resumedAt = heard.frames();
    // More sound than any buffer holds from before the stall (two seconds
    // at most): only a loop that went on gives it. The recorder is a client
    // of the same server and catches up too.
    const std::ptrdiff_t wanted = 2 * static_cast<std::ptrdiff_t>(kRate) * 5 / 2;
    std::ptrdiff_t sounding = 0;
    const bool wentOn = waitUntil(
        [&] {
            const auto samples = heard.samples();
            const auto from = samples.begin() + 2 * static_cast<std::ptrdiff_t>(
                                                        std::min(resumedAt, samples.size() / 2));
            sounding = std::count_if(from, samples.end(), [](std::int16_t v) { return v != 0; });
            return sounding >= wanted;
        },
        10s);
    std::printf("[ figure ] %td samples sounding after the stall\n", sounding);
    EXPECT_TRUE(wentOn) << "the tone did not go on after the stall";
    EXPECT_EQ(p.ends.count(), 0u);
    p.stream->stop();
}

// The server creates the stream only when it answers again, long after the
// open gave up: nothing of it may stay.
TEST_F(Playing, AnOpenGivenUpOnAStalledServerLeavesNoStream) {
    ASSERT_EQ(waveOutGetNumDevs(), 2u);
    server.signal(SIGSTOP);
    std::unique_ptr<audio::OutputStream> stream;
    std::string reason;
    EXPECT_EQ(backend->openOutput(1, streamFormat(), stream, reason), MMSYSERR_NODRIVER);
    EXPECT_FALSE(stream);
    EXPECT_NE(reason.find("did not answer"), std::string::npos) << reason;
    server.signal(SIGCONT);

    // Long enough for the late creation to arrive, and for the wait given
    // to the stall to lapse.
    std::this_thread::sleep_for(2100ms);
    std::string streams;
    EXPECT_TRUE(waitUntil([&] {
        streams.clear();
        return server.pactl({"list", "short", "sink-inputs"}, &streams) == 0 && streams.empty();
    })) << "a stream was left on the server: "
        << streams;
    // And the connection still serves.
    Playback p;
    p.buffer = pattern(kRate / 10);
    ASSERT_EQ(p.open(*backend, 1), MMSYSERR_NOERROR);
    ASSERT_EQ(p.play(1), MMSYSERR_NOERROR);
    EXPECT_EQ(p.ends.next(3s), audio::EndReason::Finished);
}

// A stalled server costs one user action one wait: the queries after the
// first that ran out fail at once, and a later action asks again.
TEST_F(Playing, AStalledServerIsWaitedForOncePerAction) {
    ASSERT_EQ(waveOutGetNumDevs(), 2u);
    server.signal(SIGSTOP);
    auto timed = [](const auto& call) {
        const auto started = Clock::now();
        call();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    };
    // A report: three listings.
    const auto first = timed([] { waveOutGetNumDevs(); });
    const auto rest = timed([] {
        waveInGetNumDevs();
        mixerGetNumDevs();
    });
    // Then Start: a refresh and an open.
    std::unique_ptr<audio::OutputStream> stream;
    std::string reason;
    MMRESULT opened = MMSYSERR_NOERROR;
    const auto open = timed([&] {
        waveOutGetNumDevs();
        opened = backend->openOutput(0, streamFormat(), stream, reason);
    });
    std::printf(
        "[ figure ] stalled server: first listing %lld ms, two more %lld ms, "
        "refresh and open %lld ms\n",
        static_cast<long long>(first.count()), static_cast<long long>(rest.count()),
        static_cast<long long>(open.count()));
    EXPECT_GE(first, 1900ms);
    EXPECT_LT(rest, 500ms);
    EXPECT_LT(open, 500ms);
    EXPECT_EQ(opened, MMSYSERR_NODRIVER);
    EXPECT_NE(reason.find("did not answer"), std::string::npos) << reason;

    // Once the wait has been given its time again, the server is asked again.
    std::this_thread::sleep_for(2s);
    server.signal(SIGCONT);
    EXPECT_EQ(outputNames(), (std::vector<std::string>{"First_Sink", "Second_Sink"}));
    waveInGetNumDevs();
    EXPECT_EQ(mixerGetNumDevs(), 2u);
    EXPECT_FALSE(audio::listingIncomplete());
}

TEST_F(SoundPlaying, MapperMovesOnWhenTheDefaultSinkGoes) {
    MonitorRecorder heard(server, "second");
    ASSERT_TRUE(heard.start());
    Playback p;
    p.buffer = pattern(kRate / 10);
    ASSERT_EQ(p.open(*backend, WAVE_MAPPER), MMSYSERR_NOERROR);
    ASSERT_EQ(p.play(100), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(firstSoundingFrame(heard.samples()), -1);
    ASSERT_TRUE(server.unloadSink("first"));
    // The server routes the stream to what remains; nothing was lost.
    EXPECT_FALSE(p.ends.next(1500ms));
    EXPECT_TRUE(waitUntil([&] { return firstSoundingFrame(heard.samples()) >= 0; }))
        << "not heard on the remaining sink";
    EXPECT_EQ(p.ends.count(), 0u);
    p.stream->stop();
}

TEST_F(SoundPlaying, OpenRefusalsSayWhy) {
    std::unique_ptr<audio::OutputStream> stream;
    std::string reason;
    audio::StreamFormat mono = streamFormat();
    mono.channels = 1;
    EXPECT_EQ(backend->openOutput(0, mono, stream, reason), WAVERR_BADFORMAT);
    EXPECT_FALSE(stream);

    ASSERT_EQ(waveOutGetNumDevs(), 2u);
    reason.clear();
    EXPECT_EQ(backend->openOutput(2, streamFormat(), stream, reason), MMSYSERR_BADDEVICEID);
    EXPECT_FALSE(reason.empty());

    // Listed, then gone before the open: refused by name, not replaced by
    // whatever now sits at that position.
    ASSERT_TRUE(server.unloadSink("second"));
    reason.clear();
    EXPECT_EQ(backend->openOutput(1, streamFormat(), stream, reason), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(reason, "No such entity");
    EXPECT_FALSE(stream);
}

TEST_F(Playing, ReconnectsWhenTheServerComesBack) {
    server.signal(SIGKILL);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    std::unique_ptr<audio::OutputStream> stream;
    std::string reason;
    EXPECT_EQ(backend->openOutput(audio::kDefaultDevice, streamFormat(), stream, reason),
              MMSYSERR_NODRIVER);
    EXPECT_FALSE(reason.empty());

    PulseServer again;
    ASSERT_TRUE(again.start());
    EXPECT_EQ(outputNames(), (std::vector<std::string>{"First_Sink", "Second_Sink"}));
    Playback p;
    p.buffer = pattern(kRate / 10);
    ASSERT_EQ(p.open(*backend, 1), MMSYSERR_NOERROR);
    ASSERT_EQ(p.play(1), MMSYSERR_NOERROR);
    EXPECT_EQ(p.ends.next(3s), audio::EndReason::Finished);
    p.stream.reset();
    closeBackend();
}

// ---- no usable server ---------------------------------------------------------

struct AbsentCase {
    const char* name;
    bool frozen;  // a server that accepts the connection and never answers
    std::chrono::milliseconds within;
};
void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }

class NoServer : public testing::TestWithParam<AbsentCase> {};

TEST_P(NoServer, GivesNoBackendQuicklyAndSaysWhy) {
    const AbsentCase& c = GetParam();
    PulseServer server;
    std::string empty;
    if (c.frozen) {
        ASSERT_TRUE(server.start());
        server.signal(SIGSTOP);
    } else {
        // A runtime directory with no server in it.
        char pattern[] = "/tmp/orvane-no-server-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        empty = pattern;
        setenv("PULSE_RUNTIME_PATH", empty.c_str(), 1);
        unsetenv("PULSE_SERVER");
    }
    std::string reason;
    const auto started = Clock::now();
    auto backend = audio::makePulseBackend(reason);
    const auto elapsed = Clock::now() - started;
    EXPECT_FALSE(backend);
    EXPECT_FALSE(reason.empty());
    EXPECT_LT(elapsed, c.within);
    std::printf("[ figure ] %s: no backend after %lld ms (%s)\n", c.name,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
                reason.c_str());
    if (!empty.empty()) std::filesystem::remove_all(empty);
}

INSTANTIATE_TEST_SUITE_P(Pulse, NoServer,
                         testing::Values(AbsentCase{"Absent", false, 1000ms},
                                         AbsentCase{"Frozen", true, 3000ms}),
                         [](const testing::TestParamInfo<AbsentCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace orvane::test
