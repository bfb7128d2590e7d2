// A private sound server for tests: started in a fresh runtime directory
// with null sinks only, so tests never touch the host's sound and can record
// exactly what was played from each sink's monitor. Either PulseAudio itself
// or PipeWire with its pulse server (what most desktops run); clients speak
// the same protocol to both.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test {

struct NullSink {
    std::string name;         // the server's name, e.g. "first"
    std::string description;  // what programs show, e.g. "First_Sink"
    std::string format{};     // its sample format, e.g. "float32le"; empty: the server's
};

enum class SoundServer { PulseAudio, PipeWire };

// The server the audio suites run against: PipeWire when
// ORVANE_TEST_SOUND_SERVER is "pipewire", else PulseAudio.
SoundServer testedServer();
const char* serverName(SoundServer server);

class PulseServer {
public:
    // "first" (First_Sink, the default) and "second" (Second_Sink).
    static std::vector<NullSink> twoSinks();

    explicit PulseServer(std::vector<NullSink> sinks = twoSinks(),
                         SoundServer kind = testedServer());
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server and waits until it answers. Points this process's
    // sound clients at it (PULSE_RUNTIME_PATH) and drops settings that would
    // send them elsewhere or change their buffer sizes (PULSE_SERVER,
    // PULSE_LATENCY_MSEC).
    testing::AssertionResult start();

    // Stops every process it started, by pid (polite first); the directory
    // goes too. Clients of this process then find no server at all.
    void stop();

    // Sends `signal` to the process that speaks to clients: SIGKILL crashes
    // it, SIGSTOP/SIGCONT freeze and thaw it.
    void signal(int signal) const;

    // What the server logged of audio it dropped itself, empty if nothing:
    // PipeWire's graph runs in fixed cycles, and a cycle that one of its
    // processes misses (a machine too busy to schedule it in time) goes out
    // as silence, whatever the client wrote. PulseAudio's null sinks catch
    // up instead, so it has none.
    std::string ownDropouts() const;

    SoundServer kind() const { return kind_; }
    pid_t pid() const { return pid_; }
    const std::string& runtimeDir() const { return dir_; }
    // "unix:<socket dir>/native", for -s of the command-line tools.
    std::string address() const;
    std::string log() const;

    // Runs pactl against this server; returns its exit status.
    int pactl(const std::vector<std::string>& args, std::string* output = nullptr) const;
    // The index of the module that made sink `name`, or "" when it has none.
    std::string moduleOfSink(const std::string& name) const;

    // These change the server and wait, up to `timeout`, until it shows the
    // change: PipeWire applies one a moment after pactl returns.
    // Unloads the module that made sink `name`; done once the sink is unlisted.
    testing::AssertionResult unloadSink(const std::string& name,
                                        std::chrono::milliseconds timeout = kSettle) const;
    // Makes sink `name` the default; done once the server names it so.
    testing::AssertionResult setDefaultSink(const std::string& name,
                                            std::chrono::milliseconds timeout = kSettle) const;
    // Loads a null source (a microphone) `name` with `arguments` besides its
    // name; done once it is listed.
    testing::AssertionResult loadNullSource(const std::string& name,
                                            const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds timeout = kSettle) const;
    // Whether `pactl list short <what>` ("sinks", "sources") names `name`.
    bool lists(const std::string& what, const std::string& name) const;

    static constexpr std::chrono::milliseconds kSettle{10000};

private:
    testing::AssertionResult startPulseAudio();
    testing::AssertionResult startPipeWire();
    testing::AssertionResult addNullSinks();
    std::vector<std::string> environment() const;

    std::vector<NullSink> sinks_;
    SoundServer kind_;
    std::string dir_;
    std::string socketDir_;  // where the pulse protocol's socket is
    pid_t pid_ = -1;
    std::vector<pid_t> helpers_;  // PipeWire's bus, daemon and session manager, in start order
};

// Records what a sink plays, from its monitor, as raw s16le (or float32le)
// stereo 44100 Hz in a file of the server's directory.
class MonitorRecorder {
public:
    MonitorRecorder(const PulseServer& server, std::string sink, bool floatSamples = false);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Starts recording and waits until the first silence arrives, so that
    // nothing played after this returns is missed.
    testing::AssertionResult start();
    // Ends the recording; what was recorded stays readable.
    void stop();

    // Frames recorded so far.
    std::size_t frames() const;
    // The recording so far, interleaved left/right.
    std::vector<std::int16_t> samples() const;
    // The same, of a float recording.
    std::vector<float> floatSamples() const;

private:
    const PulseServer& server_;
    std::string sink_;
    std::string path_;
    bool float_ = false;
    pid_t pid_ = -1;
};

// Index of the first / last stereo frame with a nonzero sample, or -1.
std::ptrdiff_t firstSoundingFrame(const std::vector<std::int16_t>& interleaved);
std::ptrdiff_t lastSoundingFrame(const std::vector<std::int16_t>& interleaved);

// Whether `recorded` holds `played` unchanged from stereo frame `at` on; a
// failure says where they part and what the recording holds there (silence
// in the middle is a gap, silence at the end a cut tail).
testing::AssertionResult holdsFramesAt(const std::vector<std::int16_t>& recorded,
                                       const std::vector<std::int16_t>& played, std::ptrdiff_t at);

// Expects `heard` (a judgement of a recording, sample by sample) to hold,
// unless `server` itself dropped audio while it was recorded: then the
// recording proves nothing about the client, and the test is skipped with
// the server's own words.
#define EXPECT_HEARD(server, heard)                                                  \
    do {                                                                             \
        const testing::AssertionResult heard_ = (heard);                             \
        if (!heard_) {                                                               \
            const std::string dropped_ = (server).ownDropouts();                     \
            if (!dropped_.empty())                                                   \
                GTEST_SKIP() << "the sound server dropped audio of its own, so the " \
                                "recording cannot be judged ("                       \
                             << heard_.message() << "):\n"                           \
                             << dropped_;                                            \
        }                                                                            \
        EXPECT_TRUE(heard_);                                                         \
    } while (false)

}  // namespace orvane::test
