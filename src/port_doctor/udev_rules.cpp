/*
 * Loads the udev rules in force and tests single rules against a USB adapter. ReadUdevRules
 * chooses the files, joins continued lines and has ParseUdevRule split each rule into keys of
 * name, operator and value. RuleNamesAdapter, RuleAssigns and IsBrlttyRule then work on these keys
 * independently of each other. Only conditions on the adapter's ids are evaluated; a rule's other
 * conditions, such as a kernel name, do not affect the answer.
 */
#include "udev_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fnmatch.h>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string Hex(unsigned value, int digits) {
    char text[16];
    // `digits` is a minimum width: 0x403 gives "0403" with 4 and "403" with 1.
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// udev patterns: shell globs, with "|" between alternatives.
bool PatternMatches(const std::string& pattern, const std::string& text) {
    for (const std::string& alternative : SplitText(pattern, '|')) {
        if (fnmatch(alternative.c_str(), text.c_str(), 0) == 0)
            return true;
    }
    return false;
}

struct AdapterKey {
    std::string Value; // what the key's pattern is compared with
    // True when the value includes the vendor id; RuleNamesAdapter needs one such key to accept a
    // rule.
    bool NamesVendor;
};

// What a key that names the adapter is compared with, as udev sees it: sysfs gives the
// ids as four hexadecimal digits, the PRODUCT variable without leading zeros.
std::optional<AdapterKey> AdapterValue(const std::string& key, const UsbIds& ids) {
    static const char* vendorKeys[] = {"ATTRS{idVendor}", "ATTR{idVendor}", "SYSFS{idVendor}",
                                       "ENV{ID_VENDOR_ID}", "ENV{ID_USB_VENDOR_ID}"};
    static const char* productKeys[] = {"ATTRS{idProduct}", "ATTR{idProduct}", "SYSFS{idProduct}",
                                        "ENV{ID_MODEL_ID}", "ENV{ID_USB_MODEL_ID}"};
    auto among = [&](const auto& keys) {
        return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
    };
    if (among(vendorKeys))
        return AdapterKey{Hex(ids.Vendor, 4), true};
    if (among(productKeys))
        return AdapterKey{Hex(ids.Product, 4), false};
    // Vendor 0x0403, product 0x6001 and release 0x0600 give "403/6001/600". It counts as naming
    // the vendor because the vendor is its first part.
    if (key == "ENV{PRODUCT}")
        return AdapterKey{Hex(ids.Vendor, 1) + "/" + Hex(ids.Product, 1) + "/" + Hex(ids.Release, 1), true};
    return std::nullopt;
}

bool IsOperatorChar(char c) {
    return c == '=' || c == '!' || c == '+' || c == '-' || c == ':';
}

// The rule files in force, by name, each with the machine path it is read from.
std::map<std::string, fs::path> RuleFilesInForce(const SystemFiles& files) {
    // The key is the bare file name, so a file replaces one of the same name in a later folder,
    // and the rules are read in name order across all folders.
    std::map<std::string, fs::path> inForce;
    for (const char* folder : UdevRuleFolders) {
        const fs::path dir = files.At(folder);
        for (const std::string& name : files.List(dir)) {
            if (name.ends_with(".rules"))
                inForce.emplace(name, dir / name); // an earlier folder's file stays
        }
    }
    // A file linked to /dev/null stays: it reads as empty, which is what switching off means.
    return inForce;
}

void AppendRules(const SystemFiles& files, const fs::path& path, std::vector<UdevRule>& rules) {
    std::istringstream lines(files.ReadText(path).value_or(""));
    std::string rule;
    int lineNumber = 0, ruleStart = 0;
    for (std::string line; std::getline(lines, line);) {
        ++lineNumber;
        if (rule.empty())
            ruleStart = lineNumber;
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            rule += line;
            continue;
        }
        rule += line;
        // Comments, blank lines and malformed rules all give no keys and are not recorded, but the
        // gathered text is cleared in each case so that the next rule starts afresh.
        std::vector<UdevKey> keys = ParseUdevRule(rule);
        if (!keys.empty())
            rules.push_back({files.MachinePath(path), ruleStart, lineNumber, std::move(keys)});
        rule.clear();
    }
}

} // namespace

// The text ATTRS{idVendor}=="0403", MODE="0666" gives two keys: ATTRS{idVendor} with "==" and
// 0403, and MODE with "=" and 0666. An empty result stands for a comment, a blank line or a
// malformed rule alike.
std::vector<UdevKey> ParseUdevRule(const std::string& text) {
    std::vector<UdevKey> keys;
    size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos || text[at] == '#')
        return keys;
    while (at < text.size()) {
        at = text.find_first_not_of(" \t,", at);
        if (at == std::string::npos)
            break;
        UdevKey key;
        while (at < text.size() && !IsOperatorChar(text[at]) && text[at] != ' ' && text[at] != '\t')
            key.Name += text[at++];
        while (at < text.size() && IsOperatorChar(text[at]))
            key.Operator += text[at++];
        // One malformed key voids the whole rule: the keys already read are dropped too, so no
        // caller sees half a rule.
        if (at >= text.size() || text[at] != '"' || key.Name.empty() || key.Operator.empty())
            return {}; // not a rule udev would take
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            // A backslash is dropped and the character after it taken as it stands, so an escaped
            // quote does not end the value.
            if (text[at] == '\\' && at + 1 < text.size())
                ++at;
            key.Value += text[at];
        }
        ++at;
        keys.push_back(std::move(key));
    }
    return keys;
}

std::vector<UdevRule> ReadUdevRules(const SystemFiles& files) {
    std::vector<UdevRule> rules;
    for (const auto& [name, path] : RuleFilesInForce(files))
        AppendRules(files, path, rules);
    return rules;
}

// Each condition on the adapter's ids must hold, and at least one "==" must cover the vendor. A
// rule with only idProduct=="6001" is not enough, since a product id means something only together
// with its vendor.
bool RuleNamesAdapter(const UdevRule& rule, const UsbIds& ids) {
    bool namesVendor = false;
    for (const UdevKey& key : rule.Keys) {
        if (key.Operator != "==" && key.Operator != "!=")
            continue;
        const std::optional<AdapterKey> adapter = AdapterValue(key.Name, ids);
        if (!adapter)
            continue;
        const bool equal = key.Operator == "==";
        // For "!=" `equal` is false, so a pattern that does match rules the adapter out. Such a
        // key can exclude an adapter but never names one.
        if (PatternMatches(key.Value, adapter->Value) != equal)
            return false;
        namesVendor = namesVendor || (equal && adapter->NamesVendor);
    }
    return namesVendor;
}

// The value is compared as exact text, not as a pattern, and only "=" and ":=" count: a "+=" or a
// comparison with the same name does not.
bool RuleAssigns(const UdevRule& rule, const std::string& name, const std::string& value) {
    return std::any_of(rule.Keys.begin(), rule.Keys.end(), [&](const UdevKey& key) {
        return key.Name == name && (key.Operator == "=" || key.Operator == ":=") && key.Value == value;
    });
}

bool IsBrlttyRule(const UdevRule& rule) {
    auto mentionsBrltty = [](std::string text) {
        // tolower is undefined for negative values, hence the unsigned char. The text is taken by
        // value because it is changed in place.
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return text.find("brltty") != std::string::npos;
    };
    // Only the file's own name is searched, so a folder containing the word does not make its
    // rules match.
    const std::string file = fs::path(rule.File).filename().string();
    return mentionsBrltty(file) || std::any_of(rule.Keys.begin(), rule.Keys.end(), [&](const UdevKey& key) {
               return mentionsBrltty(key.Name) || mentionsBrltty(key.Value);
           });
}
