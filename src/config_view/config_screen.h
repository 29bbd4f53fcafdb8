#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QTableWidget;
class TDeviceOperations;
class TUdz;
struct sUDZNode;

namespace Ui {
class TConfigScreen;
}

// The configuration screen: the device's blocks by address, and the type, address and
// signal names of the block the operator selects. Works on the one shared model, which
// the main screen hands over before each showing.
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

    void FitToScreen();
    void BackClicked();
    void FetchClicked();
    // "Продолжить чтение": the whole-image read that was stopped, cancelled or failed goes on.
    void ContinueClicked();
    void SaveClicked();
    void OpenFileClicked();
    void BlockSelected(int column, int row);
    void BlockTableClicked();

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

    std::unique_ptr<Ui::TConfigScreen> ui;
    TUdz* Model = nullptr;
    TDeviceOperations* Operations = nullptr;
    // The model's image change the list shows; the journal screen may load another image.
    uint32_t ListedImageChanges = 0;
    OpenDialogFunction OpenDialog;
    OpenDialogFunction SaveDialog;
};

