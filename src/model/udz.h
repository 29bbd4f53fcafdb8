#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image_geometry.h"
#include "link/mbus.h"
#include "link/read_session.h"
#include "reporter.h"
#include "resume_check.h"

// Layout of the device memory image (its size: image_geometry.h).
constexpr int32_t AddressByteTable = 0x45;   // byte of block address a at 0x45 + a
constexpr int32_t BlockTableOffset = 0x0800; // u32: image offset of the block table
constexpr int32_t BlockCountOffset = 0x0804; // u8: block count
constexpr int32_t LogCounterA = 0x1F410;     // u16: records in use, unless counter B is 1520
constexpr int32_t LogCounterB = 0x1F412;     // u16: 1520 when every record is in use
constexpr int32_t LogRecordArea = 0x1FC00;   // 1520 records of 12 bytes
constexpr int32_t LogRecordSize = 12;
constexpr int32_t LogRecordAreaChunks = 2280;
// Bytes of a journal record.
constexpr int LogRecordBlockAddress = 0; // bit 7 set: the record is not in use
constexpr int LogRecordKind = 2;
constexpr uint8_t LogRecordUnused = 0x80;

constexpr int MaxBlocks = 127;
constexpr uint8_t LastBlockAddress = 127; // block addresses run 1..127
constexpr int MaxNames = 20;
constexpr int MaxLogRecords = 1520;
constexpr uint8_t NoBlock = 0xFF;
constexpr uint8_t FurtherAddress = 0x80;

// The two event types of a journal record.
inline constexpr std::u16string_view LogEventStart = u"ПУСК";
inline constexpr std::u16string_view LogEventStop = u"СТОП";

struct sUDZNode {
    uint8_t BlockAddress = 0;
    uint8_t BlockType = 0;
    uint8_t AddressBytes[10] = {};
    uint8_t InputCount = 0;
    uint8_t OutputCount = 0;
    std::u16string Description;
    std::array<std::u16string, MaxNames> Inputs;
    std::array<std::u16string, MaxNames> Outputs;
};

struct sLogTime {
    uint16_t SubSecond = 0;
    uint8_t Second = 0;
    uint8_t Minute = 0;
    uint8_t Hour = 0;
    uint8_t Day = 0;
    uint8_t Month = 0;
    uint8_t Year = 0; // year within the century
};

// The order of journal times, as one integer: the seven fields from Year down to
// SubSecond, 8 bits each and 16 for SubSecond. TUdz::CompareLogTime compares these keys,
// and the archive keeps them, so a time orders alike in the journal and in the archive.
// The keys order as unsigned integers; as signed ones only below year byte 128, which
// holds for every calendar time (IsCalendarTime), the archive's included.
int64_t LogTimeKey(const sLogTime& time);
sLogTime LogTimeFromKey(int64_t key);

struct sLogRecord {
    int32_t Number = 0; // index in the record area
    sLogTime Time;
    std::u16string EventType; // "ПУСК" or "СТОП"
    std::u16string Signal;
};

struct sPartialImage;
struct sFileError;
class IImageSource;
class IImageReadObserver;
class TJournalFollower;
class ImageView;
class TReadSession;
class TStoredChunksNotice;
class TImageReader;
class TDeviceRead;
struct sModelDecodings;
enum class ReadExtent;
enum class DeviceReadKind : uint8_t;

struct sLog {
    int32_t Capacity = 0;
    int32_t Count = 0;
    bool Decoded = false;
    std::array<sLogRecord, MaxLogRecords> Records;
};

// Where the image a model holds came from.
enum class ImageOrigin : uint8_t {
    None,        // nothing read or loaded yet
    Device,      // read from the device the link is connected to
    File,        // loaded from an image file
    OtherDevice, // read from a device the link has since been connected away from
};

// The model of the one device: its memory image and what is decoded from it.
class TUdz {
  public:
    TUdz();
    ~TUdz();
    TUdz(const TUdz&) = delete;
    TUdz& operator=(const TUdz&) = delete;

    // Reads the whole image through Bus, journal first; true on success. Phase 1 reads
    // exactly the chunks the configuration and journal decodings need, each once, following
    // the image's pointers as they arrive, and decodes both (Observer is told, the progress
    // display offers to stop); phase 2 reads the rest. The chunks arrive in a read of their
    // own, kept for ResumeImage when the read fails, is cancelled or stopped; the image held
    // and ImageLoaded then stay as they were, never mixed with part of another image. The
    // decodings go back to what they were too, except after a stop, or a cancel or failure
    // once Observer was told of them (the operator has seen them and they are sound): they
    // are then those of the read (DecodesUnfinishedRead).
    // A failure that kept chunks is not reported but left to the caller (ReadFailureText),
    // who may offer to continue it (ResumeImage).
    bool FetchImage();
    // Phase 1 alone: reads only what the decodings need and decodes the configuration and
    // journal, which then describe the device (DecodesUnfinishedRead); the image held stays,
    // and ResumeImage reads the rest. A failure or cancel leaves the decodings as they were.
    bool FetchDecodings();
    // Continues the whole-image read that failed, was cancelled or stopped: reads only the
    // chunks it lacks (from the same or a re-plugged adapter), journal first, then goes on
    // as FetchImage. First the chunks kept that can change are read again (CheckKeptChunks):
    // a journal the device changed meanwhile is taken as it is now, and a device with another
    // configuration is refused (false, OtherDeviceText). With nothing kept, or what is kept
    // came from another address, it reads the whole image.
    bool ResumeImage();
    // What ResumeImage found when it compared the chunks kept with the device (Ran is false
    // for a read that kept nothing to compare); a configuration that differs is refused
    // with OtherDeviceText.
    const sResumeCheck& LastResumeCheck() const;
    // How the last read of the device ended: cancelled or stopped, with its statistics.
    const sReadOutcome& LastReadOutcome() const { return LastRead; }
    // Whether a failed or cancelled whole-image read left chunks to continue from.
    bool CanResumeImage() const;
    // The read kept for ResumeImage, or null; the command-line tool keeps it in a file.
    const sPartialImage* PendingImage() const;
    void AdoptPendingImage(std::unique_ptr<sPartialImage> partial);
    // Re-reads the journal counters and the record area, in one port session, and puts them
    // into the image only when all of them arrived: true then. A failure (reported as
    // JournalNotRenewedText and the result's message) or a cancel (LastReadOutcome().Cancelled,
    // not reported: the caller says so) gives false and leaves the image and ImageChanges
    // as they were. What arrived is kept for ResumeLogArea; a failure that kept chunks is
    // left to the caller to report (ReadFailureText), as FetchImage's.
    bool ReadLogArea();
    // Continues the refresh that failed or was cancelled: reads only the chunks it lacks,
    // then goes on as ReadLogArea. With nothing kept for the image held and the device
    // connected, it reads all of them.
    bool ResumeLogArea();

    // The reads above cut in three (device_read.h), for a caller that runs the read itself
    // on a thread of its own: BeginRead, on the model's thread, starts one (null while a read
    // runs: one at a time); TDeviceRead::Run reads, on any thread, touching nothing of the
    // model but its reader; TakeDecodings, on the model's thread, takes phase 1's decodings
    // once the read's observer heard of them; EndRead, on the model's thread once Run
    // returned, ends it as the read named returns.
    std::unique_ptr<TDeviceRead> BeginRead(DeviceReadKind kind);
    void TakeDecodings(TDeviceRead& read);
    bool EndRead(TDeviceRead& read);
    bool CanResumeLogArea() const;
    // The error box text of the last read when it failed and kept chunks to continue from
    // (CanResumeImage or CanResumeLogArea): the model leaves that box to its caller. Empty
    // when the last read went through, was cancelled or was reported already.
    std::u16string_view ReadFailureText() const { return KeptReadFailure; }
    // What the error box says of a failed device operation with result `code`: the result's
    // message, and the port's or gateway's own reason on a line of its own.
    std::u16string DeviceErrorText(int code) const;

    // The decodings read the image in memory: the image held, or the read they describe
    // (DecodedImage).
    void DecodeConfig();
    static uint8_t AddressSpan(uint8_t blockType);
    bool DecodeLog();
    // The configuration, then the journal, which names its signals from it, decoded from
    // `bytes`: the decodings of a whole-image read's phase 1 and of DecodeConfig and
    // DecodeLog alike.
    void DecodeConfigAndLog(IImageSource& bytes);
    // The decodings describe a read that is not whole yet (stopped after phase 1, or by
    // FetchDecodings), not the image held: a whole-image save is refused, and the journal
    // cannot be renewed by the record area alone. A whole read or an image file loaded
    // ends it.
    bool DecodesUnfinishedRead() const { return UnfinishedReadDecoded; }
    // The bytes the decodings describe: the image held, or those of the unfinished read.
    const uint8_t* DecodedImage() const;
    void SortLog();
    static int32_t CompareLogTime(const sLogTime& a, const sLogTime& b);
    // The name of signal `kind` at `blockAddress` in the decoded configuration; empty when
    // no block holds the address or the name lies outside the block's lists.
    std::u16string SignalName(uint8_t blockAddress, uint8_t kind) const;
    // The decoded block whose first address is `address`; null where no block starts (a
    // further address of a block included) and for addresses outside 1..127.
    const sUDZNode* BlockAt(int address) const;
    // The decoded block that holds `address`, at its first or a further address; null
    // where none does.
    const sUDZNode* BlockHolding(int address) const;

    // Holds `bytes` as the image (the first ImageSize of them; zeros after fewer), as from
    // `origin`, and decodes its configuration: the one way an image kept elsewhere (an
    // archive's, a benchmark's, a test's) comes into a model.
    void HoldImage(std::span<const uint8_t> bytes, ImageOrigin origin);
    // True from BeginRead to EndRead: no other read, and no file operation, starts then.
    bool ReadRunning() const { return Reading; }
    // The image held is the connected device's, so its journal can be renewed by reading
    // the record area alone; otherwise "Получить" reads the whole image.
    bool HoldsConnectedDeviceImage() const {
        return Loaded && HeldOrigin == ImageOrigin::Device && !UnfinishedReadDecoded;
    }
    // The link has been connected to another device (port or address).
    void ConnectedDeviceChanged();
    // Takes what a poll of the journal found (journal_follow.h): the held image's counters'
    // chunk and record area become the follower's, and the journal is decoded again (in
    // record-area order); the image stays the device's, and ImageChanges moves on. False,
    // with nothing changed, unless the image held is the connected device's and no read runs.
    bool TakeFollowedJournal(const TJournalFollower& follower);
    // The interrupt the link watches, which also ends a file write waiting on a pipe's slow
    // reader; null without a link or an interrupt.
    const TLinkInterrupt* WatchedInterrupt() const {
        return Link != nullptr ? Link->WatchedInterrupt() : nullptr;
    }

    // The image held: all zero until the first read or load (no blocks, no events).
    std::span<const uint8_t, ImageSize> ImageBytes() const { return HeldImage; }
    // The decoded configuration: the blocks in table order, and for block address a the
    // entry a - 1 of AddressMap (a block's index, FurtherAddress + index for a further
    // address of it, NoBlock for none).
    const std::array<sUDZNode, MaxBlocks>& Nodes() const { return Blocks; }
    const std::array<uint8_t, MaxBlocks>& AddressMap() const { return BlockMap; }
    // The decoded journal, in record-area order until SortLog.
    const sLog& Log() const { return Journal; }
    bool ImageLoaded() const { return Loaded; }
    ImageOrigin Origin() const { return HeldOrigin; }
    // Counts the changes of the image held and of what the decodings describe, so that a
    // screen can tell whether what it shows is still the model's.
    uint32_t ImageChanges() const { return Changes; }

    // The link the reads go through; none when null.
    TMBus* Bus() const { return Link; }
    void SetBus(TMBus* bus) { Link = bus; }
    // Where failures are reported; none when null.
    IErrorReporter* Reporter() const { return Errors; }
    void SetReporter(IErrorReporter* reporter) { Errors = reporter; }
    // Told when a whole-image read's phase 1 has decoded the configuration and journal;
    // none when null.
    void SetObserver(IImageReadObserver* observer) { ReadObserver = observer; }

  private:
    friend class TDeviceRead;
    struct sSyncObserver;

    // BeginRead, Run and EndRead in a row on this thread.
    bool ReadInPlace(DeviceReadKind kind);
    // A fresh read; decodings of an unfinished read go back to the image held first.
    void StartNewRead();
    void ForgetUnfinishedRead();
    // The end of a read of the image: with all of it, its image becomes the one held.
    bool EndImageRead(TDeviceRead& read);
    bool EndLogAreaRead(TDeviceRead& read);
    // The hand-overs: phase 1's decodings, and the whole image at the end.
    void TakeUnfinishedDecodings(sModelDecodings& decoded);
    void TakeWholeImage(const sPartialImage& whole);
    std::unique_ptr<sModelDecodings> SaveDecodings() const;
    void RestoreDecodings(sModelDecodings& saved, bool changed);
    // A failed refresh: reported, or its text kept when it kept chunks (ReadFailureText).
    void ReportLogAreaError(int code);
    // The error box of a failed device operation: codes 1 and up only; `lead` goes before
    // the result's message.
    void ReportDeviceError(int code, std::u16string_view lead = {}) const;
    // The same for a whole-image read.
    void ReportImageReadError(int code);
    void DecodeConfigFrom(IImageSource& bytes);
    void DecodeLogFrom(IImageSource& bytes);
    void DecodeBlockHeaders(const ImageView& image);
    void AttachSignalNames(const ImageView& image);

    std::array<uint8_t, ImageSize> HeldImage{};
    std::array<sUDZNode, MaxBlocks> Blocks;
    std::array<uint8_t, MaxBlocks> BlockMap;
    sLog Journal;
    TMBus* Link = nullptr;
    IErrorReporter* Errors = nullptr;
    IImageReadObserver* ReadObserver = nullptr;
    bool Loaded = false;
    ImageOrigin HeldOrigin = ImageOrigin::None;
    uint32_t Changes = 0;
    bool Reading = false;
    bool UnfinishedReadDecoded = false;
    sReadOutcome LastRead;
    std::u16string KeptReadFailure;
    // The chunks the decodings of an unfinished read were made from, as handed over.
    std::unique_ptr<std::array<uint8_t, ImageSize>> UnfinishedBytes;
    std::unique_ptr<TImageReader> Reader;
};
