#pragma once

// Runs a piece of a test in a child process that cannot write a folder, as an engineer
// whose archive sits on read-only media or in somebody else's folder. The tests run as
// root, which ignores permission bits, so the child either sees the folder through a
// read-only bind mount in a mount namespace of its own (the real EROFS of read-only
// media), or drops to an unprivileged user for whom the permission bits hold.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

enum class ReadOnlyPlace {
    Mount,                     // the folder is a read-only mount
    FolderNoWrite,             // folder 0555, the user not its owner, nor the file's
    FolderNoWriteFileWritable, // folder 0555, the file 0666
    FileNoWrite,               // file 0444 in a folder anyone may write, the user not its owner
};

inline const char* NameOf(ReadOnlyPlace place) {
    switch (place) {
    case ReadOnlyPlace::Mount:
        return "read-only mount";
    case ReadOnlyPlace::FolderNoWrite:
        return "folder without write permission";
    case ReadOnlyPlace::FolderNoWriteFileWritable:
        return "folder without write permission, the file writable";
    case ReadOnlyPlace::FileNoWrite:
        return "file without write permission";
    }
    return "";
}

constexpr uid_t NobodyId = 65534;

// In the child: makes `folder` read-only for this process. False with errno set.
inline bool EnterReadOnlyMount(const std::filesystem::path& folder) {
    if (::geteuid() == 0 ? ::unshare(CLONE_NEWNS) != 0 : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// In the child: an unprivileged user from now on (a user that is one already stays).
inline bool BecomeUnprivileged() {
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(NobodyId) == 0 && ::setuid(NobodyId) == 0;
}

// Sets the modes `place` needs on `folder` and `file` (its archive) and everything the
// child must reach: `reachable` folders (the scratch folder above, an output folder)
// are opened to everyone.
inline void PrepareModes(ReadOnlyPlace place, const std::filesystem::path& folder,
                         const std::filesystem::path& file,
                         const std::vector<std::filesystem::path>& reachable) {
    for (const auto& path : reachable)
        ::chmod(path.c_str(), 0777);
    const bool folderWritable = place == ReadOnlyPlace::Mount || place == ReadOnlyPlace::FileNoWrite;
    ::chmod(file.c_str(), place == ReadOnlyPlace::FileNoWrite                 ? 0444
                          : place == ReadOnlyPlace::FolderNoWriteFileWritable ? 0666
                                                                              : 0644);
    ::chmod(folder.c_str(), folderWritable ? 0777 : 0555);
}

// Runs `body` in a child that cannot write `folder` (or, with FileNoWrite, the file
// there); the child's exit status, or -1 with the reason on standard error when the
// child could not be made so.
inline int RunReadOnly(ReadOnlyPlace place, const std::filesystem::path& folder,
                       const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const bool ready = place == ReadOnlyPlace::Mount ? EnterReadOnlyMount(folder) : BecomeUnprivileged();
        if (!ready) {
            std::fprintf(stderr, "cannot make %s read-only: %s\n", folder.c_str(), std::strerror(errno));
            ::_exit(125);
        }
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) == 125 ? -1 : WEXITSTATUS(status);
}
