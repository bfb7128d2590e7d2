/*
 * Turns a CheckRecord into indented JSON text and back. Writing picks version 1 or the current
 * version from the record's formatVersion, and it leaves out every version-2 field when writing
 * version 1. Reading checks the format name and version first, then a Reader walks the object
 * field by field. The Reader keeps only the first fault and returns placeholder values so reading
 * can go on. A single fault makes checkFromJson return no record, with that one message. Which
 * fields the writer leaves out must match which fields the reader requires.
 */
#include "check/records/CheckFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace check {

namespace {

// An absent value is written as JSON null, which the Reader reads back as no value.
QJsonValue optionalInt(const std::optional<int>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalNumber(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Levels of the room: a tenth of a dB is far finer than a room holds still.
QJsonValue roomLevel(const std::optional<double>& db) {
    // Rounds to a tenth of a dB, so −43.27 becomes −43.3; an absent, infinite or NaN level is
    // written as null.
    return db && std::isfinite(*db) ? QJsonValue(std::round(*db * 10.0) / 10.0)
                                    : QJsonValue(QJsonValue::Null);
}

// Builds one result's object. Fields beyond the version-1 set are written only for version 2, and
// room fields only when the check watched the room, as Reader::result expects.
QJsonObject resultToJson(const EarResult& r, int version, bool roomWatched) {
    QJsonObject o{{"ear", earName(r.ear)},
                  {"frequency_hz", r.frequencyHz},
                  {"threshold_db", optionalInt(r.thresholdDb)},
                  {"status", statusName(r.status)}};
    // An absent loudest_db is left out rather than written as null. A converged result leaves out
    // "converged", since the reader takes a missing one as true.
    if (r.loudestDb) o.insert("loudest_db", *r.loudestDb);
    if (!r.converged) o.insert("converged", false);
    if (version < 2) return o;
    // Two decimals: a hundredth of a dB is far below anything a listener hears.
    o.insert("peak_dbfs",
             r.peakDbfs ? QJsonValue(std::round(*r.peakDbfs * 100.0) / 100.0) : QJsonValue());
    // Only a below-range result carries quietest_db, and the reader requires it in exactly that
    // case.
    if (r.status == ResultStatus::BelowRange) o.insert("quietest_db", optionalInt(r.quietestDb));
    if (r.intervalDb)
        o.insert("interval_db", QJsonArray{r.intervalDb->lowDb, r.intervalDb->highDb});
    if (roomWatched) {
        o.insert("room_band_db", roomLevel(r.roomBandDb));
        o.insert("noise_voided", r.noiseVoided);
    }
    return o;
}

// A device name as the window shows it: on one line and short enough for a
// list; a longer one is cut with an ellipsis (the file keeps it whole).
QString shownDeviceName(const QString& name) {
    // One character past the limit is kept so the length test below can tell a name over
    // LongestDeviceNameChars from one that is exactly that long.
    QString line = name.left(LongestDeviceNameChars + 1);
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    // A 250-character name becomes its first 199 characters plus an ellipsis, 200 in all; a name
    // of exactly 200 is kept as it is.
    if (line.size() > LongestDeviceNameChars) {
        line.truncate(LongestDeviceNameChars - 1);
        line += QChar(0x2026);
    }
    return line;
}

// Reading keeps the first fault it meets, worded for the history list.
class Reader {
public:
    // Empty until the first fail(). Later faults are dropped, so the message is the earliest one
    // met in reading order.
    QString error;
    // Set by checkFromJson before any field is read. It decides which fields are read and appears
    // in the missing-field message.
    int version = CheckFormatVersion;

    // A field every file of this version carries.
    QJsonValue required(const QJsonObject& o, const char* key) {
        // A missing key fails, but an explicit null passes and is returned for the caller to treat
        // as no value.
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            fail(QStringLiteral("\"%1\" is missing (a version %2 file has it)")
                     .arg(key)
                     .arg(version));
        return v;
    }

    // Goes through required(), so the key must be present. A null gives none, and a non-number or
    // a number outside [low, high] fails.
    std::optional<double> optionalNumber(const QJsonObject& o, const char* key, double low,
                                         double high) {
        const QJsonValue v = required(o, key);
        if (v.isNull() || v.isUndefined()) return std::nullopt;
        if (!v.isDouble() || v.toDouble() < low || v.toDouble() > high) {
            fail(
                QStringLiteral("\"%1\" is not a number from %2 to %3").arg(key).arg(low).arg(high));
            return std::nullopt;
        }
        return v.toDouble();
    }

    // Reads a whole number in [low, high]: 7 passes, 7.5 fails as not whole, and 16 in a 0..15
    // field fails the range. A non-number or missing key becomes −1e300 and fails the range. On
    // failure it returns low, and the record is discarded anyway.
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
        // Unlike required(), absence is allowed here: a missing or null key gives none, and
        // anything else must pass integer().
        if (v.isNull() || v.isUndefined()) return std::nullopt;
        return integer(o, key, low, high);
    }

    QDateTime time(const QJsonObject& o, const char* key) {
        // A missing or non-string value gives an empty string, which parses as invalid and fails.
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
        // Unknown names fail but fall back to a right ear and "not tested", so the remaining
        // checks still run.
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
        // A threshold must be present exactly when the status is measured; either mismatch fails.
        if (r.status == ResultStatus::Measured && !r.thresholdDb)
            fail(QStringLiteral("a measured result has no \"threshold_db\""));
        if (r.status != ResultStatus::Measured && r.thresholdDb)
            fail(QStringLiteral("a result without a measurement has a \"threshold_db\""));
        // Version-1 files stop here: they have no below-range status and none of the fields read
        // after this point.
        if (version < 2) {
            if (r.status == ResultStatus::BelowRange)
                fail(QStringLiteral("\"below range\" is not a status of version 1 files"));
            return r;
        }
        r.peakDbfs = optionalNumber(o, "peak_dbfs", -1000, 1000);
        if (r.status == ResultStatus::BelowRange) {
            // Called first so that a missing key is reported as missing; a present null passes
            // here and is caught just below.
            required(o, "quietest_db");
            r.quietestDb = optionalInteger(o, "quietest_db", -1000, 1000);
            if (!r.quietestDb)
                fail(QStringLiteral("a \"below range\" result has no \"quietest_db\""));
        }
        // These are read only when present, since the writer adds them only for checks that
        // watched the room.
        if (o.contains("room_band_db"))
            r.roomBandDb = optionalNumber(o, "room_band_db", -1000, 1000);
        if (o.contains("noise_voided")) r.noiseVoided = integer(o, "noise_voided", 0, 1000000);
        if (o.contains("interval_db")) {
            // [low, high] in whole dB, low first.
            const QJsonArray interval = o.value("interval_db").toArray();
            // Accepts only two whole numbers, low first, each within ±1000: [−3, 2] is read, while
            // [2, −3] and [1.5, 3] fail.
            const bool pair = interval.size() == 2 && interval[0].isDouble() &&
                              interval[1].isDouble() &&
                              interval[0].toDouble() == std::floor(interval[0].toDouble()) &&
                              interval[1].toDouble() == std::floor(interval[1].toDouble()) &&
                              interval[0].toDouble() <= interval[1].toDouble() &&
                              std::abs(interval[0].toDouble()) <= 1000 &&
                              std::abs(interval[1].toDouble()) <= 1000;
            if (pair)
                r.intervalDb = LevelInterval{interval[0].toInt(), interval[1].toInt()};
            else
                fail(QStringLiteral("\"interval_db\" is not a pair of levels [low, high]"));
        }
        return r;
    }

    RoomRecord room(const QJsonValue& value) {
        RoomRecord room;
        if (!value.isObject()) {
            fail(QStringLiteral("\"room\" is not an object"));
            return room;
        }
        const QJsonObject o = value.toObject();
        room.input = o.value("input").toString();
        // A non-list fails, and toArray() then gives an empty list, so the loop reads no bands.
        if (!o.value("setup_bands").isArray())
            fail(QStringLiteral("\"setup_bands\" is not a list"));
        for (const QJsonValue& b : o.value("setup_bands").toArray()) {
            // A band that is not an object reads as empty, so its missing frequency_hz fails.
            const QJsonObject band = b.toObject();
            RoomBandLevel level;
            level.frequencyHz = integer(band, "frequency_hz", 1, 100000);
            // level_db must be present, though a null stands for digital silence.
            level.levelDb = optionalNumber(band, "level_db", -1000, 1000);
            room.setupBands.push_back(level);
        }
        room.inputVolumeDb = optionalNumber(o, "input_volume_db", -1000, 1000);
        // The key's presence alone marks a change, so a null value records a change to a volume
        // that could not be read.
        if (o.contains("input_volume_changed_to_db")) {
            room.inputVolumeChanged = true;
            room.inputVolumeChangedToDb =
                optionalNumber(o, "input_volume_changed_to_db", -1000, 1000);
        }
        const QJsonValue from = o.value("unwatched_from");
        // A present, non-null unwatched_from must parse as a time. unwatched_why is taken as
        // written, or is empty if missing.
        if (!from.isNull() && !from.isUndefined()) {
            room.unwatchedFrom = time(o, "unwatched_from");
            room.unwatchedWhy = o.value("unwatched_why").toString();
        }
        return room;
    }

    void fail(const QString& why) {
        if (error.isEmpty()) error = why;
    }
};

// ISO 8601 with the offset from UTC spelled out, also for local times.
QString isoWithOffset(const QDateTime& t) {
    // Rebuilds the same instant as a fixed-offset time, so the ISO text carries the offset and
    // reads back as the same moment.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

// The inverse of Reader::room. unwatched_why is written only beside a time, and
// input_volume_changed_to_db only when a change was noted, since the key's presence alone means a
// change.
QJsonObject roomToJson(const RoomRecord& room) {
    QJsonArray bands;
    for (const RoomBandLevel& band : room.setupBands)
        bands.append(
            QJsonObject{{"frequency_hz", band.frequencyHz}, {"level_db", roomLevel(band.levelDb)}});
    QJsonObject o{
        {"input", room.input},
        {"setup_bands", bands},
        {"input_volume_db", optionalNumber(room.inputVolumeDb)},
        {"unwatched_from", room.unwatchedFrom ? QJsonValue(isoWithOffset(*room.unwatchedFrom))
                                              : QJsonValue(QJsonValue::Null)}};
    if (room.unwatchedFrom) o.insert("unwatched_why", room.unwatchedWhy);
    if (room.inputVolumeChanged)
        o.insert("input_volume_changed_to_db", optionalNumber(room.inputVolumeChangedToDb));
    return o;
}

}  // namespace

QByteArray checkToJson(const CheckRecord& record) {
    QJsonArray results;
    // A check read from an older file is written back in its own version, so
    // that it keeps comparing as it did.
    const int version = record.formatVersion < 2 ? 1 : CheckFormatVersion;
    // Per-result room fields need both version 2 and a room record; otherwise the results carry
    // none.
    const bool roomWatched = version >= 2 && record.room.has_value();
    for (const EarResult& r : record.results) results.append(resultToJson(r, version, roomWatched));
    QJsonObject o{
        {"format", QLatin1String(CheckFormatName)},
        {"version", version},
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
        {"retest", record.retest ? QJsonValue(resultToJson(*record.retest, version, roomWatched))
                                 : QJsonValue(QJsonValue::Null)},
        {"false_alarms", record.falseAlarms},
        {"presentations", record.presentations},
    };
    // Version-2 fields. The catch counts are always written here, though the reader also accepts
    // files without them.
    if (version >= 2) {
        o.insert("output_volume_db", optionalNumber(record.outputVolumeDb));
        o.insert("setup", record.setup
                              ? QJsonValue(QJsonObject{{"reference_hz", record.setup->referenceHz},
                                                       {"reference_db", record.setup->referenceDb},
                                                       {"ear_check", record.setup->earCheck}})
                              : QJsonValue(QJsonValue::Null));
        o.insert("method", methodName(record.method));
        o.insert("catch_presentations", record.catchPresentations);
        o.insert("catch_false_alarms", record.catchFalseAlarms);
        // shown_zero_db is left out when absent, and the reader takes a missing one as none.
        if (record.shownZeroDb) o.insert("shown_zero_db", *record.shownZeroDb);
        if (record.room) o.insert("room", roomToJson(*record.room));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

ParsedCheck checkFromJson(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("not valid JSON (%1 at byte %2)")
                                  .arg(parseError.errorString())
                                  .arg(parseError.offset)};
    // object() of a non-object document is empty, so the format test below also fails for an
    // array.
    const QJsonObject o = doc.object();
    if (!doc.isObject() || o.value("format").toString() != QLatin1String(CheckFormatName))
        return {std::nullopt, QStringLiteral("not a hearing check file")};
    const QJsonValue version = o.value("version");
    // The version must be a whole number from 1 up to CheckFormatVersion: 2.5 fails as not whole,
    // and 3 fails as newer.
    if (!version.isDouble() || version.toDouble() < 1)
        return {std::nullopt, QStringLiteral("no valid format version")};
    if (version.toDouble() != std::floor(version.toDouble()))
        return {std::nullopt,
                QStringLiteral("\"version\" %1 is not a whole number").arg(version.toDouble())};
    if (version.toDouble() > CheckFormatVersion)
        return {std::nullopt,
                QStringLiteral("made by a newer Orvane (format version %1; this one reads %2)")
                    .arg(version.toDouble())
                    .arg(CheckFormatVersion)};

    Reader in;
    // The checks above bound the value to 1..CheckFormatVersion, so the cast is exact.
    in.version = static_cast<int>(version.toDouble());
    CheckRecord r;
    r.formatVersion = in.version;
    r.started = in.time(o, "started");
    r.finished = in.time(o, "finished");
    r.complete = o.value("complete").toBool();
    // The name is cleaned and shortened for display as it is read, so the record holds the shown
    // form.
    r.device = shownDeviceName(o.value("device").toString());
    r.sampleRate = in.integer(o, "sample_rate", 1, 1000000);
    r.baseAmplitude = in.integer(o, "base_amplitude", -2147483647 - 1, 2147483647);
    r.outputLevel = in.integer(o, "output_level", 0, 15);
    const QJsonObject tone = o.value("tone").toObject();
    r.tone.durationMs = in.integer(tone, "duration_ms", 1, 60000);
    r.tone.rampMs = in.integer(tone, "ramp_ms", 0, 60000);
    r.tone.pulsed = tone.value("pulsed").toBool();
    if (!o.value("results").isArray()) in.fail(QStringLiteral("\"results\" is not a list"));
    for (const QJsonValue& v : o.value("results").toArray()) r.results.push_back(in.result(v));
    // A missing or null retest means none; anything else is read as a result and may fail.
    if (!o.value("retest").isNull() && !o.value("retest").isUndefined())
        r.retest = in.result(o.value("retest"));
    r.falseAlarms = in.integer(o, "false_alarms", 0, 1000000);
    r.presentations = in.integer(o, "presentations", 0, 1000000);
    if (in.version >= 2) {
        // The key is required, but a null means the volume could not be read.
        r.outputVolumeDb = in.optionalNumber(o, "output_volume_db", -1000, 1000);
        const QJsonValue setup = in.required(o, "setup");
        if (setup.isObject()) {
            const QJsonObject s = setup.toObject();
            r.setup = SetupRecord{in.integer(s, "reference_hz", 1, 100000),
                                  in.integer(s, "reference_db", -1000, 1000),
                                  s.value("ear_check").toString()};
            // An empty or missing ear_check fails. setup itself may be null, but it may not be
            // absent.
            if (r.setup->earCheck.isEmpty())
                in.fail(QStringLiteral("\"ear_check\" is missing from \"setup\""));
        } else if (!setup.isNull() && !setup.isUndefined()) {
            in.fail(QStringLiteral("\"setup\" is not an object"));
        }
        // method, the catch counts and shown_zero_db may be missing, in which case CheckRecord's
        // defaults stand.
        if (o.contains("method")) {
            const auto method = methodFromName(o.value("method").toString());
            if (!method) in.fail(QStringLiteral("\"method\" is not a known search method"));
            r.method = method.value_or(SearchMethodKind::Standard);
        }
        if (o.contains("catch_presentations"))
            r.catchPresentations = in.integer(o, "catch_presentations", 0, 1000000);
        if (o.contains("catch_false_alarms"))
            r.catchFalseAlarms = in.integer(o, "catch_false_alarms", 0, 1000000);
        r.shownZeroDb = in.optionalInteger(o, "shown_zero_db", -1000, 1000);
        if (o.contains("room")) r.room = in.room(o.value("room"));
    }
    // A single fault discards the whole record, and only the first message is returned.
    if (!in.error.isEmpty()) return {std::nullopt, in.error};
    return {r, {}};
}

}  // namespace check
