// Whole checks against simulated listeners who hear a presentation when its
// peak at the sink reaches their threshold, on a clock the test moves.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>

#include "check/procedure/CheckTone.h"
#include "check/records/CheckFormat.h"
#include "support/QtPrint.h"

#include "Listeners.h"
#include "check/procedure/CheckDuration.h"
#include "check/procedure/CheckLevel.h"
#include "check/procedure/CheckSession.h"
#include "check/procedure/FineSearch.h"
#include "check/procedure/InputEventTime.h"
#include "check/records/ShownScale.h"
#include "support/CheckFakes.h"

using namespace check;
using checktest::AllFrequencies;
using checktest::expectNoisyThresholdsFound;
using checktest::FakeTonePlayer;
using checktest::loudestPlayable;
using checktest::ManualClock;
using checktest::noisyThresholdDb;
using checktest::PlayedTone;
using checktest::RangeAt;
using checktest::thresholdDb;

namespace {

class SessionRig : public ::testing::Test {
protected:
    // Members are built in declaration order, so the clock must come before the player that takes
    // it and the player before the session that takes both. Reordering these three lines would
    // hand the constructors objects not yet built.
    ManualClock clock;
    FakeTonePlayer player{clock};
    CheckSession session{clock, player};
    // Holds the record from the latest onFinished call. Tests that run several rows reset it
    // first, so that runToEnd waits for the end of the current row's check rather than stopping at
    // once on a stale record.
    std::optional<CheckRecord> finished;
    QString failure;
    // Counts every onFinished call, so a test can check that an end is reported once even after a
    // second stop or a failure.
    int finishes = 0;

    // The callback is installed once per test and serves every row, because the rows reuse the
    // same session and only reset finished, failure and the played list between checks.
    void SetUp() override {
        session.onFinished = [this](const CheckRecord& record, const QString& why) {
            finished = record;
            failure = why;
            ++finishes;
        };
    }

    // What became of the first tone of a check, told by the second: heard,
    // 10 dB down next; missed, with a press counted as one with no tone,
    // 10 dB up; a late answer, played again at the same level.
    enum class Counts { Answer, FalseAlarm, PlayedAgain };
    // Runs the clock until the second tone has played, then reads the outcome of the first tone
    // from the peak ratio. A 10 dB step is 10^(10/20) in amplitude: down gives 10^-0.5, about
    // 0.316, up gives 10^0.5, about 3.162, and a replay gives 1. The check is stopped at the end
    // so that the next row can begin on the same session.
    void expectFirstToneCounted(Counts counts) {
        while (player.played.size() < 2) ASSERT_TRUE(clock.runNext());
        const auto peakOf = [](const PlayedTone& tone) { return earAndPeak(tone).second; };
        // Both peaks come from the same ear's sink value, so the ear and output level cancel out
        // and only the level step between the two tones remains in the ratio.
        const double ratio = peakOf(player.played[1]) / peakOf(player.played[0]);
        const double expected = counts == Counts::Answer       ? std::pow(10.0, -0.5)
                                : counts == Counts::FalseAlarm ? std::pow(10.0, 0.5)
                                                               : 1.0;
        EXPECT_NEAR(ratio, expected, 1e-3);
        // A replayed tone is not scored: it adds no presentation and counts as a late answer, not
        // as a false alarm.
        EXPECT_EQ(session.record().falseAlarms, counts == Counts::FalseAlarm ? 1 : 0);
        EXPECT_EQ(session.record().presentations, counts == Counts::PlayedAgain ? 0 : 1);
        EXPECT_EQ(session.lateAnswers(), counts == Counts::PlayedAgain ? 1 : 0);
        session.stop();
    }

    // Both ears in the order right then left, every frequency, device 3 at 44100 Hz. The seed
    // defaults to 1, so rows that pass no seed get the same random sequence and are repeatable.
    static CheckSetup setupFor(int base, int outputLevel, bool pulsed, std::uint32_t seed = 1) {
        CheckSetup setup;
        setup.ears = {Ear::Right, Ear::Left};
        setup.frequencies = AllFrequencies;
        setup.pulsed = pulsed;
        setup.baseAmplitude = base;
        setup.output = ToneOutput{3, QStringLiteral("Headphones"), 44100, outputLevel};
        setup.seed = seed;
        return setup;
    }

    // Begins and leaves the set-up step's reference tone playing.
    void beginSettingUp(const CheckSetup& setup) {
        // An empty string means the begin succeeded; otherwise the string holds the reason, as the
        // test with an output that cannot open shows.
        ASSERT_EQ(session.begin(setup), QString());
        ASSERT_TRUE(session.settingUp());
        ASSERT_FALSE(player.played.empty());
    }

    // The ear the latest reference tone sounds in, answered once it has
    // ended (so a press the listener made for it has come and gone).
    Ear referenceEar() {
        // A copy, not a reference: advancing the clock can play a repeated reference tone, and
        // appending it to played may move the vector's elements.
        const PlayedTone tone = player.played.back();
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_NEAR(tone.frequencyHz, ReferenceHz, 5.0);
        // Waiting 500 ms past the tone's end lets any press the listener scheduled for this tone
        // fire before the ear is answered, so that press cannot land in the first search.
        clock.advanceTo(tone.endMs + 500);
        return earAndPeak(tone).first;
    }

    static Ear otherEar(Ear ear) { return ear == Ear::Left ? Ear::Right : Ear::Left; }

    // Begins, passes the set-up step and forgets its reference tones.
    void begin(const CheckSetup& setup) {
        // The ear answered is always the one the reference sounded in, so the set-up step passes
        // on its first answer.
        beginSettingUp(setup);
        session.answerEar(referenceEar());
        ASSERT_FALSE(session.settingUp());
        ASSERT_TRUE(session.running());
        // After clearing, played holds only search tones, so tests can compare the record's
        // presentations with played.size() directly.
        player.played.clear();
    }

    // The sink peak of `level` dB at `f`, in 16-bit units after the output level.
    static double sinkPeak(const CheckSetup& setup, int f, double levelDb) {
        const double at = static_cast<double>(amplitudeAtLevel(setup.baseAmplitude, f, 0).peak);
        return at * std::pow(10.0, levelDb / 20.0) * setup.output.outputLevel / 15.0;
    }

    // The frequency under test (the reference tone's during set-up); a
    // listener knows the pitch it hears.
    int testedFrequency() const {
        // progress() is empty while the set-up step runs, which is why the reference frequency
        // stands in for it.
        const std::optional<CheckProgress> p = session.progress();
        return p ? p->frequencyHz : ReferenceHz;
    }

    // The lambda captures this, so the RangeAt it returns must not outlive the fixture. It only
    // serves the checktest helpers called within a test.
    RangeAt ranges() const {
        return [this](int f) { return session.rangeAt(f); };
    }

    // The listener presses `reactionMs` after onset when `hears` says so.
    void listen(std::function<bool(const PlayedTone&)> hears, int reactionMs = 450) {
        // hears and reactionMs are copied into the callback. A press is scheduled on the clock at
        // onset plus the reaction time instead of being made at once, so it arrives when a real
        // listener's would.
        player.onPlay = [this, hears, reactionMs](const PlayedTone& tone) {
            if (hears(tone)) clock.callAt(tone.onsetMs + reactionMs, [this] { session.press(); });
        };
    }

    // Keeps firing clock events until a record arrives. The ASSERT_LT stops a runaway check at 4 ×
    // 3600 × 1000 = 14,400,000 ms of simulated time. If the clock runs out of events first, the
    // ASSERT_TRUE below fails instead of looping forever.
    void runToEnd() {
        while (!finished && clock.runNext()) ASSERT_LT(clock.nowMs(), 4 * 3600 * 1000);
        ASSERT_TRUE(finished.has_value());
    }

    void expectNoToneClipped() {
        // 32767/32768 is the largest positive 16-bit sample as a fraction of full scale, so any
        // buffer peak above it would clip on a 16-bit sink.
        for (const PlayedTone& tone : player.played) EXPECT_LE(tone.bufferPeak, 32767.0 / 32768.0);
    }
};

// One row of the consistent-listener test: base amplitude, output level and whether tones are
// pulsed.
struct ListenerRow {
    int base, outputLevel;
    bool pulsed;
};

TEST_F(SessionRig, ConsistentListenerIsFoundExactlyOnTheGridEverywhere) {
    // The rows vary base amplitude, output level and pulsing together, so the grid must hold
    // across different sink scalings and both tone shapes.
    const ListenerRow rows[] = {{100, 15, false}, {2000, 10, true}, {400, 7, false}};
    for (const ListenerRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "base " << row.base << ", level " << row.outputLevel);
        // Each row reuses the fixture's session, so the record and played list from the previous
        // row are cleared first.
        finished.reset();
        player.played.clear();
        const CheckSetup setup = setupFor(row.base, row.outputLevel, row.pulsed);
        // Between two grid levels, so only the threshold's level and above are heard.
        std::map<std::pair<Ear, int>, double> thresholds;
        // Thresholds are computed as sink peaks before begin. The callback then needs only a map
        // lookup per tone, keyed by the ear the tone sounds in and the frequency under test.
        for (Ear ear : {Ear::Left, Ear::Right})
            for (int f : AllFrequencies)
                thresholds[{ear, f}] = sinkPeak(setup, f, thresholdDb(ear, f) - 2.5);
        listen([&](const PlayedTone& tone) {
            const auto [ear, peak] = earAndPeak(tone);
            // The frequency comes from the session's progress rather than the tone, matching a
            // listener who knows the pitch being tested.
            return peak >= thresholds.at({ear, testedFrequency()});
        });
        begin(setup);
        runToEnd();

        const CheckRecord& r = *finished;
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.falseAlarms, 0);
        // Every played tone is scored here, because this listener answers within the window and
        // never presses without a tone.
        EXPECT_EQ(r.presentations, static_cast<int>(player.played.size()));
        EXPECT_EQ(r.device, "Headphones");
        EXPECT_EQ(r.outputLevel, row.outputLevel);
        EXPECT_EQ(r.baseAmplitude, row.base);
        EXPECT_EQ(r.tone, (ToneSettings{row.pulsed ? 225 : 1000, 25, row.pulsed}));
        ASSERT_EQ(r.results.size(), 2 * AllFrequencies.size());
        // loudestKnown is true: with a consistent listener, every frequency should be found or
        // reported against the loudest playable level.
        checktest::expectThresholdsFound(r, row.base, /*loudestKnown=*/true, ranges());
        ASSERT_TRUE(r.retest.has_value());
        EXPECT_EQ(r.retest->ear, Ear::Right);
        const int retestExpected = thresholdDb(Ear::Right, 1000);
        // The retest is expected to repeat the right ear's 1 kHz threshold only when that
        // threshold can be played and lies above the quietest level. Otherwise it has no
        // threshold, just as the first 1 kHz search would have none.
        EXPECT_EQ(r.retest->thresholdDb, retestExpected <= loudestPlayable(row.base, 1000) &&
                                                 retestExpected > session.rangeAt(1000).quietestDb
                                             ? std::optional<int>(retestExpected)
                                             : std::nullopt);
        expectNoToneClipped();
    }
}

// Seed 99 for the session and 2024 for the listener fix both random sequences, so this noisy run
// repeats exactly.
TEST_F(SessionRig, UnreliableListenerIsFoundWithinFiveDecibelsAndItsFalseAlarmsCounted) {
    const CheckSetup setup = setupFor(100, 15, false, 99);
    std::mt19937 chance(2024);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int gapPresses = 0;
    player.onPlay = [&](const PlayedTone& tone) {
        const auto [ear, peak] = earAndPeak(tone);
        const int f = testedFrequency();
        const double threshold = sinkPeak(setup, f, noisyThresholdDb(ear, f) - 2.5);
        // Within 5 dB above the threshold a tone is missed now and then.
        const bool nearThreshold = peak < threshold * std::pow(10.0, 5.0 / 20.0);
        // The callback returns without pressing for tones under threshold, and for 30% of the
        // tones within 5 dB above it. Anything louder is always heard.
        if (!(peak >= threshold && !(nearThreshold && unit(chance) < 0.3))) return;
        // The reaction time is drawn between 300 and 700 ms after onset.
        clock.callAt(tone.onsetMs + 300 + static_cast<int>(400 * unit(chance)),
                     [this] { session.press(); });
        // Sometimes a press in the silence after the response window of a
        // tone answered (after one not answered, it would be a late answer).
        if (unit(chance) < 0.2) {
            // After the window closes and before the shortest gap ends.
            const int silenceMs = ShortestGapMs - ResponseAfterEndMs - 200;
            // The delay after the tone's end runs from ResponseAfterEndMs + 100 up to
            // ResponseAfterEndMs + 100 + silenceMs, which is ShortestGapMs − 100. The press
            // therefore falls after the window has closed and before the next onset can come.
            clock.callAt(
                tone.endMs + ResponseAfterEndMs + 100 + static_cast<int>(silenceMs * unit(chance)),
                [&] {
                    // The last tone's gap comes after the check has ended.
                    if (session.running()) ++gapPresses;
                    session.press();
                });
        }
    };
    begin(setup);
    runToEnd();

    EXPECT_EQ(finished->presentations, static_cast<int>(player.played.size()));
    // gapPresses is passed so the helper can weigh the recorded false alarms against the presses
    // actually made in the silence.
    expectNoisyThresholdsFound(*finished, gapPresses, ranges());
    expectNoToneClipped();
}

TEST_F(SessionRig, ListenerWhoHearsNothingGetsNoResponseEverywhereAndNoClippedTone) {
    // Bases from 100 up to 30000 change which level is the loudest clean tone at each frequency,
    // and every one must still give up without clipping.
    for (int base : {2000, 100, 30000}) {
        SCOPED_TRACE(base);
        finished.reset();
        player.played.clear();
        // The listener never presses, so every search climbs until no louder clean tone remains.
        listen([](const PlayedTone&) { return false; });
        begin(setupFor(base, 15, false));
        runToEnd();
        const CheckRecord& r = *finished;
        EXPECT_TRUE(r.complete);
        for (const EarResult& result : r.results) {
            EXPECT_EQ(result.status, ResultStatus::NoResponse) << result.frequencyHz;
            EXPECT_EQ(result.thresholdDb, std::nullopt);
            // The loudest clean tone was tried before giving up.
            EXPECT_EQ(result.loudestDb, loudestPlayable(base, result.frequencyHz))
                << result.frequencyHz;
        }
        // The retest still runs and is recorded, with the same no-response outcome as the
        // searches.
        ASSERT_TRUE(r.retest.has_value());
        EXPECT_EQ(r.retest->status, ResultStatus::NoResponse);
        EXPECT_FALSE(player.played.empty());
        expectNoToneClipped();
    }
}

// Each row places one press relative to the first search tone, either from its onset or from its
// end. The level of the second tone then shows how that press was scored.
TEST_F(SessionRig, PressesCountFromJustAfterOnsetUntilShortlyAfterTheEnd) {
    // What a press does to the first tone of a check.
    struct Row {
        const char* when;
        bool fromEnd;
        int offsetMs;
        Counts counts;
    };
    // The rows step across both edges of the window. One millisecond before it opens counts as a
    // press with no tone. The window holds from ResponseOpensAfterOnsetMs to ResponseAfterEndMs
    // past the end. After that, up to ResponseAfterEndMs + LateAnswerMs, a press only replays the
    // tone.
    const Row rows[] = {
        {"at onset", false, 0, Counts::FalseAlarm},
        {"just before the window opens", false, ResponseOpensAfterOnsetMs - 1, Counts::FalseAlarm},
        {"as the window opens", false, ResponseOpensAfterOnsetMs, Counts::Answer},
        {"during the tone", false, 500, Counts::Answer},
        {"just before the window closes", true, ResponseAfterEndMs - 1, Counts::Answer},
        // Too late to answer, yet no press with no tone: the tone is played again.
        {"just after the window closes", true, ResponseAfterEndMs + 1, Counts::PlayedAgain},
        {"at the end of the time for late answers", true, ResponseAfterEndMs + LateAnswerMs - 1,
         Counts::PlayedAgain},
        {"before the onset", false, -1, Counts::FalseAlarm}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.when);
        finished.reset();
        player.played.clear();
        bool pressed = false;
        // Cleared before begin: the previous row's callback refers to that row's loop variables by
        // reference, and the reference tones of the set-up step must not call it.
        player.onPlay = nullptr;
        begin(setupFor(100, 15, false));
        if (row.offsetMs < 0) {
            clock.advance(1400);  // the first onset comes no sooner than 1.5 s
            session.press();
        } else {
            player.onPlay = [&](const PlayedTone& tone) {
                // Only the first search tone gets a press. The second tone then follows from that
                // one press alone, which is what expectFirstToneCounted compares.
                if (pressed) return;
                pressed = true;
                // The offset counts from the end when fromEnd is set, so rows near the window's
                // close do not depend on the tone's length.
                const std::int64_t at = (row.fromEnd ? tone.endMs : tone.onsetMs) + row.offsetMs;
                clock.callAt(at, [this] { session.press(); });
            };
        }
        expectFirstToneCounted(row.counts);
    }
}

TEST_F(SessionRig, APressCountsWhenItWasPressedNotWhenItWasHandled) {
    // The first tone of a check, a press at `pressedMs` handled at `handledMs`
    // (both from the tone's onset, or its end); the session is told the
    // press's own time.
    struct Row {
        const char* when;
        bool pressedFromEnd;
        std::int64_t pressedMs;
        bool handledFromEnd;
        std::int64_t handledMs;
        Counts counts;
    };
    // Stamps are judged by when the press happened unless they cannot be right. A stamp 5000 ms
    // after onset lies in the future when handled at 400 ms. A stamp LongestPressDelayMs + 1
    // before onset, handled 400 ms after it, implies a delay of LongestPressDelayMs + 401 ms. Both
    // fall back to the handling time, which lies inside the window.
    const Row rows[] = {
        {"in the tone, handled at once", false, 450, false, 450, Counts::Answer},
        {"in the tone, handled after its window closed", false, 450, true, ResponseAfterEndMs + 300,
         Counts::Answer},
        {"in the window's last moment, handled much later", true, ResponseAfterEndMs, true,
         ResponseAfterEndMs + LateAnswerMs - 1, Counts::Answer},
        {"before the onset, handled inside the window", false, -20, false, 400, Counts::FalseAlarm},
        {"just after the window, handled later", true, ResponseAfterEndMs + 1, true,
         ResponseAfterEndMs + 600, Counts::PlayedAgain},
        // A stamp that cannot be right counts when the press is handled.
        {"stamped in the future, handled inside the window", false, 5000, false, 400,
         Counts::Answer},
        {"stamped long before the tone, handled inside the window", false, -LongestPressDelayMs - 1,
         false, 400, Counts::Answer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.when);
        finished.reset();
        player.played.clear();
        player.onPlay = nullptr;
        begin(setupFor(100, 15, false));
        bool pressed = false;
        player.onPlay = [&](const PlayedTone& tone) {
            if (pressed) return;
            pressed = true;
            const std::int64_t at =
                (row.pressedFromEnd ? tone.endMs : tone.onsetMs) + row.pressedMs;
            const std::int64_t handled =
                (row.handledFromEnd ? tone.endMs : tone.onsetMs) + row.handledMs;
            // The press is handled at the handled time but carries the pressed time as its stamp,
            // so the session sees both.
            clock.callAt(handled, [this, at] { session.press(at); });
        };
        expectFirstToneCounted(row.counts);
    }
}

TEST(InputEventTime, PlacesAStampByTheLeastDelayedEventSeen) {
    // Each row learns pairs of an event stamp and the check-clock time it was handled, then maps
    // one new stamp at nowMs onto the check clock.
    struct Row {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::int64_t>> seen;  // stamp, handled at
        std::uint64_t stamp;
        std::int64_t nowMs;
        std::int64_t expected;
    };
    // The mapping keeps the smallest handled-minus-stamp offset seen. For {10000, 100} that offset
    // is −9900, so stamp 10400 maps to 500. With {10000, 180} and {10050, 150}, the offsets are
    // −9820 and −9900, and the smaller one wins. An event handled at 900 gives −9200, which moves
    // nothing. Stamp 20000 would map to 10100, later than now, so it is capped at now, 2000.
    const Row rows[] = {
        {"no stamp counts when handled", {{1000, 50}}, 0, 700, 700},
        {"nothing learnt yet: handled now", {}, 5000, 700, 700},
        {"a held-up press, mapped back", {{10'000, 100}}, 10'400, 2000, 500},
        {"the least delayed event sets the base",
         {{10'000, 180}, {10'050, 150}},
         10'400,
         2000,
         500},
        {"a later, more delayed event moves nothing",
         {{10'000, 100}, {10'100, 900}},
         10'400,
         2000,
         500},
        // A clock that runs ahead of ours moves the base: never in the future.
        {"a stamp ahead of the base counts now", {{10'000, 100}}, 20'000, 2000, 2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh mapper per row, so no offset learnt in one row carries into the next.
        InputEventTime times;
        for (const auto& [stamp, at] : row.seen) times.learn(stamp, at);
        EXPECT_EQ(times.onCheckClock(row.stamp, row.nowMs), row.expected);
    }
}

TEST_F(SessionRig, SecondPressForTheSameToneIsNeitherAnswerNorFalseAlarm) {
    // The listener presses twice for every tone, loud or quiet, 500 ms apart, so a second press
    // within the same tone must never count as a press with no tone.
    player.onPlay = [this](const PlayedTone& tone) {
        clock.callAt(tone.onsetMs + 200, [this] { session.press(); });
        clock.callAt(tone.onsetMs + 700, [this] { session.press(); });
    };
    begin(setupFor(100, 15, false));
    runToEnd();
    EXPECT_EQ(finished->falseAlarms, 0);
}

TEST_F(SessionRig, GapsAreRandomWithinTheirRangeAndRepeatWithTheSeed) {
    // Runs a whole check for a seed and returns the gaps between the end of each presentation and
    // the start of the next. Silent catch presentations are included, with their length taken from
    // presentationMs(false).
    auto onsets = [this](std::uint32_t seed) {
        finished.reset();
        player.played.clear();
        listen([](const PlayedTone&) { return true; });
        // Silent presentations take their place in the sequence like tones.
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
        // A catch presentation is reported only by its start, so its end is derived from the
        // length of a steady presentation.
        session.onCatchPresentation = [&spans](std::int64_t at) {
            spans.push_back({at, at + presentationMs(false)});
        };
        begin(setupFor(100, 15, false, seed));
        runToEnd();
        // Reset before the lambda returns, since the callback holds a reference to spans, which is
        // local to this call.
        session.onCatchPresentation = nullptr;
        for (const PlayedTone& tone : player.played) spans.push_back({tone.onsetMs, tone.endMs});
        std::sort(spans.begin(), spans.end());
        std::vector<std::int64_t> gaps;
        for (std::size_t i = 1; i < spans.size(); ++i)
            gaps.push_back(spans[i].first - spans[i - 1].second);
        return gaps;
    };
    const std::vector<std::int64_t> first = onsets(5);
    ASSERT_GT(first.size(), 20u);
    for (std::int64_t gap : first) {
        EXPECT_GE(gap, ShortestGapMs);
        EXPECT_LE(gap, LongestGapMs);
    }
    // A spread of more than a second shows that the gaps really vary rather than sitting at one
    // value within the bounds.
    EXPECT_GT(*std::max_element(first.begin(), first.end()) -
                  *std::min_element(first.begin(), first.end()),
              1000);
    // The same seed must give the same gaps and a different seed different ones, so the randomness
    // comes only from the seed.
    EXPECT_EQ(onsets(5), first);
    EXPECT_NE(onsets(6), first);
}

TEST_F(SessionRig, PresentationsLastOneSecondOrThreePulses) {
    for (bool pulsed : {false, true}) {
        finished.reset();
        player.played.clear();
        begin(setupFor(100, 15, pulsed));
        while (player.played.empty()) ASSERT_TRUE(clock.runNext());
        // A steady tone of 44100 frames at 44100 Hz lasts exactly one second. The pulsed figure is
        // checked as given.
        EXPECT_EQ(player.played[0].frames, pulsed ? 49613u : 44100u);
        EXPECT_EQ(player.played[0].sampleRate, 44100);
        // Device 3 is the one setupFor names, so the session must open the output it was given.
        EXPECT_EQ(player.output.device, 3u);
        session.stop();
    }
}

TEST_F(SessionRig, StopSilencesAtOnceAndEndsIncomplete) {
    listen([](const PlayedTone&) { return true; });
    begin(setupFor(100, 15, false));
    while (player.played.size() < 12) ASSERT_TRUE(clock.runNext());
    clock.advance(300);  // into the twelfth tone
    ASSERT_TRUE(player.playing);
    session.stop();
    EXPECT_FALSE(player.playing);
    EXPECT_TRUE(player.played.back().stopped);
    EXPECT_FALSE(player.opened);
    ASSERT_TRUE(finished.has_value());
    EXPECT_FALSE(finished->complete);
    EXPECT_FALSE(session.running());
    // The tone cut off by the stop is not scored.
    EXPECT_EQ(finished->presentations, 11);
    // 1 kHz in the right ear was found (heard down to the quietest level);
    // what came after was not reached.
    int measured = 0, notTested = 0;
    for (const EarResult& r : finished->results) {
        measured += r.status == ResultStatus::Measured || r.status == ResultStatus::BelowRange;
        notTested += r.status == ResultStatus::NotTested;
    }
    EXPECT_GE(measured, 1);
    // Each result is either found (measured or below range) or not tested. No search is left
    // half-scored by the stop.
    EXPECT_EQ(measured + notTested, static_cast<int>(finished->results.size()));
    EXPECT_EQ(finished->retest->status, ResultStatus::NotTested);
    // Nothing more plays, and the end is reported once.
    clock.advance(60000);
    EXPECT_EQ(player.played.size(), 12u);
    session.stop();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(SessionRig, AnOutputThatCannotOpenRefusesTheBegin) {
    // With an open error set, begin must return that text and start nothing: no finish is reported
    // and no tone plays even after ten seconds.
    player.openError = QStringLiteral("no such device");
    EXPECT_EQ(session.begin(setupFor(100, 15, false)), "no such device");
    EXPECT_FALSE(session.running());
    EXPECT_EQ(finishes, 0);
    clock.advance(10000);
    EXPECT_TRUE(player.played.empty());
}

// The listener sets the volume so that the reference tone is soft but
// clearly heard: a typical threshold lies that far under the reference.
int typicalThreshold(const CheckSession& session) {
    // Read during the set-up step, since referenceLevelDb is what the listener has just adjusted
    // the volume to.
    return session.referenceLevelDb() - ComfortableAboveThresholdDb;
}

TEST_F(SessionRig, OneCheckMeasuresATypicalEarAndAFiftyDecibelLossExactly) {
    // The default settings on an output that takes float samples.
    player.sampleBits = 32;
    const CheckSetup setup = setupFor(2000, 10, false, 3);
    int typical = 0;
    // typical is captured by reference because it is only known after beginSettingUp. The left ear
    // gets a loss of 50 dB at 2000 Hz and above.
    auto thresholdOf = [&typical](Ear ear, int f) {
        return typical + (ear == Ear::Left && f >= 2000 ? 50 : 0);
    };
    player.onPlay = [&](const PlayedTone& tone) {
        const auto [ear, peak] = earAndPeak(tone);
        const int f = testedFrequency();
        // Each threshold sits 2.5 dB under a grid level, so the listener hears exactly that level
        // and above, and the search should report the grid level itself.
        if (peak >= sinkPeak(setup, f, thresholdOf(ear, f) - 2.5))
            clock.callAt(tone.onsetMs + 450, [this] { session.press(); });
    };
    beginSettingUp(setup);
    // Must come after the set-up step begins and before the ear is answered, because the first
    // search tones use typical in onPlay.
    typical = typicalThreshold(session);
    session.answerEar(referenceEar());
    runToEnd();

    const CheckRecord& r = *finished;
    EXPECT_TRUE(r.complete);
    ASSERT_EQ(r.results.size(), 2 * AllFrequencies.size());
    for (const EarResult& result : r.results) {
        SCOPED_TRACE(testing::Message()
                     << earName(result.ear).toStdString() << " " << result.frequencyHz << " Hz");
        EXPECT_EQ(result.status, ResultStatus::Measured);
        EXPECT_EQ(result.thresholdDb, thresholdOf(result.ear, result.frequencyHz));
        ASSERT_TRUE(result.peakDbfs.has_value());
        // The recorded peak is checked against peakDbfs for the same base, output level and 32-bit
        // samples at the measured level.
        EXPECT_NEAR(*result.peakDbfs,
                    peakDbfs({2000, 10, 32}, result.frequencyHz, *result.thresholdDb), 1e-9);
    }
    ASSERT_TRUE(r.setup.has_value());
    EXPECT_EQ(*r.setup, (SetupRecord{1000, session.referenceLevelDb(), "passed"}));
    // −12.0 dB is the fake player's starting volume, the same value the volume-change message
    // below reports.
    EXPECT_EQ(r.outputVolumeDb, -12.0);
    // Shown, the typical ear reads 0 and the loss 50; saved, threshold_db is
    // the level on the check's own scale, as it always was.
    const ShownScale scale = shownScale(r);
    // The shown scale puts zero at the typical threshold, so a shown threshold is the measured
    // level minus typical. That gives 0 in the right ear and 50 in the left at 2000 Hz and above.
    EXPECT_EQ(r.shownZeroDb, typical);
    for (const EarResult& result : r.results) {
        SCOPED_TRACE(result.frequencyHz);
        const EarResult shown = onScale(result, scale);
        EXPECT_EQ(shown.thresholdDb, thresholdOf(result.ear, result.frequencyHz) - typical);
    }
    // Writing to JSON and reading back must keep every threshold on the check's own scale, and
    // keep the shown zero.
    const std::optional<CheckRecord> read = checkFromJson(checkToJson(r)).record;
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->results.size(), r.results.size());
    for (std::size_t i = 0; i < r.results.size(); ++i)
        EXPECT_EQ(read->results[i].thresholdDb, r.results[i].thresholdDb);
    EXPECT_EQ(read->shownZeroDb, typical);
    expectNoToneClipped();
}

TEST_F(SessionRig, AThresholdUnderTheQuietestLevelIsBelowRangeNeverMeasured) {
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        finished.reset();
        player.sampleBits = bits;
        const CheckSetup setup = setupFor(2000, 10, false);
        // 10 dB better than the quietest level at every frequency.
        auto thresholdOf = [this](Ear, int f) { return session.rangeAt(f).quietestDb - 10; };
        player.onPlay = [&](const PlayedTone& tone) {
            const auto [ear, peak] = earAndPeak(tone);
            const int f = testedFrequency();
            if (peak >= sinkPeak(setup, f, thresholdOf(ear, f) - 2.5))
                clock.callAt(tone.onsetMs + 450, [this] { session.press(); });
        };
        begin(setup);
        runToEnd();
        for (const EarResult& result : finished->results) {
            SCOPED_TRACE(result.frequencyHz);
            EXPECT_EQ(result.status, ResultStatus::BelowRange);
            EXPECT_EQ(result.thresholdDb, std::nullopt);
            EXPECT_EQ(result.quietestDb, session.rangeAt(result.frequencyHz).quietestDb);
        }
        // The saved status text must say below range and never measured, for 16-bit and 24-bit
        // samples alike.
        const QByteArray json = checkToJson(*finished);
        EXPECT_TRUE(json.contains("\"below range\"")) << json.toStdString();
        EXPECT_FALSE(json.contains("\"measured\""));
    }
}

TEST_F(SessionRig, AListenerWhoMissesTheFirstToneOfEveryFrequencyIsStillFound) {
    player.sampleBits = 32;
    const CheckSetup setup = setupFor(2000, 10, false, 8);
    int typical = 0;
    int lastStep = -1;
    player.onPlay = [&](const PlayedTone& tone) {
        const std::optional<CheckProgress> p = session.progress();
        if (!p) return;  // the reference tone
        // A change of step marks the first tone of a new search. lastStep starts at −1 so that the
        // very first search's first tone is also treated as first.
        const bool firstOfStep = p->step != lastStep;
        lastStep = p->step;
        const auto [ear, peak] = earAndPeak(tone);
        (void)ear;
        // The first tone of every search is never answered, whatever its level. After that, the
        // listener hears at typical − 2.5, in either ear.
        if (!firstOfStep && peak >= sinkPeak(setup, p->frequencyHz, typical - 2.5))
            clock.callAt(tone.onsetMs + 450, [this] { session.press(); });
    };
    beginSettingUp(setup);
    typical = typicalThreshold(session);
    session.answerEar(referenceEar());
    runToEnd();
    for (const EarResult& result : finished->results) {
        SCOPED_TRACE(testing::Message()
                     << earName(result.ear).toStdString() << " " << result.frequencyHz << " Hz");
        EXPECT_EQ(result.status, ResultStatus::Measured);
        EXPECT_EQ(result.thresholdDb, typical);
    }
    // The retest search, with its first tone missed too, must land on the same level.
    EXPECT_EQ(finished->retest->thresholdDb, typical);
}

// The same consistent listener with and without a lapse on the first tone
// of every frequency: through a whole check, where the lapses also change
// the catch presentations and the neighbours each search leans on, the fine
// method's thresholds move by 3 dB at most (a lapse that counted moved one by
// 10 dB), and every interval holds the listener's threshold. The search on
// its own keeps them within 2 dB (FineSearchTest).
TEST_F(SessionRig, OneMissedFirstToneMovesAFineThresholdLittle) {
    player.sampleBits = 32;
    CheckSetup setup = setupFor(2000, 10, false, 8);
    setup.method = SearchMethodKind::Fine;
    // Filled on the first pass and read by index on the second. This relies on both passes giving
    // results in the same order, with the retest appended last.
    std::vector<std::optional<EarResult>> withoutMisses;
    for (bool missFirst : {false, true}) {
        SCOPED_TRACE(missFirst ? "missing the first tone" : "answering every tone");
        finished.reset();
        // Declared inside the loop so each pass starts fresh. onPlay is replaced on every pass, so
        // it never refers to the previous pass's variables.
        int typical = 0;
        int lastStep = -1;
        player.onPlay = [&](const PlayedTone& tone) {
            const std::optional<CheckProgress> p = session.progress();
            if (!p) return;
            const bool firstOfStep = p->step != lastStep;
            lastStep = p->step;
            if (missFirst && firstOfStep) return;
            if (earAndPeak(tone).second >= sinkPeak(setup, p->frequencyHz, typical - 2.5))
                clock.callAt(tone.onsetMs + 450, [this] { session.press(); });
        };
        beginSettingUp(setup);
        typical = typicalThreshold(session);
        session.answerEar(referenceEar());
        runToEnd();
        std::vector<EarResult> all = finished->results;
        ASSERT_TRUE(finished->retest.has_value());
        all.push_back(*finished->retest);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const EarResult& result = all[i];
            SCOPED_TRACE(testing::Message() << earName(result.ear).toStdString() << " "
                                            << result.frequencyHz << " Hz");
            ASSERT_EQ(result.status, ResultStatus::Measured);
            ASSERT_TRUE(result.thresholdDb && result.intervalDb);
            // typical − 2.5 is the listener's real threshold between grid levels, so the reported
            // interval must contain it.
            EXPECT_LE(result.intervalDb->lowDb, typical - 2.5);
            EXPECT_GE(result.intervalDb->highDb, typical - 2.5);
            if (!missFirst) {
                withoutMisses.push_back(result);
                continue;
            }
            ASSERT_LT(i, withoutMisses.size());
            // Each result of the pass with misses is compared with the same ear and frequency from
            // the pass without them, to within 3 dB.
            EXPECT_LE(std::abs(*result.thresholdDb - *withoutMisses[i]->thresholdDb), 3);
        }
    }
}

// Listeners who answer late every time, as many older listeners do: the
// window widens to their answers, and no threshold is lost to it.
TEST_F(SessionRig, ListenersWhoAlwaysPressLateAreMeasuredEverywhere) {
    struct Row {
        SearchMethodKind method;
        int pressAfterOnsetMs;
    };
    // A steady tone lasts one second, so these presses come 600 ms and 1100 ms after the tone
    // ends.
    const Row rows[] = {{SearchMethodKind::Standard, 1600},
                        {SearchMethodKind::Fine, 1600},
                        {SearchMethodKind::Standard, 2100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << methodName(row.method).toStdString() << ", presses "
                                        << row.pressAfterOnsetMs << " ms after onset");
        finished.reset();
        player.played.clear();
        player.sampleBits = 32;
        CheckSetup setup = setupFor(2000, 10, false, 5);
        setup.method = row.method;
        int typical = 0;
        player.onPlay = [&](const PlayedTone& tone) {
            const std::optional<CheckProgress> p = session.progress();
            if (!p) return;
            if (earAndPeak(tone).second >= sinkPeak(setup, p->frequencyHz, typical - 2.5))
                clock.callAt(tone.onsetMs + row.pressAfterOnsetMs, [this] { session.press(); });
        };
        beginSettingUp(setup);
        typical = typicalThreshold(session);
        session.answerEar(referenceEar());
        runToEnd();
        EXPECT_TRUE(finished->complete);
        EXPECT_EQ(finished->falseAlarms, 0);
        // At least one answer arrived late before the window widened to take them.
        EXPECT_GE(session.lateAnswers(), 1);
        // The window must stretch at least to the press delay, but never past LongestResponseMs.
        EXPECT_GE(session.responseWindowMs(), row.pressAfterOnsetMs);
        EXPECT_LE(session.responseWindowMs(), LongestResponseMs);
        for (const EarResult& result : finished->results) {
            SCOPED_TRACE(testing::Message() << earName(result.ear).toStdString() << " "
                                            << result.frequencyHz << " Hz");
            ASSERT_EQ(result.status, ResultStatus::Measured);
            // The real threshold is typical − 2.5, so this allows any result from typical − 5 to
            // typical.
            EXPECT_LE(std::abs(*result.thresholdDb - (typical - 2.5)), 2.5);
        }
    }
}

TEST_F(SessionRig, RandomPressesBesideTheAnswersLeaveThresholdsWithinFiveDecibels) {
    const CheckSetup setup = setupFor(100, 15, false, 21);
    std::mt19937 chance(77);
    // About 6 a minute, at random, whatever is playing.
    std::exponential_distribution<double> nextPress(6.0 / 60000.0);
    int randomPresses = 0;
    // Schedules its own next call until the session stops running, so the chain ends with the
    // check and the clock can run dry.
    std::function<void()> pressAtRandom = [&] {
        if (!session.running()) return;
        ++randomPresses;
        session.press();
        clock.callAt(clock.nowMs() + static_cast<std::int64_t>(nextPress(chance)), pressAtRandom);
    };
    listen([&](const PlayedTone& tone) {
        const auto [ear, peak] = earAndPeak(tone);
        const int f = testedFrequency();
        return peak >= sinkPeak(setup, f, thresholdDb(ear, f) - 2.5);
    });
    begin(setup);
    // The first random press is scheduled only after begin, so none lands in the set-up step.
    clock.callAt(clock.nowMs() + static_cast<std::int64_t>(nextPress(chance)), pressAtRandom);
    runToEnd();

    const CheckRecord& r = *finished;
    EXPECT_TRUE(r.complete);
    EXPECT_GT(randomPresses, 20);
    EXPECT_GT(r.falseAlarms, 0);
    // Not every random press becomes a false alarm, but no more false alarms can be recorded than
    // random presses were made.
    EXPECT_LE(r.falseAlarms, randomPresses);
    // About one presentation in eight is silent.
    EXPECT_GE(r.catchPresentations * 16, r.presentations);
    EXPECT_LE(r.catchPresentations * 5, r.presentations);
    EXPECT_LE(r.catchFalseAlarms, r.catchPresentations);
    for (const EarResult& result : r.results) {
        SCOPED_TRACE(testing::Message()
                     << earName(result.ear).toStdString() << " " << result.frequencyHz << " Hz");
        const int expected = thresholdDb(result.ear, result.frequencyHz);
        const PresentableLevels range = session.rangeAt(result.frequencyHz);
        // A threshold within 5 dB of the quietest level may be reported below range, which this
        // test accepts.
        if (expected - 5 <= range.quietestDb && result.status == ResultStatus::BelowRange) continue;
        // A threshold above the loudest playable level cannot be reached, so no response is the
        // only right result there.
        if (expected > range.loudestDb) {
            EXPECT_EQ(result.status, ResultStatus::NoResponse);
            continue;
        }
        ASSERT_EQ(result.status, ResultStatus::Measured);
        EXPECT_LE(std::abs(*result.thresholdDb - expected), 5);
    }
}

// Where the response window closes after onset, from the answers learnt.
TEST(ResponseWindow, ReachesTheListenersSlowAnswersWithinItsBounds) {
    struct Row {
        const char* name;
        std::vector<std::int64_t> answersMs;
        int closesAfterMs;
    };
    const std::vector<std::int64_t> quick(20, 450);
    std::vector<std::int64_t> quickAndOneSlow(19, 500);
    quickAndOneSlow.push_back(2000);
    std::vector<std::int64_t> slowTail(18, 500);
    slowTail.insert(slowTail.end(), {1900, 2000});
    // One slow answer in twenty, the top 5%, leaves the window at 1500. With two slow answers,
    // 1900 and 2000, the window follows 1900, the lower of the two, plus the margin. A single 3000
    // ms answer is capped at LongestResponseMs.
    const Row rows[] = {
        {"nothing learnt: the tone and half a second", {}, 1500},
        {"quick answers never shorten it", quick, 1500},
        {"one answer 1.6 s after onset: that and the margin", {1600}, 1600 + ResponseMarginMs},
        {"an answer after 3 s: no further than the bound", {3000}, LongestResponseMs},
        {"one slow answer in twenty is beyond the 95th percentile", quickAndOneSlow, 1500},
        {"two slow answers in twenty reach it", slowTail, 1900 + ResponseMarginMs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The window starts by closing 1500 ms after onset and is then fed each answer time.
        ResponseWindow window(1500);
        for (std::int64_t ms : row.answersMs) window.learn(ms);
        EXPECT_EQ(window.closesAfterMs(), row.closesAfterMs);
    }
}

// The fine searches are told how often this listener presses with no tone:
// rarely for one who answers only tones, often for one who also presses at
// random between them.
TEST(SessionFalseAlarms, EachFineSearchIsToldTheRateSeenSoFar) {
    const struct {
        const char* name;
        double pressesPerMinute;  // at random, besides the answers
        double lowestLastRate;
        double highestLastRate;
    } rows[] = {
        {"answers only", 0, 0, 0.05},
        {"presses often between tones", 20, 0.15, 0.4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row builds its own clock, player and session: one ear, four frequencies and a
        // search hook, none of which the fixture sets up.
        ManualClock clock;
        FakeTonePlayer player{clock};
        CheckSession session{clock, player};
        bool finished = false;
        session.onFinished = [&](const CheckRecord&, const QString&) { finished = true; };
        CheckSetup setup;
        setup.ears = {Ear::Right};
        setup.frequencies = {1000, 2000, 4000, 500};
        setup.baseAmplitude = 100;
        setup.output = ToneOutput{3, QStringLiteral("Headphones"), 44100, 15};
        setup.seed = 5;
        setup.method = SearchMethodKind::Fine;
        std::vector<std::optional<double>> told;
        // The hook records the false alarm rate each search is given, then builds the ordinary
        // fine search with the same limits.
        setup.makeSearch = [&](const SearchLimits& limits, std::function<bool(int)> playable) {
            told.push_back(limits.falseAlarmRate);
            return makeFineSearch(limits, std::move(playable));
        };
        ASSERT_EQ(session.begin(setup), QString());
        const PlayedTone reference = player.played.back();
        clock.advanceTo(reference.endMs + 500);
        // The reference is answered by whichever channel carries a positive peak.
        session.answerEar(reference.leftPeak > 0 ? Ear::Left : Ear::Right);
        ASSERT_TRUE(session.running());
        // Hears everything from 20 dB up.
        player.onPlay = [&](const PlayedTone& tone) {
            const std::optional<CheckProgress> p = session.progress();
            const double peak = std::max(tone.leftPeak, tone.rightPeak);
            // at20 is the level-20 peak at the frequency under test. Peaks up to 1% under it still
            // count as heard.
            const double at20 = static_cast<double>(
                amplitudeAtLevel(setup.baseAmplitude, p ? p->frequencyHz : 0, 20).peak);
            if (p && peak >= 0.99 * at20)
                clock.callAt(tone.onsetMs + 450, [&] { session.press(); });
        };
        std::mt19937 chance(3);
        std::function<void()> pressAtRandom = [&] {
            if (!session.running()) return;
            session.press();
            // The rate is per millisecond: 20 presses a minute means a mean wait of 3000 ms.
            std::exponential_distribution<double> next(row.pressesPerMinute / 60000.0);
            clock.callAt(clock.nowMs() + static_cast<std::int64_t>(next(chance)), pressAtRandom);
        };
        // Started only for a positive rate, since std::exponential_distribution requires a rate
        // above zero.
        if (row.pressesPerMinute > 0) pressAtRandom();
        while (!finished && clock.runNext()) ASSERT_LT(clock.nowMs(), 3600 * 1000);
        ASSERT_TRUE(finished);

        // Four frequencies in one ear plus the retest make at least five searches.
        ASSERT_GE(told.size(), 5u);  // four frequencies and the retest
        // The first search is given no rate, because no presses without a tone have been seen yet.
        EXPECT_FALSE(told.front().has_value()) << "nothing seen before the first search";
        ASSERT_TRUE(told.back().has_value());
        EXPECT_GE(*told.back(), row.lowestLastRate);
        EXPECT_LE(*told.back(), row.highestLastRate);
    }
}

TEST_F(SessionRig, CatchPresentationsAreAboutOneInEightNeverTwoInARowAndFollowTheSeed) {
    auto sequence = [this](std::uint32_t seed) {
        finished.reset();
        player.played.clear();
        // Each pair holds an onset and whether it was silent. Sorting by onset interleaves catch
        // presentations with tones in the order they came.
        std::vector<std::pair<std::int64_t, bool>> presented;  // onset, silent
        session.onCatchPresentation = [&presented](std::int64_t at) {
            presented.push_back({at, true});
        };
        listen([](const PlayedTone&) { return true; });
        begin(setupFor(100, 15, false, seed));
        runToEnd();
        session.onCatchPresentation = nullptr;
        for (const PlayedTone& tone : player.played) presented.push_back({tone.onsetMs, false});
        std::sort(presented.begin(), presented.end());
        std::vector<bool> silent;
        for (const auto& p : presented) silent.push_back(p.second);
        // The record's catch count must match the number of silent presentations seen in the
        // sequence.
        EXPECT_EQ(finished->catchPresentations,
                  static_cast<int>(std::count(silent.begin(), silent.end(), true)));
        return silent;
    };
    int silentCount = 0, total = 0;
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        const std::vector<bool> silent = sequence(seed);
        ASSERT_FALSE(silent.empty());
        EXPECT_FALSE(silent.front()) << "the first presentation sounds";
        // Checks every adjacent pair, so two silent presentations in a row fail on any seed.
        for (std::size_t i = 1; i < silent.size(); ++i)
            EXPECT_FALSE(silent[i] && silent[i - 1]) << "seed " << seed << " at " << i;
        silentCount += static_cast<int>(std::count(silent.begin(), silent.end(), true));
        total += static_cast<int>(silent.size());
        // Running the same seed again must reproduce the whole silent/sounding sequence.
        EXPECT_EQ(sequence(seed), silent) << "seed " << seed;
    }
    // Across the four seeds, silent presentations must make up between one in twelve and one in
    // six of all presentations.
    EXPECT_GE(silentCount * 12, total);
    EXPECT_LE(silentCount * 6, total);
}

TEST_F(SessionRig, APressInACatchPresentationIsAFalseAlarmAndNotAnAnswer) {
    int catches = 0;
    session.onCatchPresentation = [&](std::int64_t at) {
        ++catches;
        // The first press 450 ms after the silent onset is a false alarm. The second, at 600 ms,
        // tests that a catch is counted once.
        clock.callAt(at + 450, [this] { session.press(); });
        clock.callAt(at + 600, [this] { session.press(); });  // a second press is not counted
    };
    listen([](const PlayedTone&) { return true; });
    begin(setupFor(100, 15, false, 5));
    runToEnd();
    ASSERT_GT(catches, 0);
    EXPECT_EQ(finished->catchPresentations, catches);
    // Each catch adds exactly one to both counts. No other false alarms are expected, because
    // every tone is answered 450 ms after its onset.
    EXPECT_EQ(finished->catchFalseAlarms, catches);
    EXPECT_EQ(finished->falseAlarms, catches);
    EXPECT_EQ(finished->presentations, static_cast<int>(player.played.size()));
}

TEST_F(SessionRig, TheEarCheckStartsTheSearchesOrEndsTheCheckAfterTwoWrongAnswers) {
    struct Row {
        const char* name;
        std::vector<bool> answersRight;
        bool passes;
    };
    const Row rows[] = {{"right at once", {true}, true},
                        {"one wrong, then right", {false, true}, true},
                        {"two wrong", {false, false}, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        finished.reset();
        failure.clear();
        player.played.clear();
        player.onPlay = nullptr;
        beginSettingUp(setupFor(2000, 10, false, 11));
        // The reference is pulsed, at 1 kHz, at the reference level, and repeats until answered.
        const PlayedTone first = player.played.back();
        EXPECT_EQ(first.frames, 49613u);
        EXPECT_NEAR(earAndPeak(first).second,
                    sinkPeak(setupFor(2000, 10, false), 1000, session.referenceLevelDb()), 0.5);
        // Waiting past the repeat gap shows that the reference plays again while no answer has
        // been given.
        clock.advanceTo(first.endMs + ReferenceRepeatGapMs + 10);
        ASSERT_EQ(player.played.size(), 2u);
        // There is no progress while the set-up step is still running.
        EXPECT_FALSE(session.progress().has_value());
        for (bool right : row.answersRight) {
            const std::size_t before = player.played.size();
            const Ear ear = referenceEar();
            session.answerEar(right ? ear : otherEar(ear));
            // Answering, right or wrong, silences the reference at once.
            EXPECT_FALSE(player.playing);
            // After a first wrong answer the session stays in set-up and plays one more reference
            // after the gap. After a second wrong answer it has already ended, so this branch is
            // skipped.
            if (!right && session.running()) {
                // Played again, in an ear drawn afresh.
                clock.advance(ReferenceRepeatGapMs + 10);
                EXPECT_EQ(player.played.size(), before + 1);
                EXPECT_TRUE(session.settingUp());
            }
        }
        if (row.passes) {
            ASSERT_TRUE(session.running());
            EXPECT_FALSE(session.settingUp());
            ASSERT_TRUE(session.progress().has_value());
            EXPECT_EQ(session.progress()->frequencyHz, 1000);
            // The first search starts at the reference level.
            const std::size_t before = player.played.size();
            while (player.played.size() == before) ASSERT_TRUE(clock.runNext());
            // The first search tone must match the reference peak to within half a unit, since the
            // first search starts at the reference level.
            EXPECT_NEAR(earAndPeak(player.played.back()).second,
                        sinkPeak(setupFor(2000, 10, false), 1000, session.referenceLevelDb()), 0.5);
            EXPECT_EQ(session.record().setup->earCheck, "passed");
            session.stop();
        } else {
            ASSERT_TRUE(finished.has_value());
            EXPECT_EQ(failure, EarCheckFailedMessage);
            EXPECT_EQ(failure,
                      "The tone was in the other ear. Your headphones may be on the wrong way "
                      "round, or the sound reaches only one ear: check them and begin again.");
            EXPECT_FALSE(finished->complete);
            EXPECT_EQ(finished->setup->earCheck, "failed");
            for (const EarResult& result : finished->results)
                EXPECT_EQ(result.status, ResultStatus::NotTested);
            // No search ran, so nothing was presented, and the output was closed.
            EXPECT_EQ(finished->presentations, 0);
            EXPECT_FALSE(player.opened);
        }
    }
}

TEST_F(SessionRig, AnOutputEndingInATonesMiddleStopsTheCheckAtOnceWithoutScoringIt) {
    // The listener presses for any tone with a positive peak in either channel.
    listen([](const PlayedTone& tone) { return tone.rightPeak > 0 || tone.leftPeak > 0; });
    begin(setupFor(2000, 10, false));
    while (player.played.size() < 3) ASSERT_TRUE(clock.runNext());
    // The failure comes 200 ms into the third tone, which then goes unscored. Only the first two
    // presentations count.
    const std::int64_t failAt = player.played.back().onsetMs + 200;
    clock.callAt(failAt, [this] { player.fail(QStringLiteral("the sink was removed")); });
    clock.advanceTo(failAt + 500);
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(failure, "The sound output stopped: the sink was removed");
    EXPECT_FALSE(finished->complete);
    EXPECT_EQ(finished->presentations, 2);
    EXPECT_FALSE(session.running());
    EXPECT_FALSE(player.opened);
    EXPECT_TRUE(checkToJson(*finished).contains("\"complete\": false"));
    EXPECT_EQ(finishes, 1);
    // After the failure no event is left on the clock, so nothing more can play or report.
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(SessionRig, AToneHeldUpOnTheWayIsPresentedAgainNotScored) {
    auto run = [this](bool stall) {
        finished.reset();
        player.played.clear();
        const CheckSetup setup = setupFor(100, 15, false, 4);
        listen([&](const PlayedTone& tone) {
            const auto [ear, peak] = earAndPeak(tone);
            const int f = testedFrequency();
            return peak >= sinkPeak(setup, f, thresholdDb(ear, f) - 2.5);
        });
        begin(setup);
        if (stall) {
            while (player.played.size() < 2) ASSERT_TRUE(clock.runNext());
            // Set after two tones have played, so it holds up the third tone, index 2 in played.
            player.stallNextToneMs = 20000;
        }
        runToEnd();
    };
    run(false);
    const CheckRecord steady = *finished;
    const std::size_t steadyTones = player.played.size();
    run(true);
    // The held-up tone is neither scored nor allowed to change the search. Its replay leaves the
    // results and presentation count the same as in the steady run, with one extra tone played.
    EXPECT_EQ(finished->results, steady.results);
    EXPECT_EQ(finished->presentations, steady.presentations);
    EXPECT_EQ(player.played.size(), steadyTones + 1);
    // One second of tone plus the 20000 ms hold gives 21000 ms between its onset and end.
    EXPECT_EQ(player.played[2].endMs - player.played[2].onsetMs, 21000);
}

TEST_F(SessionRig, AVolumeChangePausesTheCheckUntilTheVolumeIsSetBack) {
    listen([](const PlayedTone&) { return true; });
    begin(setupFor(100, 15, false));
    while (player.played.size() < 5) ASSERT_TRUE(clock.runNext());
    clock.advance(300);
    ASSERT_TRUE(player.playing);
    int progressCalls = 0;
    session.onProgress = [&] { ++progressCalls; };
    // Changing the volume from the −12 dB held since set-up stops the fifth tone at once and
    // pauses the check.
    player.setVolume(-6.0);
    EXPECT_FALSE(player.playing);
    EXPECT_TRUE(player.played.back().stopped);
    EXPECT_TRUE(session.paused());
    EXPECT_GE(progressCalls, 1);
    EXPECT_EQ(session.pauseMessage(),
              "The volume changed from \u221212.0 dB (63 %) to \u22126.0 dB (79 %) during the "
              "check. Set it back to continue, or stop the check.");
    // Nothing plays and presses are not counted while it waits; 1 dB off is
    // not yet back, 0.4 dB off is.
    session.press();
    clock.advance(60000);
    EXPECT_EQ(player.played.size(), 5u);
    player.setVolume(-11.0);
    EXPECT_TRUE(session.paused());
    EXPECT_TRUE(session.pauseMessage().contains("\u221211.0 dB"));
    player.setVolume(-12.4);
    EXPECT_FALSE(session.paused());
    runToEnd();
    EXPECT_TRUE(finished->complete);
    EXPECT_EQ(finished->falseAlarms, 0);
    // The stopped tone was not scored.
    EXPECT_EQ(finished->presentations, static_cast<int>(player.played.size()) - 1);
    // The record keeps the volume held since set-up, not any value seen during the pause.
    EXPECT_EQ(finished->outputVolumeDb, -12.0);
    EXPECT_TRUE(checkToJson(*finished).contains("\"output_volume_db\": -12"));
}

TEST_F(SessionRig, TheVolumeSetDuringSetUpIsTheOneTheCheckHoldsTo) {
    beginSettingUp(setupFor(100, 15, false));
    player.setVolume(-20.0);  // the listener turns it down to make the tone soft
    EXPECT_TRUE(session.settingUp());
    EXPECT_FALSE(session.paused());
    session.answerEar(referenceEar());
    // The volume held to is the one set when the ear is answered: −20, after the listener turned
    // it down during set-up.
    EXPECT_EQ(session.record().outputVolumeDb, -20.0);
    // 0.3 dB off keeps the check running; 8 dB off pauses it.
    player.setVolume(-20.3);
    EXPECT_FALSE(session.paused());
    player.setVolume(-12.0);
    EXPECT_TRUE(session.paused());
    session.stop();
    EXPECT_EQ(finished->outputVolumeDb, -20.0);
}

TEST_F(SessionRig, AVolumeThatCannotBeReadIsSavedAsNullAndSaidOnce) {
    player.volumeDb = std::nullopt;
    QStringList notices;
    session.onNotice = [&](const QString& text) { notices << text; };
    listen([](const PlayedTone&) { return true; });
    begin(setupFor(100, 15, false));
    runToEnd();
    // The notice that the volume cannot be read is given once for the whole check, not for every
    // tone.
    EXPECT_EQ(notices, QStringList{UnknownVolumeNotice});
    EXPECT_TRUE(UnknownVolumeNotice.contains("cannot be compared"));
    EXPECT_TRUE(finished->complete);
    EXPECT_EQ(finished->outputVolumeDb, std::nullopt);
    EXPECT_TRUE(checkToJson(*finished).contains("\"output_volume_db\": null"));
}

// The time a check takes, from the method figures of a default check (13
// searches: 5.6 minutes by the fine method, 8.7 by the standard one), and the
// time left from the searches still to come.
TEST(CheckDuration, FollowsTheSearchesChosenAndLeft) {
    // The figures fit ears times frequencies, plus one when the last argument is true: 2 × 6 + 1 =
    // 13 and 1 × 6 = 6. With no ears there is no search at all, retest or not.
    EXPECT_EQ(checkSteps(2, 6, true), 13);
    EXPECT_EQ(checkSteps(1, 6, false), 6);
    EXPECT_EQ(checkSteps(0, 6, true), 0);
    const struct {
        int steps;
        SearchMethodKind method;
        const char* said;
    } wholes[] = {
        {13, SearchMethodKind::Fine, "about 6 minutes"},
        {13, SearchMethodKind::Standard, "about 9 minutes"},
        {26, SearchMethodKind::Fine, "about 11 minutes"},
        {2, SearchMethodKind::Fine, "about a minute"},
        {1, SearchMethodKind::Fine, "less than a minute"},
    };
    // 13 fine searches read as about 6 minutes and 26 as about 11. Shorter checks read as about a
    // minute, or less.
    for (const auto& w : wholes)
        EXPECT_EQ(durationText(estimatedSeconds(w.steps, w.method)), w.said) << w.steps;
    const struct {
        // 5.6 minutes is 336 s for 13 fine searches. With six and a half of 13 searches to go,
        // half of that is left: 168 s. A search past its most presentations leaves 0, never a
        // negative time.
        CheckProgress progress;
        int seconds;
    } lefts[] = {
        {{Ear::Right, 1000, false, 0, 13, 0, 20}, 336},
        {{Ear::Right, 1000, false, 6, 13, 10, 20}, 168},  // six and a half of 13 to go
        {{Ear::Left, 8000, false, 12, 13, 20, 20}, 0},
        {{Ear::Left, 8000, false, 12, 13, 40, 20}, 0},  // past its most: nothing left, not less
    };
    for (const auto& l : lefts)
        EXPECT_EQ(secondsLeft(l.progress, SearchMethodKind::Fine), l.seconds) << l.progress.step;
}

}  // namespace
