/*
 * Decides whether two saved checks may be compared by testing their settings in a fixed order and
 * returning at the first that differs, so the reason names one setting of `other`. Output, sample
 * rate, base amplitude and slider position must match exactly; output volume is weighed only
 * between version-2 records.
 */
#include "check/records/CheckComparison.h"

#include <cmath>

namespace check {

namespace {

Comparability notComparable(const QString& reason) { return {false, reason}; }

// Formats a level to one decimal with a leading minus sign for negatives: −12.04 gives "−12.0 dB",
// 3 gives "3.0 dB".
QString volumeText(double db) {
    // A real minus sign, as the rest of the window writes levels.
    const QString number = QString::number(std::abs(db), 'f', 1);
    return (db < 0 ? QStringLiteral("\u2212") : QString()) + number + QStringLiteral(" dB");
}

}  // namespace

Comparability comparability(const CheckRecord& reference, const CheckRecord& other) {
    if (other.device != reference.device)
        return notComparable(QStringLiteral("made on another output: %1").arg(other.device));
    if (other.sampleRate != reference.sampleRate)
        return notComparable(
            QStringLiteral("made at another sample rate: %1 Hz").arg(other.sampleRate));
    if (other.baseAmplitude != reference.baseAmplitude)
        return notComparable(
            QStringLiteral("made with another base amplitude: %1").arg(other.baseAmplitude));
    if (other.outputLevel != reference.outputLevel)
        return notComparable(
            QStringLiteral("made at another Volume slider position: %1").arg(other.outputLevel));
    // Version-1 files carry no volume: they compare only among themselves.
    const bool referenceOld = reference.formatVersion < 2;
    const bool otherOld = other.formatVersion < 2;
    if (referenceOld != otherOld)
        return notComparable(otherOld ? QStringLiteral("made before volumes were recorded")
                                      : QStringLiteral("made after volumes were recorded"));
    // Both records are version 1 here, so once the settings above match they compare without any
    // volume.
    if (referenceOld) return {true, {}};
    if (!other.outputVolumeDb)
        return notComparable(QStringLiteral("made with an output volume that could not be read"));
    if (!reference.outputVolumeDb)
        return notComparable(QStringLiteral("the shown check's output volume could not be read"));
    // Equal within SameVolumeWithinDb: a reference of −12.0 against −12.4 dB differs by 0.4 and
    // compares; against −12.6 dB it differs by 0.6 and does not.
    if (std::abs(*other.outputVolumeDb - *reference.outputVolumeDb) > SameVolumeWithinDb)
        return notComparable(
            QStringLiteral("made at another volume: %1").arg(volumeText(*other.outputVolumeDb)));
    return {true, {}};
}

}  // namespace check
