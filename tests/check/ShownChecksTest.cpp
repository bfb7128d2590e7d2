/*
 * Drives ShownChecks, which decides what the results view shows: the check on screen and its file,
 * an error for an unreadable file, a grey saved check to compare against, an unsaved finished
 * check kept aside, whether export and saving again are offered, and which check the trend uses.
 * Each row replays a sequence of calls on a fresh state, with a history vector the row may edit as
 * the checks folder would change. The parameterised test then checks every one of those outputs.
 * Records are told apart only by equality with the fixture's named checks. A last test pins down
 * which results count as a result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "SampleChecks.h"
#include "check/records/ShownChecks.h"

using namespace check;

namespace {

// Copies the sample check and gives it its own start, 9:30 at UTC+1 on the given day, and a finish
// 420 seconds (seven minutes) later, so the fixture's checks differ from one another by their
// times.
CheckRecord madeOnDay(int day) {
    CheckRecord r = sampleCheck();
    r.started = QDateTime(QDate(2026, 12, day), QTime(9, 30), QTimeZone(3600));
    r.finished = r.started.addSecs(420);
    return r;
}

// The checks the rows are made of: three saved ones (one made on another
// output), an unreadable file, a running check and one that could not be saved.
struct Checks {
    CheckRecord newest = madeOnDay(3);
    CheckRecord older = madeOnDay(2);
    // Differs also in its device; the rows expect a grey from another output to be refused, and
    // showing this check to drop a grey.
    CheckRecord otherOutput = [] {
        CheckRecord r = madeOnDay(1);
        r.device = QStringLiteral("Speakers");
        return r;
    }();
    // Stands for a check just begun: not complete, no retest, and every result reset to a default
    // EarResult that keeps only its ear and frequency, so hasResult finds nothing in it.
    CheckRecord running = [] {
        CheckRecord r = madeOnDay(4);
        r.complete = false;
        // Stopped at the set-up step: no ear was tested.
        for (EarResult& result : r.results) {
            EarResult untested;
            untested.ear = result.ear;
            untested.frequencyHz = result.frequencyHz;
            result = untested;
        }
        r.retest.reset();
        return r;
    }();
    // The check that has just finished; rows either save it under a path or keep it unsaved.
    CheckRecord unsaved = madeOnDay(5);

    // As the checks folder lists them, newest first.
    std::vector<HistoryEntry> saved() const {
        // The damaged entry has no record, only its error text, so choosing it shows the error and
        // comparing with it gives no grey.
        return {{"/c/newest.json", newest},
                {"/c/older.json", older},
                {"/c/other-output.json", otherOutput},
                {"/c/damaged.json", std::nullopt, "not a hearing check file"}};
    }
    // Maps a record back to the fixture name it equals, "none" for an empty optional and "another"
    // when it equals none of them, so a failing row reports names.
    std::string nameOf(const std::optional<CheckRecord>& r) const {
        if (!r) return "none";
        for (const auto& [name, check] :
             {std::pair{"newest", &newest}, std::pair{"older", &older},
              std::pair{"other output", &otherOutput}, std::pair{"running", &running},
              std::pair{"unsaved", &unsaved}})
            if (*r == *check) return name;
        return "another";
    }
};

// Removes a file's entry as the folder would after the file is deleted; the row then calls
// followHistory again so the state can notice.
void removeEntry(std::vector<HistoryEntry>& history, const QString& path) {
    std::erase_if(history, [&](const HistoryEntry& e) { return e.path == path; });
}

// Throws when no entry has the path, so a misspelt path in a row fails the test instead of reading
// past the vector.
const HistoryEntry& entryAt(const std::vector<HistoryEntry>& history, const QString& path) {
    for (const HistoryEntry& e : history)
        if (e.path == path) return e;
    throw std::logic_error("no such entry");
}

// Rows fill these fields by position, in this order: shown name, shown path, error shown, grey
// path, unsaved kept, unsaved on screen, may export, may save again, trend name. An empty path
// means none.
struct Expected {
    std::string shown;
    QString shownPath;
    bool cannotShow = false;  // an unreadable file chosen: its error is shown
    QString greyPath;
    // Whether unsaved() still holds a check, which the rows expect even while another check is on
    // screen.
    bool unsavedKept = false;
    bool showingUnsaved = false;
    bool mayExport = false;
    bool maySaveAgain = false;
    // Name of the check the trend is given; "none" while a check runs or when nothing readable is
    // shown.
    std::string trend;
};

struct Row {
    const char* name;
    // What happened, as the panel and the window tell it.
    std::function<void(ShownChecks&, std::vector<HistoryEntry>&, const Checks&)> steps;
    Expected expected;
};

class ShownChecksTest : public ::testing::TestWithParam<Row> {};

TEST_P(ShownChecksTest, ShowsGreysAndKeepsUnsaved) {
    const Row& row = GetParam();
    // Each row gets its own fixture and its own copy of the saved list, so steps that clear or
    // extend the history never reach other rows.
    const Checks checks;
    std::vector<HistoryEntry> history = checks.saved();
    ShownChecks state;
    row.steps(state, history, checks);
    const Expected& want = row.expected;
    EXPECT_EQ(checks.nameOf(state.shown()), want.shown);
    EXPECT_EQ(state.shownPath(), want.shownPath);
    EXPECT_EQ(!state.shownError().isEmpty(), want.cannotShow);
    EXPECT_EQ(state.comparisonPath(), want.greyPath);
    // comparison() has a value exactly when a grey path is expected, and that value must equal the
    // record read from the history as it stands after the steps.
    EXPECT_EQ(state.comparison().has_value(), !want.greyPath.isEmpty());
    if (!want.greyPath.isEmpty()) {
        EXPECT_EQ(*state.comparison(), *entryAt(history, want.greyPath).record);
    }
    EXPECT_EQ(state.unsaved().has_value(), want.unsavedKept);
    EXPECT_EQ(state.showingUnsaved(), want.showingUnsaved);
    EXPECT_EQ(state.mayExport(), want.mayExport);
    EXPECT_EQ(state.maySaveAgain(), want.maySaveAgain);
    EXPECT_EQ(checks.nameOf(state.trendShown()), want.trend);
}

using History = std::vector<HistoryEntry>;

// Begins a check (the running one) and shows its first results.
void runCheck(ShownChecks& s, const Checks& c) {
    // Marks the check running before its results arrive, then shows the same progress twice; the
    // running rows expect the repeat to change nothing.
    s.setCheckRunning(true);
    s.showRunning(c.running);
    s.showRunning(c.running);  // its progress, shown again and again
}

const Row Rows[] = {
    {"NoCheckYet",
     [](ShownChecks& s, History& h, const Checks&) {
         // An empty checks folder: following it leaves nothing shown, nothing to export and no
         // trend.
         h.clear();
         s.followHistory(h);
     },
     {"none", "", false, "", false, false, false, false, "none"}},
    {"OpenedWithSavedChecks",
     [](ShownChecks& s, History& h, const Checks&) { s.followHistory(h); },
     {"newest", "/c/newest.json", false, "", false, false, true, false, "newest"}},
    {"ChosenFromHistory",
     [](ShownChecks& s, History& h, const Checks&) {
         s.followHistory(h);
         s.choose(entryAt(h, "/c/older.json"));
     },
     {"older", "/c/older.json", false, "", false, false, true, false, "older"}},
    {"UnreadableFileChosen",
     [](ShownChecks& s, History& h, const Checks&) {
         s.followHistory(h);
         s.choose(entryAt(h, "/c/damaged.json"));
         // The second read of the folder must not replace the chosen unreadable file with the
         // newest check: its path and error stay, and nothing may be exported.
         s.followHistory(h);  // read again: still nothing of its own choosing
     },
     {"none", "/c/damaged.json", true, "", false, false, false, false, "none"}},
    {"ComparedWithAnEarlierCheck",
     [](ShownChecks& s, History& h, const Checks&) {
         s.followHistory(h);
         s.compareWith("/c/older.json", h);
     },
     {"newest", "/c/newest.json", false, "/c/older.json", false, false, true, false, "newest"}},
    {"ComparedWithACheckMadeOtherwise",
     [](ShownChecks& s, History& h, const Checks&) {
         s.followHistory(h);
         // The other-output check was made on a different device, so no grey is set and the newest
         // stays shown.
         s.compareWith("/c/other-output.json", h);
     },
     {"newest", "/c/newest.json", false, "", false, false, true, false, "newest"}},
    {"ComparedWithItself",
     [](ShownChecks& s, History& h, const Checks&) {
         s.followHistory(h);
         // A check is not greyed against itself.
         s.compareWith("/c/newest.json", h);
     },
     {"newest", "/c/newest.json", false, "", false, false, true, false, "newest"}},
    {"ComparedWithAnUnreadableFile",
     [](ShownChecks& s, History& h, const Checks&) {
         s.followHistory(h);
         s.compareWith("/c/damaged.json", h);
     },
     {"newest", "/c/newest.json", false, "", false, false, true, false, "newest"}},
    {"GreyDroppedWhenItBecomesTheShownCheck",
     [](ShownChecks& s, History& h, const Checks&) {
         s.followHistory(h);
         s.choose(entryAt(h, "/c/older.json"));
         s.compareWith("/c/newest.json", h);
         s.choose(entryAt(h, "/c/newest.json"));
         // Older is shown with newest grey; choosing newest makes the grey the shown check, so
         // keepComparisonOffered clears it.
         s.keepComparisonOffered(h);
     },
     {"newest", "/c/newest.json", false, "", false, false, true, false, "newest"}},
    {"GreyDroppedWhenTheShownCannotBeComparedWithIt",
     [](ShownChecks& s, History& h, const Checks&) {
         s.followHistory(h);
         s.compareWith("/c/older.json", h);
         s.choose(entryAt(h, "/c/other-output.json"));
         // Older was grey next to newest; once the other-output check is shown the pair no longer
         // compares, so the grey goes.
         s.keepComparisonOffered(h);
     },
     {"other output", "/c/other-output.json", false, "", false, false, true, false,
      "other output"}},
    {"RunningCheck",
     [](ShownChecks& s, History& h, const Checks& c) {
         s.followHistory(h);
         s.compareWith("/c/older.json", h);
         // Starting a check shows the running one with no file and drops the grey set before it;
         // export and trend are off while it runs.
         runCheck(s, c);
     },
     {"running", "", false, "", false, false, false, false, "none"}},
    {"FailedEarCheckShowsWhatWasShownBefore",
     [](ShownChecks& s, History& h, const Checks& c) {
         s.followHistory(h);
         s.choose(entryAt(h, "/c/older.json"));
         s.compareWith("/c/newest.json", h);
         runCheck(s, c);
         s.setCheckRunning(false);
         ASSERT_FALSE(ShownChecks::hasResult(c.running));
         // The run ended with no tested ear, so showWhatRanBefore returns true and brings back
         // older, the check chosen before the run; the grey newest from before the run does not
         // come back.
         EXPECT_TRUE(s.showWhatRanBefore(h));
     },
     {"older", "/c/older.json", false, "", false, false, true, false, "older"}},
    {"StoppedFirstCheckShowsNothing",
     [](ShownChecks& s, History& h, const Checks& c) {
         h.clear();
         s.followHistory(h);
         runCheck(s, c);
         s.setCheckRunning(false);
         // With no saved check and nothing shown before the run, there is nothing to go back to
         // and the call returns false.
         EXPECT_FALSE(s.showWhatRanBefore(h));
     },
     {"none", "", false, "", false, false, false, false, "none"}},
    {"FinishedAndSaved",
     [](ShownChecks& s, History& h, const Checks& c) {
         s.followHistory(h);
         runCheck(s, c);
         s.setCheckRunning(false);
         // The new file is listed first and read before show names it as the shown check and path;
         // afterwards nothing is kept unsaved.
         h.insert(h.begin(), HistoryEntry("/c/just.json", c.unsaved));
         s.followHistory(h);
         s.show(c.unsaved, "/c/just.json", h);
     },
     {"unsaved", "/c/just.json", false, "", false, false, true, false, "unsaved"}},
    {"FinishedNotSaved",
     [](ShownChecks& s, History& h, const Checks& c) {
         s.followHistory(h);
         runCheck(s, c);
         s.setCheckRunning(false);
         s.followHistory(h);
         // Not saved: the check is kept aside and shown with no path, and may be exported and
         // saved again.
         s.showUnsaved(c.unsaved);
     },
     {"unsaved", "", false, "", true, true, true, true, "unsaved"}},
    {"NotSavedWhileAnotherCheckRuns",
     [](ShownChecks& s, History& h, const Checks& c) {
         s.followHistory(h);
         s.showUnsaved(c.unsaved);
         // A new run hides the unsaved check but keeps it; it is not the one shown and cannot be
         // saved again while the other runs.
         runCheck(s, c);
     },
     {"running", "", false, "", true, false, false, false, "none"}},
    {"NotSavedWithAnotherChosenFromHistory",
     [](ShownChecks& s, History& h, const Checks& c) {
         s.followHistory(h);
         s.showUnsaved(c.unsaved);
         // Choosing a saved check shows it while the unsaved one stays kept.
         s.choose(entryAt(h, "/c/older.json"));
     },
     {"older", "/c/older.json", false, "", true, false, true, false, "older"}},
    {"NotSavedComparedWithASavedCheck",
     [](ShownChecks& s, History& h, const Checks& c) {
         s.followHistory(h);
         s.showUnsaved(c.unsaved);
         // An unsaved check can be greyed against a saved one; it stays on screen with saving
         // again still offered.
         s.compareWith("/c/newest.json", h);
     },
     {"unsaved", "", false, "/c/newest.json", true, true, true, true, "unsaved"}},
    {"NotSavedThenSavedAgain",
     [](ShownChecks& s, History& h, const Checks& c) {
         s.followHistory(h);
         s.showUnsaved(c.unsaved);
         h.insert(h.begin(), HistoryEntry("/c/saved-again.json", c.unsaved));
         // Once the unsaved check has a file it is no longer kept aside, and after the folder is
         // read again it is shown under the new path.
         s.unsavedSaved("/c/saved-again.json");
         s.followHistory(h);
     },
     {"unsaved", "/c/saved-again.json", false, "", false, false, true, false, "unsaved"}},
    {"ShownBeforeItWasSavedFindsItsFile",
     [](ShownChecks& s, History& h, const Checks& c) {
         // Shown with an empty path; when the folder later lists a file whose record equals it,
         // followHistory takes up that path.
         s.show(c.unsaved, QString(), h);
         h.insert(h.begin(), HistoryEntry("/c/later.json", c.unsaved));
         s.followHistory(h);
     },
     {"unsaved", "/c/later.json", false, "", false, false, true, false, "unsaved"}},
    {"ShownCheckDeleted",
     [](ShownChecks& s, History& h, const Checks&) {
         s.followHistory(h);
         s.choose(entryAt(h, "/c/older.json"));
         removeEntry(h, "/c/older.json");
         // The shown file is gone, so the state falls back to the newest saved check.
         s.followHistory(h);
     },
     {"newest", "/c/newest.json", false, "", false, false, true, false, "newest"}},
    {"GreyCheckDeleted",
     [](ShownChecks& s, History& h, const Checks&) {
         s.followHistory(h);
         s.compareWith("/c/older.json", h);
         removeEntry(h, "/c/older.json");
         // The grey file is gone, so the comparison is dropped while the shown check stays.
         s.followHistory(h);
     },
     {"newest", "/c/newest.json", false, "", false, false, true, false, "newest"}},
    {"NewestAskedForAfterAnotherWasChosen",
     [](ShownChecks& s, History& h, const Checks&) {
         s.followHistory(h);
         s.choose(entryAt(h, "/c/damaged.json"));
         // showNewest replaces the unreadable choice and clears its error.
         s.showNewest(h);
     },
     {"newest", "/c/newest.json", false, "", false, false, true, false, "newest"}},
};

INSTANTIATE_TEST_SUITE_P(States, ShownChecksTest, ::testing::ValuesIn(Rows),
                         [](const auto& info) { return std::string(info.param.name); });

// Any status other than NotTested counts as a result, including NoResponse and BelowRange; an
// empty list and an all-NotTested list do not.
TEST(ShownChecksHasResult, OnlyATestedEarCounts) {
    const struct {
        std::vector<ResultStatus> statuses;
        bool hasResult;
    } rows[] = {
        {{}, false},
        {{ResultStatus::NotTested, ResultStatus::NotTested}, false},
        {{ResultStatus::NotTested, ResultStatus::Measured}, true},
        {{ResultStatus::NoResponse}, true},
        {{ResultStatus::BelowRange, ResultStatus::NotTested}, true},
    };
    for (const auto& row : rows) {
        CheckRecord record;
        for (ResultStatus status : row.statuses) {
            EarResult result;
            result.status = status;
            record.results.push_back(result);
        }
        EXPECT_EQ(ShownChecks::hasResult(record), row.hasResult) << record.results.size();
    }
}

}  // namespace
