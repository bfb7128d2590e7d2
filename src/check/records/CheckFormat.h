// A hearing check as JSON text: the saved file's format, written and read
// here only, so that every reader of saved checks agrees on it.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "check/records/CheckRecord.h"

namespace check {

inline constexpr const char* CheckFormatName = "orvane-hearing-check";
// Files are written in this version; this and every earlier one is read.
inline constexpr int CheckFormatVersion = 2;
// A device name read from a file is cut to this many characters for the
// window; real ones are far shorter.
inline constexpr int LongestDeviceNameChars = 200;

// Written as version 2, or as version 1 when the record was read from one.
QByteArray checkToJson(const CheckRecord& record);

struct ParsedCheck {
    std::optional<CheckRecord> record;
    QString error;  // why the text is not a check this program reads
};
ParsedCheck checkFromJson(const QByteArray& json);

}  // namespace check
