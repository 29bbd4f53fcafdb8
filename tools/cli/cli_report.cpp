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
    // Handed to ParseAnalysisCommand as the command's own option. An --out with no value after it
    // returns false, so it is reported as an unexpected argument; when repeated, the last one
    // counts.
    const auto out = [&options](const std::vector<std::string>& all, size_t& i) {
        if (all[i] != "--out" || i + 1 >= all.size())
            return false;
        options.Out = all[++i];
        return true;
    };
    if (!ParseAnalysisCommand(args, options.Image, options.Analysis, out, error))
        return false;
    // The name is checked at parsing time, so a wrong extension is refused before the image is
    // loaded and analysed.
    if (options.Out.empty())
        error = "--out FILE.pdf or FILE.html is needed";
    else if (!ReportFormatOf(QString::fromStdString(options.Out)))
        error = "--out names a .pdf or .html file";
    return error.empty();
}

// The report is drawn, never shown: no display is needed unless the user asks for one.
int WriteReport(const TUdz& model, const sJournalAnalysis& analysis, const ReportOptions& options) {
    // Must precede the QGuiApplication, which picks its platform plugin when constructed. A
    // variable set to an empty string counts as unset here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps a reference to argc and uses argv for as long as it exists, so they
    // must outlive it; argv ends with a null pointer as in main.
    static int argc = 1;
    static char name[] = "tavrenix-cli";
    static char* argv[] = {name, nullptr};
    // Kept alive to the end of the function, because Qt needs the application object for fonts and
    // text drawing.
    const QGuiApplication application(argc, argv);
    // Only the file name goes into the report, without its directory: "data/plant.img" becomes
    // "plant.img".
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
    // Must outlive the model inside `analysed`, hence declared first.
    StderrReporter reporter;
    const std::optional<AnalysedImage> analysed = LoadAndAnalyse(options.Image, options.Analysis, reporter);
    if (!analysed)
        return ExitFailure;
    return WriteReport(*analysed->Model, analysed->Analysis, options);
}

const CliCommand Report("report", ReportUsage, RunReport);

} // namespace
