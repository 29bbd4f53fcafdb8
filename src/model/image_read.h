#pragma once

#include <chrono>
#include <string_view>

struct sPartialImage;

// The whole-image read journal first (TUdz::FetchImage): what a screen learns of it, and its
// texts.
//
// What a screen does to show the journal after phase 1 and let the operator stop there:
//  1. Implement IImageReadObserver and set TUdz::Observer. DecodingsIn() comes once phase 1
//     has decoded, from within FetchImage or ResumeImage: fill the journal table (or the
//     configuration list) from Log, Nodes and AddressMap as after a whole read (SortLog may
//     be called); the progress window stays in front. Start no read from there (it would be
//     refused: ReadRunning() is true).
//  2. In the progress display (IProgress), implement OfferStop(text): show `text` and a
//     button StopReadText ("Остановить") beside "Отменить"; StopRequested() is true once it
//     was pressed, until the next Show. The link checks it at every chunk.
//  3. When FetchImage or ResumeImage returns false: with LastReadOutcome().Stopped the
//     operator stopped; the journal shown stays (DecodesUnfinishedRead() is true, the image
//     held is unchanged) and CanResumeImage() is true: "Продолжить чтение" calls ResumeImage,
//     which reads only what is missing. A failure after DecodingsIn keeps the decodings
//     shown, as a stop does; after a cancel, or a failure before DecodingsIn, they are
//     those from before the read again. ImageChanges grows whenever what
//     the decodings describe changes, so a screen that compares it knows to redraw.
//  A screen that does none of this sees the whole-image read as before: one progress window
//  and the decodings when it is done.

// What a screen learns of a whole-image read while it runs (TUdz::Observer).
class IImageReadObserver {
  public:
    virtual ~IImageReadObserver() = default;
    // Phase 1 has brought every chunk the decodings need: Nodes, AddressMap and Log (in
    // record-area order, not yet sorted) now describe the device, while the rest of the
    // image is still being read. Called from within the read (ReadRunning() is true, the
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
