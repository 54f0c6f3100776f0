// vnreg's command line in one table.
#include "OptionTable.h"

#include <utility>
#include <vector>

namespace vnreg {

namespace {

constexpr vncli::Option kOptions[] = {
    {nullptr, "registry", "DIR",
     "Use DIR for both hives, as VN_REGISTRY_DIR does (for tests and scripts: it bypasses the machine's "
     "folder and its policy)."},
    vncli::kHelpOption,
    vncli::kVersionOption,
};

constexpr vncli::Program kProgram{
    "vnreg", "[OPTION]... OPERATION ...",
    "Reads and writes the registry (the user's hive and the machine's) in the manner of the platform's reg "
    "command. Exit code 0 on success, 1 on any failure (one \"ERROR: ...\" line on standard error) and when "
    "a question is answered No; compare exits 2 when the keys differ.",
    kOptions};

constexpr Switch kQuery[] = {
    {"/v", "NAME", "the named value only"},
    {"/ve", nullptr, "the default value only"},
    {"/s", nullptr, "every subkey too, each with its own block"},
    {"/f", "DATA", "search key names, value names and data for DATA (\"*\": everything)"},
    {"/k", nullptr, "search key names only"},
    {"/d", nullptr, "search data only"},
    {"/c", nullptr, "case-sensitive search"},
    {"/e", nullptr, "the whole text must match"},
    {"/t", "TYPES", "only values of these types, e.g. /t REG_SZ,REG_DWORD"},
};
constexpr Switch kAdd[] = {
    {"/v", "NAME", "the value to write (without /v or /ve only the key is made, unless /t or /d is given)"},
    {"/ve", nullptr, "the default value"},
    {"/t", "TYPE", "REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE"},
    {"/s", "SEPARATOR", "the one character that separates REG_MULTI_SZ strings instead of \\0"},
    {"/d", "DATA",
     "text; a number for REG_DWORD and REG_QWORD (decimal or 0x...); hexadecimal digits for REG_BINARY "
     "and REG_NONE; for REG_MULTI_SZ the strings separated by \\0"},
    {"/f", nullptr, "overwrite an existing value without asking"},
};
constexpr Switch kDelete[] = {
    {"/v", "NAME", "one value (without a value switch: the key with all its subkeys)"},
    {"/ve", nullptr, "the default value"},
    {"/va", nullptr, "every value of the key"},
    {"/f", nullptr, "delete without asking"},
};
constexpr Switch kCopy[] = {
    {"/s", nullptr, "with every subkey"},
    {"/f", nullptr, "copy into an existing KEY2 without asking"},
};
constexpr Switch kCompare[] = {
    {"/v", "NAME", "that value only"},
    {"/ve", nullptr, "the default value only"},
    {"/s", nullptr, "every subkey too"},
    {"/oa", nullptr, "print everything"},
    {"/od", nullptr, "print the differences (the default)"},
    {"/os", nullptr, "print what is the same"},
    {"/on", nullptr, "print nothing"},
};
constexpr Switch kExport[] = {
    {"/y", nullptr, "overwrite FILE without asking"},
};

constexpr Operation kOperations[] = {
    {"query", "KEY [/v NAME | /ve] [/s] [/f DATA [/k | /d] [/c] [/e]] [/t TYPES]",
     "Prints the key's values and subkeys, or searches them.", kQuery,
     "HKCR\\ (HKEY_CLASSES_ROOT\\) is the user's classes over the machine's, each line naming its hive."},
    {"add", "KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]", "Writes a value, or makes a key.", kAdd,
     nullptr},
    {"delete", "KEY [/v NAME | /ve | /va] [/f]", "Deletes a key with its subkeys, or values.", kDelete, nullptr},
    {"copy", "KEY1 KEY2 [/s] [/f]", "Copies the values of KEY1 into KEY2 (created when missing).", kCopy, nullptr},
    {"compare", "KEY1 KEY2 [/v NAME | /ve] [/s] [/oa | /od | /os | /on]",
     "Compares the values (and subkey names) of two keys: = the same, < only or different in KEY1, > in KEY2.",
     kCompare, "Exit code: 0 the same, 2 different, 1 an error."},
    {"import", "FILE",
     "Applies a .reg file (UTF-16LE with a byte-order mark, or UTF-8); nothing is written when a line is "
     "malformed or a hive it names may not be changed.",
     {}, nullptr},
    {"export", "KEY FILE [/y]", "Writes the key with its subkeys as a .reg file (UTF-16LE).", kExport, nullptr},
};

}  // namespace

std::vector<std::pair<std::string, std::string>> SwitchEntries(const Operation& operation)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Switch& s : operation.switches)
        entries.emplace_back(std::string(s.name) + (s.value ? std::string(" ") + s.value : ""), s.help);
    return entries;
}

const vncli::Program& RegProgram()
{
    return kProgram;
}

std::span<const Operation> Operations()
{
    return kOperations;
}

const Operation* FindOperation(const std::string& lowerName)
{
    for (const Operation& o : kOperations)
        if (lowerName == o.name)
            return &o;
    return nullptr;
}

std::string KeyNote()
{
    return "KEY starts with HKLM\\, HKCU\\, HKEY_LOCAL_MACHINE\\ or HKEY_CURRENT_USER\\ (or is the root itself). "
           "Switches ignore letter case; /reg:32 and /reg:64 are accepted and ignored: there is one registry "
           "view.";
}

std::string QuoteNote()
{
    return "Quote /? in a shell (vnreg add \"/?\"): unquoted it is a file-name pattern and may be replaced by "
           "a one-letter name from the root folder. --help does the same.";
}

std::string Help()
{
    std::string out = std::string("Usage: vnreg ") + kProgram.usage + "\n" + vncli::Wrap(kProgram.summary, 79) +
                      "\n\nOperations:\n";
    for (const Operation& o : kOperations)
        out += std::string("  vnreg ") + o.name + " " + o.synopsis + "\n";
    out += "\nOptions:\n" + vncli::HelpList(vncli::Entries(kProgram.options)) + "\n" + vncli::Wrap(KeyNote(), 79) +
           "\nvnreg OPERATION /? shows an operation's switches.\n" + vncli::Wrap(QuoteNote(), 79) + "\n";
    return out;
}

std::string OperationHelp(const Operation& operation)
{
    std::string out = std::string("Usage: vnreg ") + operation.name + " " + operation.synopsis + "\n" +
                      vncli::Wrap(operation.summary, 79) + "\n";
    if (!operation.switches.empty())
        out += "\n" + vncli::HelpList(SwitchEntries(operation));
    if (operation.notes)
        out += "\n" + vncli::Wrap(operation.notes, 79) + "\n";
    return out + "\n" + vncli::Wrap(KeyNote(), 79) + "\n" + vncli::Wrap(QuoteNote(), 79) + "\n";
}

}  // namespace vnreg
