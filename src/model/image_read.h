#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "link/mbus.h"
#include "link/read_session.h"
#include "resume_check.h"
#include "udz.h"

struct sPartialImage;
class TReadSession;
class TStoredChunksNotice;

// The whole-image read journal first (TUdz::FetchImage): what a screen learns of it, and its
// texts.
//
// What a screen does to show the journal after phase 1 and let the operator stop there:
//  1. Run the read apart from the screen (device_read.h): TUdz::BeginRead, TDeviceRead::Run on
//     a thread of its own with an IImageReadObserver, TUdz::EndRead once Run returned. The
//     observer's DecodingsIn() comes on the read's thread once phase 1 has decoded: on the
//     screen's thread, TUdz::TakeDecodings then makes Log, Nodes and AddressMap describe the
//     device; fill the journal table (or the configuration list) from them as after a whole
//     read (SortLog may be called), the progress window staying in front.
//  2. In the progress display (IProgress), implement OfferStop(text): show `text` and a
//     button StopReadText ("Остановить") beside "Отменить"; StopRequested() is true once it
//     was pressed, until the next Show. The link checks it at every chunk.
//  3. When EndRead returns false: with LastReadOutcome().Stopped the operator stopped; the
//     journal shown stays (DecodesUnfinishedRead() is true, the image held is unchanged) and
//     CanResumeImage() is true: "Продолжить чтение" reads with ContinueImage, which reads
//     only what is missing. A cancel or a failure after the decodings were taken keeps them
//     shown, as a stop does; after a cancel or a failure in phase 1 they are those from before
//     the read again. ImageChanges grows whenever what the decodings describe changes, so a
//     screen that compares it knows to redraw.
//  The model's own FetchImage runs these steps in a row, telling TUdz::SetObserver's observer
//  from within the read; a caller that does none of this sees the whole-image read as one
//  progress display and the decodings when it is done.

// What a screen learns of a whole-image read while it runs (TUdz::SetObserver).
class IImageReadObserver {
  public:
    virtual ~IImageReadObserver() = default;
    // Phase 1 has brought every chunk the decodings need: Nodes, AddressMap and Log (in
    // record-area order, not yet sorted) describe the device once taken (TUdz::TakeDecodings;
    // already taken for TUdz::SetObserver's observer), while the rest of the image is still
    // being read. Called from within the read, on its thread (ReadRunning() is true, the
    // progress display is shown and offers to stop); the screen shows the journal or the
    // configuration behind it. May come again when the read is continued.
    virtual void DecodingsIn() = 0;
    // The chunks stored so far: `partial` holds them with their map, as a failed read would
    // leave them for ResumeImage. Comes every KeepReadInterval while a whole-image read runs,
    // so that a program ended outright (SIGKILL, a crash, a power loss) can have kept all
    // but the last seconds of it: the command-line tool writes IMAGE.partial here.
    virtual void ChunksStoredSoFar(const sPartialImage& partial) { (void)partial; }
};

// How often a whole-image read tells its observer of the chunks stored so far.
inline constexpr std::chrono::seconds KeepReadInterval{2};

// The progress text of a read of what the decodings need, and alone.
inline constexpr std::u16string_view DecodingsReadText = u"Загрузка журнала и конфигурации";
// What the progress display says once phase 1 of a whole-image read is done.
inline constexpr std::u16string_view JournalInText =
    u"Журнал и конфигурация получены, загрузка остального образа памяти";
// Why an image read in part is not saved to a file.
inline constexpr std::u16string_view UnfinishedImageNotSavedText =
    u"Образ памяти прочитан не целиком: в файл сохраняется только весь образ. Продолжите чтение, чтобы "
    u"дочитать его";
// A journal refresh (the record area alone) that did not go through leaves the journal as
// it was and says so: this, then the reason (the result's message, ReadCancelledReason).
inline constexpr std::u16string_view JournalNotRenewedText = u"Журнал не обновлён: ";
inline constexpr std::u16string_view ReadCancelledReason = u"чтение отменено";

// Where a read hands what it made over to the model it reads for, at the one moment of a
// read's course the model changes (the end of the read being the other: the model then
// takes the whole image, TImageReader::TakeWholeImage). Everything else a read makes stays
// the reader's, so that the read could run apart from the model.
class IReadHandOver {
  public:
    virtual ~IReadHandOver() = default;
    // Phase 1 has decoded the configuration and journal into `decoded` (a model of the
    // reader's own, which the callee may take them from) out of `bytes`, the chunks read so far.
    virtual void DecodingsIn(TUdz& decoded, std::span<const uint8_t, ImageSize> bytes) = 0;
};

// How far a whole-image read, or a read of the decodings alone, went.
enum class ReadExtent { Decodings, Whole };

// What one attempt at a read came to.
struct sImageReadResult {
    sReadOutcome Session; // the link's: result code (0 for a cancel or a stop too), cancel, stop
    bool Decoded = false; // phase 1 went through and its decodings were handed over
    bool Whole = false;   // every chunk of the image is in: TakeWholeImage gives it
};

// The reads from the device, each with the chunks it keeps for continuing: the whole
// image (phase 1, the decodings, then the rest, into a partial image of its own), and the
// journal refresh (counters and record area beside the image held). The reader touches no
// model: it hands over through IReadHandOver, and the caller takes what a read completed.
class TImageReader {
  public:
    TImageReader();
    ~TImageReader();
    TImageReader(const TImageReader&) = delete;
    TImageReader& operator=(const TImageReader&) = delete;

    // A fresh whole-image read from the device at `address`.
    void StartNewRead(int32_t address);
    // Whether the read kept can be continued from the device at `address`.
    bool ContinuesFrom(int32_t address) const;
    sImageReadResult ReadImage(TMBus& bus, ReadExtent extent, IReadHandOver& handOver,
                           IImageReadObserver* observer);
    // The read kept for continuing, or null.
    const sPartialImage* PendingImage() const { return Pending.get(); }
    void AdoptPendingImage(std::unique_ptr<sPartialImage> partial);
    bool CanResumeImage() const;
    // The image of a read that ended whole; the reader keeps nothing of it after.
    std::unique_ptr<sPartialImage> TakeWholeImage();
    const sResumeCheck& LastResumeCheck() const { return ResumeCheck; }

    // The journal refresh: its chunks arrive beside the image held, whose change count
    // `imageChanges` they are kept for.
    struct sLogAreaRead {
        static constexpr int32_t Chunks = 1 + LogRecordAreaChunks;

        std::array<uint8_t, ChunkSize> Counters{};
        std::vector<uint8_t> Records = std::vector<uint8_t>(size_t{LogRecordAreaChunks} * ChunkSize);
        int32_t Stored = 0;        // chunks arrived in the order read: the counters', then the records'
        int32_t Address = 0;       // the MODBUS address of the device they came from
        uint32_t ImageChanges = 0; // of the image held they were read for
    };
    void StartLogAreaRead(int32_t address, uint32_t imageChanges);
    bool CanResumeLogArea(int32_t address, uint32_t imageChanges) const;
    // Reads the chunks of the refresh not yet arrived; how the session ended.
    sReadOutcome ReadLogArea(TMBus& bus);
    // The refresh under way or kept; null when none.
    const sLogAreaRead* LogAreaRead() const { return PendingLogArea.get(); }
    // What a refresh kept goes: it went in whole, or nothing arrived to continue from.
    void ForgetLogAreaRead() { PendingLogArea.reset(); }

  private:
    sImageReadResult ReadInPhases(TMBus& bus, ReadExtent extent, IReadHandOver& handOver,
                              IImageReadObserver* observer);
    bool DecodeFromDevice(TReadSession& session, ReadExtent extent, IReadHandOver& handOver,
                          TStoredChunksNotice& notice);
    void ReadRest(TReadSession& session, TStoredChunksNotice& notice);

    std::unique_ptr<sPartialImage> Pending;
    std::unique_ptr<sLogAreaRead> PendingLogArea;
    sResumeCheck ResumeCheck;
};
