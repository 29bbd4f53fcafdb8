#include "screen_common/file_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

namespace {

const QString CsvSuffix = QStringLiteral("csv");
const QString CsvFilter = QStringLiteral("Таблицы CSV (*.csv)");
const QString AnyFileFilter = QStringLiteral("Все файлы (*)");

// For the run only: the tool keeps no settings between runs.
QString& Folder() {
    static QString folder = QDir::homePath();
    return folder;
}

QString& ImageFile() {
    static QString path;
    return path;
}

// Runs `dialog`; the chosen file, remembering its folder for the next dialog.
QString RunDialog(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    const QString path = dialog.selectedFiles().front();
    SetLastUsedFolder(QFileInfo(path).absolutePath());
    return path;
}

} // namespace

QString AskImageFileToOpen(QWidget* parent) {
    QFileDialog dialog(parent, QString(), LastUsedFolder());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return RunDialog(dialog);
}

QString AskImageFileToSave(QWidget* parent) {
    QFileDialog dialog(parent, QString(), LastUsedFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    return RunDialog(dialog);
}

QString AskCsvFileToSave(QWidget* parent, const QString& suggestedName) {
    QFileDialog dialog(parent, QString(), QDir(LastUsedFolder()).filePath(suggestedName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({CsvFilter, AnyFileFilter});
    dialog.setDefaultSuffix(CsvSuffix);
    return RunDialog(dialog);
}

void RememberImageFile(const QString& path) {
    ImageFile() = path;
}

QString RememberedImageFile() {
    return ImageFile();
}

QString LastUsedFolder() {
    return Folder();
}

void SetLastUsedFolder(const QString& folder) {
    Folder() = folder;
}

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}
