#pragma once

// Who is asking for the port: the user of this process, the groups this login session
// gives it, and the groups the user database gives the user. The two differ when the
// user was added to a group after logging in.

#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

#include "system_files.h"

struct PortUser {
    uid_t Uid = 0;
    std::string Name;        // empty when the user database does not know the user
    std::set<gid_t> Session; // effective and supplementary groups; empty when unknown
    bool SessionKnown = true;
    std::set<gid_t> Database; // primary group and every group that lists the user
};

// The user the doctor speaks for: this process's own (from /proc/self/status), or,
// when it runs as root under sudo, the user who called sudo (whose session groups
// are then unknown, so only the database counts).
PortUser ReadPortUser(const SystemFiles& files);

// A group's name from /etc/group, or its number when it has none.
std::string GroupName(const SystemFiles& files, gid_t gid);
// A user's name from /etc/passwd, or the number when it has none.
std::string UserName(const SystemFiles& files, uid_t uid);
