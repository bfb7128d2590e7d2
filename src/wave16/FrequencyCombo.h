// The editable frequency box with its list of presets. Its list stays on the
// preset that the text reads, so the arrow keys step from what is shown, and
// choosing the entry that is already shown is reported, since the text (and
// with it editTextChanged) does not change then.
#pragma once

#include <QComboBox>

class FrequencyComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit FrequencyComboBox(QWidget* parent = nullptr);
    void showPopup() override;

signals:
    // The user chose, from the list, the entry the box already showed.
    void shownEntryChosen();

private:
    void followText(const QString& text);
    void onActivated();

    // Set while the list is open; cleared by any change of the text.
    bool choosingUnchanged = false;
};
