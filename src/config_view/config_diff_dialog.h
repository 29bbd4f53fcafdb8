#pragma once

// What changed in a device's configuration from one archived version to another, by the
// rule `tavrenix-cli archive diff` prints with (DiffConfig), in a view made for a finger:
// the two versions picked from large lists, the changes in a table of tall rows. The
// versions are read beside the screen, through the archive keeper.

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"

class QComboBox;
class TArchiveKeeper;

namespace Ui {
class TConfigDiffDialog;
}

// The texts of one change, as the table shows them: kind, address, what, before, after.
struct sConfigChangeCells {
    QString Kind, Address, What, Before, After;
};
sConfigChangeCells ConfigChangeCells(const sConfigChange& change);

class TConfigDiffDialog : public QDialog {
    Q_OBJECT

  public:
    // Compares `shownVersion` (the version of the image the screen shows; 0 for none: the
    // latest) with the one before it, once the device's versions are read.
    TConfigDiffDialog(TArchiveKeeper* keeper, std::u16string device, int shownVersion, QWidget* parent);
    ~TConfigDiffDialog() override;

    // Picks the versions to compare; a number the device has no version of is left as it is.
    void ChooseVersions(int from, int to);

  private:
    void FitToScreen();
    void ReadVersions();
    void FillVersionChoices(const std::vector<sConfigVersionInfo>& versions);
    void Compare();
    void ShowChanges(const std::vector<sConfigChange>& changes);
    static int ChosenVersion(const QComboBox* choice);
    static void Choose(QComboBox* choice, int version);

    std::unique_ptr<Ui::TConfigDiffDialog> ui;
    TArchiveKeeper* Keeper;
    std::u16string Device;
    int ShownVersion;
};
