/*
 * Reads files and links beneath a chosen root and parses the short texts found in them. At turns a
 * machine path into one under the root and MachinePath turns it back; the reading methods use
 * their path as given, so callers go through At first. Failures come back as empty values or
 * nullopt, and the file system calls report through error codes instead of throwing.
 */
#include "system_files.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

SystemFiles::SystemFiles(fs::path root) : Root(std::move(root)) {
    // Links are followed to their real places, so the root is compared in its real form.
    std::error_code error;
    // A root that cannot be resolved is kept as given. RealRoot is then false as well, since
    // equivalent returns false on an error.
    if (fs::path real = fs::canonical(Root, error); !error)
        Root = real;
    RealRoot = fs::equivalent(Root, "/", error);
}

fs::path SystemFiles::At(std::string_view absolute) const {
    // Joining an absolute path with "/" would discard Root, so the leading slashes have to go
    // first.
    while (!absolute.empty() && absolute.front() == '/')
        absolute.remove_prefix(1);
    return Root / absolute;
}

std::string SystemFiles::MachinePath(const fs::path& underRoot) const {
    // Works on the text alone and follows no link, so a link keeps its own name. With root
    // "/tmp/t", "/tmp/t/dev/ttyUSB0" becomes "/dev/ttyUSB0"; a path outside the root is returned
    // unchanged.
    const fs::path relative = underRoot.lexically_relative(Root);
    if (relative.empty() || relative.native().starts_with(".."))
        return underRoot.string();
    return "/" + relative.string();
}

std::optional<std::string> SystemFiles::ReadText(const fs::path& path) const {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    // Copying an empty file sets the fail bit of `text`, not of `file`, so it gives an empty
    // string and not nullopt. NUL bytes are kept, which the reading of command lines depends on.
    text << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    return text.str();
}

std::string SystemFiles::ReadLine(const fs::path& path) const {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
        return {};
    const auto first = line.find_first_not_of(" \t\r");
    const auto last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

std::vector<std::string> SystemFiles::List(const fs::path& folder) const {
    std::vector<std::string> names;
    std::error_code error;
    // An error while advancing ends the loop, and the names gathered so far are returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string SystemFiles::LinkText(const fs::path& path) const {
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    return error ? std::string() : target.string();
}

fs::path SystemFiles::Resolve(const fs::path& path) const {
    std::error_code error;
    // canonical needs the target to exist, so a dangling link gives an empty path.
    fs::path resolved = fs::canonical(path, error);
    return error ? fs::path() : resolved;
}

bool SystemFiles::Exists(const fs::path& path) const {
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<unsigned> ParseHex(std::string_view text) {
    unsigned value = 0;
    // from_chars accepts no blanks, sign or "0x". The whole text must be used up: "0x0403" stops
    // at the "x" and gives nullopt, as does a value too large for unsigned.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<unsigned long> ParseDecimal(std::string_view text) {
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<std::string> SplitText(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        // At the last piece `end` is npos and the length is huge, which substr cuts to the rest of
        // the text. Empty text gives one empty piece, so the result is never empty.
        pieces.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return pieces;
        start = end + 1;
    }
}
