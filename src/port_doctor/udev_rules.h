#pragma once

// The udev rules in force, read as text to learn which of them would act on a USB
// adapter: brltty's, and those that keep ModemManager off. Only the keys that name the
// adapter (vendor, product) are compared; the rest of a rule is taken to match, so the
// answer is "this rule is written for this adapter".

#include <string>
#include <vector>

#include "system_files.h"

struct UsbIds {
    unsigned Vendor = 0;
    unsigned Product = 0;
    unsigned Release = 0; // bcdDevice
};

struct UdevKey {
    std::string Name; // "ATTRS{idVendor}", "ENV{ID_MM_DEVICE_IGNORE}", "GOTO"
    std::string Operator;
    std::string Value;
};

struct UdevRule {
    std::string File; // the machine's path of the rule file
    int Line = 0;     // where the rule starts, from 1
    int LastLine = 0; // where it ends, after lines continued with "\\"
    std::vector<UdevKey> Keys;
};

// Rule folders in udev's order of precedence: a file in an earlier folder hides one of
// the same name in a later folder, and one linked to /dev/null switches it off.
inline constexpr const char* UdevRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                                  "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};

// Every rule of every file in force, in udev's order (by file name).
std::vector<UdevRule> ReadUdevRules(const SystemFiles& files);
// The keys of one line of rules ("KEY==\"value\", KEY=\"value\""); empty for a comment.
std::vector<UdevKey> ParseUdevRule(const std::string& text);

// The rule names the adapter's vendor (and product, where it says one) and none of its
// adapter keys contradicts `ids`.
bool RuleNamesAdapter(const UdevRule& rule, const UsbIds& ids);
// The rule assigns `value` to `name` (with "=" or ":=").
bool RuleAssigns(const UdevRule& rule, const std::string& name, const std::string& value);
// The rule belongs to brltty: in its file, or starting or naming it.
bool IsBrlttyRule(const UdevRule& rule);
