// tavrenix-cli report: the journal's service report as a PDF or an HTML file.

#include <cstdio>

#include <QFileInfo>
#include <QGuiApplication>

#include "cli_options.h"
#include "command.h"
#include "model_commands.h"
#include "report/journal_report.h"

namespace {

constexpr const char* ReportUsage =
    "report IMAGE --out FILE.pdf|FILE.html [--from YYYY-MM-DD --to YYYY-MM-DD] [--chatter-starts N]"
    " [--chatter-seconds W]  (configuration, journal totals, signals, chattering, timeline)";

struct ReportOptions {
    std::string Image;
    std::string Out;
    AnalysisOptions Analysis;
};

bool ParseReportOptions(const std::vector<std::string>& args, ReportOptions& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const OptionTaken taken = TakeAnalysisOption(args, i, options.Analysis, error);
        if (taken == OptionTaken::Bad)
            return false;
        if (taken == OptionTaken::Yes)
            continue;
        if (args[i] == "--out" && i + 1 < args.size()) {
            options.Out = args[++i];
        } else if (args[i].starts_with("--") || !options.Image.empty()) {
            error = "unexpected argument '" + args[i] + "'";
            return false;
        } else {
            options.Image = args[i];
        }
    }
    if (options.Image.empty())
        error = "no image file given";
    else if (options.Out.empty())
        error = "--out FILE.pdf or FILE.html is needed";
    else if (!ReportFormatOf(QString::fromStdString(options.Out)))
        error = "--out names a .pdf or .html file";
    else
        error = AnalysisOptionsError(options.Analysis);
    return error.empty();
}

// The report is drawn, never shown: no display is needed unless the user asks for one.
int WriteReport(const TUdz& model, const sJournalAnalysis& analysis, const ReportOptions& options) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tavrenix-cli";
    static char* argv[] = {name, nullptr};
    const QGuiApplication application(argc, argv);
    const sJournalReport report =
        BuildJournalReport(model, analysis, QFileInfo(QString::fromStdString(options.Image)).fileName());
    QString error;
    if (!WriteJournalReport(report, QString::fromStdString(options.Out), error)) {
        std::fprintf(stderr, "tavrenix-cli: %s\n", error.toUtf8().constData());
        return ExitFailure;
    }
    return ExitOk;
}

int RunReport(const std::vector<std::string>& args) {
    ReportOptions options;
    std::string error;
    if (!ParseReportOptions(args, options, error))
        return UsageError(ReportUsage, error);
    StderrReporter reporter;
    auto model = MakeModel(reporter);
    if (!model->LoadImageFile(options.Image) || !model->DecodeLog())
        return ExitFailure;
    const sJournalAnalysis analysis =
        AnalyseJournal(*model, options.Analysis.Range(), options.Analysis.Chatter);
    return WriteReport(*model, analysis, options);
}

const CliCommand Report("report", ReportUsage, RunReport);

} // namespace
