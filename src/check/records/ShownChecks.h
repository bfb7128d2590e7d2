// Which check the results show, which one is drawn in grey beside it and
// which one could not be saved: the rules the results panel, its "Over time"
// tab and the check window follow, kept apart from any widget so that each
// state can be checked on its own.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "check/records/CheckRecord.h"
#include "check/records/CheckStore.h"

namespace check {

class ShownChecks {
public:
    const std::optional<CheckRecord>& shown() const { return shown_; }
    // The file of the shown check; empty when it is not in the history.
    const QString& shownPath() const { return shownPath_; }
    // Why the file chosen in the History cannot be shown; empty otherwise.
    const QString& shownError() const { return shownError_; }
    // The check drawn in grey, always one of the history that can be
    // compared with the shown one.
    const std::optional<CheckRecord>& comparison() const { return comparison_; }
    const QString& comparisonPath() const { return comparisonPath_; }
    // A check that could not be saved: kept until it is saved again.
    const std::optional<CheckRecord>& unsaved() const { return unsaved_; }
    bool checkRunning() const { return checkRunning_; }

    // Whether the shown check is the one that could not be saved.
    bool showingUnsaved() const;
    // Whether `entry` is listed to compare with: any readable check but the shown one.
    static bool listedForComparison(const HistoryEntry& entry, const QString& shownPath);
    // Whether the check saved at `path` may be drawn in grey beside the shown one.
    bool offeredForComparison(const QString& path, const std::vector<HistoryEntry>& history) const;
    // What the controls may do in this state.
    bool mayExport() const { return shown_.has_value() && !checkRunning_; }
    bool maySaveAgain() const { return showingUnsaved() && !checkRunning_; }
    // The check whose comparable ones the "Over time" tab follows: none while
    // a check runs, as an earlier check's trend would pass for this one's.
    std::optional<CheckRecord> trendShown() const;

    // Follows a new reading of the checks folder: what was shown from a file
    // that is gone is no longer shown, a check shown before it was saved
    // finds its file, and with nothing else shown the newest saved check is.
    void followHistory(const std::vector<HistoryEntry>& history);
    // Shows `record`, named by the file at `savedPath` when that is in the history.
    void show(const CheckRecord& record, const QString& savedPath,
              const std::vector<HistoryEntry>& history);
    // Shows no check of its own choosing: the newest saved one, if any.
    void showNewest(const std::vector<HistoryEntry>& history);
    // Shows the check that is running, and nothing in grey beside it.
    void showRunning(const CheckRecord& record);
    // A check that ended with nothing worth keeping: what was shown before it
    // ran is shown again. False when there was none and the newest saved
    // check is shown instead.
    bool showWhatRanBefore(const std::vector<HistoryEntry>& history);
    // Shows `record`, which could not be saved, and keeps it.
    void showUnsaved(const CheckRecord& record);
    // The unsaved check is saved at last, at `path`.
    void unsavedSaved(const QString& path);
    // Shows what a History row holds (an unreadable file shows its error).
    void choose(const HistoryEntry& entry);
    // Draws the check saved at `path` in grey, when it may be; else none.
    void compareWith(const QString& path, const std::vector<HistoryEntry>& history);
    // A grey check stays only while it can be compared with the shown one.
    void keepComparisonOffered(const std::vector<HistoryEntry>& history);
    void setCheckRunning(bool running) { checkRunning_ = running; }

    // Whether a check that ended holds a result worth keeping.
    static bool hasResult(const CheckRecord& record);

private:
    struct Shown {
        std::optional<CheckRecord> record;
        QString path;
    };

    std::optional<CheckRecord> shown_;
    QString shownPath_;
    QString shownError_;
    std::optional<CheckRecord> comparison_;
    QString comparisonPath_;
    std::optional<CheckRecord> unsaved_;
    bool checkRunning_ = false;
    // What was shown when the running check first was: it comes back when
    // the check leaves nothing.
    std::optional<Shown> beforeRunning_;
};

}  // namespace check
