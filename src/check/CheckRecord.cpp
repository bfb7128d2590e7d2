/*
 * Converts Ear and ResultStatus to and from their lowercase text names. The parsers give nullopt
 * for any other name, and statusFromName compares against statusName itself, so both directions
 * always agree.
 */
#include "check/CheckRecord.h"

namespace check {

QString earName(Ear ear) {
    return ear == Ear::Left ? QStringLiteral("left") : QStringLiteral("right");
}

QString statusName(ResultStatus status) {
    switch (status) {
        case ResultStatus::Measured:
            return QStringLiteral("measured");
        case ResultStatus::NoResponse:
            return QStringLiteral("no response");
        case ResultStatus::NotTested:
            // Breaking out lets the return after the switch also cover values outside the enum.
            break;
    }
    return QStringLiteral("not tested");
}

std::optional<Ear> earFromName(const QString& name) {
    // Matching is exact and case-sensitive; "Left" is not an ear.
    if (name == QLatin1String("left")) return Ear::Left;
    if (name == QLatin1String("right")) return Ear::Right;
    return std::nullopt;
}

std::optional<ResultStatus> statusFromName(const QString& name) {
    for (ResultStatus s :
         {ResultStatus::Measured, ResultStatus::NoResponse, ResultStatus::NotTested})
        if (name == statusName(s)) return s;
    return std::nullopt;
}

}  // namespace check
