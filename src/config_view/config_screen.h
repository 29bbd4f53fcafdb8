#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"

class QTableWidget;
class TArchiveKeeper;
class TConfigDiffDialog;
class TDeviceOperations;
struct sArchivedImage;
class TUdz;
struct sUDZNode;

namespace Ui {
class TConfigScreen;
}

// The configuration screen: the device's blocks by address, and the type, address and
// signal names of the block the operator selects. Works on the one shared model, which
// the main screen hands over before each showing. With the archive on, the line below the
// pages tells which of the device's archived configuration versions the image is, and
// "Изменения конфигурации" shows what changed between two of them.
class TConfigScreen : public QWidget {
    Q_OBJECT

  public:
    // Returns the chosen file, or an empty string when the operator cancels.
    using OpenDialogFunction = std::function<QString(QWidget* parent)>;

    explicit TConfigScreen(QWidget* owner = nullptr);
    ~TConfigScreen() override;

    void SetModel(TUdz* model);
    // The device operations "Получить" and "Продолжить чтение" run through, on the model
    // set; without them the screen reads no device.
    void SetDeviceOperations(TDeviceOperations* operations);
    // Replace the open and save dialogs (file_dialogs.h), so that tests can pick the file.
    void SetOpenDialog(OpenDialogFunction dialog);
    void SetSaveDialog(OpenDialogFunction dialog);
    // The archive the screen tells the image's configuration version from, and whose
    // versions "Изменения конфигурации" compares; none: the screen shows nothing of it.
    void SetArchiveKeeper(TArchiveKeeper* keeper);

    void FitToScreen();
    void BackClicked();
    void FetchClicked();
    // "Продолжить чтение": the whole-image read that was stopped, cancelled or failed goes on.
    void ContinueClicked();
    void SaveClicked();
    void OpenFileClicked();
    void BlockSelected(int column, int row);
    void BlockTableClicked();
    // "Изменения конфигурации": the changes between two versions of the device, by
    // default those that made the image's version.
    void ConfigChangesClicked();
    // The view it opened, while it is open.
    TConfigDiffDialog* ConfigChangesView() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // With a model, and no device operation running: the device and file commands are
    // there only then.
    bool Idle() const;
    // The device and file commands are there only while no device operation runs, and
    // "Продолжить чтение" only with a read to continue.
    void EnableCommands();
    // The list of what the model's decodings describe, when they changed since it was filled.
    void RefillChangedList();
    void SetListColumns(int divisor);
    void PlaceContent();
    void PlaceBlocksPage();
    void FillBlockList();
    const sUDZNode* BlockAt(int address) const;
    void ShowBlockDetails(const sUDZNode& node, const QString& addressText);
    void ShowBlockType(int typeCode);
    void ClearBlockDetails();

    // The device the image's configuration version is told for: the connection's, or the
    // one the image held was just archived under; none while the archive is off.
    std::optional<std::u16string> VersionDevice() const;
    // Asks the archive which version the configuration shown is; an image changed since
    // the line was shown takes the line away until the answer is in.
    void LookUpConfigVersion();
    void FollowImageChange();
    void ImageArchived(const sArchivedImage& archived);
    void ShowConfigVersion(const std::optional<std::u16string>& device,
                           const std::optional<sConfigVersionPlace>& place);

    std::unique_ptr<Ui::TConfigScreen> ui;
    TUdz* Model = nullptr;
    TDeviceOperations* Operations = nullptr;
    // The model's image change the list shows; the journal screen may load another image.
    uint32_t ListedImageChanges = 0;
    OpenDialogFunction OpenDialog;
    OpenDialogFunction SaveDialog;

    TArchiveKeeper* Keeper = nullptr;
    // The device the image held was archived under, and that image's change count.
    struct sArchivedDevice {
        std::u16string Name;
        uint32_t ImageChanges = 0;
    };
    std::optional<sArchivedDevice> LastArchived;
    // The image change the version line is for, and the lookup asked last (an answer to
    // an earlier one is dropped).
    std::optional<uint32_t> VersionedImageChanges;
    uint64_t VersionLookups = 0;
    // What the line shows: the device and the configuration's place among its versions.
    std::optional<std::u16string> VersionedDevice;
    sConfigVersionPlace VersionPlace;
    QPointer<TConfigDiffDialog> ChangesView;
};

