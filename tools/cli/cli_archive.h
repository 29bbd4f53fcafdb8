#pragma once

// What the subcommands of tavrenix-cli archive share.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "stderr_reporter.h"

struct ArchiveArgs {
    std::vector<std::string> Positional;
    std::map<std::string, std::string> Values; // --option VALUE
    std::set<std::string> Flags;               // --flag

    std::optional<std::string> Value(const std::string& option) const;
    bool Has(const std::string& flag) const { return Flags.contains(flag); }
};

// Options not in `values` or `flags` are an error; false with `error` set.
bool ParseArchiveArgs(const std::vector<std::string>& args, const std::set<std::string>& values,
                      const std::set<std::string>& flags, ArchiveArgs& out, std::string& error);

// --archive ARCHIVE (a file or a server's connection string), or the default archive.
std::string ArchivePath(const ArchiveArgs& args);
bool UsesDefaultArchive(const ArchiveArgs& args);

// The archive to read: it must exist; it is not written. Null with the reason printed.
std::unique_ptr<TArchive> OpenArchiveToRead(const ArchiveArgs& args, StderrReporter& reporter);

// --device NAME (which must be given) as the archive takes it; nothing, with the reason
// printed, when the archive refuses the name.
std::optional<std::u16string> DeviceOption(const ArchiveArgs& args, StderrReporter& reporter);

int RunArchiveJournal(const std::vector<std::string>& args);
int RunArchiveRuntime(const std::vector<std::string>& args);
int RunArchiveExport(const std::vector<std::string>& args);
int RunArchiveDiff(const std::vector<std::string>& args);
int RunArchiveSync(const std::vector<std::string>& args);
int RunArchiveFleet(const std::vector<std::string>& args);

// One warning line on standard error per other device that shares events with `device`.
void PrintSameDeviceWarning(const std::u16string& device, const std::vector<std::u16string>& others);

extern const char* const ArchiveJournalUsage;
extern const char* const ArchiveRuntimeUsage;
extern const char* const ArchiveExportUsage;
extern const char* const ArchiveDiffUsage;
extern const char* const ArchiveSyncUsage;
extern const char* const ArchiveFleetUsage;
