// tavrenix-cli archive diff: what changed in a device's configuration, between two of
// its archived versions or between two image files.

#include <cstdio>

#include "cli_archive.h"
#include "command.h"
#include "model/image_file.h"
#include "model/utf8.h"
#include "model_commands.h"

// Compares two lists of configuration blocks and prints one tab-separated line per change.
// RunArchiveDiff chooses the source: two image files go through DiffImages, a device name through
// DiffVersions, and both end in PrintDiff. In each, the older side is the first argument, which
// decides what counts as added and what as removed. Both sides are loaded before anything is
// printed, so a failed load leaves no partial diff.
const char* const ArchiveDiffUsage =
    "archive diff --device NAME [--from-version A] [--to-version B] [--archive ARCHIVE] | archive diff "
    "IMAGE_A "
    "IMAGE_B"
    "  (added|removed, address, type, description; or changed, address, what, before, after)";

namespace {

// An added or removed block is a complete line by itself and returns early. The other kinds print
// only their leading columns in the switch and share the tail that writes the values before and
// after. Slot 0 of a renamed input at address 12 gives "changed, 12, input 1, before, after", with
// tabs between.
void PrintChange(const sConfigChange& change) {
    switch (change.Kind) {
    case ConfigChangeKind::BlockAdded:
    case ConfigChangeKind::BlockRemoved:
        std::printf("%s\t%d\t%d\t", change.Kind == ConfigChangeKind::BlockAdded ? "added" : "removed",
                    change.Address, change.Block.Type);
        PrintField(change.Block.Description);
        std::fputc('\n', stdout);
        return;
    case ConfigChangeKind::TypeChanged:
        std::printf("changed\t%d\ttype\t", change.Address);
        break;
    case ConfigChangeKind::DescriptionChanged:
        std::printf("changed\t%d\tdescription\t", change.Address);
        break;
    case ConfigChangeKind::InputRenamed:
    case ConfigChangeKind::OutputRenamed:
        // Names count from 1, as a person counts them.
        std::printf("changed\t%d\t%s %d\t", change.Address,
                    change.Kind == ConfigChangeKind::InputRenamed ? "input" : "output", change.Slot + 1);
        break;
    }
    PrintField(change.Before);
    std::fputc('\t', stdout);
    PrintField(change.After);
    std::fputc('\n', stdout);
}

// No differences means no lines and the same ending as a diff with changes; the exit code does not
// tell them apart.
int PrintDiff(const std::vector<sConfigBlock>& before, const std::vector<sConfigBlock>& after) {
    for (const sConfigChange& change : DiffConfig(before, after))
        PrintChange(change);
    return FinishOutput();
}

// The model lives only for this call; the blocks are returned by value, so two images can be
// loaded one after the other.
std::optional<std::vector<sConfigBlock>> LoadBlocks(const std::string& path, StderrReporter& reporter) {
    auto model = MakeModel(reporter);
    if (!LoadImageFile(*model, path))
        return std::nullopt;
    return ConfigBlocks(*model);
}

int DiffImages(const std::string& a, const std::string& b) {
    StderrReporter reporter;
    const auto before = LoadBlocks(a, reporter);
    // The second image is not loaded when the first fails, so only one failure is reported.
    const auto after = before ? LoadBlocks(b, reporter) : std::nullopt;
    return after ? PrintDiff(*before, *after) : ExitFailure;
}

// Three results: empty when the option is absent, a positive number when it is valid, and 0 for
// everything else.
std::optional<int> ParseVersion(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    try {
        size_t used = 0;
        const int number = std::stoi(*text, &used);
        // stoi stops at the first character it cannot use: "3x" gives 3 with used 1, which differs
        // from the size 2 and is refused. Text without a number, or one too large for int, throws
        // and also ends at 0.
        if (used == text->size() && number > 0)
            return number;
    } catch (const std::exception&) {
    }
    return 0; // no such version
}

int DiffVersions(const ArchiveArgs& args) {
    const std::optional<int> from = ParseVersion(args.Value("--from-version"));
    const std::optional<int> to = ParseVersion(args.Value("--to-version"));
    // An empty optional does not compare equal to 0, so an absent option passes and only bad text
    // is caught, before any archive is opened.
    if (from == 0 || to == 0)
        return UsageError(ArchiveDiffUsage, "a version is a number from 1 on");
    StderrReporter reporter;
    const std::optional<std::u16string> name = DeviceOption(args, reporter);
    auto archive = name ? OpenArchiveToRead(args, reporter) : nullptr;
    if (!archive)
        return ExitFailure;
    const std::u16string& device = *name;
    const auto versions = archive->ConfigVersions(device);
    if (!versions)
        return ExitFailure;
    // By default the last change: the latest version against the one before it.
    const int b = to.value_or(static_cast<int>(versions->size()));
    // With four versions and no options this compares 3 with 4; --to-version 3 alone compares 2
    // with 3, and --from-version 1 alone compares 1 with 4. The count serves as the latest number,
    // which needs versions numbered from 1 without holes.
    const int a = from.value_or(b - 1);
    // Only the default comparison ends here, and not as a failure. If either version was named,
    // the lookups below decide.
    if (!from && !to && versions->size() < 2) {
        std::fprintf(stderr, "tavrenix-cli: \"%s\" has one configuration version: nothing to compare\n",
                     args.Value("--device")->c_str());
        return FinishOutput();
    }
    // The version asked for is looked up first, so a missing one is the one reported.
    const auto after = archive->ConfigVersionBlocks(device, b);
    const auto before = after ? archive->ConfigVersionBlocks(device, a) : std::nullopt;
    return before ? PrintDiff(*before, *after) : ExitFailure;
}

} // namespace

int RunArchiveDiff(const std::vector<std::string>& raw) {
    ArchiveArgs args;
    std::string error;
    if (!ParseArchiveArgs(raw, {"--archive", "--device", "--from-version", "--to-version"}, {}, args, error))
        return UsageError(ArchiveDiffUsage, error);
    // Two images are accepted only with no option at all, so --archive or --device beside them is
    // an error rather than being ignored.
    if (args.Positional.size() == 2 && args.Values.empty())
        return DiffImages(args.Positional[0], args.Positional[1]);
    if (!args.Positional.empty() || !args.Value("--device"))
        return UsageError(ArchiveDiffUsage, "give --device NAME, or two image files");
    return DiffVersions(args);
}
