#pragma once

// What the operator reads of the link's work: the messages of its result codes and the
// captions of its long operations.

#include <string_view>

// The message shown for a result code of the link (mbus.h); an unknown code gives an empty
// text.
std::u16string_view ResultMessage(int code);

// The progress text of a scan of the bus (bus_scan.h).
inline constexpr std::u16string_view ScanText = u"Поиск устройства";
// The button a progress display offers beside the cancel once what a read was mainly for
// has arrived (IProgress::OfferStop).
inline constexpr std::u16string_view StopReadText = u"Остановить";
