/*
 * Three controls hold the whole filter state: Filter() and ExportTimeStyle() read them afresh on
 * each call, so there is no copy to keep in step. A change in the pattern, block or event control
 * is relayed as FilterChanged, which carries no values, so a listener calls Filter() for them.
 * Both BlockChoicesOf overloads reduce a configuration to the list that SetBlocks turns into combo
 * box items.
 */
#include "journal_view/journal_filters_bar.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>

#include "screen_common/error_box.h"

namespace {

// The block choice's data: its first address; none for every block.
constexpr int EveryBlock = 0;

} // namespace

std::vector<sBlockChoice> BlockChoicesOf(const TUdz& model) {
    std::vector<sBlockChoice> choices;
    // Counting starts at 1 because 0 is the item data for every block; addresses without a block
    // are skipped.
    for (int address = 1; address <= LastBlockAddress; ++address) {
        if (const sUDZNode* block = model.BlockAt(address))
            choices.push_back({static_cast<uint8_t>(address), block->Description});
    }
    return choices;
}

std::vector<sBlockChoice> BlockChoicesOf(const std::vector<sConfigBlock>& blocks) {
    std::vector<sBlockChoice> choices;
    for (const sConfigBlock& block : blocks)
        choices.push_back({block.Address, block.Description});
    return choices;
}

JournalFiltersBar::JournalFiltersBar(QWidget* parent)
    : QWidget(parent), Pattern(new QLineEdit(this)), Block(new QComboBox(this)), Event(new QComboBox(this)),
      IsoTime(new QCheckBox(QStringLiteral("Время в CSV по ISO 8601"), this)) {
    Pattern->setObjectName(QStringLiteral("SignalPattern"));
    Pattern->setPlaceholderText(QStringLiteral("Сигнал: часть имени или шаблон с * и ?"));
    Pattern->setClearButtonEnabled(true);
    Block->setObjectName(QStringLiteral("BlockChoice"));
    Block->addItem(QStringLiteral("Все блоки"), EveryBlock);
    Event->setObjectName(QStringLiteral("EventChoice"));
    Event->addItem(QStringLiteral("ПУСК и СТОП"), static_cast<int>(LogEventFilter::Any));
    Event->addItem(QStringLiteral("ПУСК"), static_cast<int>(LogEventFilter::Start));
    Event->addItem(QStringLiteral("СТОП"), static_cast<int>(LogEventFilter::Stop));
    IsoTime->setObjectName(QStringLiteral("IsoTimeExport"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Pattern, 3);
    layout->addWidget(Block, 2);
    layout->addWidget(Event, 1);
    layout->addWidget(IsoTime, 0);

    // Connected after the items are added, since the first addItem already changes the current
    // index. IsoTime is left out: it affects the export, not which rows pass.
    connect(Pattern, &QLineEdit::textChanged, this, &JournalFiltersBar::FilterChanged);
    connect(Block, &QComboBox::currentIndexChanged, this, &JournalFiltersBar::FilterChanged);
    connect(Event, &QComboBox::currentIndexChanged, this, &JournalFiltersBar::FilterChanged);
}

sLogFilter JournalFiltersBar::Filter() const {
    sLogFilter filter;
    // A pattern of spaces alone becomes an empty one.
    filter.SignalPattern = Pattern->text().trimmed().toStdU16String();
    if (const int address = Block->currentData().toInt(); address != EveryBlock) {
        filter.BlockAddress = static_cast<uint8_t>(address);
    }
    filter.Event = static_cast<LogEventFilter>(Event->currentData().toInt());
    return filter;
}

LogTimeStyle JournalFiltersBar::ExportTimeStyle() const {
    return IsoTime->isChecked() ? LogTimeStyle::Iso : LogTimeStyle::Journal;
}

void JournalFiltersBar::SetBlocks(const std::vector<sBlockChoice>& blocks) {
    // Read before clear(), which leaves no current data and would turn the choice into 0.
    const int chosen = Block->currentData().toInt();
    const QSignalBlocker quiet(Block);
    Block->clear();
    Block->addItem(QStringLiteral("Все блоки"), EveryBlock);
    for (const sBlockChoice& block : blocks) {
        // The description goes in last, so a "%1" inside it stays as text.
        Block->addItem(QStringLiteral("%1: %2").arg(block.Address).arg(ToQString(block.Description)),
                       static_cast<int>(block.Address));
    }
    // findData gives -1 for an address that is gone, and max turns that into item 0, every block.
    // With 5 chosen, new blocks 1 and 5 select index 2; blocks 1 and 3 select index 0.
    Block->setCurrentIndex(std::max(0, Block->findData(chosen)));
}
