// The room's loudness around each frequency of the check, as the set-up
// step shows it: one small bar per band, so a person sees where the room is
// loud before the tones begin. Each bar is a progress bar a screen reader
// reads as "Room at 1000 Hz: -62 dB".
#pragma once

#include <QWidget>
#include <vector>

class QProgressBar;
class QLabel;

namespace check {

class RoomBars final : public QWidget {
    Q_OBJECT

public:
    // The bars' scale, in dB re. the input's full scale.
    static constexpr int QuietestDb = -100;
    static constexpr int LoudestDb = 0;

    explicit RoomBars(QWidget* parent = nullptr);

    // One bar per frequency, in this order; the levels are cleared.
    void setFrequencies(const std::vector<int>& frequenciesHz);
    // The latest levels, one per frequency (-infinity: digital silence).
    void setLevels(const std::vector<double>& levelsDb);

    const std::vector<QProgressBar*>& bars() const { return bars_; }

private:
    std::vector<int> frequencies_;
    std::vector<QProgressBar*> bars_;
    std::vector<QLabel*> labels_;
};

}  // namespace check
