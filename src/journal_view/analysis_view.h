#pragma once

#include <QWidget>

#include <vector>

#include "archive/archive_events.h"
#include "model/journal_analysis.h"

class ColumnFit;
class QLabel;
class QSplitter;
class QTableWidget;
class TimelineWidget;

// The journal screen's second view: the journal turned into figures per signal (a table
// sortable by each column) and a timeline of the runs. It shows an analysis the model
// made (AnalyseJournal) and adds no rule of its own. Over an archived history the timeline
// also shows where history may be missing, its gaps, with a legend line under it.
class AnalysisView : public QWidget {
    Q_OBJECT

  public:
    explicit AnalysisView(QWidget* parent = nullptr);

    void ShowAnalysis(sJournalAnalysis analysis);
    const sJournalAnalysis& Analysis() const { return Shown; }
    // The gaps of the history analysed (none for an image's journal): bands on the
    // timeline, and those inside its window named in the legend line.
    void SetGaps(const std::vector<sArchiveGap>& gaps);

    QLabel* GapLegend() const { return Legend; }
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
    void FillGapLegend();

    sJournalAnalysis Shown;
    QLabel* Summary;
    QLabel* Legend;
    QTableWidget* Table;
    TimelineWidget* Runs;
    QSplitter* Split;
    ColumnFit* Fit;
};
