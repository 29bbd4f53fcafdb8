#pragma once

// How the archive's file is opened, created and looked into: used inside the archive
// only. SQLite failures come as SqliteError; the archive turns them into its messages.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class SqliteDatabase;
class SqliteError;

// Long enough for another process's add (tens of milliseconds) and its checkpoint; a
// program that holds the archive longer is reported as holding it.
constexpr int BusyTimeoutMs = 10000;

// The log's index (or the log) could not be made beside the file, on the first read of a
// connection: its folder is read-only.
bool CannotMakeSideFiles(const SqliteError& error);

// A connection that may write; the file must exist (it is never created here).
std::unique_ptr<SqliteDatabase> OpenToWrite(const std::string& path);

// A connection that writes nothing, that works where the file or its folder cannot be
// written, and that leaves no files of its own beside the archive.
std::unique_ptr<SqliteDatabase> OpenToRead(const std::string& path);

// A read-only look into a database that may be another program's: neither it nor the
// files beside it change, and no new file is left beside it. `look` runs with the open
// connection; what it returns is returned.
std::optional<std::u16string>
LookInto(const std::string& path, const std::function<std::optional<std::u16string>(SqliteDatabase&)>& look);

// Makes a new archive at `path`, a path where nothing is: whole, under a temporary name
// beside it, then put in place in one step that fails when the place has been taken (by
// another process making the same archive, whose archive is then the one). So a file at
// an archive's path is never one half made, and an empty file there is somebody else's.
// False when the file system cannot keep a write-ahead log; nothing is left behind when
// it fails.
bool CreateArchiveFile(const std::string& path);

// WAL and FULL synchronous; false when the file system cannot keep a write-ahead log.
bool SetJournalMode(SqliteDatabase& db);
