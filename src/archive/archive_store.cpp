/*
 * Picks the engine for an archive's locator, brings a schema up to date and words failures for the
 * user. Schema work goes through IArchiveSchema alone, so the order of inspecting, stepping and
 * marking is the same for each engine.
 */
#include "archive_store.h"

#include "archive_store_pg.h"
#include "archive_store_sqlite.h"
#include "model/utf8.h"

std::u16string ArchiveFailureText(const char16_t* what, const std::string& locator,
                                  const ArchiveStoreError& error) {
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
    // `what` opens only this general message; the two cases above have whole sentences of their
    // own.
    return std::u16string(what) + u" " + quoted + u": " + error.Reason();
}

bool EnsureArchiveSchema(IArchiveSchema& schema, int& version) {
    const ArchiveContent before = schema.Inspect(version);
    if (before == ArchiveContent::Ours && version == schema.CurrentVersion())
        return true; // the usual case: no write lock taken
    TArchiveTransaction transaction(schema);
    // Looked at again with the right to write: another process may have created or
    // migrated the store meanwhile.
    const ArchiveContent content = schema.Inspect(version);
    if (content == ArchiveContent::Foreign || content == ArchiveContent::Newer)
        return false;
    // From version 1 to a current 3 this runs steps 2 and 3; if another process has finished them
    // already, none.
    for (int step = version + 1; step <= schema.CurrentVersion(); ++step)
        schema.RunStep(step);
    // Marked before the commit, so the steps and the version that vouches for them land together.
    schema.Mark(schema.CurrentVersion());
    transaction.Commit();
    // Set only after Commit returns, so a failed commit leaves the caller the version found.
    version = schema.CurrentVersion();
    return true;
}

ArchiveEngine ArchiveEngineOf(std::string_view locator) {
    // Matched by exact, case-sensitive beginning: "service=x" means PostgreSQL, while
    // "./service=x" is a file path.
    for (const char* prefix : {"postgresql://", "postgres://", "service="})
        if (locator.starts_with(prefix))
            return ArchiveEngine::PostgreSql;
    return ArchiveEngine::Sqlite;
}

std::unique_ptr<IArchiveStore> OpenArchiveStore(const std::string& locator, ArchiveOpenMode mode,
                                                IErrorReporter* reporter) {
    switch (ArchiveEngineOf(locator)) {
    case ArchiveEngine::Sqlite:
        return OpenSqliteArchiveStore(locator, mode, reporter);
    case ArchiveEngine::PostgreSql:
        return OpenPgArchiveStore(locator, mode, reporter);
    }
    return nullptr;
}
