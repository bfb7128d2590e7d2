// The capabilities window: a read-only text of the audio devices' report.
#pragma once

#include <QDialog>
#include <QStringList>

#include "ui_TForm2.h"

class TForm2 : public QDialog, private Ui::TForm2 {
    Q_OBJECT
    friend class TForm2Access;  // tests reach the controls through it

public:
    explicit TForm2(QWidget* Owner);

    // The memo's lines, as the report writes them.
    class MemoLines {
    public:
        explicit MemoLines(QPlainTextEdit* memo) : memo_(memo) {}
        void Clear();
        void Add(const QString& text);
        // Puts `text` before line `index` (at the end when there is none).
        void Insert(int index, const QString& text);
        QStringList Text() const;

    private:
        QPlainTextEdit* memo_;
    };

    MemoLines Lines() { return MemoLines(Memo1); }

    // Shows the window modally and returns its result code.
    int ShowModal();
};

extern TForm2* Form2;
