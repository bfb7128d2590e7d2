// How the results ask where to export: QFileDialog::getSaveFileName by
// default, replaced in tests, which answer it directly.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace check {

// What the dialog returned: the file name as typed (empty when cancelled) and
// the entry of the file type list that was chosen, when known.
struct SaveFileChoice {
    // Implicit, so that a dialog may answer with a bare file name.
    SaveFileChoice(QString path = {}, QString chosenType = {})
        : path(std::move(path)), chosenType(std::move(chosenType)) {}
    QString path;
    QString chosenType;  // e.g. "PNG image (*.png)"
};

// Asks for the name of the file to export to.
using SaveFileDialog = std::function<SaveFileChoice(
    QWidget* parent, const QString& caption, const QString& suggestedPath, const QString& filter)>;

SaveFileChoice askSaveFileName(QWidget* parent, const QString& caption,
                               const QString& suggestedPath, const QString& filter);

// Where the export dialogs open: the user's documents folder at first, then
// the folder of the file last exported.
class ExportFolder {
public:
    QString path() const;
    void remember(const QString& exportedFile);

private:
    QString last_;
};

// The suffix of a file type entry ("png" of "PNG image (*.png)"); empty when
// it names none.
QString suffixOfType(const QString& chosenType);

// Asks through `dialog` for the file to export to, offering `fileName` in
// `folder`. A name without a suffix gets the chosen type's; when that names a
// file that exists, the person is asked before it is replaced. Empty when
// cancelled.
QString askExportPath(const SaveFileDialog& dialog, const ExportFolder& folder, QWidget* parent,
                      const QString& caption, const QString& fileName, const QString& filter);

// The whole export of a results view: asks for the file as askExportPath
// does, writes it with `write` (empty, or why it failed, which is shown in a
// box), and remembers its folder. Returns the status line's "Exported to
// NAME.", or empty when cancelled or failed.
QString exportThroughDialog(const SaveFileDialog& dialog, ExportFolder& folder, QWidget* parent,
                            const QString& caption, const QString& fileName, const QString& filter,
                            const std::function<QString(const QString& path)>& write);

}  // namespace check
