#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "archive/archive_config.h"

#include "model/journal_filter.h"
#include "model/journal_table.h"
#include "model/udz.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

// A block the filter offers: its first address and its description.
struct sBlockChoice {
    uint8_t Address = 0;
    std::u16string Description;
};
// The blocks of the model's decoded configuration, and of a configuration the archive keeps.
std::vector<sBlockChoice> BlockChoicesOf(const TUdz& model);
std::vector<sBlockChoice> BlockChoicesOf(const std::vector<sConfigBlock>& blocks);

// The journal table's filters: a signal name pattern (`*` and `?`), a block, ПУСК or СТОП;
// and how the CSV export writes times. It only gathers the operator's choice: the rows
// that pass are the model's to say (FilterLogRows).
class JournalFiltersBar : public QWidget {
    Q_OBJECT

  public:
    explicit JournalFiltersBar(QWidget* parent = nullptr);

    sLogFilter Filter() const;
    LogTimeStyle ExportTimeStyle() const;

    // The blocks to choose from; a block chosen before stays chosen when the new
    // configuration has a block at its address. Quiet: the caller refills the table.
    void SetBlocks(const std::vector<sBlockChoice>& blocks);

  signals:
    void FilterChanged();

  private:
    QLineEdit* Pattern;
    QComboBox* Block;
    QComboBox* Event;
    QCheckBox* IsoTime;
};
