// A room for the session without any sound: the test says whether noise
// sounded during the tone under way and how long it lasts, and whether the
// microphone is silent, lost or turned up.
#pragma once

#include <QString>
#include <limits>
#include <optional>
#include <vector>

#include "check/procedure/RoomBands.h"
#include "check/procedure/RoomMonitor.h"

namespace checktest {

class FakeRoom final : public check::RoomMonitor {
public:
    QString inputName() const override { return QStringLiteral("Laptop Microphone"); }
    void startReference() override { ++references; }
    check::RoomReference reference() const override {
        check::RoomReference r;
        r.frequenciesHz = {125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000};
        r.bandDb.assign(r.frequenciesHz.size(),
                        silent ? -std::numeric_limits<double>::infinity() : quietDb + gain());
        r.silent = silent;
        r.blocks = 10;
        return r;
    }
    void toneBegan() override {
        ++tones;
        noisyTone = false;
    }
    void windowClosed() override { ++windowsClosed; }
    bool readyToJudge() const override { return true; }
    check::RoomVerdict judge(int frequencyHz, const check::RoomReference& ref) const override {
        ++judged;
        const bool noiseInBand = noisyTone && (noisyHz == 0 || noisyHz == frequencyHz);
        check::RoomVerdict v;
        v.measured = true;
        v.bandDb = quietDb + gain() + (noiseInBand ? 20.0 : 0.0);
        for (std::size_t b = 0; b < ref.frequenciesHz.size(); ++b)
            if (ref.frequenciesHz[b] == frequencyHz)
                v.masked = check::roomMasksTone(v.bandDb, ref.bandDb[b]);
        if (v.masked) noisePolls = pollsUntilQuiet;
        return v;
    }
    bool quietAgain(int, const check::RoomReference&) const override {
        ++polls;
        return noisePolls-- <= 0;
    }
    bool lost() const override { return lostNow; }
    // A change of the input's volume moves every band by as much.
    double gain() const { return volumeStart && volumeNow ? *volumeNow - *volumeStart : 0.0; }
    std::optional<double> volumeAtStartDb() const override { return volumeStart; }
    std::optional<double> volumeNowDb() const override { return volumeNow; }

    // Set by the test while a tone sounds (after toneBegan): noise in the
    // band of `noisyHz` (0: every band) sounded during it.
    bool noisyTone = false;
    int noisyHz = 0;
    // How many looks at the room the noise lasts after a masked tone.
    int pollsUntilQuiet = 5;
    bool silent = false;
    bool lostNow = false;
    double quietDb = -62.0;
    std::optional<double> volumeStart = -6.0;
    std::optional<double> volumeNow = -6.0;

    int references = 0;
    int tones = 0;
    int windowsClosed = 0;
    mutable int judged = 0;
    mutable int polls = 0;
    mutable int noisePolls = 0;
};

}  // namespace checktest
