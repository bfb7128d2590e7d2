/*
 * Maps the record's enums to the names used in saved files and in the window, and back again.
 * statusFromName and methodFromName try each value through its name function, so both directions
 * share one spelling. A name those functions do not produce gives none.
 */
#include "check/records/CheckRecord.h"

namespace check {

QString earName(Ear ear) {
    // Any value other than Left is named "right".
    return ear == Ear::Left ? QStringLiteral("left") : QStringLiteral("right");
}

QString statusName(ResultStatus status) {
    switch (status) {
        case ResultStatus::Measured:
            return QStringLiteral("measured");
        case ResultStatus::NoResponse:
            return QStringLiteral("no response");
        case ResultStatus::BelowRange:
            return QStringLiteral("below range");
        case ResultStatus::NotTested:
            break;
    }
    // NotTested breaks out of the switch to reach this line, so this also covers any value the
    // cases do not list.
    return QStringLiteral("not tested");
}

std::optional<Ear> earFromName(const QString& name) {
    if (name == QLatin1String("left")) return Ear::Left;
    if (name == QLatin1String("right")) return Ear::Right;
    return std::nullopt;
}

std::optional<ResultStatus> statusFromName(const QString& name) {
    for (ResultStatus s : {ResultStatus::Measured, ResultStatus::NoResponse,
                           ResultStatus::BelowRange, ResultStatus::NotTested})
        if (name == statusName(s)) return s;
    return std::nullopt;
}

QString methodName(SearchMethodKind method) {
    return method == SearchMethodKind::Fine ? QStringLiteral("fine") : QStringLiteral("standard");
}

std::optional<SearchMethodKind> methodFromName(const QString& name) {
    for (SearchMethodKind m : {SearchMethodKind::Standard, SearchMethodKind::Fine})
        if (name == methodName(m)) return m;
    return std::nullopt;
}

}  // namespace check
