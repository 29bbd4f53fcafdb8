#pragma once

#include <QWidget>

#include "model/journal_analysis.h"

class ColumnFit;
class QLabel;
class QSplitter;
class QTableWidget;
class TimelineWidget;

// The journal screen's second view: the journal turned into figures per signal (a table
// sortable by each column) and a timeline of the runs. It shows an analysis the model
// made (AnalyseJournal) and adds no rule of its own.
class AnalysisView : public QWidget {
    Q_OBJECT

  public:
    explicit AnalysisView(QWidget* parent = nullptr);

    void ShowAnalysis(sJournalAnalysis analysis);
    const sJournalAnalysis& Analysis() const { return Shown; }

    QTableWidget* SignalTable() const { return Table; }
    TimelineWidget* Timeline() const { return Runs; }

  signals:
    // A bar of the timeline was clicked: the record numbers of its start and stop events
    // (-1 for a stop that has not come yet, or for a start the journal no longer holds).
    void RunChosen(int32_t startNumber, int32_t stopNumber);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void FillTable();
    void FillSummary();
    void ChooseRun(int signal, int run);
    void ChooseUnmatchedStop(int signal, int stop);
    void ShareHeight();

    sJournalAnalysis Shown;
    QLabel* Summary;
    QTableWidget* Table;
    TimelineWidget* Runs;
    QSplitter* Split;
    ColumnFit* Fit;
};
