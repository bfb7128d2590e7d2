/*
 * Table-tests comparability(): each row alters a copy of sampleCheck() and expects both the
 * comparable flag and the exact reason text, which is empty when the two checks compare.
 */
#include <gtest/gtest.h>

#include <functional>

#include "SampleChecks.h"
#include "check/records/CheckComparison.h"
#include "support/QtPrint.h"

using namespace check;

TEST(CheckComparison, OnlyChecksMadeTheSameWayCompareAndTheOthersSayWhy) {
    struct Row {
        const char* name;
        std::function<void(CheckRecord&)> change;
        bool comparable;
        const char* reason;
    };
    // A volume 0.4 dB off still compares while -6.0 dB does not, so volumes match within a
    // tolerance rather than exactly; the expected reasons write the minus as U+2212, not an ASCII
    // hyphen.
    const Row rows[] = {
        {"the same settings", [](CheckRecord&) {}, true, ""},
        {"a volume 0.4 dB away", [](CheckRecord& r) { r.outputVolumeDb = -12.1; }, true, ""},
        {"another volume", [](CheckRecord& r) { r.outputVolumeDb = -6.0; }, false,
         "made at another volume: \u22126.0 dB"},
        {"another output", [](CheckRecord& r) { r.device = "Speakers"; }, false,
         "made on another output: Speakers"},
        {"another slider position", [](CheckRecord& r) { r.outputLevel = 9; }, false,
         "made at another Volume slider position: 9"},
        {"another base amplitude", [](CheckRecord& r) { r.baseAmplitude = 100; }, false,
         "made with another base amplitude: 100"},
        {"another sample rate", [](CheckRecord& r) { r.sampleRate = 48000; }, false,
         "made at another sample rate: 48000 Hz"},
        {"a volume that could not be read", [](CheckRecord& r) { r.outputVolumeDb.reset(); }, false,
         "made with an output volume that could not be read"},
        {"a version-1 file", [](CheckRecord& r) { r = versionOneCheck(); }, false,
         "made before volumes were recorded"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CheckRecord other = sampleCheck();
        row.change(other);
        // A fresh sampleCheck() is always the left side, so each row's change touches only the
        // right one.
        const Comparability c = comparability(sampleCheck(), other);
        EXPECT_EQ(c.comparable, row.comparable);
        EXPECT_EQ(c.reason, QString::fromUtf8(row.reason));
    }
    // Version-1 files compare among themselves on the same terms.
    CheckRecord oldOther = versionOneCheck();
    // Two version-1 records still compare, yet a different slider position separates them, so the
    // other settings are still checked when no volume was recorded.
    EXPECT_TRUE(comparability(versionOneCheck(), oldOther).comparable);
    oldOther.outputLevel = 3;
    EXPECT_FALSE(comparability(versionOneCheck(), oldOther).comparable);
}
