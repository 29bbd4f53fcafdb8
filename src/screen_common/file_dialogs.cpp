/*
 * Asks for file paths through Qt's own dialog and keeps two strings for the run: the folder of the
 * last accepted choice and the remembered image file. Each asking function sets up a dialog on the
 * stack and hands it to RunDialog, which installs the column proxy, runs the dialog and stores the
 * folder. A cancel leaves that folder as it was and gives an empty path. The chosen file itself is
 * neither read nor written here.
 */
#include "screen_common/file_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace {

const QString CsvSuffix = QStringLiteral("csv");
const QString CsvFilter = QStringLiteral("Таблицы CSV (*.csv)");
const QString AnyFileFilter = QStringLiteral("Все файлы (*)");
const QString PdfFilter = QStringLiteral("Документы PDF (*.pdf)");
const QString ArchiveSuffix = QStringLiteral("sqlite");
const QString ArchiveFilter = QStringLiteral("Архивы (*.sqlite)");
const QString HtmlFilter = QStringLiteral("Страницы HTML (*.html *.htm)");

// For the run only: the tool keeps no settings between runs.
QString& Folder() {
    // Made at the first call and handed out by reference, so the getter and the setter work on one
    // string. It starts as the home folder.
    static QString folder = QDir::homePath();
    return folder;
}

QString& ImageFile() {
    static QString path;
    return path;
}

// The columns of the toolkit's file dialog in the screens' locale. Its file system model
// writes sizes and dates in QLocale::system(), which follows the environment and not the
// default locale the screens set ("19 Dec 2026 16:34", "0 bytes" under LANG=C.UTF-8), and
// Qt 6.4's Russian catalogue leaves its "Folder" untranslated.
class FileColumnsInScreenLocale : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // The order is that of QFileSystemModel's columns, 0 to 3, since data() compares these values
    // with index.column().
    enum Column { Name, Size, Type, Modified };

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Icons, alignment and the other roles pass through untouched, as does everything while
        // the source is not a file system model.
        if (role != Qt::DisplayRole || !files || !index.isValid()) {
            return QIdentityProxyModel::data(index, role);
        }
        // The file system model understands its own indexes alone, so the proxy's index is mapped
        // before size, date or isDir is asked.
        const QModelIndex file = mapToSource(index);
        // A default-constructed QLocale is the application's default locale, not the system's.
        const QLocale locale;
        switch (index.column()) {
        case Size:
            // A folder's size cell stays blank; a file of 1536 bytes shows as 1.50 KiB, with the
            // locale's own separator and unit name.
            return files->isDir(file) ? QString() : locale.formattedDataSize(files->size(file));
        case Type:
            return files->isDir(file) ? FolderType : QIdentityProxyModel::data(index, role);
        case Modified:
            return locale.toString(files->lastModified(file), QLocale::ShortFormat);
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }

  private:
    inline static const QString FolderType = QStringLiteral("Папка");
};

// Runs `dialog`; the chosen file, remembering its folder for the next dialog.
QString RunDialog(QFileDialog& dialog) {
    // Must come before setProxyModel, which does nothing while the dialog is a native one.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The dialog is the proxy's parent and deletes it; it also gives the proxy its file system
    // model as source.
    dialog.setProxyModel(new FileColumnsInScreenLocale(&dialog));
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
    // With the last folder /data and the name log.csv the dialog starts from /data/log.csv: the
    // folder is opened and the name filled in.
    QFileDialog dialog(parent, QString(), QDir(LastUsedFolder()).filePath(suggestedName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({CsvFilter, AnyFileFilter});
    dialog.setDefaultSuffix(CsvSuffix);
    return RunDialog(dialog);
}

QString AskReportFileToSave(QWidget* parent, const QString& suggestedName) {
    QFileDialog dialog(parent, QString(), QDir(LastUsedFolder()).filePath(suggestedName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({PdfFilter, HtmlFilter});
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    // The default suffix follows the chosen filter. It starts as pdf to match the first filter, as
    // the signal comes only when a filter is selected.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(filter == HtmlFilter ? QStringLiteral("html") : QStringLiteral("pdf"));
    });
    const QString path = RunDialog(dialog);
    // A name typed with another ending ("отчёт.txt") still gets a report of the chosen kind.
    static const QStringList reportSuffixes = {QStringLiteral("pdf"), QStringLiteral("html"),
                                               QStringLiteral("htm")};
    // The ending is added, not swapped: отчёт.txt under the HTML filter becomes отчёт.txt.html. A
    // known ending in either case stays, so r.PDF is returned unchanged whatever the filter.
    if (!path.isEmpty() && !reportSuffixes.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive)) {
        return path + u'.' + dialog.defaultSuffix();
    }
    return path;
}

QString AskArchiveFile(QWidget* parent) {
    QFileDialog dialog(parent, QString(), LastUsedFolder());
    // Save mode with AnyFile accepts a name that does not exist yet as well as an existing
    // archive; an open dialog for existing files would refuse the new name.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // An archive that exists is added to, not replaced.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters({ArchiveFilter, AnyFileFilter});
    dialog.setDefaultSuffix(ArchiveSuffix);
    return RunDialog(dialog);
}

void RememberImageFile(const QString& path) {
    // Leaves the last used folder alone; the two are remembered separately.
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
