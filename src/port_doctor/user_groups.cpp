/*
 * Works out whose access to a port is in question and which groups that user has. ReadPortUser
 * takes ids and session groups from /proc/self/status, puts the sudo caller in their place where
 * there is one, then looks up the account and gathers its groups from the databases. The lookups
 * read the text files through SystemFiles and turn to the C library just when its root is the real
 * one, so another root is not mixed with this machine's accounts. A file that cannot be read
 * counts as empty text, so a failed lookup ends in an empty name or a bare number, not in an
 * error.
 */
#include "user_groups.h"

#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// The numbers after "Key:" in /proc/self/status, in order.
std::vector<unsigned long> StatusNumbers(const std::string& status, std::string_view key) {
    std::vector<unsigned long> numbers;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        // The key carries its colon, so a longer key with the same beginning does not match.
        if (!line.starts_with(key))
            continue;
        std::istringstream fields(line.substr(key.size()));
        for (std::string field; fields >> field;) {
            if (auto number = ParseDecimal(field))
                numbers.push_back(*number);
        }
    }
    return numbers;
}

// The lines of a colon-separated database (/etc/passwd, /etc/group), split in fields.
std::vector<std::vector<std::string>> DatabaseEntries(const SystemFiles& files, std::string_view path) {
    std::vector<std::vector<std::string>> entries;
    std::istringstream lines(files.ReadText(files.At(path)).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.front() != '#')
            entries.push_back(SplitText(line, ':'));
    }
    return entries;
}

struct Account {
    std::string Name;
    std::optional<gid_t> PrimaryGroup;
};

Account FindAccount(const SystemFiles& files, uid_t uid) {
    for (const auto& fields : DatabaseEntries(files, "/etc/passwd")) {
        // ParseDecimal gives an optional, and an empty one equals no uid, so a line with a
        // malformed number is passed over.
        if (fields.size() >= 4 && ParseDecimal(fields[2]) == uid)
            return {fields[0], ParseDecimal(fields[3])};
    }
    // Accounts from a directory service are not in the file; ask the system's database.
    if (files.IsRealRoot()) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        // getpwuid_r also returns 0 when there is no such user and leaves `found` null, hence both
        // tests. The strings lie in `buffer`, so the name is copied out before it goes.
        if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            return {found->pw_name, found->pw_gid};
    }
    return {};
}

std::set<gid_t> DatabaseGroups(const SystemFiles& files, const Account& account) {
    std::set<gid_t> groups;
    if (account.PrimaryGroup)
        groups.insert(*account.PrimaryGroup);
    if (account.Name.empty())
        return groups;
    for (const auto& fields : DatabaseEntries(files, "/etc/group")) {
        if (fields.size() < 4)
            continue;
        for (const std::string& member : SplitText(fields[3], ',')) {
            if (member == account.Name) {
                if (auto gid = ParseDecimal(fields[2]))
                    groups.insert(*gid);
            }
        }
    }
    if (files.IsRealRoot() && account.PrimaryGroup) {
        int count = 256;
        std::vector<gid_t> list(static_cast<size_t>(count));
        // On success `count` holds the number of groups found, and that many entries are taken.
        // With more than 256 groups the call returns -1 and the set keeps what the files gave.
        if (getgrouplist(account.Name.c_str(), *account.PrimaryGroup, list.data(), &count) >= 0)
            groups.insert(list.begin(), list.begin() + count);
    }
    return groups;
}

// SUDO_UID from this process's environment, as sudo sets it.
std::optional<uid_t> SudoCaller(const SystemFiles& files) {
    const std::string environment = files.ReadText(files.At("/proc/self/environ")).value_or("");
    // The entries of environ are separated by NUL bytes; "SUDO_UID=" is 9 characters long, so
    // "SUDO_UID=1000" gives 1000.
    for (const std::string& variable : SplitText(environment, '\0')) {
        if (variable.starts_with("SUDO_UID="))
            return ParseDecimal(std::string_view(variable).substr(9));
    }
    return std::nullopt;
}

} // namespace

PortUser ReadPortUser(const SystemFiles& files) {
    const std::string status = files.ReadText(files.At("/proc/self/status")).value_or("");
    const std::vector<unsigned long> uids = StatusNumbers(status, "Uid:");
    const std::vector<unsigned long> gids = StatusNumbers(status, "Gid:");
    PortUser user;
    // "Uid:" lists the real, effective, saved and file system ids, so index 1 is the effective
    // one: "1000 0 0 0" gives 0.
    user.Uid = uids.size() > 1 ? uids[1] : geteuid();
    if (gids.size() > 1)
        user.Session.insert(gids[1]);
    for (unsigned long gid : StatusNumbers(status, "Groups:"))
        user.Session.insert(gid);

    if (user.Uid == 0) {
        if (const auto caller = SudoCaller(files); caller && *caller != 0) {
            user.Uid = *caller;
            // The groups read so far belong to the root process, not to the caller. When root
            // itself called sudo, this branch is skipped and they stay.
            user.Session.clear();
            user.SessionKnown = false;
        }
    }
    const Account account = FindAccount(files, user.Uid);
    user.Name = account.Name;
    user.Database = DatabaseGroups(files, account);
    return user;
}

std::string GroupName(const SystemFiles& files, gid_t gid) {
    for (const auto& fields : DatabaseEntries(files, "/etc/group")) {
        if (fields.size() >= 3 && ParseDecimal(fields[2]) == gid)
            return fields[0];
    }
    if (files.IsRealRoot()) {
        std::vector<char> buffer(16384);
        group entry{};
        group* found = nullptr;
        if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            return found->gr_name;
    }
    return std::to_string(gid);
}

std::string UserName(const SystemFiles& files, uid_t uid) {
    const Account account = FindAccount(files, uid);
    return account.Name.empty() ? std::to_string(uid) : account.Name;
}
