#include "check/CheckStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "check/CheckValidation.h"

namespace check {

namespace {

QJsonValue optionalInt(const std::optional<int>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonObject resultToJson(const EarResult& r) {
    QJsonObject o{{"ear", earName(r.ear)},
                  {"frequency_hz", r.frequencyHz},
                  {"threshold_db", optionalInt(r.thresholdDb)},
                  {"status", statusName(r.status)}};
    if (r.loudestDb) o.insert("loudest_db", *r.loudestDb);
    if (!r.converged) o.insert("converged", false);
    return o;
}

// Reading keeps the first fault it meets, worded for the history list.
class Reader {
public:
    QString error;

    int integer(const QJsonObject& o, const char* key, int low, int high) {
        const QJsonValue v = o.value(QLatin1String(key));
        const double d = v.toDouble(-1e300);
        // The range first: converting a double beyond an integer's range is undefined.
        if (!v.isDouble() || !(d >= low && d <= high) || d != std::floor(d)) {
            fail(QStringLiteral("\"%1\" is missing or not a whole number from %2 to %3")
                     .arg(key)
                     .arg(low)
                     .arg(high));
            return low;
        }
        return static_cast<int>(d);
    }

    std::optional<int> optionalInteger(const QJsonObject& o, const char* key, int low, int high) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isNull() || v.isUndefined()) return std::nullopt;
        return integer(o, key, low, high);
    }

    QDateTime time(const QJsonObject& o, const char* key) {
        const QDateTime t =
            QDateTime::fromString(o.value(QLatin1String(key)).toString(), Qt::ISODate);
        if (!t.isValid()) fail(QStringLiteral("\"%1\" is not a date and time").arg(key));
        return t;
    }

    EarResult result(const QJsonValue& value) {
        EarResult r;
        const QJsonObject o = value.toObject();
        if (!value.isObject()) {
            fail(QStringLiteral("a result is not an object"));
            return r;
        }
        const auto ear = earFromName(o.value("ear").toString());
        const auto status = statusFromName(o.value("status").toString());
        if (!ear) fail(QStringLiteral("a result has no valid \"ear\""));
        if (!status) fail(QStringLiteral("a result has no valid \"status\""));
        r.ear = ear.value_or(Ear::Right);
        r.status = status.value_or(ResultStatus::NotTested);
        r.frequencyHz = integer(o, "frequency_hz", 1, 100000);
        r.thresholdDb = optionalInteger(o, "threshold_db", -1000, 1000);
        r.loudestDb = optionalInteger(o, "loudest_db", -1000, 1000);
        r.converged = o.value("converged").toBool(true);
        if (r.status == ResultStatus::Measured && !r.thresholdDb)
            fail(QStringLiteral("a measured result has no \"threshold_db\""));
        if (r.status != ResultStatus::Measured && r.thresholdDb)
            fail(QStringLiteral("a result without a measurement has a \"threshold_db\""));
        return r;
    }

    void fail(const QString& why) {
        if (error.isEmpty()) error = why;
    }
};

// ISO 8601 with the offset from UTC spelled out, also for local times.
QString isoWithOffset(const QDateTime& t) {
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

QString fileNameFor(const QDateTime& started, int attempt) {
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

QByteArray checkToJson(const CheckRecord& record) {
    QJsonArray results;
    for (const EarResult& r : record.results) results.append(resultToJson(r));
    const QJsonObject o{
        {"format", QLatin1String(CheckFormatName)},
        {"version", CheckFormatVersion},
        {"started", isoWithOffset(record.started)},
        {"finished", isoWithOffset(record.finished)},
        {"complete", record.complete},
        {"device", record.device},
        {"sample_rate", record.sampleRate},
        {"base_amplitude", record.baseAmplitude},
        {"output_level", record.outputLevel},
        {"tone", QJsonObject{{"duration_ms", record.tone.durationMs},
                             {"ramp_ms", record.tone.rampMs},
                             {"pulsed", record.tone.pulsed}}},
        {"results", results},
        {"retest",
         record.retest ? QJsonValue(resultToJson(*record.retest)) : QJsonValue(QJsonValue::Null)},
        {"false_alarms", record.falseAlarms},
        {"presentations", record.presentations},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

ParsedCheck checkFromJson(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("not valid JSON (%1 at byte %2)")
                                  .arg(parseError.errorString())
                                  .arg(parseError.offset)};
    const QJsonObject o = doc.object();
    if (!doc.isObject() || o.value("format").toString() != QLatin1String(CheckFormatName))
        return {std::nullopt, QStringLiteral("not a hearing check file")};
    const QJsonValue version = o.value("version");
    if (!version.isDouble() || version.toDouble() < 1)
        return {std::nullopt, QStringLiteral("no valid format version")};
    if (version.toDouble() > CheckFormatVersion)
        return {std::nullopt,
                QStringLiteral("made by a newer Orvane (format version %1; this one reads %2)")
                    .arg(version.toDouble())
                    .arg(CheckFormatVersion)};

    Reader in;
    CheckRecord r;
    r.started = in.time(o, "started");
    r.finished = in.time(o, "finished");
    r.complete = o.value("complete").toBool();
    r.device = o.value("device").toString();
    r.sampleRate = in.integer(o, "sample_rate", 1, 1000000);
    r.baseAmplitude = in.integer(o, "base_amplitude", -2147483647 - 1, 2147483647);
    r.outputLevel = in.integer(o, "output_level", 0, 15);
    const QJsonObject tone = o.value("tone").toObject();
    r.tone.durationMs = in.integer(tone, "duration_ms", 1, 60000);
    r.tone.rampMs = in.integer(tone, "ramp_ms", 0, 60000);
    r.tone.pulsed = tone.value("pulsed").toBool();
    if (!o.value("results").isArray()) in.fail(QStringLiteral("\"results\" is not a list"));
    for (const QJsonValue& v : o.value("results").toArray()) r.results.push_back(in.result(v));
    if (!o.value("retest").isNull() && !o.value("retest").isUndefined())
        r.retest = in.result(o.value("retest"));
    r.falseAlarms = in.integer(o, "false_alarms", 0, 1000000);
    r.presentations = in.integer(o, "presentations", 0, 1000000);
    if (!in.error.isEmpty()) return {std::nullopt, in.error};
    return {r, {}};
}

namespace {

std::function<void(const QString&)>& beforeClaimHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}
int injectedWriteError = 0;
bool namedTemporaryOnly = false;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QByteArray localPath(const QString& path) { return QFile::encodeName(path); }

// A file's name as shown: UTF-8 where it is that, else Latin-1, which reads
// every byte as some letter.
QString shownName(const QByteArray& name) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(name);
    return utf8.hasError() ? QString::fromLatin1(name) : decoded;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A check being written: an unnamed file where the file system has them, else
// NAME.json.XXXXXX, locked while it is written so that no one takes it for a
// leftover, and removed when it goes unless it was given its final name.
struct TemporaryFile {
    Descriptor fd;
    QByteArray path;  // empty for an unnamed file, or once it has its final name

    ~TemporaryFile() {
        if (!path.isEmpty()) ::unlink(path.constData());
    }
};

// 0 or the errno of the failure.
int openTemporary(const QByteArray& folder, const QByteArray& finalName, bool namedOnly,
                  TemporaryFile* file) {
    if (!namedOnly && !namedTemporaryOnly) {
        const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file->fd.reset(fd);
            return 0;
        }
        // Only a file system without unnamed files goes on to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    QByteArray name = folder + '/' + finalName + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    file->fd.reset(fd);
    file->path = name;
    ::flock(fd, LOCK_EX);
    ::fchmod(fd, 0644);
    return 0;
}

// Writes every byte and waits until they are on the disk: a full disk shows
// here, not later when nothing can be done about it. 0 or the errno.
int writeWhole(int fd, const QByteArray& bytes) {
    if (injectedWriteError != 0) return injectedWriteError;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        left -= n;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Gives the written file the name `target` unless something has that name
// already: 0, EEXIST, or another errno.
int claimName(TemporaryFile& file, const QByteArray& target) {
    if (file.path.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.fd.get());
        return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(),
                        AT_SYMLINK_FOLLOW) == 0
                   ? 0
                   : errno;
    }
    if (::renameat2(AT_FDCWD, file.path.constData(), AT_FDCWD, target.constData(),
                    RENAME_NOREPLACE) == 0) {
        file.path.clear();
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without renaming that keeps a name: a link never replaces either.
    if (::link(file.path.constData(), target.constData()) != 0) return errno;
    ::unlink(file.path.constData());
    file.path.clear();
    return 0;
}

void syncFolder(const QByteArray& folder) {
    const Descriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// Claims the first free name of the check started at `started` in `folder`;
// the path, or empty with `error` set (EEXIST when a thousand are taken).
QString claimFreeName(TemporaryFile& file, const QString& folder, const QDateTime& started,
                      int* error) {
    const QDir dir(folder);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString path = dir.filePath(fileNameFor(started, attempt));
        if (beforeClaimHook()) beforeClaimHook()(path);
        *error = claimName(file, localPath(path));
        if (*error == 0) {
            syncFolder(localPath(folder));
            return path;
        }
        if (*error != EEXIST) return {};
    }
    return {};
}

QString kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(mode)) return QStringLiteral("a pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    return QStringLiteral("something else");
}

struct FileBytes {
    QByteArray bytes;
    QString error;
};

QString tooLarge(qint64 size) {
    return QStringLiteral("larger than %1 MB (%2 bytes), while a hearing check is a few kilobytes")
        .arg(LargestCheckFileBytes / (1024 * 1024))
        .arg(size);
}

// Reads at most LargestCheckFileBytes (one more tells that there is more).
FileBytes readDescriptor(int fd) {
    QByteArray bytes(LargestCheckFileBytes + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n =
            ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {{}, systemError(errno)};
        if (n == 0) break;
        filled += n;
    }
    if (filled > LargestCheckFileBytes) return {{}, tooLarge(filled)};
    bytes.truncate(filled);
    return {bytes, {}};
}

// Opens a regular file (after following links) of at most
// LargestCheckFileBytes without ever waiting on a device or a pipe.
int openCheckFile(const QByteArray& path, QString* error) {
    struct stat status {};
    if (::stat(path.constData(), &status) != 0) {
        *error = systemError(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = QStringLiteral("not a regular file but %1").arg(kindOfFile(status.st_mode));
        return -1;
    }
    if (status.st_size > LargestCheckFileBytes) {
        *error = tooLarge(status.st_size);
        return -1;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError(errno);
        return -1;
    }
    // It may have been replaced between the look and the open.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("not a regular file");
        return -1;
    }
    return fd;
}

FileBytes readCheckFile(const QByteArray& path) {
    QString error;
    const Descriptor fd(openCheckFile(path, &error));
    if (fd.get() < 0) return {{}, error};
    return readDescriptor(fd.get());
}

// A file's text read as a check, refusing results no check can produce.
ParsedCheck readCheck(const QByteArray& bytes) {
    ParsedCheck parsed = checkFromJson(bytes);
    if (parsed.record)
        if (std::optional<QString> why = implausibility(*parsed.record))
            return {std::nullopt, *why};
    return parsed;
}

// The names in `folder` in the file system's own bytes, without "." and "..".
std::vector<QByteArray> namesIn(const QString& folder) {
    std::vector<QByteArray> names;
    DIR* dir = ::opendir(localPath(folder).constData());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

QString couldNotSave(const QString& where, int error) {
    return QStringLiteral("The hearing check could not be saved in %1: %2.")
        .arg(QDir::toNativeSeparators(where), systemError(error));
}

}  // namespace

namespace store_testing {
void setBeforeClaim(std::function<void(const QString& path)> hook) {
    beforeClaimHook() = std::move(hook);
}
void setWriteFailure(int error) { injectedWriteError = error; }
void setNamedTemporaryFilesOnly(bool namedOnly) { namedTemporaryOnly = namedOnly; }
}  // namespace store_testing

SavedCheck saveCheckAs(const CheckRecord& record, const QString& path) {
    const QFileInfo info(path);
    TemporaryFile file;
    int error =
        openTemporary(localPath(info.absolutePath()), localPath(info.fileName()), true, &file);
    if (error == 0) error = writeWhole(file.fd.get(), checkToJson(record));
    if (error == 0 && ::rename(file.path.constData(), localPath(path).constData()) != 0)
        error = errno;
    if (error != 0)
        return {{},
                QStringLiteral("The hearing check could not be saved to %1: %2. The file is as "
                               "it was.")
                    .arg(QDir::toNativeSeparators(path), systemError(error))};
    file.path.clear();
    syncFolder(localPath(info.absolutePath()));
    return {path, {}};
}

SavedCheck saveCheck(const CheckRecord& record, const QString& folder) {
    if (!QDir().mkpath(folder))
        return {
            {},
            QStringLiteral("The hearing check could not be saved: the folder %1 cannot be made.")
                .arg(QDir::toNativeSeparators(folder))};
    TemporaryFile file;
    int error =
        openTemporary(localPath(folder), localPath(fileNameFor(record.started, 0)), false, &file);
    if (error == 0) error = writeWhole(file.fd.get(), checkToJson(record));
    if (error != 0) return {{}, couldNotSave(folder, error)};
    const QString path = claimFreeName(file, folder, record.started, &error);
    if (!path.isEmpty()) return {path, {}};
    if (error == EEXIST)
        return {{},
                QStringLiteral("The hearing check could not be saved: %1 holds too many checks of "
                               "the same second.")
                    .arg(QDir::toNativeSeparators(folder))};
    return {{}, couldNotSave(folder, error)};
}

std::vector<HistoryEntry> listChecks(const QString& folder) {
    std::vector<HistoryEntry> entries;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QByteArray localPrefix = localPath(prefix);
    for (const QByteArray& name : namesIn(folder)) {
        if (name.startsWith('.') || !name.endsWith(".json")) continue;
        HistoryEntry entry{prefix + shownName(name), std::nullopt, {}, localPrefix + name};
        struct stat status {};
        // Folders are not listed; whatever else bears the name is, readable or not.
        if (::stat(entry.localPath.constData(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
        const FileBytes file = readCheckFile(entry.localPath);
        if (!file.error.isEmpty()) {
            entry.error = file.error;
        } else {
            ParsedCheck parsed = readCheck(file.bytes);
            entry.record = std::move(parsed.record);
            entry.error = parsed.error;
        }
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) {
                         if (a.record.has_value() != b.record.has_value())
                             return a.record.has_value();
                         return a.record && a.record->started > b.record->started;
                     });
    return entries;
}

bool removeCheckFile(const HistoryEntry& entry, QString* error) {
    const QByteArray path = entry.localPath.isEmpty() ? localPath(entry.path) : entry.localPath;
    if (::unlink(path.constData()) == 0) return true;
    if (error) *error = systemError(errno);
    return false;
}

LeftoverReport recoverLeftovers(const QString& folder) {
    static const QRegularExpression leftover(QStringLiteral("\\.json\\.[A-Za-z0-9]{6}$"));
    LeftoverReport report;
    const QByteArray localFolder = localPath(folder);
    for (const QByteArray& name : namesIn(folder)) {
        if (!leftover.match(shownName(name)).hasMatch()) continue;
        TemporaryFile file;
        file.path = localFolder + '/' + name;
        struct stat status {};
        if (::lstat(file.path.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
            file.path.clear();  // not something a save makes
            continue;
        }
        QString error;
        file.fd.reset(openCheckFile(file.path, &error));
        // A save still writing holds its lock: neither read nor removed.
        if (file.fd.get() >= 0 && ::flock(file.fd.get(), LOCK_EX | LOCK_NB) != 0) {
            file.path.clear();
            continue;
        }
        const FileBytes bytes =
            file.fd.get() >= 0 ? readDescriptor(file.fd.get()) : FileBytes{{}, error};
        const ParsedCheck parsed =
            bytes.error.isEmpty() ? readCheck(bytes.bytes) : ParsedCheck{std::nullopt, {}};
        if (!parsed.record) {
            ++report.removed;  // the file goes with `file`
            continue;
        }
        int claimError = 0;
        const QString path = claimFreeName(file, folder, parsed.record->started, &claimError);
        if (!path.isEmpty()) {
            report.recovered << path;
        } else {
            report.errors << QStringLiteral(
                                 "%1 holds a hearing check that could not be "
                                 "recovered: %2.")
                                 .arg(QDir::toNativeSeparators(folder + QLatin1Char('/') +
                                                               shownName(name)),
                                      systemError(claimError));
            file.path.clear();  // kept for another try
        }
    }
    return report;
}

}  // namespace check
