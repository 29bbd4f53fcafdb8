#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QTableWidget;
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
    // Replace the open and save dialogs (file_dialogs.h), so that tests can pick the file.
    void SetOpenDialog(OpenDialogFunction dialog);
    void SetSaveDialog(OpenDialogFunction dialog);

    void FitToScreen();
    void BackClicked();
    void FetchClicked();
    void SaveClicked();
    void OpenFileClicked();
    void BlockSelected(int column, int row);
    void BlockTableClicked();

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool CommandsAllowed() const;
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
    // The model's image change the list shows; the journal screen may load another image.
    uint32_t ListedImageChanges = 0;
    OpenDialogFunction OpenDialog;
    OpenDialogFunction SaveDialog;
};

