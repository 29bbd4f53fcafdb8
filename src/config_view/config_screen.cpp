#include "config_view/config_screen.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>
#include <algorithm>

#include "model/block_types.h"
#include "model/udz.h"
#include "screen_common/column_fit.h"
#include "screen_common/file_dialogs.h"
#include "screen_common/fonts.h"
#include "screen_common/image_read.h"
#include "screen_common/navigation.h"
#include "screen_common/pictures.h"
#include "screen_common/scaling.h"
#include "ui_config_screen.h"

TConfigScreen* Form2 = nullptr;

namespace {

// The value labels' text before anything is selected.
const QString NoValue = QStringLiteral("        ");
const QString UnnamedTypePrefix = QStringLiteral("Тип ");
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
      OpenDialog1(AskImageFileToOpen), SaveDialog1(AskImageFileToSave) {
    ui->setupUi(this);
    OnPictureClick(ui->Image1, [this] { Image1Click(); });
    connect(ui->Button1, &QPushButton::clicked, this, &TConfigScreen::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TConfigScreen::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TConfigScreen::Button3Click);
    connect(ui->StringGrid1, &QTableWidget::currentCellChanged, this,
            [this](int row, int column) { StringGrid1SelectCell(column, row); });
    connect(ui->StringGrid1, &QTableWidget::cellClicked, this, &TConfigScreen::StringGrid1Click);
    FormCreate();
}

TConfigScreen::~TConfigScreen() = default;

void TConfigScreen::SetModel(TUdz* model) {
    Model = model;
}

void TConfigScreen::SetOpenDialog(OpenDialogFunction dialog) {
    OpenDialog1 = std::move(dialog);
}

void TConfigScreen::SetSaveDialog(OpenDialogFunction dialog) {
    SaveDialog1 = std::move(dialog);
}

void TConfigScreen::FormCreate() {
    ApplyFontPixelSizes(this);
    // What the screen scaling does not reach itself: the lists' columns and the back picture.
    const int divisor = ScreenDivisor(this);
    ApplyScreenScaling(this);
    SetListColumns(divisor);
    ui->StringGrid1->setHorizontalHeaderLabels({AddressTitle, BlockTitle});
    // Set here: the form compiler drops a text that is only spaces.
    ClearBlockDetails();
    ui->Image1->setPixmap(RenderPicture(BackImage, ScaledLength(BackImageSize, divisor)));
    ui->Image1->setAlignment(Qt::AlignCenter);
    ui->Image1->setCursor(Qt::PointingHandCursor);
    ui->TabSheet1->installEventFilter(this);
}

void TConfigScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceContent();
}

// The page's size follows the page control's once the control has laid itself out.
bool TConfigScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->TabSheet1 && event->type() == QEvent::Resize) {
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
    QWidget* content = ui->Panel2;
    const int top = ui->Panel1->y() + ui->Panel1->height();
    content->setGeometry(0, top, width(), std::max(height() - top, 1));
    ReachFoot(ui->GroupBox1, content->height(), ScaledLength(ContentFootMargin, divisor));
    ReachFoot(ui->PageControl1, content->height(), ScaledLength(PagesFootMargin, divisor));
    ReachRight(ui->PageControl1, content->width(), ScaledLength(PagesRightMargin, divisor));
}

// On the page of blocks the blocks list and the logic commands reach the page's foot, the
// block's data and its lists the page's right edge.
void TConfigScreen::PlaceBlocksPage() {
    const int margin = ScaledLength(PageMargin, ScreenDivisor(this));
    const QSize page = ui->TabSheet1->size();
    ReachFoot(ui->StringGrid1, page.height(), margin);
    ReachFoot(ui->StringGrid4, page.height(), margin);
    for (QWidget* control : {static_cast<QWidget*>(ui->Label11), static_cast<QWidget*>(ui->Label12),
                             static_cast<QWidget*>(ui->StringGrid2), static_cast<QWidget*>(ui->StringGrid3),
                             static_cast<QWidget*>(ui->StringGrid4)}) {
        ReachRight(control, page.width(), margin);
    }
}

// The columns are given at the reference size and scale with the lists; the rows follow
// the (scaled) font.
void TConfigScreen::SetListColumns(int divisor) {
    for (QTableWidget* grid : {ui->StringGrid1, ui->StringGrid2, ui->StringGrid3, ui->StringGrid4}) {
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

void TConfigScreen::Image1Click() {
    BackToOwner(this);
}

// A read lets the operator act between its chunks; whatever a window manager lets
// through meanwhile, no command starts under it.
bool TConfigScreen::CommandsAllowed() const {
    return Model != nullptr && !Model->ReadRunning();
}

void TConfigScreen::Button1Click() {
    if (!CommandsAllowed()) {
        return;
    }
    // The device is read unless the image held is already the connected device's: an
    // image from a file or from another device is not this device's configuration. A
    // failed or cancelled read is reported, offered to be continued, and leaves the image
    // held.
    if (!Model->HoldsConnectedDeviceImage()) {
        FetchImageOfferingToContinue(*Model, this);
    }
    FillBlockList();
}

void TConfigScreen::Button2Click() {
    if (!CommandsAllowed() || !Model->ImageLoaded) {
        return;
    }
    const QString path = SaveDialog1(this);
    if (!path.isEmpty()) {
        Model->SaveImageFile(LocalPath(path));
    }
}

void TConfigScreen::Button3Click() {
    if (!CommandsAllowed()) {
        return;
    }
    const QString path = OpenDialog1(this);
    // A file that cannot be read is reported by the model and leaves the list as it is.
    if (!path.isEmpty()) {
        if (!Model->LoadImageFile(LocalPath(path))) {
            return;
        }
        RememberImageFile(path);
    }
    FillBlockList();
}

// The journal screen may have read or loaded another image meanwhile: the list shows the
// blocks of the image held.
void TConfigScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (Model != nullptr && Model->ImageChanges != ListedImageChanges && !Model->ReadRunning()) {
        FillBlockList();
        ClearBlockDetails();
        ResetList(ui->StringGrid2);
        ResetList(ui->StringGrid3);
    }
}

void TConfigScreen::StringGrid1SelectCell(int /*column*/, int row) {
    if (row < 0) {
        return;
    }
    ResetList(ui->StringGrid2);
    ResetList(ui->StringGrid3);
    const QString addressText = CellText(ui->StringGrid1, row, 0);
    bool isNumber = false;
    const int address = addressText.toInt(&isNumber);
    const sUDZNode* node = isNumber ? BlockAt(address) : nullptr;
    if (node == nullptr) {
        ClearBlockDetails();
        return;
    }
    ShowBlockDetails(*node, addressText);
}

void TConfigScreen::StringGrid1Click() {}

// One row per block, at its first address; the further addresses of a block that spans
// several have no row. The details stay as they are until the operator selects a row.
void TConfigScreen::FillBlockList() {
    if (Model != nullptr) {
        ListedImageChanges = Model->ImageChanges;
    }
    const QSignalBlocker noSelectionWhileFilling(ui->StringGrid1);
    ResetList(ui->StringGrid1);
    int row = 0;
    for (int address = 1; address <= LastBlockAddress; ++address) {
        if (const sUDZNode* node = BlockAt(address)) {
            WriteRow(ui->StringGrid1, row++, QString::number(address),
                     QString::fromStdU16String(node->Description));
        }
    }
    ui->StringGrid1->setCurrentCell(-1, -1);
}

// The block whose first address is `address`, or null. The list may be older than the
// model (the journal screen loads images too), so a row's address is looked up anew.
const sUDZNode* TConfigScreen::BlockAt(int address) const {
    return Model != nullptr ? Model->BlockAt(address) : nullptr;
}

void TConfigScreen::ShowBlockDetails(const sUDZNode& node, const QString& addressText) {
    ShowBlockType(node.BlockType);
    ui->Label12->setText(QString::fromStdU16String(node.Description));
    ui->Label13->setText(addressText);
    FillSignalList(ui->StringGrid2, node.Inputs);
    FillSignalList(ui->StringGrid3, node.Outputs);
}

// "Изменить>" stays disabled whatever the type: editing a block is not built, and a button
// that does nothing must not look as if it did something.
void TConfigScreen::ShowBlockType(int typeCode) {
    if (const auto type = FindBlockType(uint8_t(typeCode))) {
        ui->Label11->setText(QString::fromStdU16String(std::u16string(type->Name)));
    } else {
        ui->Label11->setText(UnnamedTypePrefix + QString::number(typeCode));
    }
}

void TConfigScreen::ClearBlockDetails() {
    ui->Label11->setText(NoValue);
    ui->Label12->setText(NoValue);
    ui->Label13->setText(NoValue);
}
