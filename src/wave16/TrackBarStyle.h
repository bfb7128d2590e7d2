// Lays a horizontal slider out like the form's track bar: the groove inset
// from both ends and centred on the caption beside it, the tick row right
// under the handle. Everything else is the application's own style.
#pragma once

#include <QProxyStyle>

class TrackBarStyle : public QProxyStyle {
    Q_OBJECT
public:
    TrackBarStyle();

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;

    // Space left free at each end of the groove.
    static constexpr int EndInset = 8;
    // Distance of the groove's middle from the top edge: level with the
    // middle of the caption's text when both stand at the form's places.
    static constexpr int GrooveMiddle = 14;
    // The tick row starts this far below the handle; each tick is this long.
    static constexpr int TickGap = 3;
    static constexpr int TickLength = 4;
};
