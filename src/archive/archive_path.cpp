// Where the archive lives when no file is named.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive.h"
#include "model/utf8.h"

namespace {

constexpr const char* ArchiveFolder = "tavrenix";
constexpr const char* ArchiveFile = "archive.sqlite";
constexpr mode_t PrivateFolderMode = 0700;

// An empty HOME counts as unset. The user database comes next, and the current folder is the last
// resort.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
        return user->pw_dir;
    return ".";
}

// mkdir -p: each missing folder on the way, an existing one left as it is.
bool MakeFolders(const std::string& folder, std::string& failed) {
    // The search starts at 1 to pass over the root slash: "/a/b" makes "/a", then "/a/b". Without
    // a further slash, substr takes the whole path and the loop ends. Folders made before a
    // failure stay.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), PrivateFolderMode) != 0 && errno != EEXIST) {
            failed = part;
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace

std::string DefaultArchivePath() {
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An empty variable also falls through to the home folder, since its first character is the
    // terminator.
    const std::string base = dataHome && dataHome[0] == '/' ? dataHome : HomeFolder() + "/.local/share";
    return base + "/" + ArchiveFolder + "/" + ArchiveFile;
}

bool MakeArchiveFolder(const std::string& archivePath, IErrorReporter* reporter) {
    const size_t slash = archivePath.rfind('/');
    // A bare file name lies in the current folder and "/name" in the root, so there is nothing to
    // make.
    if (slash == std::string::npos || slash == 0)
        return true;
    std::string failed;
    if (MakeFolders(archivePath.substr(0, slash), failed))
        return true;
    // Saved before the message is built, since allocations and calls in between may change errno.
    const int error = errno;
    if (reporter) {
        const std::string text =
            "Не удалось создать папку архива \"" + failed + "\": " + std::strerror(error);
        reporter->ShowError(ErrorCaption, FromUtf8(text));
    }
    return false;
}
