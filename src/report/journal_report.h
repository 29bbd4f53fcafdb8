#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QString>

class QTextDocument;

#include "archive/archive_events.h"
#include "model/event_journal.h"
#include "model/journal_analysis.h"
#include "model/udz.h"

class TLinkInterrupt;

// The service report of a journal: the configuration in brief, the journal's period and
// totals, the gaps of an archived history, the per-signal table, the chattering signals
// and the timeline, as PDF (Qt's own writer) or as one self-contained HTML file. Written
// by the command-line tool and by the journal screen's "Отчёт".

// The report as HTML that refers to its timeline pictures as "timeline-N.png".
struct sJournalReport {
    QString Html;
    std::vector<QImage> Timelines;
};

// The report of a journal, an image's or a device's archived history, and the analysis
// made of it. `source` names where the journal came from (a file name, a port, an
// archived device); shown as it is. The gaps inside the timeline's window are listed
// ("Пропуски в истории") and drawn as bands; none for an image. The configuration section
// describes `configuration` and is left out without one: an archived history may span
// several configurations.
sJournalReport BuildJournalReport(const sEventJournal& journal, const sJournalAnalysis& analysis,
                                  const QString& source, const std::vector<sArchiveGap>& gaps = {},
                                  const TUdz* configuration = nullptr);

// The report of the model's image: its journal (EventJournalOf) and its configuration.
sJournalReport BuildJournalReport(const TUdz& model, const sJournalAnalysis& analysis, const QString& source);

// The HTML with the pictures inside it (data: addresses), one file to mail or keep.
QString SelfContainedReportHtml(const sJournalReport& report);

// The report as the PDF prints it: laid out on landscape A4 pages, no heading left alone
// at a page's foot.
std::unique_ptr<QTextDocument> PagedReportDocument(const sJournalReport& report);

enum class ReportFormat { Pdf, Html };
// By the file name's ending: .pdf, or .html / .htm (any case); nothing otherwise.
std::optional<ReportFormat> ReportFormatOf(const QString& path);

// Writes the report to `path` in its format, replacing the file only once it is whole (a
// FIFO with a reader or a device is written in place, waiting for a slow reader until
// `interrupt`, when not null, is raised). False with `error` set (the file name and the
// system's reason, or what the path names instead of a file) when it cannot.
bool WriteJournalReport(const sJournalReport& report, const QString& path, QString& error,
                        const TLinkInterrupt* interrupt = nullptr);
