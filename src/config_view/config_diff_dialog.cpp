/*
 * Shows how two archived configurations of one device differ, as a table with one row per change.
 * On opening, the keeper is asked for the device's versions; the answer fills both lists and
 * starts the first comparison, and a later choice in either list starts another. Each request
 * hands the keeper two functions: the first reads the archive without touching the dialog, the
 * second updates the widgets. A shared optional carries the result from one to the other and stays
 * empty when there was nothing to read.
 */
#include "config_view/config_diff_dialog.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>

#include <algorithm>
#include <optional>

#include "config_view/block_type_text.h"
#include "screen_common/archive_keeper.h"
#include "screen_common/error_box.h"
#include "screen_common/fonts.h"
#include "screen_common/scaling.h"
#include "ui_config_diff_dialog.h"

namespace {

const QString AddedText = QStringLiteral("добавлен");
const QString RemovedText = QStringLiteral("удалён");
const QString ChangedText = QStringLiteral("изменён");
const QString NoChangesText = QStringLiteral("Изменений нет");
const QString ChangesCountText = QStringLiteral("Изменений: %1");
const QString TitleText = QStringLiteral("Изменения конфигурации «%1»");
const QString VersionChoiceText = QStringLiteral("%1 (%2)");

// Sizes at the reference screen, scaled like the screens: a finger hits a control this
// tall, and a table row with this much room around its text.
constexpr int ControlHeight = 49;
constexpr int RowPadding = 16;
// The part of the screen's width and height the view takes.
constexpr double ScreenShare = 0.8;

// Names count from 1, as a person counts them (and as the command-line tool prints them).
QString SlotText(const QString& list, int slot) {
    return QStringLiteral("%1 %2").arg(list).arg(slot + 1);
}

// A type changed is told by its codes; the screen names them as the block details do.
QString TypeCodeText(const std::u16string& code) {
    bool isNumber = false;
    // An empty or non-numeric text leaves isNumber false and is shown as it stands.
    const int typeCode = QString::fromStdU16String(code).toInt(&isNumber);
    return isNumber ? BlockTypeText(typeCode) : QString::fromStdU16String(code);
}

// "2026-12-20T00:55:01Z" as the screens show a date: 20.12.2026.
QString AddedDate(const std::string& addedAt) {
    const QString iso = QString::fromStdString(addedAt);
    // Cut by position: characters 8-9 are the day, 5-6 the month, 0-3 the year. The date is taken
    // as written, with no conversion to local time, and a text under ten characters is returned
    // unchanged.
    return iso.size() >= 10 ? iso.mid(8, 2) + u'.' + iso.mid(5, 2) + u'.' + iso.left(4) : iso;
}

void SetScaledFonts(QWidget* window, int divisor) {
    ApplyFontPixelSizes(window);
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // findChildren leaves out the window itself, so it is added by hand.
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        // Only widgets with this property are scaled: a font set in points reports a pixel size of
        // -1, which cannot be scaled.
        if (widget->property("fontPixelSize").isValid()) {
            QFont font = widget->font();
            font.setPixelSize(ScaledLength(font.pixelSize(), divisor));
            widget->setFont(font);
        }
    }
}

} // namespace

// Returns the texts in the table's column order. An added block has no text before and a removed
// one none after; a renamed input in slot 0 reads "вход 1".
sConfigChangeCells ConfigChangeCells(const sConfigChange& change) {
    const QString address = QString::number(change.Address);
    const QString before = QString::fromStdU16String(change.Before);
    const QString after = QString::fromStdU16String(change.After);
    switch (change.Kind) {
    case ConfigChangeKind::BlockAdded:
        return {AddedText, address, BlockTypeText(change.Block.Type), QString(),
                QString::fromStdU16String(change.Block.Description)};
    case ConfigChangeKind::BlockRemoved:
        return {RemovedText, address, BlockTypeText(change.Block.Type),
                QString::fromStdU16String(change.Block.Description), QString()};
    case ConfigChangeKind::TypeChanged:
        return {ChangedText, address, QStringLiteral("тип"), TypeCodeText(change.Before),
                TypeCodeText(change.After)};
    case ConfigChangeKind::DescriptionChanged:
        return {ChangedText, address, QStringLiteral("описание"), before, after};
    case ConfigChangeKind::InputRenamed:
        return {ChangedText, address, SlotText(QStringLiteral("вход"), change.Slot), before, after};
    case ConfigChangeKind::OutputRenamed:
        return {ChangedText, address, SlotText(QStringLiteral("выход"), change.Slot), before, after};
    }
    // Reached only by a kind outside the cases above, which gives a row of empty texts.
    return {};
}

// The keeper is not owned and must not be null, since the constructor already sends it a request.
TConfigDiffDialog::TConfigDiffDialog(TArchiveKeeper* keeper, std::u16string device, int shownVersion,
                                     QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TConfigDiffDialog>()), Keeper(keeper),
      Device(std::move(device)), ShownVersion(shownVersion) {
    ui->setupUi(this);
    setObjectName(QStringLiteral("ConfigDiffDialog"));
    ui->TitleLabel->setText(TitleText.arg(ToQString(Device)));
    connect(ui->CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    // The signal also fires when code changes the index, so the methods that set both lists block
    // it and call Compare themselves.
    for (QComboBox* choice : {ui->FromVersionBox, ui->ToVersionBox})
        connect(choice, &QComboBox::currentIndexChanged, this, [this] { Compare(); });
    FitToScreen();
    ReadVersions();
}

// Defined here because the header only declares the Ui class, and unique_ptr needs the complete
// type to delete it.
TConfigDiffDialog::~TConfigDiffDialog() = default;

void TConfigDiffDialog::FitToScreen() {
    const int divisor = ScreenDivisor(this);
    SetScaledFonts(this, divisor);
    const int controlHeight = ScaledLength(ControlHeight, divisor);
    for (QWidget* control :
         std::initializer_list<QWidget*>{ui->FromVersionBox, ui->ToVersionBox, ui->CloseButton})
        control->setMinimumHeight(controlHeight);
    ui->CloseButton->setMinimumWidth(4 * controlHeight);
    QTableWidget* table = ui->ChangeTable;
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Measured after SetScaledFonts has run, so that the row height follows the scaled font.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() +
                                                   ScaledLength(RowPadding, divisor));
    QHeaderView* header = table->horizontalHeader();
    header->setSectionsClickable(false);
    // The short columns fit their texts; the names before and after share the rest.
    for (int column = 0; column < 3; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    header->setSectionResizeMode(4, QHeaderView::Stretch);
    // Without a parent the dialog keeps its present size. Over a window of 1280 x 1024 it becomes
    // 1024 x 819.
    if (const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr) {
        const QRect area = owner->geometry();
        resize(int(area.width() * ScreenShare), int(area.height() * ScreenShare));
    }
}

void TConfigDiffDialog::ReadVersions() {
    auto versions = std::make_shared<std::optional<std::vector<sConfigVersionInfo>>>();
    // The dialog may be closed before the answer comes; the pointer is then null and the answer is
    // dropped.
    const QPointer<TConfigDiffDialog> view(this);
    Keeper->Run(
        ArchiveOpenMode::ReadOnly,
        [device = Device, versions](TArchive* archive) {
            if (archive)
                *versions = archive->ConfigVersions(device);
        },
        [view, versions] {
            if (view && *versions)
                view->FillVersionChoices(**versions);
        });
}

// By default the change that made the image's version: the one before it, and it.
void TConfigDiffDialog::FillVersionChoices(const std::vector<sConfigVersionInfo>& versions) {
    {
        // Clearing, filling and choosing would each start a comparison on half-filled lists. The
        // blockers end with this scope, and one Compare follows.
        const QSignalBlocker fromQuiet(ui->FromVersionBox);
        const QSignalBlocker toQuiet(ui->ToVersionBox);
        for (QComboBox* choice : {ui->FromVersionBox, ui->ToVersionBox}) {
            choice->clear();
            // The number is stored as the item's data, which Choose searches and ChosenVersion
            // reads; the label is only for display.
            for (const sConfigVersionInfo& version : versions)
                choice->addItem(VersionChoiceText.arg(version.Number).arg(AddedDate(version.AddedAt)),
                                version.Number);
        }
        // Takes the last entry as the latest, so the versions must come in ascending order.
        const int latest = versions.empty() ? 0 : versions.back().Number;
        const int to = ShownVersion > 0 ? ShownVersion : latest;
        Choose(ui->ToVersionBox, to);
        // Version 5 is compared with 4; version 1 has none before it, so both lists stand at 1.
        Choose(ui->FromVersionBox, std::max(to - 1, 1));
    }
    Compare();
}

// Both lists are set before the single comparison, so no mixed pair of old and new is asked for. A
// call made before the versions are read finds empty lists and changes nothing.
void TConfigDiffDialog::ChooseVersions(int from, int to) {
    {
        const QSignalBlocker fromQuiet(ui->FromVersionBox);
        const QSignalBlocker toQuiet(ui->ToVersionBox);
        Choose(ui->FromVersionBox, from);
        Choose(ui->ToVersionBox, to);
    }
    Compare();
}

void TConfigDiffDialog::Choose(QComboBox* choice, int version) {
    const int index = choice->findData(version);
    if (index >= 0)
        choice->setCurrentIndex(index);
}

int TConfigDiffDialog::ChosenVersion(const QComboBox* choice) {
    // An empty list has no current data, which converts to 0; Compare takes that as no choice.
    return choice->currentData().toInt();
}

void TConfigDiffDialog::Compare() {
    const int from = ChosenVersion(ui->FromVersionBox);
    const int to = ChosenVersion(ui->ToVersionBox);
    if (from <= 0 || to <= 0)
        return;
    // An empty optional means a version could not be read, while an empty vector inside it means
    // the two versions do not differ.
    auto changes = std::make_shared<std::optional<std::vector<sConfigChange>>>();
    const QPointer<TConfigDiffDialog> view(this);
    Keeper->Run(
        ArchiveOpenMode::ReadOnly,
        [device = Device, from, to, changes](TArchive* archive) {
            if (!archive)
                return;
            const auto before = archive->ConfigVersionBlocks(device, from);
            // The second version is read only if the first was found, and both are needed for a
            // result.
            const auto after = before ? archive->ConfigVersionBlocks(device, to) : std::nullopt;
            if (after)
                *changes = DiffConfig(*before, *after);
        },
        // The keeper answers in the order asked: the last answer is that of the last choice.
        [view, changes] {
            if (view && *changes)
                view->ShowChanges(**changes);
        });
}

void TConfigDiffDialog::ShowChanges(const std::vector<sConfigChange>& changes) {
    QTableWidget* table = ui->ChangeTable;
    // Rows beyond the new count are dropped here; the loop replaces the cells of those that
    // remain.
    table->setRowCount(int(changes.size()));
    for (int row = 0; row < int(changes.size()); ++row) {
        const sConfigChangeCells cells = ConfigChangeCells(changes[size_t(row)]);
        int column = 0;
        for (const QString& text : {cells.Kind, cells.Address, cells.What, cells.Before, cells.After}) {
            auto* item = new QTableWidgetItem(text);
            // The stretched columns may cut a long name short, and the tooltip shows it whole.
            item->setToolTip(text);
            // The table takes ownership of the item and deletes the one it replaces.
            table->setItem(row, column++, item);
        }
    }
    ui->SummaryLabel->setText(changes.empty() ? NoChangesText : ChangesCountText.arg(changes.size()));
}
