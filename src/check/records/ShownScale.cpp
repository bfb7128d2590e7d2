/*
 * Names the scale that results are shown on and moves every level of a result or a whole check
 * onto it by subtracting the check's reference level. With no reference, the labels use
 * threshold_db and nothing moves.
 */
#include "check/records/ShownScale.h"

namespace check {

QString ShownScale::name() const {
    if (zeroDb)
        return QStringLiteral("dB re. %1 dB under the set-up tone").arg(ShownZeroUnderSetUpDb);
    return QStringLiteral("dB on the level scale (this equipment)");
}

QString ShownScale::columnName() const {
    if (zeroDb) return QStringLiteral("db_re_%1_under_setup_tone").arg(ShownZeroUnderSetUpDb);
    return QStringLiteral("threshold_db");
}

ShownScale shownScale(const CheckRecord& record) { return ShownScale{record.shownZeroDb}; }

EarResult onScale(EarResult result, const ShownScale& scale) {
    if (!scale.zeroDb) return result;
    // Each of the three optional levels moves only when it is present; both ends of the interval
    // move by the same amount.
    for (std::optional<int>* level : {&result.thresholdDb, &result.loudestDb, &result.quietestDb})
        if (*level) **level = scale.shown(**level);
    if (result.intervalDb)
        result.intervalDb = LevelInterval{scale.shown(result.intervalDb->lowDb),
                                          scale.shown(result.intervalDb->highDb)};
    return result;
}

CheckRecord onScale(CheckRecord record, const ShownScale& scale) {
    // With no reference, the record comes back unchanged, shownZeroDb included.
    if (!scale.zeroDb) return record;
    for (EarResult& r : record.results) r = onScale(r, scale);
    if (record.retest) record.retest = onScale(*record.retest, scale);
    if (record.setup) record.setup->referenceDb = scale.shown(record.setup->referenceDb);
    // Already on the scale: shown again, it must not move a second time.
    record.shownZeroDb = 0;
    return record;
}

}  // namespace check
