/*
 * Tests the notes drawn from a finished check: retest disagreement, cross-hearing between ears,
 * and presses with no tone. Each row edits a fresh sampleCheck() and checks the predicate and
 * whether resultNotes() carries the matching sentence.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "SampleChecks.h"
#include "check/records/CheckNotes.h"
#include "support/QtPrint.h"

using namespace check;

TEST(CheckNotes, TheRetestDisagreesOnlyBeyondFiveDecibels) {
    // The difference is the absolute gap between results[0] and the retest, e.g. 15 and 5 give 10;
    // a missing threshold on either side gives no difference and no disagreement.
    const struct {
        std::optional<int> first, retest;
        std::optional<int> difference;
        bool disagrees;
    } rows[] = {
        {5, 5, 0, false},
        {5, 10, 5, false},
        {5, 0, 5, false},
        {5, 15, 10, true},
        {15, 5, 10, true},
        {5, std::nullopt, std::nullopt, false},
        {std::nullopt, 5, std::nullopt, false},
    };
    for (const auto& row : rows) {
        CheckRecord r = sampleCheck();
        r.results[0].thresholdDb = row.first;
        // Without a threshold the result is marked NoResponse rather than left Measured.
        r.results[0].status = row.first ? ResultStatus::Measured : ResultStatus::NoResponse;
        r.retest->thresholdDb = row.retest;
        EXPECT_EQ(retestDifferenceDb(r), row.difference);
        EXPECT_EQ(retestDisagrees(r), row.disagrees);
        EXPECT_EQ(resultNotes(r).join("\n").contains("retest"), row.disagrees);
    }
}

TEST(CheckNotes, EarsFortyDecibelsApartGetTheCrossHearingNote) {
    const struct {
        int right, left;
        bool noted;
    } rows[] = {{0, 39, false}, {0, 40, true}, {50, 5, true}, {20, 20, false}};
    for (const auto& row : rows) {
        CheckRecord r = sampleCheck();
        r.results[3] = measured(Ear::Left, 1000, row.left, 60, -40.0);
        r.results[0].thresholdDb = row.right;
        // The retest follows results[0] so no retest note joins the notes searched below.
        r.retest->thresholdDb = row.right;
        EXPECT_EQ(crossHearingFrequencies(r),
                  row.noted ? std::vector<int>{1000} : std::vector<int>{});
        const QString notes = resultNotes(r).join("\n");
        EXPECT_EQ(notes.contains("the better ear may have heard the poorer ear's tone"), row.noted)
            << notes.toStdString();
        if (row.noted) {
            EXPECT_TRUE(notes.contains("at 1000 Hz"));
        }
    }
}

TEST(CheckNotes, PressesWithNoToneAreNotedFromTheGapsOrTheCatchPresentations) {
    const struct {
        int falseAlarms, presentations, catches, catchAlarms;
        bool noted;
    } rows[] = {{0, 60, 8, 0, false},
                {2, 60, 8, 0, false},
                {6, 60, 8, 0, true},
                {2, 60, 8, 2, true},
                {2, 60, 9, 2, false},
                {1, 60, 2, 1, false},
                // saved before there were silent presentations
                {14, 104, 0, 0, true}};
    for (const auto& row : rows) {
        CheckRecord r = sampleCheck();
        r.falseAlarms = row.falseAlarms;
        r.presentations = row.presentations;
        r.catchPresentations = row.catches;
        r.catchFalseAlarms = row.catchAlarms;
        EXPECT_EQ(manyFalseAlarms(r), row.noted) << row.falseAlarms << " " << row.catchAlarms;
        const QString notes = resultNotes(r).join("\n");
        EXPECT_EQ(notes.contains("when no tone was playing"), row.noted) << notes.toStdString();
        // The silent presentations are mentioned only when the check had some.
        EXPECT_EQ(notes.contains("silent presentations"), row.noted && row.catches > 0)
            << notes.toStdString();
    }
}
