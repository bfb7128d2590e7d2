// Devices and mixers as a private sound server shows them.
#include <signal.h>

#include <thread>

#include "PulseTestKit.h"
#include "audio/service.h"
#include "support/Process.h"

namespace orvane::test {
namespace {

using Devices = PulseTest;
// Suites named Sound... run against PipeWire's pulse server too.
using SoundDevices = PulseTest;

// The default sink is always listed first, so setting a new default reorders the list without any
// sink being added or removed.
TEST_F(SoundDevices, OutputsAreTheSinksByDescriptionDefaultFirst) {
    EXPECT_EQ(outputNames(), (std::vector<std::string>{"First_Sink", "Second_Sink"}));

    // A fresh window selects position 0: it must be what the desktop uses.
    ASSERT_TRUE(server.setDefaultSink("second"));
    const std::vector<std::string> secondFirst{"Second_Sink", "First_Sink"};
    // The listing is passed as a lambda together with the expected list, so settledTo can query
    // again instead of comparing one snapshot taken right after the server changed.
    EXPECT_EQ(settledTo([&] { return outputNames(); }, secondFirst), secondFirst);

    // Removing the sink that is not the default leaves Second_Sink alone at position 0.
    ASSERT_TRUE(server.unloadSink("first"));
    const std::vector<std::string> second{"Second_Sink"};
    EXPECT_EQ(settledTo([&] { return outputNames(); }, second), second);
}

// A server that does not answer is not a machine without devices: the last
// good lists stay, and the service says they may be out of date.
TEST_F(Devices, AnUnansweredListingKeepsTheLastGoodOne) {
    // The mic makes a third mixer next to the two sinks, which is the count of 3 checked below.
    ASSERT_TRUE(server.loadNullSource("mic", {"description=Test_Mic"}));
    const std::vector<std::string> outputs{"First_Sink", "Second_Sink"};
    ASSERT_EQ(outputNames(), outputs);
    ASSERT_EQ(inputNames(), std::vector<std::string>{"Test_Mic"});
    const UINT mixers = mixerGetNumDevs();
    ASSERT_EQ(mixers, 3u);
    EXPECT_FALSE(audio::listingIncomplete());

    // SIGSTOP freezes the server without closing its socket, so listing requests go unanswered
    // rather than failing, and each query below must return the lists cached from the good reads
    // above.
    server.signal(SIGSTOP);
    EXPECT_EQ(outputNames(), outputs);
    EXPECT_EQ(inputNames(), std::vector<std::string>{"Test_Mic"});
    EXPECT_EQ(mixerGetNumDevs(), mixers);
    // This flag is the only visible sign of the stall; the names and counts are the same as
    // before.
    EXPECT_TRUE(audio::listingIncomplete());
    // The server is resumed before the unload below, which needs it to answer.
    server.signal(SIGCONT);

    // Answered again: the lists are the server's once more.
    std::this_thread::sleep_for(2100ms);  // past the wait already given to the stall
    // Removing a sink gives a result that differs from the cached lists, so matching it proves the
    // lists come from the server again.
    ASSERT_TRUE(server.unloadSink("first"));
    const std::vector<std::string> second{"Second_Sink"};
    EXPECT_EQ(settledTo([&] { return outputNames(); }, second), second);
    EXPECT_EQ(inputNames(), std::vector<std::string>{"Test_Mic"});
    // With First_Sink gone, 3 mixers become 2: Second_Sink and Test_Mic.
    EXPECT_EQ(mixerGetNumDevs(), 2u);
    EXPECT_FALSE(audio::listingIncomplete());
}

TEST_F(SoundDevices, CapsOfOutputsMapperAndBadIds) {
    ASSERT_EQ(waveOutGetNumDevs(), 2u);
    // WAVE_MAPPER must meet the same checks as the two real ids: a name, all three support bits
    // and both 16-bit stereo formats.
    for (UINT id : {0u, 1u, WAVE_MAPPER}) {
        WAVEOUTCAPS caps{};
        ASSERT_EQ(waveOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR) << id;
        EXPECT_STRNE(caps.szPname, "") << id;
        EXPECT_EQ(caps.dwSupport & (WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE),
                  WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE);
        EXPECT_TRUE(caps.dwFormats & WAVE_FORMAT_2S16);
        EXPECT_TRUE(caps.dwFormats & WAVE_FORMAT_4S16);
    }
    WAVEOUTCAPS out{};
    // The name is made non-empty first, so an empty name after the failing call shows that the
    // struct was cleared rather than left untouched.
    out.szPname[0] = 'x';
    // Id 2 is one past the two outputs, the first invalid id.
    EXPECT_EQ(waveOutGetDevCapsA(2, &out, sizeof out), MMSYSERR_BADDEVICEID);
    EXPECT_STREQ(out.szPname, "");
    WAVEINCAPS in{};
    // This fixture loads no source, so even input id 0 is out of range.
    EXPECT_EQ(waveInGetDevCapsA(0, &in, sizeof in), MMSYSERR_BADDEVICEID);
    MIXERCAPS mixer{};
    EXPECT_EQ(mixerGetDevCapsA(7, &mixer, sizeof mixer), MMSYSERR_BADDEVICEID);

    // The level reported is the one this program plays at, not the sink's.
    audio::applicationLevel() = 0x8000'4000;
    DWORD level = 0;
    EXPECT_EQ(waveOutGetVolume(1, &level), MMSYSERR_NOERROR);
    EXPECT_EQ(level, 0x8000'4000u);
    audio::applicationLevel() = 0xFFFF'FFFF;
    // The level comes from one program-wide value, yet an out-of-range id is still refused.
    EXPECT_EQ(waveOutGetVolume(2, &level), MMSYSERR_BADDEVICEID);
}

TEST_F(Devices, InputsAreSourcesThatAreNotMonitors) {
    // The sinks' monitor sources must not appear here, so the list starts empty.
    EXPECT_TRUE(inputNames().empty());
    ASSERT_TRUE(server.loadNullSource("mic", {"description=Test_Mic"}));
    const std::vector<std::string> mic{"Test_Mic"};
    EXPECT_EQ(settledTo([&] { return inputNames(); }, mic), mic);
}

// Descriptions that do not fit the 31 bytes of a device name, and two that
// read the same.
class SoundLongNames : public PulseTest {
protected:
    // Exactly four names come out below, so these sinks replace the fixture's usual two.
    SoundLongNames()
        : PulseTest({{"cut", "Studio Monitor Left Channel Ab\xC3\xA9 more"},
                     {"twin_a", "Twin"},
                     {"twin_b", "Twin"},
                     {"short", "Kitchen \xE2\x99\xAB"}}) {}
};

TEST_F(SoundLongNames, AreCutAtCharacterBoundariesAndKeptApart) {
    const std::vector<std::string> names = outputNames();
    ASSERT_EQ(names.size(), 4u);
    // The two-byte letter at bytes 31 and 32 would be split: it goes whole.
    EXPECT_EQ(names[0], "Studio Monitor Left Channel Ab");
    EXPECT_EQ(names[1], "Twin");
    // The second Twin gets a different name that still starts with Twin, so each sink can be told
    // apart by its name.
    EXPECT_NE(names[2], names[1]);
    EXPECT_EQ(names[2].rfind("Twin", 0), 0u) << names[2];
    EXPECT_EQ(names[3], "Kitchen \xE2\x99\xAB");
    // szPname holds 32 chars including the terminator, which leaves 31 bytes of text.
    for (const std::string& name : names) EXPECT_LE(name.size(), 31u);
}

struct LineQuery {
    const char* name;
    UINT mixer;
    DWORD flags;
    DWORD destination;
    DWORD source;
    MMRESULT expected;
};
// gtest prints test parameters through PrintTo; printing only the name keeps failure messages
// short.
void PrintTo(const LineQuery& c, std::ostream* os) { *os << c.name; }

class BadLines : public PulseTest, public testing::WithParamInterface<LineQuery> {};

TEST_P(BadLines, AreRefused) {
    const LineQuery& q = GetParam();
    // The default fixture has two sinks and no source, hence two mixers.
    ASSERT_EQ(mixerGetNumDevs(), 2u);
    MIXERLINE line{};
    line.cbStruct = sizeof line;
    line.dwDestination = q.destination;
    line.dwSource = q.source;
    EXPECT_EQ(mixerGetLineInfoA(q.mixer, &line, q.flags), q.expected);
}

// Mixer 2 is past the last mixer, destination 1 does not exist beside the single destination, sink
// 0 has no stream to act as source 0, and a flags value of 7 must be refused as not supported.
INSTANTIATE_TEST_SUITE_P(
    SoundMixers, BadLines,
    testing::Values(
        LineQuery{"NoSuchMixer", 2, MIXER_GETLINEINFOF_DESTINATION, 0, 0, MMSYSERR_BADDEVICEID},
        LineQuery{"SecondDestination", 0, MIXER_GETLINEINFOF_DESTINATION, 1, 0, MIXERR_INVALLINE},
        LineQuery{"SourceOfIdleSink", 0, MIXER_GETLINEINFOF_SOURCE, 0, 0, MIXERR_INVALLINE},
        LineQuery{"UnknownQuery", 0, 0x7, 0, 0, MMSYSERR_NOTSUPPORTED}),
    [](const testing::TestParamInfo<LineQuery>& info) { return info.param.name; });

// Holds only the MIXERLINE fields the tests compare, copied out of the query.
struct Line {
    std::string name;
    DWORD type;
    DWORD channels;
    DWORD connections;
    DWORD controls;
};

Line destination(UINT mixer) {
    MIXERLINE line{};
    line.cbStruct = sizeof line;
    EXPECT_EQ(mixerGetLineInfoA(mixer, &line, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
    // The call must leave the caller's cbStruct as it was.
    EXPECT_EQ(line.cbStruct, sizeof line);
    return {line.szName, line.dwComponentType, line.cChannels, line.cConnections, line.cControls};
}

Line source(UINT mixer, DWORD index) {
    MIXERLINE line{};
    line.cbStruct = sizeof line;
    // dwDestination stays 0 from value-initialisation, the only destination a mixer has.
    line.dwSource = index;
    EXPECT_EQ(mixerGetLineInfoA(mixer, &line, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
    return {line.szName, line.dwComponentType, line.cChannels, line.cConnections, line.cControls};
}

TEST_F(Devices, MixersAreSinksAndSourcesWithTheirStreams) {
    ASSERT_TRUE(server.loadNullSource("mic", {"channels=1", "description=Test_Mic"}));
    // The new source can appear in the mixer count late, so the test waits for 3.
    ASSERT_EQ(settledTo([] { return mixerGetNumDevs(); }, 3u), 3u);
    const char* names[] = {"First_Sink", "Second_Sink", "Test_Mic"};
    for (UINT m = 0; m < 3; ++m) {
        MIXERCAPS caps{};
        ASSERT_EQ(mixerGetDevCapsA(m, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_STREQ(caps.szPname, names[m]);
        EXPECT_EQ(caps.cDestinations, 1u);
    }
    // Nothing plays on sink 1 yet: no connections, but its two controls.
    Line idle = destination(1);
    EXPECT_EQ(idle.name, "Second_Sink");
    EXPECT_EQ(idle.type, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    EXPECT_EQ(idle.channels, 2u);
    EXPECT_EQ(idle.connections, 0u);
    EXPECT_EQ(idle.controls, 2u);
    Line mic = destination(2);
    EXPECT_EQ(mic.type, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    EXPECT_EQ(mic.channels, 1u);
    EXPECT_EQ(mic.connections, 0u);

    // Our own tone on the second sink, and something recording the mic.
    Playback tone;
    tone.buffer = pattern(kRate / 10);
    // Output 1 is the idle second sink, so it should gain one connection while sink 0 keeps none.
    ASSERT_EQ(tone.open(*backend, 1), MMSYSERR_NOERROR);
    ASSERT_EQ(tone.play(100), MMSYSERR_NOERROR);
    const pid_t recorder = spawn({"parec", "-s", server.address(), "-d", "mic", "--raw"});
    ASSERT_GT(recorder, 0);
    const auto deadline = Clock::now() + 5s;
    // The comma operator calls mixerGetNumDevs on each pass and discards its result; the loop
    // waits up to five seconds for the recorder to appear on mixer 2.
    while (Clock::now() < deadline && (mixerGetNumDevs(), destination(2).connections == 0))
        std::this_thread::sleep_for(20ms);

    EXPECT_EQ(destination(0).connections, 0u);
    ASSERT_EQ(destination(1).connections, 1u);
    const Line stream = source(1, 0);
    EXPECT_EQ(stream.name, "Orvane: Tone");
    EXPECT_EQ(stream.channels, 2u);
    EXPECT_EQ(stream.type, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT);
    ASSERT_EQ(destination(2).connections, 1u);
    // rfind at position 0 is a prefix test: the recorder's stream name must start with the tool's
    // name.
    EXPECT_EQ(source(2, 0).name.rfind("parec", 0), 0u);
    // Both streams are stopped here, before the test ends.
    terminate(recorder, SIGINT);
    tone.stream->stop();
}

}  // namespace
}  // namespace orvane::test
