/*
 * Builds the capabilities dialog from its designer form with a fixed font, size and position, and
 * closes it with accept when Button1 is clicked. ShowModal runs the dialog through the message-box
 * presenter, so tests can answer it. MemoLines edits the read-only memo line by line: Add appends,
 * Insert puts a line before another, and Text splits the memo back into lines.
 */
#include "CapabilitiesForm/TForm2.h"

#include <QTextBlock>
#include <QTextCursor>

#include "app/MessageBox.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* Owner) : QDialog(Owner) {
    setupUi(this);
    QFont formFont;
    formFont.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                          QStringLiteral("Arial"), QStringLiteral("Helvetica"),
                          QStringLiteral("DejaVu Sans")});
    formFont.setPixelSize(11);
    setFont(formFont);
    // A dialog frame: fixed size, no minimize or maximize box.
    setFixedSize(521, 309);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    move(299, 225);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

int TForm2::ShowModal() { return messageBoxPresenter().showModal(this); }

void TForm2::MemoLines::Clear() { memo_->clear(); }

void TForm2::MemoLines::Add(const QString& text) { memo_->appendPlainText(text); }

void TForm2::MemoLines::Insert(int index, const QString& text) {
    const QTextBlock block = memo_->document()->findBlockByNumber(index);
    // A negative or past-the-end index appends. So does an empty memo, whose single empty block
    // would otherwise leave a stray empty line after the inserted text.
    if (index < 0 || !block.isValid() || memo_->document()->isEmpty()) return Add(text);
    // The newline ends the inserted text, so the old line moves down whole: inserting "B" at 0
    // into "A" gives "B", "A".
    QTextCursor(block).insertText(text + u'\n');
}

QStringList TForm2::MemoLines::Text() const {
    // Splitting empty text would give one empty line; an empty memo gives none.
    if (memo_->document()->isEmpty()) return {};
    return memo_->toPlainText().split(u'\n');
}
