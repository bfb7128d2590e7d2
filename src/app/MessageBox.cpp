#include "app/MessageBox.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>

namespace {

// A text that breaks its own lines is shown with every line whole: Qt's box
// would wrap it a second time at about 500 pixels, and the lines would break
// raggedly. Only when the widest line does not fit the screen does the box
// wrap as usual.
class LinesWholeMessageBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        keepLinesWhole();
    }
    bool event(QEvent* event) override {
        const bool handled = QMessageBox::event(event);
        // The box fits itself to its text again at every layout request.
        if (event->type() == QEvent::LayoutRequest) keepLinesWhole();
        return handled;
    }

private:
    void keepLinesWhole() {
        if (!isVisible() || !text().contains(u'\n')) return;
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label || !label->wordWrap()) return;
        label->setWordWrap(false);
        layout()->activate();
        const QSize whole = layout()->totalMinimumSize();
        if (whole.width() > screen()->availableGeometry().width()) {
            label->setWordWrap(true);
            return;
        }
        setFixedSize(whole.expandedTo(QSize(width(), 0)).width(), whole.height());
        QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
    }
};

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
        LinesWholeMessageBox box(icon, caption.isEmpty() ? QStringLiteral("Error") : caption, text,
                                 buttons, owner);
        // A box is a window of its own and would take the application's font,
        // not the one its owner shows.
        if (owner) box.setFont(owner->font());
        // Plain text: a message never turns into markup by accident.
        box.setTextFormat(Qt::PlainText);
        if (flags & MB_DEFBUTTON2)
            box.setDefaultButton((flags & MB_BUTTONMASK) == MB_YESNO ? QMessageBox::No
                                                                     : QMessageBox::Cancel);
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
