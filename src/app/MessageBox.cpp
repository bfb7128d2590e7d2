#include "app/MessageBox.h"

#include <QDialog>
#include <QMessageBox>

namespace {

class QtPresenter final : public MessageBoxPresenter {
public:
    int showMessage(QWidget* owner, const QString& text, const QString& caption,
                    unsigned flags) override {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        switch (flags & MB_ICONMASK) {
            case MB_ICONERROR:
                icon = QMessageBox::Critical;
                break;
            case MB_ICONQUESTION:
                icon = QMessageBox::Question;
                break;
            case MB_ICONWARNING:
                icon = QMessageBox::Warning;
                break;
            case MB_ICONINFORMATION:
                icon = QMessageBox::Information;
                break;
            default:
                break;
        }
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        switch (flags & MB_BUTTONMASK) {
            case MB_OKCANCEL:
                buttons = QMessageBox::Ok | QMessageBox::Cancel;
                break;
            case MB_YESNO:
                buttons = QMessageBox::Yes | QMessageBox::No;
                break;
            default:
                break;
        }
        // A box without a caption of its own gets the system's usual one.
        QMessageBox box(icon, caption.isEmpty() ? QStringLiteral("Error") : caption, text,
                        buttons, owner);
        // Plain text: a message never turns into markup by accident.
        box.setTextFormat(Qt::PlainText);
        switch (box.exec()) {
            case QMessageBox::Cancel:
                return IDCANCEL;
            case QMessageBox::Yes:
                return IDYES;
            case QMessageBox::No:
                return IDNO;
            default:
                return IDOK;
        }
    }

    int showModal(QDialog* dialog) override { return dialog->exec(); }
};

QtPresenter defaultPresenter;
MessageBoxPresenter* current = &defaultPresenter;

}  // namespace

MessageBoxPresenter& messageBoxPresenter() { return *current; }

void setMessageBoxPresenter(MessageBoxPresenter* presenter) {
    current = presenter ? presenter : &defaultPresenter;
}

int MessageBoxA(QWidget* owner, const QString& text, const QString& caption, unsigned flags) {
    return messageBoxPresenter().showMessage(owner, text, caption, flags);
}
