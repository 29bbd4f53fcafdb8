// tavrenix-cli fetch: reads the device image into a file through the model, or renews
// the journal of an image file as the journal screen's second fetch does.

#include <cstdio>

#include "command.h"
#include "line_options.h"
#include "link/utf8.h"
#include "model_commands.h"
#include "terminal_progress.h"

namespace {

constexpr const char* FetchUsage =
    "fetch --port NAME [--speed BPS] [--parity none|even|odd] [--stop-bits 1|2] [--address N]"
    " (--out IMAGE | --journal-only --image IMAGE)  (Ctrl-C cancels and writes nothing)";

struct FetchOptions {
    LineOptions Line;
    std::string Out;   // the whole image goes here
    std::string Image; // an image file whose journal is renewed in place
    bool JournalOnly = false;
};

bool ParseFetchOptions(const std::vector<std::string>& args, FetchOptions& options, std::string& error) {
    std::vector<std::string> rest;
    if (!ParseLineOptions(args, options.Line, rest, error))
        return false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& arg = rest[i];
        if (arg == "--journal-only") {
            options.JournalOnly = true;
        } else if ((arg == "--out" || arg == "--image") && i + 1 < rest.size()) {
            (arg == "--out" ? options.Out : options.Image) = rest[++i];
        } else {
            error = arg == "--out" || arg == "--image" ? arg + " needs a file name"
                                                       : "unexpected argument '" + arg + "'";
            return false;
        }
    }
    if (options.JournalOnly && (options.Image.empty() || !options.Out.empty()))
        error = "--journal-only takes --image IMAGE";
    else if (!options.JournalOnly && (options.Out.empty() || !options.Image.empty()))
        error = "a whole fetch takes --out IMAGE";
    return error.empty();
}

// The connect probe that stores the line settings for the reads.
bool ConnectDevice(TMBus& bus, const LineOptions& line) {
    const int code =
        bus.Connect(line.Port, line.SpeedIndex, line.ParityIndex, line.StopBitsIndex, line.Address);
    if (code == ResultOk)
        return true;
    std::fprintf(stderr, "tavrenix-cli: %s\n", ToUtf8(ResultMessage(code)).c_str());
    if (code == ResultOpenError && !bus.LastPortError().empty())
        std::fprintf(stderr, "tavrenix-cli: %s\n", bus.LastPortError().c_str());
    return false;
}

int ReportCancelled() {
    std::fputs("tavrenix-cli: cancelled; no file written\n", stderr);
    return ExitFailure;
}

int FetchWholeImage(TUdz& model, TMBus& bus, const std::string& out) {
    if (!model.FetchImage())
        return bus.LastReadCancelled() ? ReportCancelled() : ExitFailure;
    return model.SaveImageFile(out) ? ExitOk : ExitFailure;
}

int RenewJournal(TUdz& model, TMBus& bus, const std::string& image) {
    // A second renewal of the same file meanwhile would silently lose one of the two.
    const std::optional<TImageFileLock> lock = model.LockImageFile(image);
    if (!lock)
        return ExitFailure;
    if (!model.ReadLogArea())
        return ExitFailure;
    // The screen decodes a cancelled read's partial journal; a file, though, is only
    // rewritten with a whole one.
    if (bus.LastReadCancelled())
        return ReportCancelled();
    return model.SaveImageFile(image) ? ExitOk : ExitFailure;
}

int RunFetch(const std::vector<std::string>& args) {
    FetchOptions options;
    std::string error;
    if (!ParseFetchOptions(args, options, error))
        return UsageError(FetchUsage, error);
    StderrReporter reporter;
    auto model = MakeModel(reporter);
    if (options.JournalOnly && !model->LoadImageFile(options.Image))
        return ExitFailure;
    TMBus bus;
    if (!ConnectDevice(bus, options.Line))
        return ExitFailure;
    TerminalProgress progress;
    bus.SetProgress(&progress);
    model->Bus = &bus;
    return options.JournalOnly ? RenewJournal(*model, bus, options.Image)
                               : FetchWholeImage(*model, bus, options.Out);
}

const CliCommand Fetch("fetch", FetchUsage, RunFetch);

} // namespace
