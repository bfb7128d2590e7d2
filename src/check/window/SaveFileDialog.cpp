/*
 * Asks where to export through a dialog function that can be swapped out, then adds the chosen
 * file type's suffix to a bare name. It writes through a function the caller gives and reports how
 * that went. exportThroughDialog runs askExportPath, then write, and remembers the folder only
 * when the write succeeds, so the next dialog opens where the last export went.
 */
#include "check/window/SaveFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "app/MessageBox.h"

namespace check {

SaveFileChoice askSaveFileName(QWidget* parent, const QString& caption,
                               const QString& suggestedPath, const QString& filter) {
    QString chosenType;
    const QString path =
        QFileDialog::getSaveFileName(parent, caption, suggestedPath, filter, &chosenType);
    return {path, chosenType};
}

// The folder of the last export comes first. Otherwise the documents folder is used, or the home
// folder when the platform gives no documents location.
QString ExportFolder::path() const {
    if (!last_.isEmpty()) return last_;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents;
}

void ExportFolder::remember(const QString& exportedFile) {
    last_ = QFileInfo(exportedFile).absolutePath();
}

// Takes the first "*.ext" in the entry, so "PNG image (*.png)" gives "png". An entry such as "All
// files (*)" gives an empty suffix, and then nothing is added.
QString suffixOfType(const QString& chosenType) {
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    return pattern.match(chosenType).captured(1);
}

QString askExportPath(const SaveFileDialog& dialog, const ExportFolder& folder, QWidget* parent,
                      const QString& caption, const QString& fileName, const QString& filter) {
    const SaveFileChoice choice =
        dialog(parent, caption, QDir(folder.path()).filePath(fileName), filter);
    QString path = choice.path;
    // An empty path from the dialog means it was cancelled, and nothing more is asked.
    if (path.isEmpty()) return {};
    const QString suffix = suffixOfType(choice.chosenType);
    // Only a name without a suffix gets one. With the PNG entry, "report" and "report." both
    // become "report.png", while "report.jpg" stays as it is.
    if (QFileInfo(path).suffix().isEmpty() && !suffix.isEmpty()) {
        if (!path.endsWith(QLatin1Char('.'))) path += QLatin1Char('.');
        path += suffix;
        // The dialog asked about replacing the name as typed, not this one.
        if (QFileInfo::exists(path) &&
            MessageBoxA(parent,
                        QStringLiteral("%1 already exists.\nDo you want to replace it?")
                            .arg(QDir::toNativeSeparators(path)),
                        caption, MB_YESNO | MB_ICONWARNING) != IDYES)
            return {};
    }
    return path;
}

QString exportThroughDialog(const SaveFileDialog& dialog, ExportFolder& folder, QWidget* parent,
                            const QString& caption, const QString& fileName, const QString& filter,
                            const std::function<QString(const QString& path)>& write) {
    const QString path = askExportPath(dialog, folder, parent, caption, fileName, filter);
    if (path.isEmpty()) return {};
    // write returns empty on success, or the reason it failed, which is shown in an error box. A
    // failure then returns empty like a cancel, and the folder is not remembered.
    if (const QString error = write(path); !error.isEmpty()) {
        MessageBoxA(parent, error, caption, MB_OK | MB_ICONERROR);
        return {};
    }
    folder.remember(path);
    return QStringLiteral("Exported to %1.").arg(QFileInfo(path).fileName());
}

}  // namespace check
