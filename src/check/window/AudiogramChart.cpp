/*
 * A widget that keeps two optional check records and draws by handing its whole rect to
 * AudiogramPainter::paint, which does all the drawing.
 */
#include "check/window/AudiogramChart.h"

#include <QPainter>

#include "check/charts/AudiogramPainter.h"

namespace check {

AudiogramChart::AudiogramChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("audiogramChart"));
    setAccessibleName(QStringLiteral("Audiogram"));
    setAccessibleDescription(QStringLiteral("The same results are in the table beside it."));
    setMinimumSize(420, 320);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Both records are taken by value and moved in. update() only schedules a repaint, so setting the
// shown and comparison checks together costs one paint.
void AudiogramChart::setChecks(std::optional<CheckRecord> shown,
                               std::optional<CheckRecord> comparison) {
    shown_ = std::move(shown);
    comparison_ = std::move(comparison);
    update();
}

QSize AudiogramChart::sizeHint() const { return {620, 460}; }

void AudiogramChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // With no check the empty chart still shows how results will be drawn.
    AudiogramPainter::paint(painter, rect(), shown_.value_or(CheckRecord{}),
                            comparison_ ? &*comparison_ : nullptr);
}

}  // namespace check
