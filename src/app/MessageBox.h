// Every message box and modal dialog of Orvane goes through one presenter, so
// tests can record what would be shown and answer it.
#pragma once

#include <QString>

class QDialog;
class QWidget;

// Style flags and results of a message box.
inline constexpr unsigned MB_OK = 0x0000;
inline constexpr unsigned MB_OKCANCEL = 0x0001;
inline constexpr unsigned MB_YESNO = 0x0004;
inline constexpr unsigned MB_ICONERROR = 0x0010;
inline constexpr unsigned MB_ICONQUESTION = 0x0020;
inline constexpr unsigned MB_ICONWARNING = 0x0030;
inline constexpr unsigned MB_ICONINFORMATION = 0x0040;
// The second button (No, Cancel) is the one Enter presses.
inline constexpr unsigned MB_DEFBUTTON2 = 0x0100;
inline constexpr unsigned MB_BUTTONMASK = 0x000F;
inline constexpr unsigned MB_ICONMASK = 0x00F0;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class MessageBoxPresenter {
public:
    virtual ~MessageBoxPresenter() = default;
    // Shows a modal box and returns the button pressed (IDOK, ...).
    virtual int showMessage(QWidget* owner, const QString& text, const QString& caption,
                            unsigned flags) = 0;
    // Runs a dialog modally and returns its result code.
    virtual int showModal(QDialog* dialog) = 0;
};

// The presenter in use: a QMessageBox one unless a test installed another.
MessageBoxPresenter& messageBoxPresenter();
// Installs `presenter` (not owned); nullptr restores the default one.
void setMessageBoxPresenter(MessageBoxPresenter* presenter);

// A message box owned by `owner` (may be null), through the presenter.
int MessageBoxA(QWidget* owner, const QString& text, const QString& caption, unsigned flags);
