#pragma once

// The journal archive: the merged journals and configuration versions of many devices,
// each known by a name the engineer gives it, kept in a store (archive_store.h: a SQLite
// file, or a database on a PostgreSQL server). Every image added merges its events into
// its device's history (an event kept once however many images hold it), notes where
// history may have been overwritten unseen, and keeps its configuration when the device
// has not had it before (a version is its configuration, numbered by the earliest visit
// that brought it).
//
// Every change is one transaction, so a process killed at any moment leaves the archive
// as it was before or after; another process adding at the same time is waited for.
// A file that is not an archive is refused and left as it is.
//
// Failures are reported through the reporter (the archive's name and reason) and give an
// empty result; nothing throws.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive_config.h"
#include "archive_events.h"
#include "archive_store.h"
#include "model/event_journal.h"
#include "model/journal_table.h"
#include "model/reporter.h"
#include "model/udz.h"

// Where a configuration stands among a device's versions.
struct sConfigVersionPlace {
    int Number = 0; // the version that is this configuration; 0 when the device never had it
    int Count = 0;  // the device's versions, numbered 1..Count
    bool operator==(const sConfigVersionPlace&) const = default;
};

// What adding one image did.
struct sArchiveAdd {
    bool AlreadyArchived = false; // the same image was added before: nothing changed
    bool NewDevice = false;       // the name was new: the device is in the archive from now on
    int NewEvents = 0;
    int KnownEvents = 0;    // events of the image the archive held already
    int SkippedRecords = 0; // records in use that are no events of the archive
    int ConfigVersion = 0;  // the number of the image's configuration version
    bool NewConfigVersion = false;
    std::vector<sArchiveGap> NewGaps; // gaps that appeared with this image
    // Other devices that hold some of the image's events: perhaps this device, named
    // otherwise before.
    std::vector<std::u16string> SameDeviceAs;
};

class TArchive {
  public:
    // ReadOnly writes nothing, and reads where the file or its folder cannot be written;
    // Existing opens to add; CreateIfMissing too, making a new archive where nothing is
    // at the path (not its folder; an empty file is not taken for an archive).
    using OpenMode = ArchiveOpenMode;

    // Opens the archive the locator names (a file's path or a server's connection string;
    // see ArchiveEngineOf). Null, with
    // the reason reported, when the path is no regular file or cannot be opened, the file
    // is not an archive, is damaged or comes from a newer Tavrenix. Nothing is opened that
    // would block (a FIFO) or answer (a device), and nothing is left beside a file that
    // is not ours.
    static std::unique_ptr<TArchive> Open(const std::string& locator, OpenMode mode,
                                          IErrorReporter* reporter);
    ~TArchive();
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    // The locator it was opened by.
    const std::string& Path() const;

    // Merges an image (ImageSize bytes) into the named device's history, creating the
    // device when the name is new. Names are taken with blanks at both ends removed.
    std::optional<sArchiveAdd> AddImage(std::u16string_view device, std::span<const uint8_t> image);

    // Every device, by name.
    std::optional<std::vector<sArchiveDevice>> Devices();

    // The device's events earliest first, as the journal table takes them after
    // TUdz::SortLog: Number is the event's record in the device, Signal the name the
    // signal had then. With a range, only the events inside it (the table's rule).
    std::optional<std::vector<sLogRecord>> Journal(std::u16string_view device,
                                                   const std::optional<sLogRange>& range = std::nullopt);

    // The device's history as the journal's rules read it (the filters, the analysis; see
    // event_journal.h): the events as Journal gives them, each with its block address,
    // signal kind and the name its signal had then. The block filter widens an address by
    // the configuration of the device's latest visit (in the visit order): that is the
    // configuration the engineer sees and picks a block from, and a visit tells the
    // configuration as it was at its read, not at each event's time.
    std::optional<sEventJournal> History(std::u16string_view device,
                                         const std::optional<sLogRange>& range = std::nullopt);

    // Where the device's history may have been overwritten unseen, earliest first.
    std::optional<std::vector<sArchiveGap>> Gaps(std::u16string_view device);

    std::optional<std::vector<sConfigVersionInfo>> ConfigVersions(std::u16string_view device);
    // The image a configuration version was first seen in.
    std::optional<std::vector<uint8_t>> ConfigVersionImage(std::u16string_view device, int number);
    std::optional<std::vector<sConfigBlock>> ConfigVersionBlocks(std::u16string_view device, int number);
    // Which of the device's versions `config` (ConfigBlocks of a model, ConfigBlocksOf an
    // image) is. Nothing, and nothing reported, when the device is not in the archive: a
    // screen asks this of whatever image it shows.
    std::optional<sConfigVersionPlace> ConfigVersionOf(std::u16string_view device,
                                                       const std::vector<sConfigBlock>& config);

    // A name to offer for an image added without one: the name of the device whose
    // latest configuration is the image's, else one made from the configuration that no
    // device of the archive has yet.
    std::optional<std::u16string> ProposeDeviceName(std::span<const uint8_t> image);
    // The devices, by name, whose history holds at least one of the image's events: the
    // device the image comes from, whatever name it was archived under.
    std::optional<std::vector<std::u16string>> DevicesHolding(std::span<const uint8_t> image);

  private:
    TArchive(std::unique_ptr<IArchiveStore> store, IErrorReporter* reporter);

    std::optional<int64_t> FindDevice(std::u16string_view name);
    // The device's events in the journal table's order, without the block layout; throws
    // what the store throws.
    sEventJournal EventsOf(int64_t device, const std::optional<sLogRange>& range);
    // The block layout of the configuration of the device's latest visit.
    TBlockLayout LatestBlockLayout(int64_t device);
    // The device's id, or nothing with "no such device" reported.
    std::optional<int64_t> RequireDevice(std::u16string_view name);
    void ReportFailure(const char16_t* what, const ArchiveStoreError& error) const;
    void Report(const std::u16string& text) const;

    std::unique_ptr<IArchiveStore> Store;
    IErrorReporter* Reporter;
};

// $XDG_DATA_HOME/tavrenix/archive.sqlite, or ~/.local/share/tavrenix/archive.sqlite when
// XDG_DATA_HOME is unset or not absolute.
std::string DefaultArchivePath();
// Creates the folder of the default archive (mode 0700, as the XDG base directory
// rules ask); false with the folder and the reason reported.
bool MakeArchiveFolder(const std::string& archivePath, IErrorReporter* reporter);

// Names are taken without blanks at both ends; empty after that, holding a control
// character (C0, DEL or C1: a tab or line break would break the lines of the
// command-line tool, others drive terminals) or half a surrogate pair, a name is refused.
std::optional<std::u16string> CleanDeviceName(std::u16string_view name);
// A name given as UTF-8 bytes (a command line): refused, too, when the bytes are not
// valid UTF-8, since every broken byte would read as U+FFFD and two names would become
// one device. Nothing, with the reason reported, when refused.
std::optional<std::u16string> DeviceNameFromUtf8(std::string_view bytes, IErrorReporter* reporter);
// What a refused name is told with.
extern const char16_t* const RefusedDeviceNameText;
extern const char16_t* const NotUtf8DeviceNameText;
