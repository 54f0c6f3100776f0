// vnreg: the registry command-line tool, in the manner of the platform's reg command, on the
// registry functions of vnwin32. `vnreg OPERATION /?` prints each operation's usage.
//
// Exit code 0 on success, 1 on any failure (one "ERROR: ..." line on standard error) and when the
// user answers No to a confirmation; compare exits 0 when the keys are the same, 2 when not.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <vnwin32/windows.h>

#include "RegText.h"
#include "Commands.h"
#include "Options.h"

namespace {

using namespace vnreg;

// ---- help ----

const char kKeyHelp[] =
    "KEY starts with HKLM\\, HKCU\\, HKEY_LOCAL_MACHINE\\ or HKEY_CURRENT_USER\\ (or is the root itself).\n";
const char kQuoteHelp[] =
    "Quote /? in a shell (vnreg add \"/?\"): unquoted it is a file-name pattern and may be replaced by\n"
    "a one-letter name from the root folder. --help does the same.\n";

// The operation names must match those main compares the command with: an entry here gives an
// operation its /? text, while the chain of ifs in main runs it, so a new operation needs both.
// Each usage text needs a line break, because Usage cuts out the first line there.
const struct {
    const char* operation;
    const char* usage;
} kHelp[] = {
    {"query",
     "vnreg query KEY [/v NAME | /ve] [/s] [/f DATA [/k | /d] [/c] [/e]] [/t TYPES]\n\n"
     "  /v NAME  the named value only; /ve the default value\n"
     "  /s       every subkey too, each with its own block\n"
     "  /f DATA  search key names, value names and data for DATA (\"*\": everything)\n"
     "  /k       search key names only; /d search data only\n"
     "  /c       case-sensitive search; /e the whole text must match\n"
     "  /t TYPES only values of these types, e.g. /t REG_SZ,REG_DWORD\n"
     "HKCR\\ (HKEY_CLASSES_ROOT\\) is the user's classes over the machine's, each line naming its hive.\n"},
    {"add",
     "vnreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n\n"
     "  /v NAME  the value to write; /ve the default value (without either, only the key is made,\n"
     "           unless /t or /d is given)\n"
     "  /t TYPE  REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY,\n"
     "           REG_NONE\n"
     "  /d DATA  text; a number for REG_DWORD and REG_QWORD (decimal or 0x...); hexadecimal digits\n"
     "           for REG_BINARY and REG_NONE; for REG_MULTI_SZ the strings separated by \\0\n"
     "  /s SEP   the one character that separates REG_MULTI_SZ strings instead of \\0\n"
     "  /f       overwrite an existing value without asking\n"},
    {"delete",
     "vnreg delete KEY [/v NAME | /ve | /va] [/f]\n\n"
     "  without a value switch the key with all its subkeys; /v NAME one value, /ve the default value,\n"
     "  /va every value of the key; /f deletes without asking\n"},
    {"copy",
     "vnreg copy KEY1 KEY2 [/s] [/f]\n\n"
     "  copies the values of KEY1 into KEY2 (created when missing); /s with every subkey;\n"
     "  /f copies into an existing KEY2 without asking\n"},
    {"compare",
     "vnreg compare KEY1 KEY2 [/v NAME | /ve] [/s] [/oa | /od | /os | /on]\n\n"
     "  compares the values (and subkey names) of two keys; /s every subkey too\n"
     "  output: /od the differences (default), /oa everything, /os what is the same, /on nothing\n"
     "  (= same, < only or different in KEY1, > in KEY2)\n"
     "  exit code: 0 the same, 2 different, 1 an error\n"},
    {"import",
     "vnreg import FILE\n\n"
     "  applies a .reg file (UTF-16LE with a byte-order mark, or UTF-8); nothing is written when a\n"
     "  line is malformed or a hive it names may not be changed\n"},
    {"export",
     "vnreg export KEY FILE [/y]\n\n"
     "  writes the key with its subkeys as a .reg file (UTF-16LE); /y overwrites FILE without asking\n"},
};

// The caller picks the stream: standard output when help was asked for, standard error when the
// operation is missing.
void Usage(std::ostream& out)
{
    out << "Usage: vnreg [--registry DIR] OPERATION ...\n\n";
    // The two pointers bound a copy of the text up to its first line break, so the import entry
    // prints as "vnreg import FILE". strchr has to find one, or the range would end at a null
    // pointer.
    for (const auto& h : kHelp)
        out << "  " << std::string(h.usage, std::strchr(h.usage, '\n')) << "\n";
    out << "\n"
        << kKeyHelp
        << "vnreg OPERATION /? shows an operation's switches.\n"
           "--registry DIR  use DIR for both hives (as VN_REGISTRY_DIR does; for tests and scripts)\n"
           "/reg:32 and /reg:64 are accepted and ignored: there is one registry view.\n"
           "--version       the version\n"
        << kQuoteHelp;
}

// Compares in lower case, so -H and --HELP count too; a path that merely starts with a slash does
// not.
bool IsHelp(const char* arg)
{
    const std::string a = Lower(arg);
    return a == "/?" || a == "-?" || a == "-h" || a == "--help";
}

}  // namespace

int main(int argc, char** argv)
{
    // --registry DIR names the folder of both hives, as VN_REGISTRY_DIR does.
    std::vector<char*> args(argv, argv + argc);
    // The option may stand before or after the operation, so the whole list is scanned and the
    // option taken out before the rest is looked at. After an erase i stays put, because the next
    // argument has moved into its place.
    for (size_t i = 1; i < args.size();) {
        const std::string a = args[i];
        if (a == "--registry" || a.rfind("--registry=", 0) == 0) {
            const bool joined = a != "--registry";
            if (!joined && i + 1 >= args.size()) {
                std::cerr << "ERROR: Invalid syntax: --registry needs a folder." << std::endl;
                return 1;
            }
            // 11 is the length of "--registry=", so "--registry=/tmp/r" gives "/tmp/r". The
            // separate form takes the next argument whole.
            const std::string dir = joined ? a.substr(11) : args[i + 1];
            if (dir.empty()) {
                std::cerr << "ERROR: Invalid syntax: --registry needs a folder." << std::endl;
                return 1;
            }
            // Set before an operation runs, so that its registry calls find the folder in the
            // environment. The final 1 replaces a value already there: of two --registry options
            // the later one wins.
            setenv("VN_REGISTRY_DIR", dir.c_str(), 1);
            // The joined form takes up one argument, the separate form two.
            args.erase(args.begin() + long(i), args.begin() + long(i) + (joined ? 1 : 2));
        } else {
            ++i;
        }
    }
    // From here on argc and argv describe the shortened list. args has no null pointer after its
    // last element, so loops must count with argc.
    argc = int(args.size());
    argv = args.data();
    if (argc < 2) {
        std::cerr << "ERROR: Invalid syntax." << std::endl;
        Usage(std::cerr);
        return 1;
    }
    // The operation is matched in lower case, so QUERY works like query; the error for an unknown
    // one shows it as typed.
    const std::string command = Lower(argv[1]);
    if (IsHelp(argv[1])) {
        Usage(std::cout);
        return 0;
    }
    if (command == "--version") {
        std::cout << "vnreg " << VNREG_VERSION << std::endl;
        return 0;
    }
    // Help is looked for before the operation runs, so "vnreg delete KEY /?" prints the usage and
    // deletes nothing. An unknown operation matches no entry and goes on to the error below.
    for (const auto& h : kHelp)
        if (command == h.operation)
            for (int i = 2; i < argc; ++i)
                if (IsHelp(argv[i])) {
                    std::cout << "Usage: " << h.usage << "\n" << kKeyHelp << kQuoteHelp;
                    return 0;
                }
    // The operations return the exit code themselves and report errors by throwing Failure, which
    // becomes the single ERROR line and exit code 1.
    try {
        if (command == "query")
            return Query(argc, argv);
        if (command == "add")
            return Add(argc, argv);
        if (command == "delete")
            return Delete(argc, argv);
        if (command == "copy")
            return Copy(argc, argv);
        if (command == "compare")
            return Compare(argc, argv);
        if (command == "import")
            return Import(argc, argv);
        if (command == "export")
            return Export(argc, argv);
        std::cerr << "ERROR: Invalid syntax: unknown operation " << argv[1] << " (vnreg --help shows the usage)."
                  << std::endl;
        return 1;
    } catch (const Failure& failure) {
        // Pushes out what the operation has already printed, so the ERROR line follows it when
        // both streams go to the same place.
        std::cout << std::flush;
        std::cerr << "ERROR: " << failure.message << std::endl;
        return 1;
    }
}
