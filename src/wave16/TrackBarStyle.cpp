#include "wave16/TrackBarStyle.h"

#include <QPainter>
#include <QStyleOptionSlider>
#include <algorithm>

namespace {

// The slider without ticks and without its ends: what the base style lays
// groove and handle out in.
QStyleOptionSlider GrooveBand(const QStyleOptionSlider& slider) {
    QStyleOptionSlider band = slider;
    band.rect.adjust(TrackBarStyle::EndInset, 0, -TrackBarStyle::EndInset, 0);
    band.tickPosition = QSlider::NoTicks;
    return band;
}

const QStyleOptionSlider* HorizontalSlider(QStyle::ComplexControl control,
                                           const QStyleOptionComplex* option) {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != QStyle::CC_Slider || !slider || slider->orientation != Qt::Horizontal)
        return nullptr;
    return slider;
}

}  // namespace

TrackBarStyle::TrackBarStyle() = default;

QRect TrackBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                    SubControl subControl, const QWidget* widget) const {
    const QStyleOptionSlider* slider = HorizontalSlider(control, option);
    if (!slider) return QProxyStyle::subControlRect(control, option, subControl, widget);
    const QStyleOptionSlider band = GrooveBand(*slider);
    QRect rect = QProxyStyle::subControlRect(control, &band, subControl, widget);
    if (subControl != SC_SliderGroove && subControl != SC_SliderHandle) return rect;
    // Groove and handle move together, so that the groove's middle lies at GrooveMiddle.
    const QRect groove = subControl == SC_SliderGroove
                             ? rect
                             : QProxyStyle::subControlRect(control, &band, SC_SliderGroove, widget);
    rect.translate(0, slider->rect.top() + GrooveMiddle - groove.center().y());
    return rect;
}

void TrackBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const {
    const QStyleOptionSlider* slider = HorizontalSlider(control, option);
    if (!slider) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Groove and handle come from the base style at the places subControlRect
    // gives; the ticks it would draw at the bottom edge are drawn here instead.
    QStyleOptionSlider rest = *slider;
    rest.subControls &= ~SC_SliderTickmarks;
    QProxyStyle::drawComplexControl(control, &rest, painter, widget);
    if (!(slider->subControls & SC_SliderTickmarks) || slider->tickPosition == QSlider::NoTicks)
        return;

    const int interval =
        std::max(slider->tickInterval > 0 ? slider->tickInterval : slider->pageStep, 1);
    const int top = subControlRect(control, slider, SC_SliderHandle, widget).bottom() + TickGap;
    painter->save();
    painter->setPen(slider->palette.color(QPalette::WindowText));
    // A tick under the handle's middle at every step.
    QStyleOptionSlider at = *slider;
    for (int value = slider->minimum; value <= slider->maximum; value += interval) {
        at.sliderPosition = value;
        const int x = subControlRect(control, &at, SC_SliderHandle, widget).center().x();
        painter->drawLine(x, top, x, top + TickLength - 1);
    }
    painter->restore();
}
