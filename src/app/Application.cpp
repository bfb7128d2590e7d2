/*
 * Holds the single application object behind the global Application pointer and runs its message
 * loop, window teardown and error display. Run shows the first window CreateForm made and runs
 * Qt's loop until MainFormClosed quits it. HandleException and MessageBox both reach the user
 * through the message-box presenter, owned by the main window while it is visible. DestroyForms
 * undoes CreateForm in reverse order.
 */
#include "app/Application.h"

#include <QApplication>

namespace {
TApplication theApplication;
}

TApplication* Application = &theApplication;

void TApplication::Initialize() {}

void TApplication::Run() {
    // With no main window, returns without running the loop.
    if (!mainForm_) return;
    mainForm_->show();
    QApplication::exec();
}

void TApplication::MainFormClosed(QWidget* form) {
    if (form && form == mainForm_) QCoreApplication::quit();
}

QString ExceptionDisplayText(const QString& message) {
    // A full stop is added when the last character sorts after '.': "Disk full" becomes "Disk
    // full.", while "Done." and "Stop!" stay as they are.
    if (!message.isEmpty() && message.back() > QChar(u'.')) return message + u'.';
    return message;
}

void TApplication::ShowException(const Exception& exception) {
    // The box is owned by the main window only while that window is shown.
    QWidget* owner = mainForm_ && mainForm_->isVisible() ? mainForm_ : nullptr;
    messageBoxPresenter().showMessage(owner, ExceptionDisplayText(exception.Message()), Title,
                                      MB_OK | MB_ICONERROR);
}

void TApplication::HandleException(std::exception_ptr error) {
    try {
        // Rethrowing sorts the error: an own Exception is shown as it is, a std::exception by its
        // what() read as UTF-8, and anything else as "Unknown exception".
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        ShowException(e);
    } catch (const std::exception& e) {
        ShowException(Exception(QString::fromUtf8(e.what())));
    } catch (...) {
        ShowException(Exception(QStringLiteral("Unknown exception")));
    }
}

int TApplication::MessageBox(const QString& text, const QString& caption, unsigned flags) {
    QWidget* owner = mainForm_ && mainForm_->isVisible() ? mainForm_ : nullptr;
    return messageBoxPresenter().showMessage(owner, text, caption, flags);
}

void TApplication::DestroyForms() {
    while (!forms_.empty()) {
        Owned owned = std::move(forms_.back());
        forms_.pop_back();
        // Cleared before the delete, so mainForm_ never points at a destroyed window.
        if (owned.form == mainForm_) mainForm_ = nullptr;
        delete owned.form;
        owned.clearReference();
    }
}
