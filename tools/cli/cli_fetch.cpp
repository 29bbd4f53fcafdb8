// tavrenix-cli fetch: reads the device image into a file through the model, or renews
// the journal of an image file as the journal screen's second fetch does. A whole-image
// read keeps what it has read in IMAGE.partial every few seconds as it goes, and once more
// when it fails or is cancelled, so that even a kill costs only seconds; --resume reads
// only what that file lacks, after checking what it holds against the device.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command.h"
#include "line_options.h"
#include "link_session.h"
#include "model/image_file.h"
#include "model/image_read.h"
#include "model/outside_path.h"
#include "model/partial_image.h"
#include "model/safe_file.h"
#include "model/utf8.h"
#include "model_commands.h"
#include "terminal_progress.h"

namespace {

constexpr const char* FetchUsage =
    "fetch --port NAME [--speed BPS] [--parity none|even|odd] [--stop-bits 1|2] [--address N]"
    " [--echo off|on|auto] [--trace FILE] (--out IMAGE [--resume] | --journal-only --image IMAGE)"
    "  (on failure or Ctrl-C what was read stays in IMAGE.partial; --resume continues it)";

struct FetchOptions {
    LineOptions Line;
    std::string Out;   // the whole image goes here
    std::string Image; // an image file whose journal is renewed in place
    bool JournalOnly = false;
    bool Resume = false;
    // Whether a partial file goes beside Out, decided before the read: not for a device or
    // a pipe (/dev/stdout), which is written in place.
    bool KeepsPartial = true;
};

// Writes IMAGE.partial as the read goes, so that a read ended outright (SIGKILL, a crash,
// the OOM killer, a power loss) loses only its last seconds.
class PartialFileKeeper final : public IImageReadObserver {
  public:
    explicit PartialFileKeeper(std::string path) : Path(std::move(path)) {}
    void DecodingsIn() override {}
    void ChunksStoredSoFar(const sPartialImage& partial) override {
        std::string error;
        if (SavePartialFile(Path, partial, error) || Warned)
            return;
        // The read goes on: the end of it tries again, and says what became of it.
        Warned = true;
        std::fprintf(stderr, "\ntavrenix-cli: warning: the read so far could not be kept: %s\n",
                     error.c_str());
    }

  private:
    std::string Path;
    bool Warned = false;
};

bool ParseFetchOptions(const std::vector<std::string>& args, FetchOptions& options, std::string& error) {
    std::vector<std::string> rest;
    if (!ParseLineOptions(args, options.Line, rest, error))
        return false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& arg = rest[i];
        if (arg == "--journal-only") {
            options.JournalOnly = true;
        } else if (arg == "--resume") {
            options.Resume = true;
        } else if ((arg == "--out" || arg == "--image") && i + 1 < rest.size()) {
            (arg == "--out" ? options.Out : options.Image) = rest[++i];
        } else {
            error = arg == "--out" || arg == "--image" ? arg + " needs a file name"
                                                       : "unexpected argument '" + arg + "'";
            return false;
        }
    }
    if (options.JournalOnly && (options.Image.empty() || !options.Out.empty() || options.Resume))
        error = "--journal-only takes --image IMAGE";
    else if (!options.JournalOnly && (options.Out.empty() || !options.Image.empty()))
        error = "a whole fetch takes --out IMAGE";
    return error.empty();
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A device or a pipe as target (/dev/stdout) is written in place; nothing is kept beside it.
bool KeepsPartialFile(const std::string& out) {
    struct stat info {};
    return ::stat(out.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

bool ReportTargetError(const std::string& path, size_t bytes) {
    const std::optional<sFileError> error = CheckWritableTarget(path, bytes);
    if (error)
        std::fprintf(stderr, "tavrenix-cli: %s\n", DescribeFileError(*error, path).c_str());
    return !error;
}

// The whole fetch before the device is touched: a --resume's partial file read back, the
// target and the room for it checked.
std::unique_ptr<sPartialImage> PrepareWholeFetch(FetchOptions& options, bool& ready) {
    ready = false;
    options.KeepsPartial = KeepsPartialFile(options.Out);
    const std::string partialPath = PartialFilePath(options.Out);
    std::unique_ptr<sPartialImage> partial;
    if (options.Resume) {
        std::string error;
        partial = LoadPartialFile(partialPath, error);
        if (!partial) {
            std::fprintf(stderr, "tavrenix-cli: nothing to continue: %s\n", error.c_str());
            return nullptr;
        }
        if (partial->Address != options.Line.Address) {
            std::fprintf(stderr, "tavrenix-cli: %s was read from address %d, not %d\n", partialPath.c_str(),
                         partial->Address, options.Line.Address);
            return nullptr;
        }
    } else if (options.KeepsPartial && Exists(partialPath)) {
        std::fprintf(stderr,
                     "tavrenix-cli: %s holds an unfinished read: continue it with --resume, or remove it\n",
                     partialPath.c_str());
        return nullptr;
    }
    ready = ReportTargetError(options.Out, ImageSize + PartialFileSize());
    return partial;
}

std::string ChunksKept(const sPartialImage& partial, const std::string& path) {
    return std::to_string(partial.Map.Count()) + " of " + std::to_string(ImageChunks) +
           " chunks read are kept in " + path + "; continue with --resume";
}

// What a failed or cancelled read got stays in the partial file.
int KeepPartial(const TUdz& model, const TLinkSession& session, const FetchOptions& options) {
    const sPartialImage* partial = model.PendingImage();
    const std::string path = PartialFilePath(options.Out);
    if (model.LastResumeCheck().OtherDevice) {
        std::fprintf(
            stderr,
            "tavrenix-cli: the device's configuration differs from that in %s: another device; %s is "
            "left as it was (remove it to read this device anew)\n",
            path.c_str(), path.c_str());
        return ExitFailure;
    }
    std::string kept = "; nothing was read";
    if (partial != nullptr && partial->Map.Count() > 0 && options.KeepsPartial) {
        std::string error;
        if (SavePartialFile(path, *partial, error))
            kept = "; " + ChunksKept(*partial, path);
        else
            kept = "; what was read is lost: " + error;
    } else if (partial != nullptr && partial->Map.Count() > 0) {
        kept = "; no partial file is kept beside a device or a pipe";
    }
    if (session.Interrupt().Raised())
        return session.ReportCancelled(kept);
    std::fprintf(stderr, "tavrenix-cli: read failed%s\n", kept.c_str());
    return ExitFailure;
}

// A save that fails keeps the whole read in the partial file: --resume then reads nothing
// and writes the image.
int KeepWholeReadAfterFailedSave(const TUdz& model, const FetchOptions& options) {
    if (!options.KeepsPartial) {
        std::fputs(
            "tavrenix-cli: the image read is lost: no partial file is kept beside a device or a pipe\n",
            stderr);
        return ExitFailure;
    }
    sPartialImage whole;
    std::copy(model.ImageBytes().begin(), model.ImageBytes().end(), whole.Image.begin());
    for (int32_t chunk = 0; chunk < ImageChunks; ++chunk)
        whole.Map.Mark(chunk);
    whole.Address = options.Line.Address;
    std::string error;
    const std::string path = PartialFilePath(options.Out);
    if (SavePartialFile(path, whole, error))
        std::fprintf(stderr, "tavrenix-cli: the image read is kept in %s; --resume writes it\n",
                     path.c_str());
    else
        std::fprintf(stderr, "tavrenix-cli: the image read is lost: %s\n", error.c_str());
    return ExitFailure;
}

// What the comparison of the chunks kept with the device found, when there was one.
void ReportResumeCheck(const sResumeCheck& check) {
    if (!check.Ran || check.OtherDevice || check.Checked == 0)
        return;
    if (!check.JournalChanged) {
        std::fprintf(stderr,
                     "tavrenix-cli: %d chunks kept were read again: the device holds them as they were\n",
                     check.Checked);
        return;
    }
    std::fprintf(stderr,
                 "tavrenix-cli: the device's journal changed since the read began: %d chunks kept were read "
                 "again, %d of the journal's differ and were taken from the device\n",
                 check.Checked, check.JournalChunksChanged);
}

int FetchWholeImage(TUdz& model, TLinkSession& session, const FetchOptions& options) {
    const std::string partialPath = PartialFilePath(options.Out);
    PartialFileKeeper keeper(partialPath);
    if (options.KeepsPartial)
        model.SetObserver(&keeper);
    const bool read = options.Resume ? model.ResumeImage() : model.FetchImage();
    model.SetObserver(nullptr);
    ReportKeptFailure(model);
    ReportResumeCheck(model.LastResumeCheck());
    std::fprintf(stderr, "%s\n", FormatLinkStats(model.LastReadOutcome().Stats).c_str());
    if (!read)
        return KeepPartial(model, session, options);
    // A signal from here on lets the save finish: it takes milliseconds, and the image is whole.
    if (!SaveImageFile(model, options.Out))
        return KeepWholeReadAfterFailedSave(model, options);
    // A read that kept what it had as it went leaves a partial file even when it went through.
    if (options.KeepsPartial && Exists(partialPath) && ::unlink(partialPath.c_str()) != 0)
        std::fprintf(stderr, "tavrenix-cli: %s: could not be removed: %s\n", partialPath.c_str(),
                     std::strerror(errno));
    return ExitOk;
}

int ReportCancelled() {
    std::fputs("tavrenix-cli: cancelled; no file written\n", stderr);
    return ExitFailure;
}

int RenewJournal(TUdz& model, const std::string& image) {
    // The model puts the counters and records in only whole: a refresh that failed (the
    // model has said why) or was cancelled leaves the image, and the file, as they were.
    if (!model.ReadLogArea()) {
        ReportKeptFailure(model);
        return model.LastReadOutcome().Cancelled ? ReportCancelled() : ExitFailure;
    }
    return SaveImageFile(model, image) ? ExitOk : ExitFailure;
}

int RunRenewJournal(TUdz& model, const std::string& image) {
    const int status = RenewJournal(model, image);
    std::fprintf(stderr, "%s\n", FormatLinkStats(model.LastReadOutcome().Stats).c_str());
    return status;
}

// Everything that can be checked without the device, before it is touched. The file is
// locked first: a second renewal of it meanwhile would silently lose one of the two, and
// is refused before it so much as probes the device.
std::optional<TImageFileLock> PrepareJournalRenewal(TUdz& model, const std::string& image) {
    std::optional<TImageFileLock> lock = LockImageFile(image, model.Reporter());
    if (!lock || !LoadImageFile(model, image) || !ReportTargetError(image, ImageSize))
        return std::nullopt;
    return lock;
}

// A FIFO or a device as target is opened now and held until the image is written into it:
// a FIFO that no one reads is refused before the device is touched, and its reader does
// not see the end of its input before the image.
bool ClaimInPlaceTarget(const std::string& out, TFileHandle& claim) {
    WriteWay way = WriteWay::Replace;
    std::optional<sFileError> refused = WriteWayOf(out, way);
    if (!refused && way == WriteWay::InPlace)
        refused = OpenInPlaceToWrite(out, claim);
    if (refused)
        std::fprintf(stderr, "tavrenix-cli: %s\n", DescribeFileError(*refused, out).c_str());
    return !refused;
}

int RunFetch(const std::vector<std::string>& args) {
    FetchOptions options;
    std::string error;
    if (!ParseFetchOptions(args, options, error))
        return UsageError(FetchUsage, error);
    TLinkSession session(options.Line);
    StderrReporter reporter;
    auto model = MakeModel(reporter);
    const std::optional<TImageFileLock> renewalLock =
        options.JournalOnly ? PrepareJournalRenewal(*model, options.Image) : std::optional<TImageFileLock>();
    TFileHandle targetClaim;
    if (options.JournalOnly) {
        if (!renewalLock)
            return ExitFailure;
    } else {
        if (!ClaimInPlaceTarget(options.Out, targetClaim))
            return ExitFailure;
        bool ready = false;
        std::unique_ptr<sPartialImage> partial = PrepareWholeFetch(options, ready);
        if (!ready)
            return ExitFailure;
        model->AdoptPendingImage(std::move(partial));
    }
    if (!session.OpenTrace())
        return ExitFailure;
    if (!session.Connect()) {
        session.CloseTrace();
        return session.Interrupt().Raised() ? session.ReportCancelled("; nothing was read") : ExitFailure;
    }
    TerminalProgress progress(session.Interrupt().Link());
    session.Bus().SetProgress(&progress);
    model->SetBus(&session.Bus());
    const int status = options.JournalOnly ? RunRenewJournal(*model, options.Image)
                                           : FetchWholeImage(*model, session, options);
    session.Bus().SetProgress(nullptr);
    return session.CloseTrace() ? status : ExitFailure;
}

const CliCommand Fetch("fetch", FetchUsage, RunFetch);

} // namespace
