// The application object: title, window creation, the message loop and the
// exception display that every event handler reports through.
#pragma once

#include <QString>
#include <QWidget>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <vector>

#include "app/MessageBox.h"
#include "shared/Exceptions.h"

class TApplication {
public:
    void Initialize();

    QString Title;

    // Creates a window of class T into `reference`. As with the windows' own
    // code, `reference` already holds the (zero-filled) object while its
    // constructor runs, and is set back to null if the constructor throws.
    // The first window created becomes the main window.
    template <class T>
    void CreateForm(T*& reference) {
        void* memory = ::operator new(sizeof(T));
        std::memset(memory, 0, sizeof(T));
        reference = static_cast<T*>(memory);
        T* form = nullptr;
        try {
            form = new (memory) T(nullptr);
        } catch (...) {
            reference = nullptr;
            ::operator delete(memory);
            throw;
        }
        forms_.push_back({form, [&reference] { reference = nullptr; }});
        if (!mainForm_) mainForm_ = form;
    }

    QWidget* MainForm() const { return mainForm_; }

    // Shows the main window and runs the message loop until it closes.
    void Run();

    // The main window calls this once it has accepted a close: ends the loop.
    void MainFormClosed(QWidget* form);

    // One box with the message (full stop added where it reads as missing),
    // the title as caption, an error icon and OK.
    void ShowException(const Exception& exception);

    // Shows whatever `error` holds through ShowException.
    void HandleException(std::exception_ptr error);

    int MessageBox(const QString& text, const QString& caption, unsigned flags);

    // Destroys the windows in reverse order of creation and clears their
    // global variables.
    void DestroyForms();

private:
    struct Owned {
        QWidget* form;
        std::function<void()> clearReference;
    };
    std::vector<Owned> forms_;
    QWidget* mainForm_ = nullptr;
};

extern TApplication* Application;

// The text ShowException displays for a message.
QString ExceptionDisplayText(const QString& message);

// Wraps an event handler so that no exception leaves it: every exception goes
// to the application's exception display and the event loop carries on.
// Every connect of a window goes through this.
template <class Handler>
auto Guarded(Handler handler) {
    return [handler](auto&&...) {
        try {
            handler();
        } catch (...) {
            Application->HandleException(std::current_exception());
        }
    };
}
