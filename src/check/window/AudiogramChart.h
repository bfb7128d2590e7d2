// The audiogram on screen: a widget that only hands its area to the painter.
#pragma once

#include <QWidget>
#include <optional>

#include "check/records/CheckRecord.h"

namespace check {

class AudiogramChart : public QWidget {
    Q_OBJECT
public:
    explicit AudiogramChart(QWidget* parent = nullptr);

    // What to draw: `shown` (nothing when empty) and `comparison` in grey.
    void setChecks(std::optional<CheckRecord> shown, std::optional<CheckRecord> comparison);
    const std::optional<CheckRecord>& shown() const { return shown_; }
    const std::optional<CheckRecord>& comparison() const { return comparison_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<CheckRecord> shown_;
    std::optional<CheckRecord> comparison_;
};

}  // namespace check
