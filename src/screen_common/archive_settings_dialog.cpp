/*
 * Lets the operator edit where and whether the archive is kept, and passes an accepted answer on.
 * EditArchiveSettings fills the dialog from the keeper, runs it modally, and reads it back only
 * after OK. Between those steps the widgets alone hold the state, so Settings() works its result
 * out from them at each call. The default path is shown when none is stored and turned back into
 * no path on reading.
 */
#include "screen_common/archive_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "screen_common/dialog_style.h"
#include "screen_common/file_dialogs.h"

namespace {

const QString SettingsCaption = QStringLiteral("Архив");
const QString EnabledText = QStringLiteral("Вести архив журнала");
const QString PlaceText = QStringLiteral("Где вести архив");
const QString FileText = QStringLiteral("Файл:");
const QString ChooseText = QStringLiteral("Выбрать…");

QString DefaultFile() {
    return QString::fromStdString(DefaultArchivePath());
}

} // namespace

TArchiveSettingsDialog::TArchiveSettingsDialog(const sArchiveSettings& settings, QWidget* parent)
    : QDialog(parent), AskFile(AskArchiveFile) {
    setObjectName(QStringLiteral("ArchiveSettingsDialog"));
    setWindowTitle(SettingsCaption);
    auto* layout = new QVBoxLayout(this);

    EnabledBox = new QCheckBox(EnabledText, this);
    EnabledBox->setObjectName(QStringLiteral("ArchiveEnabledBox"));
    EnabledBox->setChecked(settings.Enabled);
    layout->addWidget(EnabledBox);

    PlaceGroup = new QGroupBox(PlaceText, this);
    PlaceGroup->setObjectName(QStringLiteral("ArchivePlaceGroup"));
    PlaceLayout = new QGridLayout(PlaceGroup);
    PlaceLayout->addWidget(new QLabel(FileText, PlaceGroup), 0, 0);
    FileEdit = new QLineEdit(PlaceGroup);
    FileEdit->setObjectName(QStringLiteral("ArchiveFileEdit"));
    FileEdit->setText(settings.Path.empty() ? DefaultFile() : QString::fromStdString(settings.Path));
    // Seen once the field is cleared, which Settings() reads as the default file.
    FileEdit->setPlaceholderText(DefaultFile());
    PlaceLayout->addWidget(FileEdit, 0, 1);
    auto* choose = new QPushButton(ChooseText, PlaceGroup);
    choose->setObjectName(QStringLiteral("ChooseArchiveFileButton"));
    PlaceLayout->addWidget(choose, 0, 2);
    PlaceLayout->setColumnStretch(1, 1);
    layout->addWidget(PlaceGroup);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(choose, &QPushButton::clicked, this, &TArchiveSettingsDialog::ChooseFileClicked);
    connect(EnabledBox, &QCheckBox::toggled, this, &TArchiveSettingsDialog::EnablePlace);
    // The box was set before its signal was connected, so the group's first state has to be set by
    // hand.
    EnablePlace();
    StyleTouchDialog(this);
}

sArchiveSettings TArchiveSettingsDialog::Settings() const {
    sArchiveSettings settings;
    settings.Enabled = EnabledBox->isChecked();
    const QString typed = FileEdit->text().trimmed();
    // A relative name is resolved against the current directory: in /home/a, "x.db" becomes
    // "/home/a/x.db". Both sides of the comparison below are made absolute, so the default file
    // matches however it was typed; links are not resolved, so a link to it counts as another
    // file.
    const QString path = typed.isEmpty() ? QString() : QFileInfo(typed).absoluteFilePath();
    if (!path.isEmpty() && path != QFileInfo(DefaultFile()).absoluteFilePath())
        settings.Path = path.toStdString();
    return settings;
}

void TArchiveSettingsDialog::ChooseFileClicked() {
    // SetFileDialog can leave this empty, and calling an empty std::function throws.
    if (!AskFile)
        return;
    const QString path = AskFile(this);
    if (!path.isEmpty())
        FileEdit->setText(path);
}

// Where an archive that is not kept is kept does not matter.
void TArchiveSettingsDialog::EnablePlace() {
    // Disabling the group keeps its text, so Settings() still returns the path while the archive
    // is off.
    PlaceGroup->setEnabled(EnabledBox->isChecked());
}

void EditArchiveSettings(QWidget* parent, TArchiveKeeper& keeper,
                         const TArchiveSettingsDialog::FileDialog& dialog) {
    TArchiveSettingsDialog settings(keeper.Settings(), parent);
    // Without a replacement, the file dialog set by the constructor stays.
    if (dialog)
        settings.SetFileDialog(dialog);
    if (settings.exec() != QDialog::Accepted)
        return;
    const sArchiveSettings chosen = settings.Settings();
    SaveArchiveSettings(chosen);
    keeper.SetSettings(chosen);
}
