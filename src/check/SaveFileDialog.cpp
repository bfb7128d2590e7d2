/*
 * Hands the export dialog to QFileDialog::getSaveFileName, which gives an empty name on cancel.
 */
#include "check/SaveFileDialog.h"

#include <QFileDialog>

namespace check {

QString askSaveFileName(QWidget* parent, const QString& caption, const QString& suggestedPath,
                        const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, suggestedPath, filter);
}

}  // namespace check
