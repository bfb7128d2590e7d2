/*
 * Keeps which check is shown, which one is drawn in grey beside it and which one could not be
 * saved, and updates that state as the history is read again or the user chooses. Every method
 * that takes the history finds entries by file path through entryAt, so a shown or grey check is
 * replaced by whatever record its file holds now. A record shown without a path gets one once an
 * equal record turns up in the history. beforeRunning_ holds what was shown when a running check
 * first appeared, so that showWhatRanBefore can bring it back; show, showNewest, showUnsaved and
 * choose clear it.
 */
#include "check/records/ShownChecks.h"

#include <algorithm>

#include "check/records/CheckComparison.h"

namespace check {

namespace {

// Returns the first entry whose path equals `path`, or null. An empty path never matches, so a
// shown check without a file never picks up an entry that also has an empty path.
const HistoryEntry* entryAt(const QString& path, const std::vector<HistoryEntry>& history) {
    for (const HistoryEntry& entry : history)
        if (!path.isEmpty() && entry.path == path) return &entry;
    return nullptr;
}

}  // namespace

bool ShownChecks::showingUnsaved() const {
    // This is true only while the shown check has no file and equals the kept unsaved record. It
    // turns false once unsavedSaved gives it a path or another check is shown.
    return unsaved_ && shown_ && shownPath_.isEmpty() && *shown_ == *unsaved_;
}

bool ShownChecks::listedForComparison(const HistoryEntry& entry, const QString& shownPath) {
    // The shown check is never its own comparison.
    return entry.record && !(!shownPath.isEmpty() && entry.path == shownPath);
}

bool ShownChecks::offeredForComparison(const QString& path,
                                       const std::vector<HistoryEntry>& history) const {
    // An entry without a record, such as an unreadable file, is never offered; for the rest,
    // comparability of the two records decides.
    const HistoryEntry* entry = entryAt(path, history);
    return shown_ && entry && listedForComparison(*entry, shownPath_) &&
           comparability(*shown_, *entry->record).comparable;
}

std::optional<CheckRecord> ShownChecks::trendShown() const {
    return checkRunning_ ? std::nullopt : shown_;
}

void ShownChecks::followHistory(const std::vector<HistoryEntry>& history) {
    const HistoryEntry* shownEntry = entryAt(shownPath_, history);
    // The shown file is gone, so nothing is shown and no error either; the fallback at the end may
    // then pick a saved check.
    if (!shownPath_.isEmpty() && !shownEntry) {
        shown_.reset();
        shownPath_.clear();
        shownError_.clear();
    } else if (shownEntry) {
        // The record is read again from the file, so a file that has become unreadable now shows
        // its error in place of the old record.
        shown_ = shownEntry->record;
        shownError_ = shownEntry->error;
    }
    // When several entries hold an equal record, the last one in the history's order gives the
    // path.
    if (shown_ && shownPath_.isEmpty())  // shown before it was saved
        for (const HistoryEntry& entry : history)
            if (entry.record && *entry.record == *shown_) shownPath_ = entry.path;
    const HistoryEntry* comparisonEntry = entryAt(comparisonPath_, history);
    // A grey check whose file is gone or unreadable is dropped here; whether it is still
    // comparable is left to keepComparisonOffered.
    if (!comparisonEntry || !comparisonEntry->record) {
        comparison_.reset();
        comparisonPath_.clear();
    } else {
        comparison_ = comparisonEntry->record;
    }
    // This runs only when nothing is shown and no error is shown, so an unreadable file chosen in
    // the History stays on screen. It takes the first readable entry in the history's order.
    if (!shown_ && shownError_.isEmpty()) {
        for (const HistoryEntry& entry : history)
            if (entry.record) {
                shown_ = entry.record;
                shownPath_ = entry.path;
                break;
            }
    }
}

void ShownChecks::show(const CheckRecord& record, const QString& savedPath,
                       const std::vector<HistoryEntry>& history) {
    // Showing a check on purpose ends any pending return to what was shown before a run.
    beforeRunning_.reset();
    shown_ = record;
    shownError_.clear();
    shownPath_.clear();
    if (const HistoryEntry* saved = entryAt(savedPath, history); saved && saved->record) {
        // The file's own record: what is shown is what a later look shows.
        shown_ = saved->record;
        shownPath_ = savedPath;
    } else {
        // With no usable saved file, an equal record in the history names the file, the last one
        // if there are several; if none matches, the path stays empty.
        for (const HistoryEntry& entry : history)
            if (entry.record && *entry.record == record) shownPath_ = entry.path;
    }
}

void ShownChecks::showNewest(const std::vector<HistoryEntry>& history) {
    beforeRunning_.reset();
    shown_.reset();
    shownPath_.clear();
    shownError_.clear();
    // With the shown check and its error cleared, followHistory's fallback picks the first
    // readable entry and also refreshes the grey check.
    followHistory(history);
}

void ShownChecks::showRunning(const CheckRecord& record) {
    // Only the first running update remembers what was shown; later updates of the same run would
    // otherwise remember the running check itself.
    if (!beforeRunning_) beforeRunning_ = Shown{shown_, shownPath_};
    shown_ = record;
    shownError_.clear();
    shownPath_.clear();
    comparison_.reset();
    comparisonPath_.clear();
}

bool ShownChecks::showWhatRanBefore(const std::vector<HistoryEntry>& history) {
    // If nothing was remembered, the current state is shown again.
    const Shown before = beforeRunning_ ? *beforeRunning_ : Shown{shown_, shownPath_};
    if (!before.record) {
        showNewest(history);
        return false;
    }
    // show looks the path up again, so if the file was removed meanwhile, an equal record may
    // still name a path, or the path is left empty.
    show(*before.record, before.path, history);
    return true;
}

void ShownChecks::showUnsaved(const CheckRecord& record) {
    beforeRunning_.reset();
    unsaved_ = record;
    shown_ = record;
    shownPath_.clear();
    shownError_.clear();
}

void ShownChecks::unsavedSaved(const QString& path) {
    // The path is taken only if the unsaved check is still the one shown; the kept copy is dropped
    // either way.
    if (showingUnsaved()) shownPath_ = path;
    unsaved_.reset();
}

void ShownChecks::choose(const HistoryEntry& entry) {
    beforeRunning_.reset();
    // For an unreadable row, no record is shown, only its error; because the error is set,
    // followHistory's fallback leaves the row in place.
    shown_ = entry.record;
    shownPath_ = entry.path;
    shownError_ = entry.error;
}

void ShownChecks::compareWith(const QString& path, const std::vector<HistoryEntry>& history) {
    // A path that is not offered clears the grey check instead of keeping the old one.
    const HistoryEntry* entry =
        offeredForComparison(path, history) ? entryAt(path, history) : nullptr;
    comparison_ = entry ? entry->record : std::nullopt;
    comparisonPath_ = comparison_ ? path : QString();
}

void ShownChecks::keepComparisonOffered(const std::vector<HistoryEntry>& history) {
    if (comparison_ && !offeredForComparison(comparisonPath_, history)) {
        comparison_.reset();
        comparisonPath_.clear();
    }
}

// Any result whose status is not NotTested counts, so a check that ended before any result was
// tested has none.
bool ShownChecks::hasResult(const CheckRecord& record) {
    return std::any_of(record.results.begin(), record.results.end(),
                       [](const EarResult& r) { return r.status != ResultStatus::NotTested; });
}

}  // namespace check
