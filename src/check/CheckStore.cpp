/*
 * Saves check records as JSON (checkToJson) through QSaveFile, and lists a folder's JSON files
 * back as history entries parsed with checkFromJson. New files are named by their start time to
 * the second, with a numbered suffix when that name is taken. Failures come back as sentences for
 * the user in SavedCheck or HistoryEntry.
 */
#include "check/CheckStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace check {

namespace {

QString fileNameFor(const QDateTime& started, int attempt) {
    // The time uses hyphens, so the name holds no colons. Attempt 0 is the bare stamp, attempt 1
    // adds "-2", attempt 2 adds "-3".
    QString name = started.toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
    if (attempt > 0) name += QStringLiteral("-%1").arg(attempt + 1);
    return name + QStringLiteral(".json");
}

}  // namespace

QString defaultChecksFolder() {
    // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/orvane/checks");
}

SavedCheck saveCheckAs(const CheckRecord& record, const QString& path) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed save
    // leaves any earlier file whole. errorString reports whichever step failed.
    if (!file.open(QIODevice::WriteOnly) || file.write(checkToJson(record)) < 0 || !file.commit())
        return {{},
                QStringLiteral("The hearing check could not be saved to %1: %2")
                    .arg(QDir::toNativeSeparators(path), file.errorString())};
    return {path, {}};
}

SavedCheck saveCheck(const CheckRecord& record, const QString& folder) {
    if (!QDir().mkpath(folder))
        return {
            {},
            QStringLiteral("The hearing check could not be saved: the folder %1 cannot be made.")
                .arg(QDir::toNativeSeparators(folder))};
    const QDir dir(folder);
    // Takes the first free name, trying at most 1000 checks with the same start second.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString path = dir.filePath(fileNameFor(record.started, attempt));
        if (!QFileInfo::exists(path)) return saveCheckAs(record, path);
    }
    return {
        {},
        QStringLiteral(
            "The hearing check could not be saved: %1 holds too many checks of the same second.")
            .arg(QDir::toNativeSeparators(folder))};
}

std::vector<HistoryEntry> listChecks(const QString& folder) {
    std::vector<HistoryEntry> entries;
    const QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        // Every file gets an entry, readable or not, so the history can show errors too.
        HistoryEntry entry{info.absoluteFilePath(), std::nullopt, {}};
        QFile file(entry.path);
        if (!file.open(QIODevice::ReadOnly)) {
            entry.error = file.errorString();
        } else {
            ParsedCheck parsed = checkFromJson(file.readAll());
            entry.record = std::move(parsed.record);
            entry.error = parsed.error;
        }
        entries.push_back(std::move(entry));
    }
    // The stable sort keeps entryInfoList's name order wherever the comparator sees a tie.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) {
                         if (a.record.has_value() != b.record.has_value())
                             return a.record.has_value();
                         // Readable checks come first, later starts before earlier ones; two
                         // unreadable entries compare equal and stay in name order.
                         return a.record && a.record->started > b.record->started;
                     });
    return entries;
}

}  // namespace check
