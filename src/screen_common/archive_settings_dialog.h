#pragma once

#include <QDialog>

#include <functional>

#include "screen_common/archive_keeper.h"

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;

// The archive's settings as the operator sets them: whether the journal is archived
// ("Вести архив журнала") and where, a file that "Выбрать…" picks or is typed, the
// default one shown when none is set. The place is a group of its own, so that a server
// can stand beside the file.
class TArchiveSettingsDialog : public QDialog {
    Q_OBJECT

  public:
    // Asks where the archive file is; empty when the operator cancels.
    using FileDialog = std::function<QString(QWidget* parent)>;

    TArchiveSettingsDialog(const sArchiveSettings& settings, QWidget* parent = nullptr);

    // As set in the dialog; the default file, shown or left empty, is kept as none, so that
    // it follows where the default is.
    sArchiveSettings Settings() const;
    void SetFileDialog(FileDialog dialog) { AskFile = std::move(dialog); }

    void ChooseFileClicked();

  private:
    void EnablePlace();

    QCheckBox* EnabledBox;
    QGroupBox* PlaceGroup;
    QGridLayout* PlaceLayout;
    QLineEdit* FileEdit;
    FileDialog AskFile;
};

// The settings dialog over `parent` for `keeper`'s settings: OK saves them in the user's
// settings and hands them to the keeper. `dialog` replaces the file dialog (tests script it).
void EditArchiveSettings(QWidget* parent, TArchiveKeeper& keeper,
                         const TArchiveSettingsDialog::FileDialog& dialog = {});
