#pragma once

#include <string_view>

// The whole-image read journal first (TUdz::FetchImage): what a screen learns of it, and its
// texts.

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
};

// The progress text of a read of what the decodings need, and alone.
inline constexpr std::u16string_view DecodingsReadText = u"Загрузка журнала и конфигурации";
// What the progress display says once phase 1 of a whole-image read is done.
inline constexpr std::u16string_view JournalInText =
    u"Журнал и конфигурация получены, загрузка остального образа памяти";
// Why an image read in part is not saved to a file.
inline constexpr std::u16string_view UnfinishedImageNotSavedText =
    u"Образ памяти прочитан не целиком: в файл сохраняется только весь образ. Продолжите чтение, чтобы "
    u"дочитать его";
