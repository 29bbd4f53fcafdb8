#pragma once

// The machine's files as the port doctor reads them: under "/" in use, under a small
// fake tree in the tests. Reading only; a file that cannot be read reads as absent.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SystemFiles {
  public:
    explicit SystemFiles(std::filesystem::path root = "/");

    bool IsRealRoot() const { return RealRoot; }
    // Where the machine's `absolute` path ("/sys/class/tty") lies under the root.
    std::filesystem::path At(std::string_view absolute) const;
    // The machine's own name of `underRoot`, a path under the root ("/dev/ttyUSB0").
    std::string MachinePath(const std::filesystem::path& underRoot) const;

    std::optional<std::string> ReadText(const std::filesystem::path& path) const;
    // The first line without its end or surrounding blanks; empty when unreadable.
    std::string ReadLine(const std::filesystem::path& path) const;
    // Names in a folder, sorted; empty when it cannot be listed.
    std::vector<std::string> List(const std::filesystem::path& folder) const;
    // A symbolic link's text as it is stored; empty when `path` is no link.
    std::string LinkText(const std::filesystem::path& path) const;
    // `path` with every link followed; empty when it leads nowhere.
    std::filesystem::path Resolve(const std::filesystem::path& path) const;
    bool Exists(const std::filesystem::path& path) const;

  private:
    std::filesystem::path Root;
    bool RealRoot;
};

// "0403" -> 0x403; nullopt for text that is no hexadecimal number.
std::optional<unsigned> ParseHex(std::string_view text);
// "4201" -> 4201; nullopt for text that is no decimal number.
std::optional<unsigned long> ParseDecimal(std::string_view text);
// The text split at `separator`, empty pieces kept.
std::vector<std::string> SplitText(std::string_view text, char separator);
