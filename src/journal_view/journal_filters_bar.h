#pragma once

#include <QWidget>

#include "model/journal_filter.h"
#include "model/journal_table.h"
#include "model/udz.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

// The journal table's filters: a signal name pattern (`*` and `?`), a block, ПУСК or СТОП;
// and how the CSV export writes times. It only gathers the operator's choice: the rows
// that pass are the model's to say (FilterLogRows).
class JournalFiltersBar : public QWidget {
    Q_OBJECT

  public:
    explicit JournalFiltersBar(QWidget* parent = nullptr);

    sLogFilter Filter() const;
    LogTimeStyle ExportTimeStyle() const;

    // The blocks of the decoded configuration to choose from; a block chosen before stays
    // chosen when the new configuration has a block at its address. Quiet: the caller
    // refills the table.
    void SetBlocks(const TUdz& model);

  signals:
    void FilterChanged();

  private:
    QLineEdit* Pattern;
    QComboBox* Block;
    QComboBox* Event;
    QCheckBox* IsoTime;
};
