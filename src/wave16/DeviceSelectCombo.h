// A pick-only combo box that reports when its list is about to drop down and
// when it gets the focus, so the device list can be refreshed at those points.
#pragma once

#include <QComboBox>

class DeviceSelectComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit DeviceSelectComboBox(QWidget* parent = nullptr);
    void showPopup() override;

signals:
    void dropDown();
    void entered();

protected:
    void focusInEvent(QFocusEvent* event) override;
};
