// What the sound server has: its sinks, sources and the streams on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/pulse/Connection.h"

namespace audio::pulse {

struct Device {
    std::string name;         // the server's name, kept to open it later
    std::string description;  // what the user sees in the desktop's settings
    std::uint32_t index = 0;
    unsigned channels = 0;
    bool monitor = false;
};

struct Stream {
    std::uint32_t device = 0;  // index of the sink or source it plays to or records from
    std::string label;         // "application: stream"
    unsigned channels = 0;
};

struct ServerView {
    std::string defaultSink;
    std::string defaultSource;
    std::vector<Device> sinks;
    std::vector<Device> sources;
    std::vector<Stream> playing;
    std::vector<Stream> recording;
};

// Lock held and connected. Asks the server for its sinks and sources, and
// with `streams` for what plays and records on them. False when the server
// did not answer in time.
bool fetch(Connection& connection, ServerView& view, bool streams);

// The default device first, the rest in the server's order.
std::vector<Device> defaultFirst(std::vector<Device> devices, const std::string& preferred);

}  // namespace audio::pulse
