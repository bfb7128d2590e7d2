// How the results ask where to export: QFileDialog::getSaveFileName by
// default, replaced in tests, which answer it directly.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace check {

// Asks for the name of the file to export to; an empty name cancels.
using SaveFileDialog = std::function<QString(QWidget* parent, const QString& caption,
                                             const QString& suggestedPath, const QString& filter)>;

QString askSaveFileName(QWidget* parent, const QString& caption, const QString& suggestedPath,
                        const QString& filter);

}  // namespace check
