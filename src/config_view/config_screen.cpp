#include "config_view/config_screen.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>
#include <algorithm>

#include "config_view/block_type_text.h"
#include "config_view/config_diff_dialog.h"
#include "model/image_file.h"
#include "model/udz.h"
#include "screen_common/archive_keeper.h"
#include "screen_common/column_fit.h"
#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"
#include "screen_common/file_dialogs.h"
#include "screen_common/fonts.h"
#include "screen_common/image_read.h"
#include "screen_common/navigation.h"
#include "screen_common/pictures.h"
#include "screen_common/scaling.h"
#include "ui_config_screen.h"

namespace {

// The value labels' text before anything is selected.
const QString NoValue = QStringLiteral("        ");
const QString VersionLineText = QStringLiteral("Версия конфигурации %1 из %2 («%3»)");
const QString AddressTitle = QStringLiteral("Адрес");
const QString BlockTitle = QStringLiteral("Блок устройства");

// Sizes at the reference screen, scaled like the rest of the design.
constexpr int NumberColumnWidth = 64;
constexpr int TextColumnWidth = 368;
constexpr int BackImageSize = 40;
const QString BackImage = QStringLiteral(":/images/back.svg");

// Space around a list row's text, over the font's height.
constexpr int RowTextPadding = 4;

// The design's margins below the actions and the pages, right of the pages, and inside a
// page, at the reference size.
constexpr int ContentFootMargin = 51;
constexpr int PagesFootMargin = 46;
constexpr int PagesRightMargin = 3;
constexpr int PageMargin = 10;
// The version line in the strip below the pages: its height and its top above the foot.
constexpr int VersionLineHeight = 38;
constexpr int VersionLineFoot = 42;

// Gives `control` the height down to `foot` (less `margin`), keeping its place.
void ReachFoot(QWidget* control, int foot, int margin) {
    control->resize(control->width(), std::max(foot - control->y() - margin, 1));
}

// Gives `control` the width up to `right` (less `margin`), keeping its place.
void ReachRight(QWidget* control, int right, int margin) {
    control->resize(std::max(right - control->x() - margin, 1), control->height());
}

QString CellText(const QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item != nullptr ? item->text() : QString();
}

// Writes data row `index`; a row past the end is added, as a string grid grows.
void WriteRow(QTableWidget* grid, int index, const QString& number, const QString& text) {
    if (index >= grid->rowCount()) {
        grid->setRowCount(index + 1);
    }
    grid->setItem(index, 0, new QTableWidgetItem(number));
    grid->setItem(index, 1, new QTableWidgetItem(text));
}

// A list is never without rows: when empty it shows one blank data row.
void ResetList(QTableWidget* grid) {
    grid->setRowCount(1);
    WriteRow(grid, 0, QString(), QString());
}

// Every named slot is shown in the row of its position, up to the last one with a name:
// the count alone would hide the names after an entry without text.
void FillSignalList(QTableWidget* grid, const std::array<std::u16string, MaxNames>& names) {
    ResetList(grid);
    const auto lastNamed =
        std::find_if(names.rbegin(), names.rend(), [](const std::u16string& name) { return !name.empty(); });
    const int shown = int(names.rend() - lastNamed);
    for (int i = 0; i < shown; ++i) {
        WriteRow(grid, i, QString::number(i + 1), QString::fromStdU16String(names[i]));
    }
}

} // namespace

TConfigScreen::TConfigScreen(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint), ui(std::make_unique<Ui::TConfigScreen>()),
      OpenDialog(AskImageFileToOpen), SaveDialog(AskImageFileToSave) {
    ui->setupUi(this);
    OnPictureClick(ui->BackPicture, [this] { BackClicked(); });
    connect(ui->FetchButton, &QPushButton::clicked, this, &TConfigScreen::FetchClicked);
    connect(ui->ContinueButton, &QPushButton::clicked, this, &TConfigScreen::ContinueClicked);
    connect(ui->SaveButton, &QPushButton::clicked, this, &TConfigScreen::SaveClicked);
    connect(ui->OpenFileButton, &QPushButton::clicked, this, &TConfigScreen::OpenFileClicked);
    connect(ui->ConfigChangesButton, &QPushButton::clicked, this, &TConfigScreen::ConfigChangesClicked);
    connect(ui->BlockTable, &QTableWidget::currentCellChanged, this,
            [this](int row, int column) { BlockSelected(column, row); });
    connect(ui->BlockTable, &QTableWidget::cellClicked, this, &TConfigScreen::BlockTableClicked);
    FitToScreen();
}

TConfigScreen::~TConfigScreen() = default;

void TConfigScreen::SetModel(TUdz* model) {
    Model = model;
    EnableCommands();
}

// The list fills behind the progress window as soon as the configuration is in.
void TConfigScreen::SetDeviceOperations(TDeviceOperations* operations) {
    FollowDeviceOperations(*this, Operations, operations, [this] { EnableCommands(); },
                           [this] { RefillChangedList(); });
}

bool TConfigScreen::Idle() const {
    return Model && OperationsIdle(Operations);
}

void TConfigScreen::EnableCommands() {
    const bool idle = Idle();
    for (QWidget* command : std::initializer_list<QWidget*>{ui->FetchButton, ui->SaveButton, ui->OpenFileButton})
        command->setEnabled(idle);
    ui->ContinueButton->setEnabled(idle && Operations && Model->CanResumeImage());
}

void TConfigScreen::SetArchiveKeeper(TArchiveKeeper* keeper) {
    if (Keeper)
        disconnect(Keeper, nullptr, this, nullptr);
    Keeper = keeper;
    LastArchived.reset();
    if (Keeper) {
        connect(Keeper, &TArchiveKeeper::Archived, this, &TConfigScreen::ImageArchived);
        connect(Keeper, &TArchiveKeeper::ArchiveChanged, this, &TConfigScreen::LookUpConfigVersion);
    }
    LookUpConfigVersion();
}

void TConfigScreen::SetOpenDialog(OpenDialogFunction dialog) {
    OpenDialog = std::move(dialog);
}

void TConfigScreen::SetSaveDialog(OpenDialogFunction dialog) {
    SaveDialog = std::move(dialog);
}

void TConfigScreen::FitToScreen() {
    ApplyFontPixelSizes(this);
    // What the screen scaling does not reach itself: the lists' columns and the back picture.
    const int divisor = ScreenDivisor(this);
    ApplyScreenScaling(this);
    SetListColumns(divisor);
    ui->BlockTable->setHorizontalHeaderLabels({AddressTitle, BlockTitle});
    // Set here: the form compiler drops a text that is only spaces.
    ClearBlockDetails();
    ui->BackPicture->setPixmap(RenderPicture(BackImage, ScaledLength(BackImageSize, divisor)));
    ui->BackPicture->setAlignment(Qt::AlignCenter);
    ui->BackPicture->setCursor(Qt::PointingHandCursor);
    ui->BlocksPage->installEventFilter(this);
}

void TConfigScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceContent();
}

// The page's size follows the page control's once the control has laid itself out.
bool TConfigScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->BlocksPage && event->type() == QEvent::Resize) {
        PlaceBlocksPage();
    }
    return QWidget::eventFilter(watched, event);
}

// The screen rule shrinks the controls by the width factor alone, which leaves the lower
// part of a screen taller than the design's proportion empty (a third of 1280 x 1024), and
// a window maximised on a wider screen leaves the right part empty. So the content fills
// the window below the title: the actions and the pages reach its foot, the pages its
// right edge, each with the design's margin.
void TConfigScreen::PlaceContent() {
    const int divisor = ScreenDivisor(this);
    QWidget* content = ui->ContentPanel;
    const int top = ui->TitlePanel->y() + ui->TitlePanel->height();
    content->setGeometry(0, top, width(), std::max(height() - top, 1));
    ReachFoot(ui->ActionsBox, content->height(), ScaledLength(ContentFootMargin, divisor));
    ReachFoot(ui->Pages, content->height(), ScaledLength(PagesFootMargin, divisor));
    ReachRight(ui->Pages, content->width(), ScaledLength(PagesRightMargin, divisor));
    QWidget* line = ui->ConfigVersionLabel;
    line->setGeometry(line->x(), content->height() - ScaledLength(VersionLineFoot, divisor),
                      std::max(content->width() - line->x() - ScaledLength(PagesRightMargin, divisor), 1),
                      ScaledLength(VersionLineHeight, divisor));
}

// On the page of blocks the blocks list and the logic commands reach the page's foot, the
// block's data and its lists the page's right edge.
void TConfigScreen::PlaceBlocksPage() {
    const int margin = ScaledLength(PageMargin, ScreenDivisor(this));
    const QSize page = ui->BlocksPage->size();
    ReachFoot(ui->BlockTable, page.height(), margin);
    ReachFoot(ui->LogicCommandTable, page.height(), margin);
    for (QWidget* control : {static_cast<QWidget*>(ui->BlockTypeValue), static_cast<QWidget*>(ui->DescriptionValue),
                             static_cast<QWidget*>(ui->InputSignalTable), static_cast<QWidget*>(ui->OutputSignalTable),
                             static_cast<QWidget*>(ui->LogicCommandTable)}) {
        ReachRight(control, page.width(), margin);
    }
}

// The columns are given at the reference size and scale with the lists; the rows follow
// the (scaled) font.
void TConfigScreen::SetListColumns(int divisor) {
    for (QTableWidget* grid : {ui->BlockTable, ui->InputSignalTable, ui->OutputSignalTable, ui->LogicCommandTable}) {
        grid->setColumnWidth(0, ScaledLength(NumberColumnWidth, divisor));
        grid->setColumnWidth(1, ScaledLength(TextColumnWidth, divisor));
        grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + RowTextPadding);
        grid->horizontalHeader()->setSectionsClickable(false);
        // Once shown, the number column fits its numbers and the text column the rest:
        // a narrow screen never scrolls a list sideways on a click into its text.
        new ColumnFit(grid, 1);
    }
}

void TConfigScreen::BackClicked() {
    BackToOwner(this);
}

void TConfigScreen::FetchClicked() {
    if (!Operations || !Idle()) {
        return;
    }
    // The device is read unless the image held is already the connected device's: an
    // image from a file or from another device is not this device's configuration. A
    // failed or cancelled read is reported, offered to be continued, and leaves the image
    // held.
    if (Model->HoldsConnectedDeviceImage()) {
        FillBlockList();
        return;
    }
    ReadImageOfferingToContinue(*Operations, this, false, [this](bool) { RefillChangedList(); });
}

void TConfigScreen::ContinueClicked() {
    if (Operations && Idle() && Model->CanResumeImage()) {
        ReadImageOfferingToContinue(*Operations, this, true, [this](bool) { RefillChangedList(); });
    }
}

void TConfigScreen::SaveClicked() {
    if (!Idle() || RefusesUnfinishedSave(*Model) || !Model->ImageLoaded()) {
        return;
    }
    const QString path = SaveDialog(this);
    if (!path.isEmpty()) {
        SaveImageFile(*Model, LocalPath(path));
    }
}

void TConfigScreen::OpenFileClicked() {
    if (!Idle()) {
        return;
    }
    const QString path = OpenDialog(this);
    // A file that cannot be read is reported by the model and leaves the list as it is.
    if (!path.isEmpty()) {
        if (!LoadImageFile(*Model, LocalPath(path))) {
            return;
        }
        RememberImageFile(path);
    }
    FillBlockList();
    EnableCommands();
}

// The journal screen may have read or loaded another image meanwhile: the list shows the
// blocks of the image held.
void TConfigScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    RefillChangedList();
    EnableCommands();
}

void TConfigScreen::RefillChangedList() {
    if (Model != nullptr && Model->ImageChanges() != ListedImageChanges) {
        FillBlockList();
        ClearBlockDetails();
        ResetList(ui->InputSignalTable);
        ResetList(ui->OutputSignalTable);
    }
    EnableCommands();
}

void TConfigScreen::BlockSelected(int /*column*/, int row) {
    if (row < 0) {
        return;
    }
    ResetList(ui->InputSignalTable);
    ResetList(ui->OutputSignalTable);
    const QString addressText = CellText(ui->BlockTable, row, 0);
    bool isNumber = false;
    const int address = addressText.toInt(&isNumber);
    const sUDZNode* node = isNumber ? BlockAt(address) : nullptr;
    if (node == nullptr) {
        ClearBlockDetails();
        return;
    }
    ShowBlockDetails(*node, addressText);
}

void TConfigScreen::BlockTableClicked() {}

// One row per block, at its first address; the further addresses of a block that spans
// several have no row. The details stay as they are until the operator selects a row.
void TConfigScreen::FillBlockList() {
    if (Model != nullptr) {
        ListedImageChanges = Model->ImageChanges();
    }
    const QSignalBlocker noSelectionWhileFilling(ui->BlockTable);
    ResetList(ui->BlockTable);
    int row = 0;
    for (int address = 1; address <= LastBlockAddress; ++address) {
        if (const sUDZNode* node = BlockAt(address)) {
            WriteRow(ui->BlockTable, row++, QString::number(address),
                     QString::fromStdU16String(node->Description));
        }
    }
    ui->BlockTable->setCurrentCell(-1, -1);
    FollowImageChange();
}

// The block whose first address is `address`, or null. The list may be older than the
// model (the journal screen loads images too), so a row's address is looked up anew.
const sUDZNode* TConfigScreen::BlockAt(int address) const {
    return Model != nullptr ? Model->BlockAt(address) : nullptr;
}

void TConfigScreen::ShowBlockDetails(const sUDZNode& node, const QString& addressText) {
    ShowBlockType(node.BlockType);
    ui->DescriptionValue->setText(QString::fromStdU16String(node.Description));
    ui->AddressValue->setText(addressText);
    FillSignalList(ui->InputSignalTable, node.Inputs);
    FillSignalList(ui->OutputSignalTable, node.Outputs);
}

// "Изменить>" stays disabled whatever the type: editing a block is not built, and a button
// that does nothing must not look as if it did something.
void TConfigScreen::ShowBlockType(int typeCode) {
    ui->BlockTypeValue->setText(BlockTypeText(typeCode));
}

void TConfigScreen::ClearBlockDetails() {
    ui->BlockTypeValue->setText(NoValue);
    ui->DescriptionValue->setText(NoValue);
    ui->AddressValue->setText(NoValue);
}

// ---- the configuration version and its changes --------------------------------------

std::optional<std::u16string> TConfigScreen::VersionDevice() const {
    if (!Keeper || !Keeper->Enabled() || !Model || !(Model->ImageLoaded() || Model->DecodesUnfinishedRead()))
        return std::nullopt;
    if (Keeper->ConnectedDevice())
        return Keeper->ConnectedDevice();
    if (LastArchived && LastArchived->ImageChanges == Model->ImageChanges())
        return LastArchived->Name;
    return std::nullopt;
}

void TConfigScreen::FollowImageChange() {
    if (Model && VersionedImageChanges != Model->ImageChanges()) {
        ShowConfigVersion(std::nullopt, std::nullopt);
        LookUpConfigVersion();
    }
}

// The configuration looked up is the one the list shows (ConfigBlocks of the model): that
// of the image held, or of a read stopped after its configuration.
void TConfigScreen::LookUpConfigVersion() {
    const uint64_t lookup = ++VersionLookups;
    VersionedImageChanges = Model ? std::optional<uint32_t>(Model->ImageChanges()) : std::nullopt;
    const std::optional<std::u16string> device = VersionDevice();
    if (!device) {
        ShowConfigVersion(std::nullopt, std::nullopt);
        return;
    }
    auto config = std::make_shared<const std::vector<sConfigBlock>>(ConfigBlocks(*Model));
    auto place = std::make_shared<std::optional<sConfigVersionPlace>>();
    const QPointer<TConfigScreen> screen(this);
    Keeper->Run(
        ArchiveOpenMode::ReadOnly,
        [device = *device, config, place](TArchive* archive) {
            if (archive)
                *place = archive->ConfigVersionOf(device, *config);
        },
        [screen, lookup, device, place] {
            if (screen && lookup == screen->VersionLookups)
                screen->ShowConfigVersion(device, *place);
        });
}

void TConfigScreen::ImageArchived(const sArchivedImage& archived) {
    if (Model)
        LastArchived = sArchivedDevice{archived.Device, Model->ImageChanges()};
    LookUpConfigVersion();
}

void TConfigScreen::ShowConfigVersion(const std::optional<std::u16string>& device,
                                      const std::optional<sConfigVersionPlace>& place) {
    VersionedDevice = place ? device : std::nullopt;
    VersionPlace = place.value_or(sConfigVersionPlace{});
    ui->ConfigVersionLabel->setText(VersionedDevice && VersionPlace.Number > 0
                                        ? VersionLineText.arg(VersionPlace.Number)
                                              .arg(VersionPlace.Count)
                                              .arg(ToQString(*VersionedDevice))
                                        : QString());
    ui->ConfigChangesButton->setEnabled(VersionedDevice && VersionPlace.Count > 0);
}

void TConfigScreen::ConfigChangesClicked() {
    if (!Keeper || !VersionedDevice || VersionPlace.Count == 0)
        return;
    if (ChangesView) {
        ChangesView->raise();
        return;
    }
    ChangesView = new TConfigDiffDialog(Keeper, *VersionedDevice, VersionPlace.Number, this);
    ChangesView->setAttribute(Qt::WA_DeleteOnClose);
    ChangesView->open();
}

TConfigDiffDialog* TConfigScreen::ConfigChangesView() const {
    return ChangesView.data();
}
