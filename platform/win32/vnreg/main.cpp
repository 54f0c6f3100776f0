// vnreg: the registry command-line tool, in the manner of the platform's reg command, on the
// registry functions of vnwin32. `vnreg OPERATION /?` prints each operation's usage (OptionTable).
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
#include "OptionTable.h"
#include "Options.h"

namespace {

using namespace vnreg;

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
    for (size_t i = 1; i < args.size();) {
        const std::string a = args[i];
        if (a == "--registry" || a.rfind("--registry=", 0) == 0) {
            const bool joined = a != "--registry";
            if (!joined && i + 1 >= args.size()) {
                std::cerr << "ERROR: Invalid syntax: --registry needs a folder." << std::endl;
                return 1;
            }
            const std::string dir = joined ? a.substr(11) : args[i + 1];
            if (dir.empty()) {
                std::cerr << "ERROR: Invalid syntax: --registry needs a folder." << std::endl;
                return 1;
            }
            setenv("VN_REGISTRY_DIR", dir.c_str(), 1);
            args.erase(args.begin() + long(i), args.begin() + long(i) + (joined ? 1 : 2));
        } else {
            ++i;
        }
    }
    argc = int(args.size());
    argv = args.data();
    if (argc < 2) {
        std::cerr << "ERROR: Invalid syntax." << std::endl << Help();
        return 1;
    }
    const std::string command = Lower(argv[1]);
    if (IsHelp(argv[1])) {
        std::cout << Help();
        return 0;
    }
    if (command == "--version" || std::string(argv[1]) == "-V") {
        std::cout << vncli::VersionLine("vnreg") << std::endl;
        return 0;
    }
    if (const Operation* operation = FindOperation(command))
        for (int i = 2; i < argc; ++i)
            if (IsHelp(argv[i])) {
                std::cout << OperationHelp(*operation);
                return 0;
            }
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
        std::cout << std::flush;
        std::cerr << "ERROR: " << failure.message << std::endl;
        return 1;
    }
}
