// Opening the archive on a PostgreSQL server: the login, then what the schema tavrenix
// holds, then (for a role that may) bringing it to the current version, in one
// transaction, before the store is handed out. Nothing is changed in a database whose
// schema is another program's or a newer Tavrenix's, and a role that may not migrate
// gets no half-made schema.

#include "archive_store_pg.h"
#include "model/utf8.h"

namespace {

// The connection string as messages show it: never its password.
std::u16string Quoted(const std::string& shown) {
    return u"\"" + FromUtf8(shown) + u"\"";
}

std::u16string NotAnArchiveText(const std::string& shown) {
    return u"База " + Quoted(shown) +
           u" не является архивом журналов Tavrenix: в её схеме tavrenix чужие таблицы";
}

std::u16string NewerText(const std::string& shown, int version) {
    const std::string text = " записан более новой версией Tavrenix (версия схемы " +
                             std::to_string(version) + ", эта программа читает версии до " +
                             std::to_string(PgArchiveSchemaVersion) + ")";
    return u"Архив " + Quoted(shown) + FromUtf8(text);
}

std::u16string OwnersJob() {
    return u"владелец схемы tavrenix (роль tavrenix_owner из сценария ролей " +
           std::u16string(PgRolesScript) + u") командой tavrenix-cli archive init, подключившись этой ролью";
}

std::u16string NotSetUpText(const std::string& shown, const std::string& role) {
    return u"Архив " + Quoted(shown) + u" на сервере ещё не создан, а роль " + FromUtf8(role) +
           u" создать его не может: его создаёт " + OwnersJob();
}

// `role`: the role that may not migrate, or empty where it may (and only reads).
std::u16string OlderText(const std::string& shown, int version, const std::string& role) {
    const std::string versions = " записан более старой версией Tavrenix (версия схемы " +
                                 std::to_string(version) + ", нужна " +
                                 std::to_string(PgArchiveSchemaVersion) + ")";
    const std::u16string who = role.empty() ? u"" : u", а роль " + FromUtf8(role) + u" обновить его не может";
    return u"Архив " + Quoted(shown) + FromUtf8(versions) + who + u": его обновляет " + OwnersJob();
}

std::u16string NothingAddedText(const std::string& shown) {
    return u"Архив " + Quoted(shown) + u" пуст: в него ещё ничего не добавлено";
}

// A failure to log in, in the tool's words; libpq's reason names the server, never the
// password.
std::u16string ConnectionFailureText(const std::string& shown, const PgError& error) {
    switch (error.ErrorKind) {
    case PgError::Kind::Unreachable:
        return u"Не удалось подключиться к серверу архива " + Quoted(shown) + u": " + FromUtf8(error.what());
    case PgError::Kind::LoginRefused:
        return u"Сервер архива " + Quoted(shown) + u" не принял вход: " + FromUtf8(error.what());
    default:
        break;
    }
    return u"Не удалось открыть архив " + Quoted(shown) + u": " + FromUtf8(error.what());
}

// Reading runs the queries of the current schema: an older one must be brought up to
// date first, which only its owner may do.
std::optional<std::u16string> RefusalToRead(const std::string& shown, TPgArchiveSchema& schema,
                                            ArchiveContent content, int version) {
    switch (content) {
    case ArchiveContent::Ours:
        if (version == PgArchiveSchemaVersion)
            return std::nullopt;
        return OlderText(shown, version, schema.MayMigrate() ? "" : schema.Role());
    case ArchiveContent::New:
        return schema.MayMigrate() ? NothingAddedText(shown) : NotSetUpText(shown, schema.Role());
    case ArchiveContent::Newer:
        return NewerText(shown, version);
    case ArchiveContent::Foreign:
        break;
    }
    return NotAnArchiveText(shown);
}

std::optional<std::u16string> RefusalToWrite(const std::string& shown, TPgArchiveSchema& schema,
                                             ArchiveContent content, int version, ArchiveOpenMode mode) {
    switch (content) {
    case ArchiveContent::Ours:
        if (version == PgArchiveSchemaVersion)
            return std::nullopt;
        if (!schema.MayMigrate())
            return OlderText(shown, version, schema.Role());
        break;
    case ArchiveContent::New:
        if (mode != ArchiveOpenMode::CreateIfMissing)
            return NothingAddedText(shown);
        if (!schema.MayMigrate())
            return NotSetUpText(shown, schema.Role());
        break;
    case ArchiveContent::Newer:
        return NewerText(shown, version);
    case ArchiveContent::Foreign:
        return NotAnArchiveText(shown);
    }
    if (EnsureArchiveSchema(schema, version))
        return std::nullopt;
    // Another process made it another program's or a newer Tavrenix's meanwhile.
    return version > PgArchiveSchemaVersion ? NewerText(shown, version) : NotAnArchiveText(shown);
}

std::unique_ptr<PgConnection> Connect(const std::string& conninfo) {
    auto connection = std::make_unique<PgConnection>(conninfo);
    // Text in and out as UTF-8 and bytes in hex, whatever the server's defaults.
    connection->Exec("SELECT set_config('client_encoding', 'UTF8', false),"
                     " set_config('bytea_output', 'hex', false)");
    return connection;
}

} // namespace

std::unique_ptr<IArchiveStore> OpenPgArchiveStore(const std::string& conninfo, ArchiveOpenMode mode,
                                                  IErrorReporter* reporter) {
    const std::string shown = WithoutPassword(conninfo, conninfo);
    const auto report = [reporter](const std::u16string& text) {
        if (reporter)
            reporter->ShowError(ErrorCaption, text);
    };
    std::unique_ptr<PgConnection> connection;
    try {
        connection = Connect(conninfo);
    } catch (const PgError& error) {
        report(ConnectionFailureText(shown, error));
        return nullptr;
    }
    try {
        TPgArchiveSchema schema(*connection);
        int version = 0;
        const ArchiveContent content = schema.Inspect(version);
        const std::optional<std::u16string> refusal =
            mode == ArchiveOpenMode::ReadOnly ? RefusalToRead(shown, schema, content, version)
                                              : RefusalToWrite(shown, schema, content, version, mode);
        if (refusal) {
            report(*refusal);
            return nullptr;
        }
    } catch (const PgError& error) {
        // insufficient_privilege: a role the checks took for the owner was not.
        if (error.SqlState == "42501") {
            report(u"Архив " + Quoted(shown) + u" нельзя создать или обновить с этой ролью: это делает " +
                   OwnersJob() + u" (" + FromUtf8(error.what()) + u")");
            return nullptr;
        }
        report(ArchiveFailureText(u"Не удалось открыть архив", shown, PgStoreError(error)));
        return nullptr;
    }
    return std::make_unique<TPgArchiveStore>(shown, std::move(connection));
}
