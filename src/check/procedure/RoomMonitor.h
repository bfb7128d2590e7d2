// The port through which a check watches its room: what the session asks of
// a microphone, in its own terms, so a test can say which presentations
// noise masked without any sound. RoomWatchMonitor answers through the
// microphone (RoomWatch).
#pragma once

#include <QString>
#include <optional>
#include <utility>

#include "check/procedure/RoomWatch.h"

namespace check {

class RoomMonitor {
public:
    virtual ~RoomMonitor() = default;

    // The input as the sound system names it.
    virtual QString inputName() const = 0;

    // No tone plays from now until reference() is asked: the room's quiet.
    virtual void startReference() = 0;
    virtual RoomReference reference() const = 0;

    // A tone of the search has begun sounding now.
    virtual void toneBegan() = 0;
    // Its response window has closed now.
    virtual void windowClosed() = 0;
    // Enough has been measured since windowClosed() to judge the whole
    // presentation.
    virtual bool readyToJudge() const = 0;
    // The presentation of `frequencyHz` from toneBegan() to now.
    virtual RoomVerdict judge(int frequencyHz, const RoomReference& reference) const = 0;
    // The band of `frequencyHz` is back near the reference now.
    virtual bool quietAgain(int frequencyHz, const RoomReference& reference) const = 0;

    // The input failed or went away: nothing is measured any more.
    virtual bool lost() const = 0;
    // The input's volume at the start and now; none where it cannot be read.
    virtual std::optional<double> volumeAtStartDb() const = 0;
    virtual std::optional<double> volumeNowDb() const = 0;
};

// The port over a microphone that is already capturing.
class RoomWatchMonitor final : public RoomMonitor {
public:
    RoomWatchMonitor(RoomWatch& watch, QString inputName)
        : watch_(watch), inputName_(std::move(inputName)) {}

    QString inputName() const override { return inputName_; }
    void startReference() override { referenceFrom_ = watch_.mark(); }
    RoomReference reference() const override { return watch_.referenceSince(referenceFrom_); }
    void toneBegan() override { toneFrom_ = watch_.mark(); }
    void windowClosed() override { windowEnd_ = watch_.mark(); }
    bool readyToJudge() const override {
        return watch_.lost() || watch_.blocksSince(windowEnd_) >= RoomWatch::kSettleBlocks;
    }
    RoomVerdict judge(int frequencyHz, const RoomReference& reference) const override {
        return watch_.judge(frequencyHz, toneFrom_, reference);
    }
    bool quietAgain(int frequencyHz, const RoomReference& reference) const override {
        return watch_.quietAgain(frequencyHz, reference);
    }
    bool lost() const override { return watch_.lost() || !watch_.capturing(); }
    std::optional<double> volumeAtStartDb() const override { return watch_.volumeAtStartDb(); }
    std::optional<double> volumeNowDb() const override { return watch_.volumeNowDb(); }

private:
    RoomWatch& watch_;
    QString inputName_;
    RoomWatch::Mark referenceFrom_;
    RoomWatch::Mark toneFrom_;
    RoomWatch::Mark windowEnd_;
};

}  // namespace check
