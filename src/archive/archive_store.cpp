#include "archive_store.h"

#include "archive_store_sqlite.h"
#include "model/utf8.h"

std::u16string ArchiveFailureText(const char16_t* what, const std::string& locator, const ArchiveStoreError& error) {
    const std::u16string quoted = u"\"" + FromUtf8(locator) + u"\"";
    switch (error.What()) {
    case ArchiveStoreError::Kind::Damaged:
        return u"Архив " + quoted + u" повреждён: " + error.Reason();
    case ArchiveStoreError::Kind::Busy:
        return u"Архив " + quoted + u" занят другой программой дольше " +
               FromUtf8(std::to_string(error.WaitedSeconds())) + u" с";
    case ArchiveStoreError::Kind::Failed:
        break;
    }
    return std::u16string(what) + u" " + quoted + u": " + error.Reason();
}

ArchiveEngine ArchiveEngineOf(std::string_view) {
    return ArchiveEngine::Sqlite;
}

std::unique_ptr<IArchiveStore> OpenArchiveStore(const std::string& locator, ArchiveOpenMode mode,
                                                IErrorReporter* reporter) {
    switch (ArchiveEngineOf(locator)) {
    case ArchiveEngine::Sqlite:
        return OpenSqliteArchiveStore(locator, mode, reporter);
    }
    return nullptr;
}
