/*
 * Opens an archive over its store and supplies what its methods share: the reporting of failures
 * and the rules for device names. An archive owns its store but only borrows the reporter, which
 * may be null and otherwise has to outlive it. Names given as bytes are checked as UTF-8 first and
 * then take the same cleaning as names that are already UTF-16.
 */
#include "archive.h"

#include <algorithm>

#include "model/utf8.h"

TArchive::TArchive(std::unique_ptr<IArchiveStore> store, IErrorReporter* reporter)
    : Store(std::move(store)), Reporter(reporter) {}

TArchive::~TArchive() = default;

std::unique_ptr<TArchive> TArchive::Open(const std::string& locator, OpenMode mode,
                                         IErrorReporter* reporter) {
    std::unique_ptr<IArchiveStore> store = OpenArchiveStore(locator, mode, reporter);
    // The constructor is private, which std::make_unique could not reach, hence the plain new. A
    // null store becomes a null archive, so the methods can use Store without checking it.
    return store ? std::unique_ptr<TArchive>(new TArchive(std::move(store), reporter)) : nullptr;
}

const std::string& TArchive::Path() const {
    return Store->Locator();
}

void TArchive::Report(const std::u16string& text) const {
    // Without a reporter the failure is silent, and the caller has only the empty result to go by.
    if (Reporter)
        Reporter->ShowError(ErrorCaption, text);
}

void TArchive::ReportFailure(const char16_t* what, const ArchiveStoreError& error) const {
    Report(ArchiveFailureText(what, Store->Locator(), error));
}

namespace {

bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Half of a pair alone is no character: written out it becomes U+FFFD, as any other would.
bool HasUnpairedSurrogate(std::u16string_view text) {
    // A high half followed by a low one is stepped over as a pair: D83D DE00 passes, while DE00
    // D83D fails at its first unit.
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]))
            ++i;
        else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i]))
            return true;
    }
    return false;
}

} // namespace

const char16_t* const RefusedDeviceNameText =
    u"Имя устройства для архива пусто или содержит управляющие символы";
const char16_t* const NotUtf8DeviceNameText =
    u"Имя устройства для архива не является текстом в кодировке UTF-8";

std::optional<std::u16string> CleanDeviceName(std::u16string_view name) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\u00A0'; };
    while (!name.empty() && blank(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && blank(name.back()))
        name.remove_suffix(1);
    // Checked after trimming, so a tab at either end is dropped while one inside the name refuses
    // it. A name of blanks alone is empty by now.
    if (name.empty() || std::any_of(name.begin(), name.end(), IsControl) || HasUnpairedSurrogate(name))
        return std::nullopt;
    return std::u16string(name);
}

std::optional<std::u16string> DeviceNameFromUtf8(std::string_view bytes, IErrorReporter* reporter) {
    // The check comes before decoding and also picks the message, so bad bytes and a refused name
    // are told apart.
    const bool utf8 = IsValidUtf8(bytes);
    std::optional<std::u16string> name = utf8 ? CleanDeviceName(FromUtf8(bytes)) : std::nullopt;
    if (!name && reporter)
        reporter->ShowError(ErrorCaption, utf8 ? RefusedDeviceNameText : NotUtf8DeviceNameText);
    return name;
}
