/*
 * Runs a private PulseAudio, or PipeWire with its pulse server, in a fresh temporary directory and
 * gives it null sinks. It offers pactl-based helpers that change the server and wait until the
 * change shows. MonitorRecorder records a sink's monitor into a raw file with parec, and free
 * functions compare such recordings frame by frame. start() makes the directory, launches the
 * chosen server, points this process's PULSE_* variables at it, waits for an answer, then adds
 * sinks. stop() ends the pulse server first and the helpers in reverse order, then removes the
 * directory. Each query goes through pactl to this server's own socket.
 */
#include "support/PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/Eventually.h"
#include "support/Process.h"

namespace orvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// A missing file reads as "", which lets log() join the logs of both kinds of server although only
// one kind writes each file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reaps the child if it has ended; after true the pid can no longer be waited for, which is why
// callers then set their pid to -1.
bool exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

SoundServer testedServer() {
    // Any value other than exactly "pipewire", or no value at all, selects PulseAudio.
    const char* chosen = getenv("ORVANE_TEST_SOUND_SERVER");
    return chosen && std::string(chosen) == "pipewire" ? SoundServer::PipeWire
                                                       : SoundServer::PulseAudio;
}

const char* serverName(SoundServer server) {
    return server == SoundServer::PipeWire ? "PipeWire" : "PulseAudio";
}

// The first of these is made the default sink by addNullSinks under PipeWire.
std::vector<NullSink> PulseServer::twoSinks() {
    return {{"first", "First_Sink"}, {"second", "Second_Sink"}};
}

PulseServer::PulseServer(std::vector<NullSink> sinks, SoundServer kind)
    : sinks_(std::move(sinks)), kind_(kind) {}

// Also tidies up after a start() that failed halfway, since stop() checks each part.
PulseServer::~PulseServer() { stop(); }

// socketDir_ is set by start(), so the address means something only after it has run.
std::string PulseServer::address() const { return "unix:" + socketDir_ + "/native"; }

// Files are read in this order; a file that one kind of server never writes adds nothing.
std::string PulseServer::log() const {
    std::string all;
    for (const char* name : {"log", "pipewire.log", "pipewire-pulse.log"})
        all += readFile(dir_ + "/" + name);
    return all;
}

// The servers keep their state and settings inside the directory too.
std::vector<std::string> PulseServer::environment() const {
    // Each server process sees only these variables plus spawn's sanitizer settings; the bus
    // address matches the socket dbus-daemon is told to open in startPipeWire.
    return {"PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
            "HOME=" + dir_ + "/home",
            "XDG_CONFIG_HOME=" + dir_ + "/home/.config",
            "XDG_STATE_HOME=" + dir_ + "/home/.state",
            "XDG_RUNTIME_DIR=" + dir_,
            "PIPEWIRE_RUNTIME_DIR=" + dir_,
            "PULSE_RUNTIME_PATH=" + socketDir_,
            "PULSE_STATE_PATH=" + dir_ + "/state",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/bus"};
}

testing::AssertionResult PulseServer::start() {
    // In memory where the machine has it, as a desktop's runtime directory
    // is: a server that logs or a recorder that writes there must not wait
    // for the disk while other work flushes to it.
    std::string pattern =
        std::string(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
        "/orvane-pulse-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the new directory's name.
    if (!mkdtemp(pattern.data()))
        return testing::AssertionFailure() << "cannot make a runtime directory";
    dir_ = pattern;
    // PipeWire's pulse server puts its native socket in a pulse subdirectory of its runtime dir;
    // PulseAudio puts it in PULSE_RUNTIME_PATH, which environment() sets to this same value.
    socketDir_ = kind_ == SoundServer::PipeWire ? dir_ + "/pulse" : dir_;
    std::filesystem::create_directories(dir_ + "/home");
    // A client configuration of our own: nothing from the user's files
    // may point our clients at another server or start one.
    std::ofstream(dir_ + "/client.conf") << "autospawn = no\n";

    const testing::AssertionResult started =
        kind_ == SoundServer::PipeWire ? startPipeWire() : startPulseAudio();
    if (!started) return started;

    // Set in this test process only after the server has started, so client code running here
    // finds this socket and this client.conf; PULSE_SERVER and PULSE_LATENCY_MSEC are removed so
    // an inherited value cannot choose another server or latency.
    setenv("PULSE_RUNTIME_PATH", socketDir_.c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (dir_ + "/client.conf").c_str(), 1);
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_LATENCY_MSEC");

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        // A server that dies at start is reported at once with its logs, without waiting out the
        // 10 s.
        if (exited(pid_)) {
            pid_ = -1;
            return testing::AssertionFailure() << serverName(kind_) << " ended at start:\n"
                                               << log();
        }
        // pactl info succeeds once the server answers on its socket, and only then can sinks be
        // added.
        if (pactl({"info"}) == 0) return addNullSinks();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return testing::AssertionFailure() << serverName(kind_) << " did not answer within 10 s:\n"
                                       << log();
}

testing::AssertionResult PulseServer::startPulseAudio() {
    // -n skips the default configuration script, so only the modules loaded here exist;
    // --daemonize=no keeps the server as our child so terminate can reap it, and
    // --exit-idle-time=-1 keeps it running with no clients.
    std::vector<std::string> argv{"pulseaudio",         "-n",
                                  "--daemonize=no",     "--exit-idle-time=-1",
                                  "--use-pid-file=no",  "--realtime=no",
                                  "--high-priority=no", "--log-target=file:" + dir_ + "/log"};
    // Each sink becomes one --load argument, and format= is added only when the sink names one;
    // {"first", "First_Sink"} gives module-null-sink sink_name=first rate=44100 channels=2
    // norewinds=1 sink_properties='device.description="First_Sink"'.
    for (const NullSink& sink : sinks_) {
        // norewinds=1: without it a null sink takes up to 1.6 s to start a stream.
        argv.push_back("--load=module-null-sink sink_name=" + sink.name +
                       " rate=44100 channels=2 norewinds=1" +
                       (sink.format.empty() ? "" : " format=" + sink.format) +
                       " sink_properties='device.description=\"" + sink.description + "\"'");
    }
    // Anonymous authentication lets pactl, parec and the program connect without a cookie file.
    argv.push_back("--load=module-native-protocol-unix auth-anonymous=1");
    pid_ = spawn(argv, -1, environment());
    if (pid_ < 0) return testing::AssertionFailure() << "cannot start pulseaudio";
    return testing::AssertionSuccess();
}

namespace {

// True once the path exists; false at once if its owner has exited, otherwise after 5 s.
bool appears(const std::string& path, pid_t owner) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (std::filesystem::exists(path)) return true;
        if (exited(owner)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

// A session bus of its own (the session manager wants one), the daemon, the
// session manager and the pulse server, each started by us and stopped by
// its pid. The graph runs at the sinks' rate: at another one every stream
// would be resampled and no sample would arrive as it was played.
testing::AssertionResult PulseServer::startPipeWire() {
    const std::string config = dir_ + "/home/.config/pipewire/pipewire.conf.d";
    std::filesystem::create_directories(config);
    // Read from XDG_CONFIG_HOME as environment() sets it, so it affects only this daemon; a
    // quantum of 1024 frames at 44100 Hz is about 23 ms per graph cycle.
    std::ofstream(config + "/orvane-test.conf") << "context.properties = {\n"
                                                   "    default.clock.rate = 44100\n"
                                                   "    default.clock.allowed-rates = [ 44100 ]\n"
                                                   "    default.clock.min-quantum = 1024\n"
                                                   "}\n";
    const std::vector<std::string> env = environment();
    // Each process logs to a file of its own in dir_, which log() and ownDropouts() read.
    auto withLog = [&](const char* name) {
        std::vector<std::string> e = env;
        e.push_back("PIPEWIRE_LOG=" + dir_ + "/" + name + ".log");
        return e;
    };

    const pid_t bus = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=unix:path=" + dir_ + "/bus"},
                            -1, env);
    if (bus < 0) return testing::AssertionFailure() << "cannot start dbus-daemon";
    // Recorded before the wait, so stop() ends the bus even when a later step fails; the daemon
    // and the manager follow the same order.
    helpers_.push_back(bus);
    if (!appears(dir_ + "/bus", bus))
        return testing::AssertionFailure() << "the session bus did not come up";

    // At level 3 the daemon logs each cycle its graph missed ("client too
    // slow!"), which ownDropouts() reads.
    std::vector<std::string> daemonEnv = withLog("pipewire");
    daemonEnv.push_back("PIPEWIRE_DEBUG=3");
    const pid_t daemon = spawn({"pipewire"}, -1, daemonEnv);
    if (daemon < 0) return testing::AssertionFailure() << "cannot start pipewire";
    helpers_.push_back(daemon);
    // pipewire-0 is the daemon's socket in PIPEWIRE_RUNTIME_DIR; wireplumber and pipewire-pulse
    // start only after it appears.
    if (!appears(dir_ + "/pipewire-0", daemon))
        return testing::AssertionFailure() << "pipewire did not come up:\n" << log();

    // Not waited for here; start() polls pactl info afterwards.
    const pid_t manager = spawn({"wireplumber"}, -1, env);
    if (manager < 0) return testing::AssertionFailure() << "cannot start wireplumber";
    helpers_.push_back(manager);

    // The pulse server is pid_, the process start() watches for an early exit and signal()
    // addresses; the others stay in helpers_.
    pid_ = spawn({"pipewire-pulse"}, -1, withLog("pipewire-pulse"));
    if (pid_ < 0) return testing::AssertionFailure() << "cannot start pipewire-pulse";
    return testing::AssertionSuccess();
}

// PulseAudio loads its sinks at start; PipeWire's pulse server takes them as
// modules afterwards, and the first one is made the default as PulseAudio
// makes it.
testing::AssertionResult PulseServer::addNullSinks() {
    // PulseAudio got its sinks on its command line, and with no sinks there is nothing to load or
    // make default.
    if (kind_ != SoundServer::PipeWire || sinks_.empty()) return testing::AssertionSuccess();
    for (const NullSink& sink : sinks_) {
        std::vector<std::string> args{
            "load-module",
            "module-null-sink",
            "sink_name=" + sink.name,
            "rate=44100",
            "channels=2",
            "sink_properties='device.description=\"" + sink.description + "\"'"};
        // Appended after the other arguments, one pactl argument each.
        if (!sink.format.empty()) args.push_back("format=" + sink.format);
        if (pactl(args) != 0)
            return testing::AssertionFailure() << "cannot make sink " << sink.name;
    }
    const std::string wanted = sinks_.front().name;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        std::string current;
        // The default is set again each round until get-default-sink reports it, since the change
        // may show only later; pactl prints the name with a trailing newline, hence wanted + "\n".
        pactl({"set-default-sink", wanted});
        if (pactl({"get-default-sink"}, &current) == 0 && current == wanted + "\n")
            return testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return testing::AssertionFailure() << "sink " << wanted << " did not become the default";
}

void PulseServer::stop() {
    if (pid_ > 0) {
        // The pulse server goes first, then the helpers newest first: wireplumber, pipewire, then
        // the bus.
        terminate(pid_, SIGTERM);
        pid_ = -1;
    }
    for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) terminate(*it, SIGTERM);
    helpers_.clear();
    if (!dir_.empty()) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing, which matters as stop()
        // runs from the destructor.
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string PulseServer::ownDropouts() const {
    // Only PipeWire's daemon log is written at the level that reports missed cycles.
    if (kind_ != SoundServer::PipeWire) return "";
    std::istringstream lines(readFile(dir_ + "/pipewire.log"));
    std::string line, found;
    while (std::getline(lines, line))
        if (line.find("client too slow") != std::string::npos) found += line + "\n";
    return found;
}

void PulseServer::signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
}

// -s always names this server's socket, so no query can reach another server; run's default 10 s
// timeout applies.
int PulseServer::pactl(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv{"pactl", "-s", address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, output);
}

std::string PulseServer::moduleOfSink(const std::string& name) const {
    std::string modules;
    if (pactl({"list", "short", "modules"}, &modules) != 0) return "";
    std::istringstream lines(modules);
    std::string line;
    // The trailing space makes the match exact, so "first" cannot match a longer sink name that
    // begins with it; the module index is the text before the first tab.
    const std::string key = "sink_name=" + name + " ";
    while (std::getline(lines, line)) {
        if (line.find("module-null-sink") != std::string::npos &&
            line.find(key) != std::string::npos)
            return line.substr(0, line.find('\t'));
    }
    return "";
}

bool PulseServer::lists(const std::string& what, const std::string& name) const {
    std::string listing;
    if (pactl({"list", "short", what}, &listing) != 0) return false;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // index, tab, name, tab, ...
        const std::size_t from = line.find('\t');
        if (from == std::string::npos) continue;
        // Compares just the second field; on a line with no second tab, find gives npos and the
        // length then runs to the line's end, e.g. "3\tfirst\t..." compares the 5 characters
        // "first".
        if (line.compare(from + 1, line.find('\t', from + 1) - from - 1, name) == 0) return true;
    }
    return false;
}

testing::AssertionResult PulseServer::unloadSink(const std::string& name,
                                                 std::chrono::milliseconds timeout) const {
    const std::string module = moduleOfSink(name);
    if (module.empty()) return testing::AssertionFailure() << "no module made sink " << name;
    // Unloading the module removes its sink; the listing is then polled, as the change can show
    // later.
    if (pactl({"unload-module", module}) != 0)
        return testing::AssertionFailure() << "pactl unload-module " << module << " failed";
    if (!waitUntil([&] { return !lists("sinks", name); }, timeout))
        return testing::AssertionFailure()
               << "sink " << name << " still listed after " << timeout.count() << " ms";
    return testing::AssertionSuccess();
}

testing::AssertionResult PulseServer::setDefaultSink(const std::string& name,
                                                     std::chrono::milliseconds timeout) const {
    if (pactl({"set-default-sink", name}) != 0)
        return testing::AssertionFailure() << "pactl set-default-sink " << name << " failed";
    std::string now;
    const bool applied = waitUntil(
        [&] {
            now.clear();
            pactl({"get-default-sink"}, &now);
            while (!now.empty() && (now.back() == '\n' || now.back() == ' ')) now.pop_back();
            return now == name;
        },
        timeout);
    if (!applied)
        return testing::AssertionFailure()
               << "the default sink is still " << now << " after " << timeout.count() << " ms";
    return testing::AssertionSuccess();
}

testing::AssertionResult PulseServer::loadNullSource(const std::string& name,
                                                     const std::vector<std::string>& arguments,
                                                     std::chrono::milliseconds timeout) const {
    // The caller's arguments follow source_name as separate pactl arguments.
    std::vector<std::string> args{"load-module", "module-null-source", "source_name=" + name};
    args.insert(args.end(), arguments.begin(), arguments.end());
    if (pactl(args) != 0)
        return testing::AssertionFailure() << "loading source " << name << " failed";
    if (!waitUntil([&] { return lists("sources", name); }, timeout))
        return testing::AssertionFailure()
               << "source " << name << " not listed after " << timeout.count() << " ms";
    return testing::AssertionSuccess();
}

// ---- MonitorRecorder ---------------------------------------------------------

MonitorRecorder::MonitorRecorder(const PulseServer& server, std::string sink, bool floatSamples)
    : server_(server),
      sink_(std::move(sink)),
      path_(server.runtimeDir() + "/" + sink_ + ".raw"),
      float_(floatSamples) {}

MonitorRecorder::~MonitorRecorder() { stop(); }

testing::AssertionResult MonitorRecorder::start() {
    // Truncated so frames() counts only this recording, starting from zero.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return testing::AssertionFailure() << "cannot create " << path_;
    // --latency-msec=10 asks for small fragments, so samples reach the file soon after they are
    // played; the format matches what samples() or floatSamples() read: 4 bytes a stereo frame for
    // s16le, 8 for float32le.
    pid_ = spawn({"parec", "-s", server_.address(), "-d", sink_ + ".monitor", "--raw",
                  float_ ? "--format=float32le" : "--format=s16le", "--rate=44100", "--channels=2",
                  "--latency-msec=10"},
                 fd);
    close(fd);
    if (pid_ < 0) return testing::AssertionFailure() << "cannot start parec";
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        // The first bytes in the file show that parec is connected and recording.
        if (frames() > 0) return testing::AssertionSuccess();
        if (exited(pid_)) {
            pid_ = -1;
            return testing::AssertionFailure() << "parec ended at start";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return testing::AssertionFailure() << "no recording from " << sink_ << ".monitor within 5 s";
}

void MonitorRecorder::stop() {
    if (pid_ > 0) {
        // SIGINT first; terminate sends SIGKILL if parec is still running after the grace period.
        terminate(pid_, SIGINT);
        pid_ = -1;
    }
}

std::size_t MonitorRecorder::frames() const {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) return 0;
    // An incomplete last frame is not counted: 44103 bytes of s16le give 11025 frames.
    return static_cast<std::size_t>(info.st_size) / (float_ ? 8 : 4);
}

std::vector<std::int16_t> MonitorRecorder::samples() const {
    const std::string bytes = readFile(path_);
    // Rounded down to whole stereo frames, two samples for every 4 bytes; the bytes are copied as
    // they are into host-order int16 values.
    std::vector<std::int16_t> result(bytes.size() / 4 * 2);
    std::memcpy(result.data(), bytes.data(), result.size() * sizeof(std::int16_t));
    return result;
}

std::vector<float> MonitorRecorder::floatSamples() const {
    const std::string bytes = readFile(path_);
    // Same rounding as samples(): two floats for every 8 bytes.
    std::vector<float> result(bytes.size() / 8 * 2);
    std::memcpy(result.data(), bytes.data(), result.size() * sizeof(float));
    return result;
}

std::ptrdiff_t firstSoundingFrame(const std::vector<std::int16_t>& interleaved) {
    // A frame sounds when either channel is nonzero; -1 for an empty or all-silent recording.
    for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2)
        if (interleaved[i] != 0 || interleaved[i + 1] != 0)
            return static_cast<std::ptrdiff_t>(i / 2);
    return -1;
}

std::ptrdiff_t lastSoundingFrame(const std::vector<std::int16_t>& interleaved) {
    // i-- > 0 walks from the last frame down to frame 0 without an unsigned wrap in the test.
    for (std::size_t i = interleaved.size() / 2; i-- > 0;)
        if (interleaved[2 * i] != 0 || interleaved[2 * i + 1] != 0)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

testing::AssertionResult holdsFramesAt(const std::vector<std::int16_t>& recorded,
                                       const std::vector<std::int16_t>& played, std::ptrdiff_t at) {
    const std::size_t frames = played.size() / 2;
    // Fails when `at` is negative or the recording ends before the whole played block fits; 100
    // recorded frames, 30 played, at 80 would need 110.
    if (at < 0 || recorded.size() / 2 < static_cast<std::size_t>(at) + frames)
        return testing::AssertionFailure()
               << "the recording of " << recorded.size() / 2 << " frames cannot hold " << frames
               << " frames from " << at;
    const std::int16_t* got = recorded.data() + 2 * at;
    // mismatch finds the first differing sample, and halving its offset gives the frame.
    const auto parted = std::mismatch(played.begin(), played.begin() + 2 * frames, got).first;
    if (parted == played.begin() + 2 * frames) return testing::AssertionSuccess();
    const std::size_t first = static_cast<std::size_t>(parted - played.begin()) / 2;
    std::size_t differing = 0, silent = 0;
    // From that frame on, counts frames that differ and recorded frames that are silent; a silent
    // frame is counted even where the played frame is silent too.
    for (std::size_t i = first; i < frames; ++i) {
        if (got[2 * i] != played[2 * i] || got[2 * i + 1] != played[2 * i + 1]) ++differing;
        if (got[2 * i] == 0 && got[2 * i + 1] == 0) ++silent;
    }
    // Where the played frame that should be at `first` turns up later, if it does.
    std::ptrdiff_t foundAt = -1;
    // Searches later recorded positions, up to the recording's end, for up to 4 played frames
    // starting at `first`, to tell a late copy from changed data; a match at first + 3 is reported
    // as 3 frames late.
    const std::size_t span = std::min<std::size_t>(4, frames - first);
    const std::size_t available = recorded.size() / 2 - static_cast<std::size_t>(at);
    for (std::size_t j = first + 1; j + span <= available && foundAt < 0; ++j)
        if (std::equal(got + 2 * j, got + 2 * (j + span), played.data() + 2 * first))
            foundAt = static_cast<std::ptrdiff_t>(j);
    return testing::AssertionFailure()
           << "the recording parts from the played frames at frame " << first << " of " << frames
           << " (played " << played[2 * first] << "," << played[2 * first + 1] << ", recorded "
           << got[2 * first] << "," << got[2 * first + 1] << "); " << differing
           << " frames differ from there, " << silent << " of them silent; the frame turns up "
           << (foundAt < 0
                   ? std::string("nowhere later")
                   : std::to_string(foundAt - static_cast<std::ptrdiff_t>(first)) + " frames late");
}

}  // namespace orvane::test
